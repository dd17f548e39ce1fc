#include "CBatchRun.h"

#include "CBatchChild.h"
#include "CBatchScheduler.h"
#include "CDeepRescue.h"
#include "CFileSystem.h"
#include "CReplacementFile.h"
#include "CRunPaths.h"
#include "CSignalScope.h"
#include "ExitStatus.h"
#include "FormatGroupedNumber.h"
#include "FormatStatusLine.h"
#include "RescueMapfile.h"
#include "SiblingTakes.h"
#include "TableText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name part of a path, its trailing slashes aside ("" for none).
std::string FileNameOf(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::string::size_type slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name == "." || name == ".." || name == "/" ? "" : name;
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A run that crashed could not remove its temporary files: they lie beside the new file
// (beside the file a link there names) under hidden names holding the run's process id,
// the new file's and, for a deep run killed as it saved its state, the map's. The
// unfinished file of a deep run that the state it saved beside the new file names stays:
// the same command goes on from it. TRUE when such a file stayed.
BOOL RemoveLeftoversOf(pid_t pid, const std::string& dest) {
    MapfileFacts facts;
    std::vector<MapfileArea> areas;
    std::string kept;
    try {
        if (ReadMapfile(CDeepRescue::DefaultMapPath(dest.c_str()), facts, areas))
            kept = facts.strPartial;
    } catch (const CFileException&) {
        // no state there: nothing to keep
    }
    BOOL bKept = FALSE;
    char resolved[PATH_MAX];
    const std::string target = ::realpath(dest.c_str(), resolved) ? resolved : dest;
    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string prefixes[] = {
        CReplacementFile::TempPrefix(FileNameOf(target), pid),
        CReplacementFile::TempPrefix(FileNameOf(CDeepRescue::DefaultMapPath(target.c_str()).str()),
                                     pid)};
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return FALSE;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::none_of(std::begin(prefixes), std::end(prefixes), [&](const std::string& p) {
                return std::strncmp(entry->d_name, p.c_str(), p.size()) == 0;
            }))
            continue;
        if (!kept.empty() && kept == entry->d_name)
            bKept = TRUE;
        else
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
    return bKept;
}

// What the run of a new file may replace, as --may-replace gives it: the file at dest now,
// which was there before the batch, or nothing.
std::string MayReplaceText(const std::string& dest) {
    FileIdentity there;
    if (CFileSystem::Current().StatPath(dest.c_str(), &there) != 0)
        return "none";
    return std::to_string(there.device) + ":" + std::to_string(there.inode);
}

// Both paths name one file now.
BOOL NameOneFile(const std::string& path1, const std::string& path2) {
    FileIdentity file1, file2;
    CFileSystem& fs = CFileSystem::Current();
    return fs.StatPath(path1.c_str(), &file1) == 0 && fs.StatPath(path2.c_str(), &file2) == 0 &&
           file1.device == file2.device && file1.inode == file2.inode;
}

BOOL SameNameInAnyCase(const std::string& path1, const std::string& path2) {
    return path1.size() == path2.size() && ::strcasecmp(path1.c_str(), path2.c_str()) == 0;
}

std::string GroupedOrDash(const std::optional<ULONGLONG>& value) {
    return value ? FormatGroupedNumber(*value).str() : "-";
}

} // namespace

CBatchRun::CBatchRun(Settings settings, std::FILE* out, std::FILE* err)
    : m_settings(std::move(settings)), m_out(out), m_err(err),
      m_bar(err, m_settings.bProgressBar, m_settings.nProgressFd) {
    for (const std::string& source : m_settings.sources)
        m_files.emplace_back(source, Joined(m_settings.strOutDir, FileNameOf(source)));
    m_files.insert(m_files.end(), m_settings.files.begin(), m_settings.files.end());
}

CBatchRun::~CBatchRun() = default;

