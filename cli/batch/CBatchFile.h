// One source of a batch: where its new file goes and what its rescue gave, as the end
// table and the JSON lines show it.
#pragma once

#include "CBatchReport.h"

#include <optional>
#include <string>
#include <vector>

class CBatchFile {
public:
    enum Outcome {
        waiting,       // not started or still running
        rescued,       // every read passed and the new file was written
        partlyRescued, // written after a failed read
        endUncertain,  // every read passed, but where the source ends is not known
        rateAssumed,   // every frame read, but the sample rate is a guess: nothing told it
        empty,         // written, but without a frame of audio
        notWritten,    // the run ended without a new file
        nameClash,     // not put in place: its name leads to another new file of the batch
        failed,        // the run could not start or ended abnormally (a crash)
        stopped,       // a deep run the batch's signal stopped: its new file holds silence
                       // where it did not read yet, and its state lets the same command go on
        interrupted,   // the batch was interrupted while it ran
        notStarted,    // the batch was interrupted before it started
    };

    CBatchFile(std::string strSource, std::string strDest);

    const std::string& Source() const { return m_strSource; }
    const std::string& Dest() const { return m_strDest; }
    /// The file name of the new file.
    std::string Name() const;

    /// What the run reads on its standard input ("" for nothing), the options it is given
    /// besides the batch's, its size for the progress line, and the columns of the table
    /// and the JSON members (an object's text) it adds after the name: for a source that
    /// is not a file of its own, such as a take on a card.
    void SetInput(std::string strInput) { m_strInput = std::move(strInput); }
    const std::string& Input() const { return m_strInput; }
    void SetRunOptions(std::vector<std::string> options) { m_runOptions = std::move(options); }
    const std::vector<std::string>& RunOptions() const { return m_runOptions; }
    void SetSize(ULONGLONG nSize) { m_nSize = nSize; }
    const std::optional<ULONGLONG>& Size() const { return m_nSize; }
    void SetColumns(std::vector<std::string> columns) { m_columns = std::move(columns); }
    const std::vector<std::string>& Columns() const { return m_columns; }
    /// Column nColumn says, once the run is over, what the take's other copy gave: "0.4 s",
    /// "—" for nothing (nothing was missing), "not read" where it was refused.
    void SetGivenColumn(std::size_t nColumn) { m_nGivenColumn = nColumn; }
    /// "0.4 s" for nFrames at dwRate.
    static std::string GivenText(ULONGLONG nFrames, DWORD dwRate, BOOL bRead);
    void SetJsonMembers(std::string strJson) { m_strJsonMembers = std::move(strJson); }
    /// Files of one group (a number of the caller's) are rescued side by side, counted as
    /// one run; none: a group of its own.
    void SetGroup(std::size_t nGroup) { m_nGroup = nGroup; }
    const std::optional<std::size_t>& Group() const { return m_nGroup; }
    /// A descriptor of the batch's that the run keeps open under the same number.
    void AddSharedFd(int fd) { m_sharedFds.push_back(fd); }
    const std::vector<int>& SharedFds() const { return m_sharedFds; }
    /// Where the source ends is a guess (a take carved from among another's clusters): a
    /// run that read it all is not called rescued.
    void SetEndUncertain() { m_bEndUncertain = TRUE; }
    /// The source is a take's end alone (sound no header heads, its start written over): a
    /// run that read it all gave back only part of the take, and is not called rescued.
    void SetStartLost() { m_bStartLost = TRUE; }

    /// The run has ended with waitStatus; bInterrupted: the batch had forwarded a signal.
    void Finish(int waitStatus, std::string strOut, std::string strErr, const CBatchReport& report,
                BOOL bInterrupted);
    /// The run could not be started, for the reason why.
    void FailToStart(const std::string& why);
    /// The run did not put its new file in place over strOther, another new file of the
    /// batch that its name leads to.
    void MarkClash(const std::string& strOther);
    /// The batch ended before this run started.
    void MarkNotStarted() { m_outcome = notStarted; }

    Outcome GetOutcome() const { return m_outcome; }
    /// What the run reported of its frames and of its new file.
    const CBatchReport& Report() const { return m_report; }
    BOOL IsDone() const { return m_outcome != waiting; }
    /// The text the table and the JSON give the outcome.
    static const char* OutcomeText(Outcome outcome);
    /// 0, 3 or 1 as the single run of the file exits.
    int ExitStatus() const;

    /// Frames of audio read from the source into the new file; none when nothing was written.
    std::optional<ULONGLONG> FramesRescued() const;
    /// Frames the source holds that could not be read into the new file.
    std::optional<ULONGLONG> FramesLost() const;
    /// Of a stopped run: the frames it did not read yet, silence in its new file.
    std::optional<ULONGLONG> FramesNotRead() const;
    /// The header promises more audio than the file holds.
    std::optional<bool> EndsEarly() const;

    /// What the run printed on standard output and standard error (with the batch's word on
    /// a run that ended abnormally).
    const std::string& Out() const { return m_strOut; }
    const std::string& Err() const { return m_strErr; }
    /// One line of JSON: source, dest, outcome, exit status, frames, then the members of
    /// the run's own JSON object when it printed one.
    std::string JsonLine() const;
    /// What is known of the file before its run, as JSON: source, dest and those members
    /// the caller set that are words or figures (a card's take: how it was found, where it
    /// lies; not its extents).
    std::string JsonStart() const;

private:
    BOOL HasFrames() const;
    /// The run read every frame, and its status says only that the rate was assumed or
    /// that the take ends before its header says.
    BOOL NoFrameLost() const;
    /// The outcome of a run that exited with nStatus.
    void TakeExitStatus(int nStatus);

    std::string m_strSource;
    std::string m_strDest;
    Outcome m_outcome = waiting;
    BOOL m_bEndUncertain = FALSE;
    BOOL m_bStartLost = FALSE;
    std::string m_strOut;
    std::string m_strErr;
    std::string m_strBatchMessage; // said by the batch, not the run
    CBatchReport m_report;
    int m_nExitStatus = 1; // as the run exited, where it wrote a new file
    std::string m_strInput;
    std::vector<std::string> m_runOptions;
    std::optional<ULONGLONG> m_nSize;
    std::vector<std::string> m_columns;
    std::size_t m_nGivenColumn = static_cast<std::size_t>(-1);
    std::string m_strJsonMembers;
    std::optional<std::size_t> m_nGroup;
    std::vector<int> m_sharedFds;
};
