/*
 * Turns the texts of a deep rescue's options into checked numbers and durations, tells before the
 * run whether its state can be saved, and then carries out the rescue. CheckDeepCommandLine has to
 * come first, as it fills the fields that RunDeepRescue copies into DeepOptions. MapfileProblem
 * and RunDeepRescue derive the same map path, from --map or else from DEST, so the place checked
 * is the place written. Problems found beforehand come back as text, empty for none, while a
 * failed save of the map goes to the view.
 */
#include "DeepCommandLine.h"

#include "CDeepRescue.h"
#include "CLostFormatFinder.h"
#include "CRunPaths.h"
#include "CTakeGoesOn.h"
#include "FormatGroupedNumber.h"
#include "RescueMapfile.h"
#include "SiblingTakes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// text as a whole number up to nMost; FALSE for anything else.
bool WholeNumber(const std::string& text, unsigned long long nMost, unsigned long long& value) {
    char* end = nullptr;
    // strtoull reports overflow only through errno and leaves an older value there on success, so
    // it is cleared first.
    errno = 0;
    // The end pointer must reach the terminator, so "12x" fails; an empty text fails too, its
    // first character being the terminator.
    value = std::strtoull(text.c_str(), &end, 10);
    // strtoull takes a sign and leading blanks: a number starts with a digit.
    return text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0 && value <= nMost;
}

// text as a number from 0 (a point and decimals allowed) no larger than dMost; FALSE for
// anything else.
bool Amount(const std::string& text, double dMost, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // Testing the first character keeps out signs, blanks and the "inf" and "nan" that strtod
    // accepts. A lone "." converts nothing, leaves end on the point and fails, while "1e3" passes
    // as 1000.
    return !text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '.') &&
           *end == '\0' && errno == 0 && value >= 0 && value <= dMost;
}

} // namespace

// A value is checked before its need of --deep, so a bad number is named first. The first problem
// ends the check with later fields not yet filled, so options are ready for a run only after "" is
// returned.
std::string CheckDeepCommandLine(DeepCommandLine& options, bool bTerminal) {
    unsigned long long value = 0;
    // Without a person to reconnect the card, a run does not wait for ever.
    double dMinutes = 0;
    if (options.bWaitGiven) {
        if (!Amount(options.strWait, 1e6, dMinutes))
            return "--wait needs minutes, a number from 0, not '" + options.strWait + "'";
        if (!options.bDeep)
            return "--wait is for a deep rescue: add --deep";
    }
    using std::chrono::duration_cast;
    // Zero minutes, given or by default, leaves the choice to bTerminal. "1.5" gives 90 seconds,
    // and the limit of 1e6 minutes, 6e16 nanoseconds, fits a 64-bit count.
    options.waitFor = dMinutes > 0 ? duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(dMinutes * 60))
                      : bTerminal ? std::chrono::steady_clock::duration::max()
                                  : std::chrono::steady_clock::duration(std::chrono::minutes(10));
    if (options.bReadTimeoutGiven) {
        double dSeconds = 0;
        // The cast below cuts to whole milliseconds: 0.0015 becomes 1 ms, but anything under 0.001
        // would become a timeout of 0.
        if (!Amount(options.strReadTimeout, 1e6, dSeconds) || dSeconds < 0.001)
            return "--read-timeout needs seconds, a number above 0, not '" +
                   options.strReadTimeout + "'";
        if (!options.bDeep)
            return "--read-timeout is for a deep rescue: add --deep";
        options.readTimeout = duration_cast<std::chrono::milliseconds>(
            std::chrono::duration<double>(dSeconds));
    }
    if (options.bRetriesGiven) {
        // The limit of UINT_MAX lets the cast below keep the value whole.
        if (!WholeNumber(options.strRetries, UINT_MAX, value))
            return "--retries needs a whole number from 0, not '" + options.strRetries + "'";
        options.nRetries = static_cast<unsigned>(value);
        if (!options.bDeep)
            return "--retries is for a deep rescue: add --deep";
    }
    if (options.bSlowGiven) {
        // ParseRate fills dSlowRate directly; without --slow it keeps CReadPace::kAuto.
        if (!CReadPace::ParseRate(options.strSlow.c_str(), options.dSlowRate))
            return "--slow needs a rate in bytes a second, such as 500k or 2M, or off, not '" +
                   options.strSlow + "'";
        if (!options.bDeep)
            return "--slow is for a deep rescue: add --deep";
    }
    if (options.bRateGiven) {
        if (!WholeNumber(options.strRate, CLostFormatFinder::kMaxRate, value) ||
            value < CLostFormatFinder::kMinRate)
            return "--rate needs a sample rate in Hz from " +
                   FormatGroupedNumber(CLostFormatFinder::kMinRate).str() + " to " +
                   FormatGroupedNumber(CLostFormatFinder::kMaxRate).str() + ", not '" +
                   options.strRate + "'";
        options.dwRate = static_cast<DWORD>(value);
        if (!options.bDeep)
            return "--rate is for a deep rescue: add --deep";
        if (options.bLikeGiven)
            return "--rate is for a format found from the audio: with --like the rate is that "
                   "of GOOD.wav";
    }
    // The separate flag tells an empty name given with --map from no --map at all.
    if (options.bMapGiven && options.strMap.empty())
        return "--map needs the name of the mapfile to write";
    if (options.bMapGiven && !options.bDeep)
        return "--map is for a deep rescue: add --deep";
    if (options.bLikeGiven && options.strLike.empty())
        return "--like needs the name of a good file from the same recorder";
    if (options.bLikeGiven && !options.bDeep)
        return "--like is for a deep rescue: add --deep";
    for (const std::string& copy : options.copies) {
        if (copy.empty())
            return "--also needs the name of another copy of the take";
        if (!options.bDeep)
            return "--also is for a deep rescue: add --deep";
    }
    // No test of --deep is needed here, since --like without it has been refused above.
    if (options.bForceLike && !options.bLikeGiven)
        return "--force-like makes the file of --like win: add --like GOOD.wav";
    return "";
}