int CBatchRun::Execute() {
    if (Refuse())
        return kUsageError;

    for (const CBatchFile& file : m_files) {
        m_mayReplace.push_back(MayReplaceText(file.Dest()));
        struct stat st = {};
        const BOOL bThere = ::stat(file.Source().c_str(), &st) == 0;
        m_devices.push_back(bThere ? st.st_dev : 0);
        m_sizes.push_back(file.Size()                     ? *file.Size()
                          : bThere && S_ISREG(st.st_mode) ? static_cast<ULONGLONG>(st.st_size)
                                                          : 0);
    }
    const BOOL bDefaultJobs = m_settings.nJobs == 0;
    const unsigned nJobs = bDefaultJobs ? CBatchScheduler::DefaultJobs() : m_settings.nJobs;
    std::vector<std::size_t> groups;
    for (std::size_t i = 0; i < m_files.size(); ++i)
        groups.push_back(m_files[i].Group() ? *m_files[i].Group() : m_files.size() + i);
    m_scheduler =
        std::make_unique<CBatchScheduler>(m_devices, nJobs, bDefaultJobs ? 1 : nJobs, groups);
    m_children.resize(m_files.size());

    // A reader of the log that goes away must not end the batch with runs half done.
    std::signal(SIGPIPE, SIG_IGN);
    {
        CSignalScope signals;
        RunAll();
    }
    m_bar.Erase();
    // Ended without a stop: the states kept of deep runs that read everything have served.
    if (m_nSignal == 0 && IsDeep()) {
        for (const CBatchFile& file : m_files)
            CDeepRescue::DropWholeState(file.Dest().c_str());
    }

    for (CBatchFile& file : m_files) {
        if (!file.IsDone())
            file.MarkNotStarted();
    }
    if (m_settings.bJson)
        PrintJsonLines();
    else
        PrintTable();
    if (!m_settings.bJson && m_settings.tableEnd)
        std::fprintf(m_out, "%s\n", m_settings.tableEnd(m_files).c_str());
    std::fflush(m_out);

    if (m_nSignal != 0) {
        const auto nEnded = std::count_if(m_files.begin(), m_files.end(), [](const CBatchFile& f) {
            return f.GetOutcome() != CBatchFile::stopped &&
                   f.GetOutcome() != CBatchFile::interrupted &&
                   f.GetOutcome() != CBatchFile::notStarted;
        });
        std::fprintf(m_err,
                     "quorvane-cli: Interrupted: %zu of %zu %ss had ended; no unfinished "
                     "file is left in %s%s.%s\n",
                     static_cast<std::size_t>(nEnded), m_files.size(), m_settings.strNoun.c_str(),
                     m_settings.strOutDir.c_str(),
                     m_bKeptUnfinished ? " but those a saved state names" : "",
                     IsDeep() ? " A stopped rescue keeps its new file and its state there, and "
                                "one that had ended its state too: the same command goes on "
                                "from them and reads only what is left."
                              : "");
        std::fflush(m_err);
        std::signal(m_nSignal, SIG_DFL);
        std::raise(m_nSignal);
    }
    int nWorst = 0;
    for (const CBatchFile& file : m_files) {
        const int nStatus = file.ExitStatus();
        if (nStatus == kNotWritten || (nStatus == kPartialRescue && nWorst == kAllRead))
            nWorst = nStatus;
    }
    return nWorst;
}

std::string CBatchRun::FolderProblem(const std::string& dir) {
    struct stat dirStat = {};
    if (::stat(dir.c_str(), &dirStat) != 0)
        return errno == ENOENT
                   ? "The folder " + dir + " does not exist."
                   : "The folder " + dir + " can't be used: " + std::strerror(errno) + ".";
    return S_ISDIR(dirStat.st_mode) ? "" : dir + " is not a folder.";
}

