// quorvane-cli: one repair run from the command line, or a batch of them (--out-dir).
#include "CBatchChildView.h"
#include "CBatchCommandLine.h"
#include "CCardOpener.h"
#include "CCardReadTurns.h"
#include "CCardRun.h"
#include "CDeepRescue.h"
#include "CDescriptorFileSystem.h"
#include "CHelpFormatter.h"
#include "CRepairRun.h"
#include "CReplacementFile.h"
#include "CRunMessages.h"
#include "CTakeFileSystem.h"
#include "CWavFile.h"
#include "DeepCommandLine.h"
#include "ExitStatus.h"
#include "FormatGroupedNumber.h"
#include "SingleRunPaths.h"
#include "SourceCheck.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The parser reads "--buffer-size=" as "--buffer-size" and takes the next argument for its
// value; an empty text given that way is spelled out as a separate empty argument instead.
std::vector<std::string> SpellOutEmptyValues(int argc, char** argv) {
    std::vector<std::string> args;
    bool bOptionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!bOptionsEnded && i > 0 && arg == "--buffer-size=") {
            args.push_back("--buffer-size");
            args.push_back("");
            continue;
        }
        bOptionsEnded = bOptionsEnded || (i > 0 && arg == "--");
        args.push_back(arg);
    }
    return args;
}

// Ctrl-C or a kill while the new file is written: the unfinished file must not stay behind.
extern "C" void OnTerminatingSignal(int sig) {
    CReplacementFile::RemoveUnfinished();
    CStatusLine::EraseInSignalHandler();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// A run that a card's batch started reads its take through the card's view of it: the
// names and extents of the takes it may open come on standard input.
// The bytes the card's scan kept lie in the spool the batch hands on as a descriptor.
// With a second card, its takes (named CARD2@OFFSET) read through a view of their own over it.
std::unique_ptr<CTakeFileSystem> ReadTakes(const std::string& strCardImage, int nSpoolFd,
                                           const std::string& strAlsoCard,
                                           std::unique_ptr<CTakeFileSystem>& alsoCard) {
    const std::string text{std::istreambuf_iterator<char>(std::cin), {}};
    std::vector<NamedExtents> takes;
    if (!TakeListFromText(text, takes))
        return nullptr;
    auto fs = std::make_unique<CTakeFileSystem>(CFileSystem::Current(), strCardImage);
    if (!strAlsoCard.empty())
        alsoCard = std::make_unique<CTakeFileSystem>(*fs, strAlsoCard);
    const auto onAlsoCard = [&strAlsoCard](const std::string& strPath) {
        const std::string prefix = strAlsoCard + "@";
        return !strAlsoCard.empty() && strPath.starts_with(prefix) &&
               strPath.size() > prefix.size() &&
               strPath.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    };
    for (NamedExtents& take : takes) {
        if (onAlsoCard(take.strPath))
            alsoCard->AddTake(take.strPath, std::move(take.extents));
        else
            fs->AddTake(take.strPath, std::move(take.extents), take.kept);
    }
    if (nSpoolFd > STDERR_FILENO && ::fcntl(nSpoolFd, F_GETFD) >= 0) {
        ::fcntl(nSpoolFd, F_SETFD, FD_CLOEXEC);
        fs->SetSpool(nSpoolFd);
    }
    return fs;
}

// "FD:MEMBER" as the batch hands it on; nullptr for a text that names no block of turns,
// and the run reads without turns.
std::unique_ptr<CCardReadTurns> JoinTurns(const std::string& text) {
    int fd = -1;
    std::size_t nMember = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d:%zu%c", &fd, &nMember, &tail) != 2 || fd <= STDERR_FILENO)
        return nullptr;
    std::unique_ptr<CCardReadTurns> turns = CCardReadTurns::Join(fd, nMember);
    ::close(fd); // the block stays mapped
    return turns;
}

// The signal that asked a deep run to stop, 0 while none did.
volatile std::sig_atomic_t g_nStopSignal = 0;

// A deep run stops before its next read on the first signal, then finishes its new file
// and its map; a second signal ends it at once, as any run ends.
extern "C" void OnStopSignal(int sig) {
    if (g_nStopSignal == 0) {
        g_nStopSignal = sig;
        return;
    }
    OnTerminatingSignal(sig);
}

int ExitStatusOf(const RepairOutcome& outcome, bool bDeep) {
    if (!outcome.bWritten)
        return kNotWritten;
    // A rate nothing told may be wrong: the file may play too fast or too slow. A deep run's
    // take that ends before its header says lacks the frames announced past the file's end;
    // the default run's status stays as it always was.
    const bool bShort = bDeep && outcome.tally.EndsEarly();
    return outcome.bAllRead && outcome.tally.dwRateAssumed == 0 && !bShort ? kAllRead
                                                                           : kPartialRescue;
}

} // namespace

