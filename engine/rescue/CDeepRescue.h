// The deep rescue: a repair run that does not stop at a failed read. The rest of a failed
// buffer is read in pieces and the run goes on to the end of the audio; pieces that failed
// are retried once the whole audio has been read. Every good frame keeps its place in time,
// every frame that touches a lost byte becomes a whole frame of silence, and each loss is
// logged, kept in the rescue map and marked in the new file. Where the audio lies and ends
// is decided from what the file bears out (CSourceLayout), and the new file carries the
// source's metadata and says that it was rescued.
#pragma once

#include "CCarriedChunks.h"
#include "CCopySources.h"
#include "CFormatForLostHeader.h"
#include "CMediumWatch.h"
#include "CNewWavHeader.h"
#include "CPhaseProgress.h"
#include "CPieceReader.h"
#include "CReadPace.h"
#include "CRepairRun.h"
#include "CReplacementFile.h"
#include "CRescueMap.h"
#include "CSourceLayout.h"
#include "RescueMapfile.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

struct DeepOptions {
    /// Asked for the format of a source whose header is lost when no good file is given;
    /// without it such a source is refused.
    CFormatForLostHeader* pFormatFinder = nullptr;
    /// Asked whether bytes behind a finished take's sizes are its sound going on; without
    /// it they are not read as audio.
    const CSoundGoesOn* pSoundJudge = nullptr;
    unsigned nRetries = 3; // passes over the pieces that failed, after the first pass
    /// The slowest a copying pass's read may be before the pass skips past it as past a
    /// failure, in bytes a second (CReadPace: kAuto from the medium's own pace, kOff never).
    double dSlowRate = CReadPace::kAuto;
    CString strLikePath;    // a recording made like the source, for a header it lost
    BOOL bLikeWins = FALSE; // that file's format wins over a usable header of the source too
    // How the log and the refusals name that file: as a noun, as how it was given, and the
    // option that makes it win (empty where there is none).
    CString strLikeNoun = "--like";
    CString strLikeGiven = "given with --like";
    CString strForceNoun = "--force-like";
    /// A mapfile to go on from where it exists: a stopped or finished run of the same
    /// source into the same new file. Empty: every run starts from the beginning.
    CString strMapPath;
    /// The user named that mapfile: one of another rescue is refused. Otherwise it is the
    /// state a run keeps by itself (DefaultMapPath): one of another rescue, or a file there
    /// that is no state of this program's, is refused too, and nothing there is replaced.
    BOOL bMapGiven = FALSE;
    /// How the user gives the state another place, for a refusal ("" where there is none).
    CString strMapOption = "--map FILE";
    /// How the user sets the sample rate of a format found from the audio, for the words
    /// that say the rate was assumed.
    CString strRateOption = "--rate";
    /// The state kept by itself stays also once everything is read without a failed read,
    /// for a batch that may be stopped later: the same command then does not read this
    /// source again. The batch removes it when it ends without a stop (DropWholeState).
    BOOL bKeepWholeState = FALSE;
    /// How the user asks for more retries, for the words of a run that has none left;
    /// empty where the front end has no way to.
    CString strRetriesOption = "--retries";
    /// How the front end names the run that goes on from the state kept ("Repair").
    CString strSameRun = "the same command";
    /// Set (by a signal handler, or a Stop button) to stop the run before its next read;
    /// what was read is written, what was not is silence and stays in the map.
    const volatile std::sig_atomic_t* pStop = nullptr;
    /// For a source that is no file of its own (a take read from a card's clusters): where
    /// nBytes of it from nStartByte lie on the medium beneath, in words added to the lost
    /// range's line. Unset for a plain file, whose lines name its own bytes only.
    std::function<CString(ULONGLONG nStartByte, ULONGLONG nBytes)> lostBeneath;
    /// While the run reads, its state is saved as soon as something was read, then at most
    /// this often, and taking at most a tenth of the time (zero: before every read after
    /// one; max: only at its end), so a run that is killed or loses its power can be gone on
    /// from: the new file being written is made to reach the disk, then a map that names it
    /// replaces the one there.
    std::chrono::steady_clock::duration saveEvery = std::chrono::seconds(5);
    /// Other copies of the take (a second card, a backup), asked in this order for what is
    /// still lost or not read once the source has been read; only ever read.
    std::vector<CString> copies;
    /// A read still out after this long counts as the medium gone (CMediumWatch).
    std::chrono::milliseconds readTimeout = std::chrono::seconds(30);
    /// How long a medium that went away is waited for before the run stops as a stop does
    /// (max: no bound; zero: it stops at once); the state is kept meanwhile.
    std::chrono::steady_clock::duration waitForMedium = std::chrono::steady_clock::duration::max();
    /// How often the medium is looked for while the wait lasts.
    std::chrono::milliseconds lookEvery = std::chrono::milliseconds(500);
    /// The line that says the medium went away and is waited for.
    CString strWaitingLine = "The card stopped answering (it may have dropped off the reader). "
                             "Waiting for it to come back: reconnect it; Ctrl-C stops and "
                             "keeps the rescue.";
};