// What can be told before anything is read: each reason is printed.
BOOL CBatchRun::Refuse() {
    std::vector<std::string> reasons;
    if (const std::string problem = FolderProblem(m_settings.strOutDir); !problem.empty())
        reasons.push_back(problem);

    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const CBatchFile& file = m_files[i];
        const std::string name = FileNameOf(file.Source());
        if (name.empty()) {
            reasons.push_back("The source " + file.Source() +
                              " has no file name to give its new file.");
            continue;
        }
        const auto [it, bNew] = byName.emplace(name, i);
        if (!bNew)
            reasons.push_back("The sources " + m_files[it->second].Source() + " and " +
                              file.Source() + " have the same file name: both new files would be " +
                              file.Dest() + ".");
    }
    if (reasons.empty()) {
        const std::string problem = PathProblem();
        if (!problem.empty())
            reasons.push_back(problem);
    }
    for (const std::string& reason : reasons)
        std::fprintf(m_err, "quorvane-cli: %s\n", reason.c_str());
    std::fflush(m_err);
    return !reasons.empty();
}

// Every new file against every file read (the sources, the --like file) and the other new
// files, by name, identity and with case folded; then whether each can be put in place at all.
std::string CBatchRun::PathProblem() const {
    CRunPaths paths;
    for (const CBatchFile& file : m_files)
        paths.Reads("source file", file.Source());
    // The files the runs' options name to be read: the --like file, a card's image.
    const auto readsOf = [&paths](const std::vector<std::string>& options) {
        for (std::size_t i = 0; i + 1 < options.size(); ++i) {
            if (options[i] == "--like")
                paths.Reads("file given with --like", options[i + 1]);
            else if (options[i] == "--card-image")
                paths.Reads("card", options[i + 1]);
        }
    };
    readsOf(m_settings.runOptions);
    for (const CBatchFile& file : m_files)
        readsOf(file.RunOptions());
    for (const CBatchFile& file : m_files)
        paths.Writes("new file", file.Dest());
    // A deep run keeps its state beside its new file while something is left to read.
    for (const CBatchFile& file : m_files)
        if (IsDeep())
            paths.Writes("state of the rescue",
                         CDeepRescue::DefaultMapPath(file.Dest().c_str()).str());
    if (const std::optional<CRunPaths::Clash> clash = paths.FindClash())
        return clash->strText + " Choose another folder.";
    return paths.WriteProblem();
}

bool CBatchRun::IsDeep() const {
    return std::find(m_settings.runOptions.begin(), m_settings.runOptions.end(), "--deep") !=
           m_settings.runOptions.end();
}