int main(int argc, char** argv) {
    CConsoleView::Options options;
    std::string strBufferSize = options.strBufferSize.str();
    bool bJson = false;
    bool bQuiet = false;
    std::string strSource;
    std::string strDest;

    CLI::App app{"Rescues the readable audio of a damaged WAV file: by default reads its audio "
                 "data up to the first failed read and writes what was read, cut to whole "
                 "sample frames, as a new WAV file at DEST (an existing file there is "
                 "replaced); --deep reads past failed reads.",
                 "quorvane-cli"};
    app.formatter(std::make_shared<CHelpFormatter>(CHelpFormatter::Usage()));
    app.add_option("--buffer-size", strBufferSize,
                   "Bytes per read, 10000 to 614400 (default 614400); read as the dialog's box "
                   "reads it");
    app.add_flag("--json", bJson,
                 "Print one JSON object with both lists and the messages at the end");
    app.add_flag("--quiet", bQuiet, "Draw no progress line on the terminal");
    DeepCommandLine deep;
    app.add_flag("--deep", deep.bDeep,
                 "Read past failed reads: lost frames become silence, kept in time; "
                 "a run stopped (Ctrl-C) or killed goes on when the same command is run "
                 "again");
    CLI::Option* pRetries = app.add_option("--retries", deep.strRetries,
                                           "With --deep: retries of each failed piece (default 3)");
    pRetries->type_name("N");
    CLI::Option* pSlow = app.add_option(
        "--slow", deep.strSlow,
        "With --deep: a read slower than RATE bytes a second (500k, 2M) is slow, off for none; "
        "the copying skips past slow areas and reads them after the good ones (default: a "
        "tenth of the medium's own pace)");
    pSlow->type_name("RATE");
    CLI::Option* pMap =
        app.add_option("--map", deep.strMap,
                       "With --deep: keep the run's state in FILE, a GNU ddrescue mapfile, "
                       "to go on from (without it, beside DEST)");
    pMap->type_name("FILE");
    CLI::Option* pLike = app.add_option(
        "--like", deep.strLike,
        "With --deep: take the format and audio offset from GOOD.wav, a take from the same "
        "recorder, where SOURCE lost its header");
    pLike->type_name("GOOD.wav");
    app.add_option("--also", deep.copies,
                   "With --deep: another copy of the take (a second card, a backup), only ever "
                   "read: what SOURCE lost is read from it; repeat for more copies, asked in turn")
        ->type_name("COPY");
    // A batch names each run's siblings: its other sources, one of which may lend a lost
    // header its format.
    app.add_option("--sibling", deep.siblings)->group("");
    app.add_flag("--force-like", deep.bForceLike,
                 "With --like: GOOD.wav's format and audio offset win over a usable header of "
                 "SOURCE too");
    CLI::Option* pRate = app.add_option(
        "--rate", deep.strRate,
        "With --deep: the sample rate of a take whose format is found from its audio, where "
        "its header is lost (without it a sibling's, or 48,000 Hz assumed)");
    pRate->type_name("HZ");
    CLI::Option* pWait = app.add_option(
        "--wait", deep.strWait,
        "With --deep: how long to wait for a card that stopped answering to come back, in "
        "minutes (default 0: as long as it takes on a terminal, 10 minutes otherwise)");
    pWait->type_name("N");
    CLI::Option* pReadTimeout = app.add_option(
        "--read-timeout", deep.strReadTimeout,
        "With --deep: a read that has not returned after this many seconds means the card "
        "stopped answering (default 30)");
    pReadTimeout->type_name("S");
    // A batch keeps the state of a run that read everything until it ends without a stop.
    app.add_flag("--keep-state", deep.bKeepState)->group("");
    std::string strCardImage;
    app.add_option("--card-image", strCardImage)->group("");
    // The second card a card's take has its copy on (--also-card of the batch).
    std::string strAlsoCardImage;
    app.add_option("--also-card-image", strAlsoCardImage)->group("");
    // A card's take that no header heads: none of its bytes is a header's.
    app.add_flag("--card-tail", deep.bNoHeaderBytes)->group("");
    // FD:MEMBER: the turns a card's batch has the runs of takes recorded at once take.
    std::string strCardTurns;
    app.add_option("--card-turns", strCardTurns)->group("");
    // FD: the spool of what the card's scan read of the takes.
    int nCardSpool = -1;
    app.add_option("--card-spool", nCardSpool)->group("");
    std::vector<std::string> args = SpellOutEmptyValues(argc, argv);
    CBatchCommandLine batch(args);
    batch.AddOptions(app);
    if (!batch.IsBatch()) {
        app.add_option("SOURCE", strSource, "The damaged WAV file")->required();
        app.add_option("DEST", strDest, "The new WAV file")->required();
    }
    app.set_version_flag("--version", QUORVANE_VERSION);

    std::vector<char*> argvSpelled;
    for (std::string& arg : args)
        argvSpelled.push_back(arg.data());
    try {
        app.parse(static_cast<int>(argvSpelled.size()), argvSpelled.data());
    } catch (const CLI::Success& e) {
        return app.exit(e); // --help or --version
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "quorvane-cli: %s\n%s\nRun with --help for more information.\n",
                     e.what(), CHelpFormatter::Usage().c_str());
        return kUsageError;
    }
    deep.bRetriesGiven = pRetries->count() > 0;
    deep.bSlowGiven = pSlow->count() > 0;
    deep.bMapGiven = pMap->count() > 0;
    deep.bLikeGiven = pLike->count() > 0;
    deep.bRateGiven = pRate->count() > 0;
    deep.bWaitGiven = pWait->count() > 0;
    deep.bReadTimeoutGiven = pReadTimeout->count() > 0;
    // A card is always read by the deep rescue.
    deep.bDeep = deep.bDeep || batch.IsCard();
    if (const std::string problem = CheckDeepCommandLine(deep, isatty(STDIN_FILENO) != 0);
        !problem.empty()) {
        std::fprintf(stderr, "quorvane-cli: %s\n%s\nRun with --help for more information.\n",
                     problem.c_str(), CHelpFormatter::Usage().c_str());
        return kUsageError;
    }
    if ((batch.IsBatch() || batch.IsCard()) && !deep.copies.empty()) {
        std::fprintf(stderr,
                     "quorvane-cli: --also is for one take: SOURCE DEST\n%s\nRun with "
                     "--help for more information.\n",
                     CHelpFormatter::Usage().c_str());
        return kUsageError;
    }
    if (batch.IsCard()) {
        CBatchRun::Settings settings;
        if (!batch.MakeSettings(app, bJson, bQuiet, settings))
            return kUsageError;
        // A card this user may not open is opened for him by the system's disk service.
        int nCardFd = batch.CardFd();
        int nDirectFd = batch.CardDirectFd();
        if (nCardFd < 0) {
            const CCardOpener::Opened opened = CCardOpener::Open(batch.CardSource());
            if (!opened.strProblem.empty()) {
                std::fprintf(stderr, "quorvane-cli: %s\n", opened.strProblem.c_str());
                return kNotWritten;
            }
            nCardFd = opened.fd;
            nDirectFd = opened.directFd;
        }
        CCardRun card(batch.CardSource(), std::move(settings), stdout, stderr, nCardFd, nDirectFd);
        card.SetAlsoCard(batch.AlsoCard());
        const int nStatus = card.Execute();
        for (const int fd : {nCardFd, nDirectFd})
            if (fd >= 0 && fd != batch.CardFd() && fd != batch.CardDirectFd())
                ::close(fd);
        return nStatus;
    }
    if (batch.IsBatch())
        return batch.Run(app, bJson, bQuiet);
    if (const std::string problem = CheckSingleRunPaths(strSource, strDest, deep);
        !problem.empty()) {
        std::fprintf(stderr, "quorvane-cli: %s\n", problem.c_str());
        return kUsageError;
    }
    batch.LimitReplacing(deep.bDeep && !deep.bMapGiven
                             ? CDeepRescue::DefaultMapPath(strDest.c_str()).str()
                             : std::string());

    // A card this user may not open comes open as a descriptor, which every open of its
    // path reads.
    std::unique_ptr<CDescriptorFileSystem> handed;
    if (!strCardImage.empty() && batch.CardFd() > STDERR_FILENO &&
        ::fcntl(batch.CardFd(), F_SETFD, FD_CLOEXEC) == 0) {
        const int nDirectFd = batch.CardDirectFd() > STDERR_FILENO &&
                                      ::fcntl(batch.CardDirectFd(), F_SETFD, FD_CLOEXEC) == 0
                                  ? batch.CardDirectFd()
                                  : -1;
        handed = std::make_unique<CDescriptorFileSystem>(CFileSystem::Current(), strCardImage,
                                                         batch.CardFd(), nDirectFd);
        CFileSystem::Install(handed.get());
    }
    std::unique_ptr<CTakeFileSystem> takes;
    std::unique_ptr<CTakeFileSystem> alsoCardTakes;
    if (!strCardImage.empty()) {
        takes = ReadTakes(strCardImage, nCardSpool, strAlsoCardImage, alsoCardTakes);
        if (!takes) {
            std::fputs("quorvane-cli: the takes of the card could not be read\n", stderr);
            return kNotWritten;
        }
        CFileSystem::Install(alsoCardTakes ? alsoCardTakes.get() : takes.get());
        deep.onTheCard = [&takes, &strSource](ULONGLONG nStart, ULONGLONG nBytes) {
            return takes->OnTheCard(strSource, nStart, nBytes);
        };
    }
    std::unique_ptr<CCardReadTurns> turns;
    if (takes && !strCardTurns.empty())
        turns = JoinTurns(strCardTurns);
    if (turns)
        takes->TakeTurns(turns.get());

    // A reader of the log that goes away must not kill the run half way through the new file.
    std::signal(SIGPIPE, SIG_IGN);
    for (const int sig : kTerminatingSignals)
        std::signal(sig, deep.bDeep ? OnStopSignal : OnTerminatingSignal);
    deep.pStop = &g_nStopSignal;
    // Each line is out as soon as it is added, without a write per character.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    options.strBufferSize = strBufferSize;
    options.bJson = bJson;
    options.bProgressBar = !bQuiet && isatty(STDERR_FILENO);
    CBatchChildView view(options, stdout, stderr, batch.ReportFd());
    CAppHooks* pPreviousHooks = CAppHooks::Install(&view);
    // The first pass takes turns on the card; every other read goes when it comes, the
    // skipped areas and the retries once the group's first passes are over.
    if (turns)
        view.TellPhases([&turns](ReadStatus::Phase phase) {
            if (phase == ReadStatus::reading)
                turns->BeginPass();
            else
                turns->EndPass(phase != ReadStatus::finished && phase != ReadStatus::writing);
        });

    RepairOutcome outcome;
    BOOL bMapFailed = FALSE;
    // A take is no file of the disk: the card under it is asked, unless it came open.
    std::string problem = handed ? std::string() : SourceProblem(takes ? strCardImage : strSource);
    if (problem.empty())
        problem = MapfileProblem(deep, strDest);
    if (!problem.empty()) {
        view.ShowMessage(problem.c_str());
    } else {
        CWavFile wavFile;
        BOOL bReadOk = TRUE;
        if (deep.bDeep) {
            outcome = RunDeepRescue(deep, view, wavFile, strSource, strDest, &bMapFailed);
        } else {
            CRepairRun run(view, wavFile, bReadOk);
            run.CheckDestinationFirst();
            outcome = run.Execute(strSource.c_str(), strDest.c_str());
        }
    }
    view.ReportTally(outcome.tally);
    view.ShowProgress(FALSE); // however the run ended, no progress line stays
    // The lists give a failed write its number only. In a batch, a file of the name met in
    // putting the new file in place is the batch's to tell (a name clash).
    if (!(batch.ReportFd() >= 0 && outcome.tally.nWriteError == EEXIST)) {
        const CString text =
            CRunMessages::WriteFailure(outcome.tally, strDest.c_str(), outcome.bWritten);
        if (!text.IsEmpty())
            view.ShowMessage(text);
    }
    const CRunMessages messages("quorvane-cli --deep", "quorvane-cli --deep --like GOOD.wav");
    for (const CString& message :
         messages.After(outcome.tally, strSource.c_str(), deep.bDeep, outcome.bWritten))
        view.ShowMessage(message);
    CAppHooks::Install(pPreviousHooks);
    if (takes)
        CFileSystem::Install(nullptr);

    // A batch shows a stopped run's file as stopped, with what is left to read.
    if (g_nStopSignal != 0 && outcome.bWritten)
        view.ReportStopped(ExitStatusOf(outcome, deep.bDeep));
    if (bJson)
        std::printf("%s\n", view.ToJson(outcome.bWritten).c_str());
    const bool bOutputFailed = std::fflush(stdout) != 0 || std::ferror(stdout);
    if (bOutputFailed && errno != EPIPE)
        std::fputs("quorvane-cli: could not write standard output\n", stderr);
    if (const int sig = g_nStopSignal) {
        // A signal that came once every read was made stopped nothing.
        // DEST is whole only where nothing is lost or left not read.
        const std::string strLost = FormatGroupedNumber(view.BytesLost()).str();
        if (outcome.bWritten && view.LeftAudioNotRead())
            std::fprintf(stderr,
                         "quorvane-cli: Stopped before the end: what was not read yet is silence "
                         "in %s. Run the same command again to go on from where it stopped.\n",
                         strDest.c_str());
        else if (outcome.bWritten && view.BytesLost() > 0 && view.StoppedBeforeItsEnd())
            std::fprintf(stderr,
                         "quorvane-cli: Stopped before the end: %s bytes are still lost, silence "
                         "in %s. Run the same command again to try them again.\n",
                         strLost.c_str(), strDest.c_str());
        else if (outcome.bWritten && view.BytesLost() > 0)
            std::fprintf(stderr,
                         "quorvane-cli: Stopped after every read was made: %s bytes are lost, "
                         "silence in %s.\n",
                         strLost.c_str(), strDest.c_str());
        else if (outcome.bWritten)
            std::fprintf(stderr, "quorvane-cli: Stopped after every read was made: %s is whole.\n",
                         strDest.c_str());
        // Stopped: the new file and the map are in place; the run ends as the signal ends it.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return bMapFailed && outcome.bWritten ? kMapNotWritten : ExitStatusOf(outcome, deep.bDeep);
}