std::string MapfileProblem(const DeepCommandLine& options, const std::string& strDest) {
    if (!options.bDeep)
        return "";
    // A new file that can't be put in place is the run's to refuse, with its own lines.
    if (!options.bMapGiven && CRunPaths::CantWrite(strDest).empty()) {
        // RunDeepRescue derives the state's path with the same call, so the two must change
        // together.
        const std::string state = CDeepRescue::DefaultMapPath(strDest.c_str()).str();
        const std::string cause = CRunPaths::CantWrite(state);
        return cause.empty() ? ""
                             : "The state of this rescue can't be kept beside the new file, in " +
                                   state + ": " + cause +
                                   ". Move what is there, or give the state another place with "
                                   "--map FILE.";
    }
    // Without --map this point is reached only when DEST itself can't be written.
    if (!options.bMapGiven)
        return "";
    const std::string cause = CRunPaths::CantWrite(options.strMap);
    return cause.empty() ? ""
                         : "The mapfile " + options.strMap + " can't be written: " + cause + ".";
}

// For a card's take, marked by onTheCard being set, the sibling list is used even when it is
// empty, so nothing is looked up beside strSource. The outcome is returned unchanged when the map
// can't be saved; the caller learns of a failed --map file through *pMapFailed.
RepairOutcome RunDeepRescue(const DeepCommandLine& options, CConsoleView& view, CWavFile& wavFile,
                            const std::string& strSource, const std::string& strDest,
                            BOOL* pMapFailed) {
    *pMapFailed = FALSE;
    BOOL bReadOk = TRUE;
    DeepOptions deep;
    deep.nRetries = options.nRetries;
    deep.dSlowRate = options.dSlowRate;
    deep.strLikePath = options.strLike.c_str();
    deep.bLikeWins = options.bForceLike;
    // Without --like, a lost header's format comes from a sibling or from the audio itself:
    // a batch's other sources, or else the takes beside it.
    CLostFormatFinder finder(
        !options.siblings.empty() || options.onTheCard
            ? std::vector<CString>(options.siblings.begin(), options.siblings.end())
            : SiblingsBeside(strSource.c_str()));
    finder.SetRate(options.dwRate);
    if (options.bNoHeaderBytes)
        finder.SetNoHeaderBytes();
    // deep holds the plain addresses of finder and judge, so both are declared before run and
    // outlive it.
    deep.pFormatFinder = &finder;
    const CTakeGoesOn judge;
    deep.pSoundJudge = &judge;
    const CString strMap = options.bMapGiven ? CString(options.strMap.c_str())
                                             : CDeepRescue::DefaultMapPath(strDest.c_str());
    deep.strMapPath = strMap;
    deep.bMapGiven = options.bMapGiven;
    deep.bKeepWholeState = options.bKeepState;
    deep.pStop = options.pStop;
    for (const std::string& copy : options.copies)
        deep.copies.push_back(copy.c_str());
    deep.waitForMedium = options.waitFor;
    deep.readTimeout = options.readTimeout;
    // A take's losses are also named as bytes of the card, which is what is imaged again.
    if (options.onTheCard)
        deep.lostBeneath = [&options](ULONGLONG nStart, ULONGLONG nBytes) {
            return CString(CardBytesText(options.onTheCard(nStart, nBytes)).c_str());
        };
    CDeepRescue run(view, wavFile, bReadOk, deep);
    run.CheckDestinationFirst();
    const RepairOutcome outcome = run.Execute(strSource.c_str(), strDest.c_str());
    // One lost range of the take can lie in several pieces on the card, so each is handed over as
    // a list of offset and length pairs. The lambda refers to the caller's options, which must
    // live as long as the view may call it.
    if (options.onTheCard)
        view.SetLost(run.Map(), [&options](ULONGLONG nStart, ULONGLONG nBytes) {
            CConsoleView::Pieces pieces;
            for (const CardExtent& piece : options.onTheCard(nStart, nBytes))
                pieces.emplace_back(piece.nOffset, piece.nLength);
            return pieces;
        });
    else
        view.SetLost(run.Map());
    if (!options.copies.empty())
        view.SetCopies(run.Copies(), run.Map());
    view.SetStoppedBeforeItsEnd(run.WasStopped());
    // The rescue has its outcome by now, so a CFileException from KeepMap is reported here rather
    // than passed on, which would lose that outcome.
    try {
        const CString line = run.KeepMap(outcome.bWritten);
        if (!line.IsEmpty())
            view.AppendAndScroll(CRepairView::details, line);
    } catch (const CFileException& e) {
        // An exception without a positive system error is worded as EIO, so the message still
        // names a cause.
        CString message;
        // What the system said ("No space left on device"), not the number of its kind.
        const char* const pszCause = std::strerror(e.m_lOsError > 0 ? int(e.m_lOsError) : EIO);
        if (options.bMapGiven) {
            message.Format("The mapfile %s could not be written: %s.",
                           strMap.operator const char*(), pszCause);
            *pMapFailed = TRUE;
        } else {
            // The user asked for no map: the rescue stands, only going on from it is lost.
            message.Format("The state of this rescue could not be kept in %s (%s): the same "
                           "command would read everything again.",
                           strMap.operator const char*(), pszCause);
        }
        view.ShowMessage(message);
    }
    return outcome;
}