void CBatchRun::RunAll() {
    // A program that draws the batch (the card window) is told first what the files are:
    // it shows them all before the first is done.
    for (std::size_t i = 0; i < m_files.size(); ++i)
        m_bar.SendFile(i, m_files[i].JsonStart());
    UpdateBar(TRUE);
    for (;;) {
        if (m_nSignal == 0 && CSignalScope::Pending() == 0)
            StartRuns();
        if (m_scheduler->Running() == 0)
            return;

        std::vector<pollfd> fds;
        if (CSignalScope::ReadFd() >= 0)
            fds.push_back({CSignalScope::ReadFd(), POLLIN, 0});
        for (const auto& child : m_children) {
            if (child)
                child->AddPollFds(fds);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        // Each signal is handed on once: a deep run stops on the first and ends at once on
        // a second.
        if (CSignalScope::Pending() != 0) {
            m_nSignal = CSignalScope::Take();
            ForwardSignal(m_nSignal);
        }
        for (const pollfd& fd : fds) {
            if (fd.revents == 0 || fd.fd == CSignalScope::ReadFd())
                continue;
            for (const auto& child : m_children) {
                if (child && child->ReadReady(fd.fd))
                    break;
            }
        }
        for (std::size_t i = 0; i < m_children.size(); ++i) {
            if (m_children[i] && m_children[i]->IsDrained())
                FinishRun(i);
        }
        UpdateBar(FALSE);
    }
}

void CBatchRun::StartRuns() {
    if (m_bShort)
        return; // until a run ends and gives its descriptors back
    for (int index; (index = m_scheduler->StartNext()) >= 0;) {
        auto child = std::make_unique<CBatchChild>();
        std::string why;
        if (child->Start(RunArguments(index), &why, m_files[index].Input(),
                         m_files[index].SharedFds())) {
            m_children[index] = std::move(child);
            continue;
        }
        if (m_settings.runOver)
            m_settings.runOver(index);
        // Too many at once for this process's limits: the file waits for a run to end.
        if (child->RanShort() && m_scheduler->Running() > 1) {
            m_scheduler->PutBack(index);
            m_bShort = TRUE;
            return;
        }
        m_files[index].FailToStart(why);
        m_scheduler->Finished(index);
        ++m_nFinished;
        Print(index);
    }
}

// A run started during the signal's delivery gets it too: every running one is told.
void CBatchRun::ForwardSignal(int sig) {
    for (const auto& child : m_children) {
        if (child)
            child->Signal(sig);
    }
}

void CBatchRun::FinishRun(std::size_t index) {
    CBatchChild& child = *m_children[index];
    const pid_t pid = child.Pid();
    const int waitStatus = child.Wait();
    if (m_settings.runOver)
        m_settings.runOver(index);
    CBatchFile& file = m_files[index];
    file.Finish(waitStatus, child.Out(), child.Err(), child.Report(), m_nSignal != 0);
    if (WIFSIGNALED(waitStatus) && RemoveLeftoversOf(pid, file.Dest()))
        m_bKeptUnfinished = TRUE;
    // A new file not put in place because its name leads to another new file of the batch
    // (a folder that ignores case, a link in it): the run refused to replace that one. What
    // is there was put there by the other run, which may not have been reaped yet: anything
    // there before the batch made it refuse to start.
    // Where the put in place met a file of that name, a folder that does not show the two
    // spellings as one file is told by the names themselves.
    if (file.GetOutcome() == CBatchFile::notWritten) {
        const BOOL bMet = file.Report().HasTally() && file.Report().Tally().nWriteError == EEXIST;
        for (const CBatchFile& other : m_files) {
            if (&other != &file && (NameOneFile(other.Dest(), file.Dest()) ||
                                    (bMet && SameNameInAnyCase(other.Dest(), file.Dest())))) {
                file.MarkClash(other.Dest());
                break;
            }
        }
    }
    m_children[index].reset();
    m_scheduler->Finished(index);
    m_bShort = FALSE;
    ++m_nFinished;
    Print(index);
}

// A file done: in text, its log at once, headed by its place in the batch; in JSON, the
// lines of the files done so far, in source order.
void CBatchRun::Print(std::size_t index) {
    if (m_settings.bJson) {
        PrintJsonLines();
        return;
    }
    m_bar.Erase();
    const CBatchFile& file = m_files[index];
    std::string noun = m_settings.strNoun;
    noun[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(noun[0])));
    std::fprintf(m_out, "%s%s %zu of %zu: %s -> %s\n", m_nFinished > 1 ? "\n" : "", noun.c_str(),
                 index + 1, m_files.size(), OneLineName(file.Source()).c_str(),
                 OneLineName(file.Dest()).c_str());
    std::fputs(file.Out().c_str(), m_out);
    if (!file.Out().empty() && file.Out().back() != '\n')
        std::fputc('\n', m_out); // a run that crashed mid-line
    std::fflush(m_out);
    std::fputs(file.Err().c_str(), m_err);
    std::fflush(m_err);
    UpdateBar(TRUE);
}

void CBatchRun::PrintJsonLines() {
    m_bar.Erase();
    for (; m_nNextJson < m_files.size() && m_files[m_nNextJson].IsDone(); ++m_nNextJson) {
        const CBatchFile& file = m_files[m_nNextJson];
        std::fprintf(m_out, "%s\n", file.JsonLine().c_str());
        std::fflush(m_out);
        std::fputs(file.Err().c_str(), m_err);
        std::fflush(m_err);
    }
    UpdateBar(TRUE);
}