class CDeepRescue : public CRepairRun,
                    private CPieceReader::Client,
                    private CMediumWatch::Listener {
public:
    /// As CRepairRun's; options say how hard to press the pieces that fail.
    CDeepRescue(CRepairView& view, CWavFile& wavFile, BOOL& bReadOk, DeepOptions options);

    // Execute comes from CRepairRun.

    /// TRUE when the run was stopped before it had read everything it would have.
    BOOL WasStopped() const { return m_bStopped; }
    /// Writes the mapfile of the run to strPath, with what a run going on from it checks
    /// when bWritten (the new file is in place); file errors raise CFileException.
    void WriteMap(const CString& strPath, BOOL bWritten) const;
    /// After Execute: writes the mapfile of the options, given or not, and returns the
    /// line for the details list that says where the state is kept and what the same
    /// command does with it ("" for none, and for a rescue that read everything). A map not
    /// given is removed once everything was read without a failed read (unless
    /// bKeepWholeState); where a read failed it stays, so that the same command reads
    /// nothing of a failing medium again: where nothing was left to read, DEST and the map
    /// that describes it stay as they are, and the line says so (and why the lost ranges were
    /// not tried again). Where the new
    /// file did not go in place, a map the run went on from or saved stays as it is: it still
    /// describes the files it names. File errors raise CFileException.
    CString KeepMap(BOOL bWritten);
    /// Where a run keeps its state when no mapfile is given: beside the new file, under a
    /// hidden name that ends in kStateTail.
    static CString DefaultMapPath(const CString& strDest);
    static constexpr const char* kStateTail = ".quorvane-map";
    /// Removes the state kept beside strDest where it holds a rescue that read everything
    /// (a batch's, once it ends without a stop); any other state, or a file there that is
    /// no state of this program's, stays.
    static void DropWholeState(const CString& strDest);

    /// How often the medium went away while the run read it (and came back, but for the last
    /// time where the run was stopped).
    unsigned TimesGone() const { return m_nTimesGone; }

    /// What was lost and won back, valid after Execute.
    const CRescueMap& Map() const { return m_map; }
    /// The copies given and what each gave, valid after Execute.
    const CCopySources& Copies() const { return m_copies; }
    /// Where the audio was found, valid after Execute got past the header.
    const CSourceLayout& Layout() const { return m_layout; }

protected:
    BOOL ReadAudioData(const CString& strSourcePath, const CString& strDestPath, BYTE* pBuffer,
                       DWORD nBufferSize) override;
    BOOL WriteNewFile(const CString& strDestPath, ULONGLONG nRegionLength, BOOL& bWritten) override;
    ULONGLONG RegionLength() const override;
    /// From the rescue map: frames made silence are lost, not rescued.
    RunTally Tally() const override;
    /// Takes the path only: the layout reads the header, with 64-bit offsets and without
    /// walking the audio, in CheckHeader.
    void ScanSource(const CString& strSourcePath) override;
    /// Decides the layout (with the --like file when there is one), takes the format, the
    /// audio's place and length from it, collects the chunks to carry and logs the rule
    /// that decided. A source or --like file that can't serve is refused here.
    BOOL CheckHeader(const CString& strSourcePath, const CString& strDestPath) override;
    /// No limit: the layout reads 64-bit sizes and the new file becomes RF64 when it must.
    ULONGLONG LargestSource() const override;

private:
    /// Has the format finder find the format of a source whose header is lost; FALSE when
    /// it refused (the run has ended).
    BOOL FindLostFormat(CFile& file, const CString& strSourcePath, const CString& strDestPath);
    /// Refuse, after the results line of a header that failed to read.
    BOOL RefuseLayout(const CString& message);
    /// The run's source as a mapfile records it, for the mapfile given: FALSE (having said
    /// why) when that map holds a rescue of another source, or of another new file than
    /// strDestPath is now. A map there that holds nothing to go on from is no hindrance.
    BOOL CheckMapToGoOn(const CString& strSourcePath, const CString& strDestPath);
    /// Keeps no state where the state kept by itself would lie on a file the run reads.
    void KeepNoStateAmongFilesRead(const CString& strSourcePath, const CString& strDestPath);
    /// Where the state there is of this very source, what its searches found (the end of
    /// the audio, a lost header's format) is taken, so that they are not made again.
    void TakeWhatTheStateFound(const CString& strSourcePath, const CString& strDestPath);
    /// Takes what the search of a run that ended while it searched had read, where its
    /// file beside strDestPath is the one the state names.
    void TakeTheSearch(const CString& strSourcePath, const CString& strDestPath,
                       const MapfileFacts::Search& search, BOOL bSameFile);
    /// Keeps what the search for the end has read so far (tail) in the state: its bytes in
    /// a file of this run's beside DEST, then a state that names it. The first piece is
    /// kept at once, then one every saveEvery; nothing is kept where another state lies.
    void SaveSearch(const CString& strSourcePath, const CString& strDestPath,
                    const CSourceLayout::ReadTail& tail);
    /// Writes what the search read (tail) to this run's file of it and makes it reach the
    /// disk; search says where it is and what it holds. FALSE where it could not.
    BOOL KeepSearchBytes(const CString& strDestPath, const CSourceLayout::ReadTail& tail,
                         MapfileFacts::Search& search);
    /// Removes the file of the search this run kept (unless bKeepOwn: a state names it),
    /// and the one it went on from, once no state names them.
    void DropSearchFile(BOOL bKeepOwn = FALSE);
    /// Up to kAudioPieces pieces of whole frames that were read, spread over the audio, of
    /// kAudioPieceBytes at most each: the mapfile keeps their CRC-32 (as DEST holds them).
    std::vector<MapfileFacts::AudioPiece> PiecesToKnowTheAudioBy() const;
    /// Reads the pieces the map knows its source by again from strSourcePath: the first one
    /// that reads and differs (nullptr where none does), and how many could not be read.
    const MapfileFacts::AudioPiece* DifferingPiece(const CString& strSourcePath,
                                                   const MapfileFacts& facts,
                                                   std::size_t& nUnreadable);
    /// TRUE when the unfinished new file at strPath (info) is the one facts name: its inode,
    /// at least its size, and the audio pieces as the map knows them.
    static BOOL IsTheUnfinishedFile(const CString& strPath, const FileIdentity& info,
                                    const MapfileFacts& facts);
    /// The facts of this run's mapfile with the new file strFile, whose audio starts at
    /// nAudioStart, holding what the map holds as read; the run stands at nPosition.
    MapfileFacts FactsWith(const CString& strFile, ULONGLONG nAudioStart, ULONGLONG nPosition,
                           char cPhase, unsigned nPass) const;
    /// Saves the state while the run goes on: the new file reaches the disk, then the map
    /// that names it replaces the one there. Where either fails it is tried again later.
    void SaveState(ULONGLONG nPosition, ReadStatus::Phase phase, unsigned nPass);
    /// Removes the unfinished new file the run went on from, once no map names it.
    void DropOldUnfinishedFile();
    /// Removes the unfinished files beside DEST and the state that runs which ended left and
    /// no state names, and says so: nothing can go on from them. A live run's are never
    /// touched, nor the one the state names, which the run goes on from, nor any file the
    /// run reads (the source, the --like file, a copy), by name or by identity.
    void DropFilesOfEndedRuns(const CString& strSourcePath);
    /// Puts the map read back into m_map, and notes the whole frames it holds as read (where
    /// DEST is left as it is, every byte it holds as read, none of them to read again).
    void TakeBackMap();
    /// Puts what the new file the map describes holds into the new file (unless that file is
    /// left as it is); FALSE when that file could not be read (the run said why).
    BOOL GoOnFromMap(BYTE* pBuffer, DWORD nBufferSize);
    /// Ends the run with message, before anything is read or written.
    BOOL Refuse(const CString& message);
    /// Where the audio lies in the open file and what its silence is.
    void DecideAudioRegion(CFile& file);
    /// Writes the rescue's line into the "bext" coding history and the sizes.
    void WriteSizes(CFile& out, ULONGLONG nBlocks) const;
    /// What the first pass did with a buffer.
    enum CopyResult { copied, failed, skipped, nothingToRead };
    /// The first pass's read of the buffer at nStart: what no read tried yet, unless a skip
    /// after failures passes over it. A failure loses the piece it lies in, leaves the rest
    /// of the buffer not tried, for the later copying passes, and starts or doubles the skip;
    /// so does a read that was slow (m_pace), whose skip leaves what it passes over slow.
    /// Where the search for the end of the audio covered the whole buffer (m_tail), its
    /// bytes and failures are taken for the read's (a buffer across its start is read up to
    /// there only), and a skip does not pass over a buffer they hold whole.
    CopyResult CopyBuffer(CPieceReader& reader, BYTE* pBuffer, ULONGLONG nStart, UINT nCount);
    /// "passed", "failed" or "skipped".
    static const char* CopyWord(CopyResult result);
    /// Writes every frame that touches a lost byte as silence, pBuffer lent for it.
    void MakeLostFramesSilent(BYTE* pBuffer, DWORD nBufferSize);
    /// The results line of a stopped run: what map holds not read yet and lost, and that going
    /// on presses what is lost again; never that all is read where it is not.
    static CString StoppedLine(const CRescueMap& map);
    /// The number of a file error that ended the run, with its cause.
    CString FileErrorLine(const CFileException& e) override;
    /// The lines of the ranges won back and lost, and a results line for each loss.
    void LogRanges();
    /// The results line that sums the rescue up.
    void LogSummary();
    /// The results line of a rate nothing told, once the new file is in place.
    void LogRateAssumed();

    /// Asks the copies for what the source did not give, in stage (a CCopiesReader::Stage)
    /// once the source's phases of that stage are over; nothing after reader or a copy's
    /// reading stopped.
    void ReadCopies(const CString& strSourcePath, const CPieceReader& reader, int nStage);
    /// nCount bytes of the source at nOffset as the new file holds them; FALSE where they
    /// can't be read back.
    BOOL HeldBytes(CFile& newFile, ULONGLONG nOffset, BYTE* pBytes, UINT nCount) const;

    /// Starts the count of how far a phase has got, from the map's areas not read yet as
    /// it begins.
    void StartPhaseProgress(ReadStatus::Phase phase, unsigned nPass,
                            const std::vector<CRescueMap::Area>& pending);

    void TakeGood(ULONGLONG nOffset, const BYTE* pBytes, UINT nCount) override;
    BOOL BeforeRead(ULONGLONG nOffset, ReadStatus::Phase phase, unsigned nPass) override;

    // The medium going away and coming back (CMediumWatch).
    std::vector<MapfileFacts::AudioPiece> MediumGone() override;
    BOOL KeepWaiting() override;
    void MediumBack(const CString& strPath) override;
    void MediumNotBack(BOOL bStopped) override;
    void ReadsTooSlow(std::chrono::milliseconds limit) override;
    void NotLost(const std::vector<CMediumWatchSpan>& spans) override;
    /// Bytes whose read failed for the medium's going: put back as not read yet, as they
    /// stood for the phase (a retry's stay lost, as they were before it).
    void PutBackUnread(const CMediumWatchSpan& span);
    /// After a wait that ended without the medium: the bytes of the read its going failed
    /// are put back as not read yet, as they stood for the phase; they are no loss.
    void UndoGoneRead(const CMediumWatch& watch);

    static constexpr std::size_t kAudioPieces = 4;
    static constexpr ULONGLONG kAudioPieceBytes = 65536;

    DeepOptions m_options;
    CSourceLayout m_layout;
    CSourceLayout::ReadTail m_tail; // what the layout's search read, for the first pass
    CCarriedChunks m_carried;
    std::optional<CNewWavHeader> m_header;
    CRescueMap m_map;
    CCopySources m_copies;         // who of the copies gave which range of the map's
    int m_nCopiesStage = -1;       // the stage of the copies' reading under way, -1: none
    BOOL m_bCopiesStopped = FALSE; // a copy's reading was stopped
    ReadStatus m_status;
    CPhaseProgress m_phaseProgress; // of the phase m_status shows
    BOOL m_bPhaseStarted = FALSE;   // a read of this run has been reported
    BYTE m_bySilence = 0;
    WORD m_wFormatCode = 0;        // of the audio, FormatCode
    ULONGLONG m_nHeldEnd = 0;      // where the audio the file holds ends in it
    ULONGLONG m_nFilePosition = 0; // where the source stands for the first pass's next read
    ULONGLONG m_nSkip = 0;     // the first pass's skip after the last failure, 0 after good data
    ULONGLONG m_nSkipTo = 0;   // the first pass skips buffers that start before this
    BOOL m_bSkipSlow = FALSE;  // that skip comes after a slow read: what it passes over is slow
    CReadPace m_pace;          // of the copying passes' reads
    ULONGLONG m_nCopyFrom = 0; // going on from a map: the first pass reads from here on
    BOOL m_bResumed = FALSE;   // the map was read back: only what it lacks is read
    BOOL m_bStopped = FALSE;
    BOOL m_bWriteFailed = FALSE; // the reads ended because the new file could not be written
    // Where the run stands, for its map: the read it is at (or the one a stop came before),
    // its phase and pass.
    ULONGLONG m_nReadPosition = 0;
    ReadStatus::Phase m_readPhase = ReadStatus::reading;
    unsigned m_nReadPass = 0;
    unsigned m_nRetriesDone = 0; // retry passes made over every lost piece, before too
    MapfileFacts m_facts;        // of this run's source, for its mapfile
    std::optional<std::vector<MapfileArea>> m_goOn; // the areas of the map to go on from
    MapfileFacts m_goOnFacts;
    std::vector<std::pair<ULONGLONG, ULONGLONG>> m_goOnHeld; // its whole frames read, [from, to)
    BOOL m_bDestAsMapped = FALSE; // DEST is the file that map describes, by its size and CRC
    BOOL m_bMapOfDest = FALSE;    // that map is the one there, not one an unfinished run kept
    BOOL m_bLeftAsIs = FALSE;     // nothing is left to read: DEST is left as it is
    CString m_strDest;
    ULONGLONG m_nDestAudioStart = 0; // where the audio starts in the new file
    BOOL m_bAnyFailed = FALSE;       // some read failed, even if a retry won its bytes back
    DWORD m_dwRateAssumed = 0;       // the lost header's rate, where nothing told it
    // The lost header's format this run took, and the rate the user gave for it; the one
    // the state there found, and the rate given then.
    std::optional<CFormatForLostHeader::Found> m_found;
    DWORD m_dwRateGiven = 0;
    std::optional<CFormatForLostHeader::Found> m_keptFound;
    DWORD m_dwKeptRateGiven = 0;
    std::vector<MapfileFacts::AudioPiece> m_matchedPieces; // read again, as the state knew them
    // What the search of a run that ended while it searched had read, its file and what the
    // details list says of it; this run's own file of its search, and when it saves next.
    std::optional<CSourceLayout::ReadTail> m_knownTail;
    CString m_strOldSearchFile;
    CString m_strSearchNote;
    CReplacementFile m_searchFile;
    BOOL m_bSearchSaved = FALSE;
    BOOL m_bSearchSaveBarred = FALSE; // another state lies there: the search keeps nothing
    std::chrono::steady_clock::time_point m_nextSearchSave;
    BOOL m_bSearchFileWhole = FALSE; // it holds all the search read, as m_lastSearch says
    std::optional<MapfileFacts::Search> m_lastSearch;
    CString m_strGoOnFrom;      // the file that holds what the map gone on from holds as read
    CString m_strOldUnfinished; // that file where it is a run's unfinished new file
    std::string m_strBefore;    // the text of the map of DEST gone on from, for the maps saved
    BOOL m_bSaved = FALSE;      // a state saved as the run went on names its new file
    std::chrono::steady_clock::time_point m_nextSave; // the state is saved before no read before
    ULONGLONG m_nReadsSinceSave = 0;
    CString m_strSourcePath;    // where the source is read from (it may come back elsewhere)
    unsigned m_nTimesGone = 0;  // how often the medium went away
    BOOL m_bMediumGone = FALSE; // it went away and did not come back
};