void CBatchRun::PrintTable() {
    std::string noun = m_settings.strNoun;
    noun[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(noun[0])));
    // Each row: the name, the columns the files add, frames rescued, frames lost, outcome.
    std::vector<std::vector<std::string>> rows;
    rows.push_back({noun});
    rows.back().insert(rows.back().end(), m_settings.headings.begin(), m_settings.headings.end());
    rows.back().insert(rows.back().end(), {"Frames rescued", "Frames lost", "Outcome"});
    std::size_t counts[CBatchFile::notStarted + 1] = {};
    for (const CBatchFile& file : m_files) {
        std::string outcome = CBatchFile::OutcomeText(file.GetOutcome());
        if (file.EndsEarly().value_or(false))
            outcome += ", ends early";
        if (const std::optional<ULONGLONG> nNotRead = file.FramesNotRead())
            outcome += ", " + FormatGroupedNumber(*nNotRead).str() + " frames not read yet";
        rows.push_back({OneLineName(file.Name())});
        for (const std::string& column : file.Columns())
            rows.back().push_back(OneLineName(column));
        rows.back().resize(1 + m_settings.headings.size());
        rows.back().insert(rows.back().end(), {GroupedOrDash(file.FramesRescued()),
                                               GroupedOrDash(file.FramesLost()), outcome});
        ++counts[file.GetOutcome()];
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], static_cast<std::size_t>(ColumnsOf(row[i])));
    }
    // Names and the added columns to the left, the counts to the right; the outcome last.
    const std::size_t nFirstCount = rows.front().size() - 3;
    std::fputc('\n', m_out);
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i + 1 < row.size(); ++i)
            line += Padded(row[i], widths[i], i >= nFirstCount) + "  ";
        std::fprintf(m_out, "%s%s\n", line.c_str(), row.back().c_str());
    }

    std::string summary = std::to_string(m_files.size()) + " " + m_settings.strNoun +
                          (m_files.size() == 1 ? ":" : "s:");
    const char* separator = " ";
    for (int outcome = CBatchFile::rescued; outcome <= CBatchFile::notStarted; ++outcome) {
        if (counts[outcome] == 0)
            continue;
        summary += separator + std::to_string(counts[outcome]) + " " +
                   CBatchFile::OutcomeText(static_cast<CBatchFile::Outcome>(outcome));
        separator = ", ";
    }
    std::fprintf(m_out, "%s.\n", summary.c_str());
}

void CBatchRun::UpdateBar(BOOL bForce) {
    ULONGLONG nBytes = 0, nDone = 0;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        nBytes += m_sizes[i];
        // A file a stop kept from starting was not read.
        if (m_files[i].IsDone() && m_files[i].GetOutcome() != CBatchFile::notStarted)
            nDone += m_sizes[i];
        else if (m_children[i] && m_children[i]->Report().HasStatus()) {
            const ReadStatus& status = m_children[i]->Report().Status();
            nDone += status.nBytesDone;
            m_bar.SendRun(i, status, bForce);
        }
    }
    m_bar.Update(m_nFinished, m_files.size(), nDone, nBytes, bForce);
}

std::vector<std::string> CBatchRun::RunArguments(std::size_t index) const {
    const CBatchFile& file = m_files[index];
    std::vector<std::string> args = m_settings.runOptions;
    args.insert(args.end(), file.RunOptions().begin(), file.RunOptions().end());
    args.push_back("--quiet");
    if (m_settings.bJson)
        args.push_back("--json");
    // A deep run whose source lost its header may take the format of a sibling among the
    // other sources.
    if (std::find(args.begin(), args.end(), "--deep") != args.end()) {
        for (const CBatchFile& other : m_files) {
            if (IsSiblingTake(file.Source().c_str(), other.Source().c_str()))
                args.insert(args.end(), {"--sibling", other.Source()});
        }
        // Its state stays once it read everything, until the batch ends without a stop: a
        // batch stopped later goes on without reading this file again.
        if (std::find(args.begin(), args.end(), "--keep-state") == args.end())
            args.push_back("--keep-state");
    }
    args.insert(args.end(), {"--report-fd", "{report-fd}", "--may-replace", m_mayReplace[index],
                             "--", file.Source(), file.Dest()});
    return args;
}
