/*
 * Checks the options of a deep rescue, then whether its map can be written, and carries the rescue
 * out. Both checks answer with a message that is empty when nothing stands in the way.
 * CheckDeepCommandLine also turns the retries text into the number that RunDeepRescue reads, so it
 * has to run first. RunDeepRescue passes the options to CDeepRescue, hands the losses to the view
 * and keeps the map last, where a file error changes the messages but not the outcome it returns.
 */
#include "DeepCommandLine.h"

#include "CDeepRescue.h"
#include "CLostFormatFinder.h"
#include "CRunPaths.h"
#include "RescueMapfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

std::string CheckDeepCommandLine(DeepCommandLine& options) {
    if (options.bRetriesGiven) {
        const char* text = options.strRetries.c_str();
        char* end = nullptr;
        // strtoull reports overflow through errno and leaves it alone on success, so an older
        // error would get a good number refused.
        errno = 0;
        // "3" is accepted, "3x" leaves end at the x, and an empty text fails the first-digit test.
        // Values above UINT_MAX are refused before the cast below could cut them short.
        const unsigned long long value = std::strtoull(text, &end, 10);
        // strtoull takes a sign and leading blanks: a count starts with a digit.
        if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || value > UINT_MAX)
            return "--retries needs a whole number from 0, not '" + options.strRetries + "'";
        options.nRetries = static_cast<unsigned>(value);
        if (!options.bDeep)
            return "--retries is for a deep rescue: add --deep";
    }
    // The flag tells an option given with an empty value from one left out, which the text alone
    // can't.
    if (options.bMapGiven && options.strMap.empty())
        return "--map needs the name of the mapfile to write";
    if (options.bMapGiven && !options.bDeep)
        return "--map is for a deep rescue: add --deep";
    if (options.bLikeGiven && options.strLike.empty())
        return "--like needs the name of a good file from the same recorder";
    if (options.bLikeGiven && !options.bDeep)
        return "--like is for a deep rescue: add --deep";
    if (options.bForceLike && !options.bLikeGiven)
        return "--force-like makes the file of --like win: add --like GOOD.wav";
    return "";
}

std::string MapfileProblem(const DeepCommandLine& options, const std::string& strDest) {
    if (!options.bDeep)
        return "";
    // A new file that can't be put in place is the run's to refuse, with its own lines.
    if (!options.bMapGiven && CRunPaths::CantWrite(strDest).empty()) {
        // RunDeepRescue derives its default path by the same call, so the file checked here is the
        // one it will use.
        const std::string state = CDeepRescue::DefaultMapPath(strDest.c_str()).str();
        const std::string cause = CRunPaths::CantWrite(state);
        return cause.empty() ? ""
                             : "The state of this rescue can't be kept beside the new file, in " +
                                   state + ": " + cause +
                                   ". Move what is there, or give the state another place with "
                                   "--map FILE.";
    }
    // Without --map this is reached only when the new file itself can't be written, and that is
    // not reported here.
    if (!options.bMapGiven)
        return "";
    const std::string cause = CRunPaths::CantWrite(options.strMap);
    return cause.empty() ? ""
                         : "The mapfile " + options.strMap + " can't be written: " + cause + ".";
}

RepairOutcome RunDeepRescue(const DeepCommandLine& options, CConsoleView& view, CWavFile& wavFile,
                            const std::string& strSource, const std::string& strDest,
                            BOOL* pMapFailed) {
    *pMapFailed = FALSE;
    BOOL bReadOk = TRUE;
    DeepOptions deep;
    deep.nRetries = options.nRetries;
    deep.strLikePath = options.strLike.c_str();
    deep.bLikeWins = options.bForceLike;
    // Without --like, a lost header's format comes from a sibling or from the audio itself.
    CLostFormatFinder finder(
        std::vector<CString>(options.siblings.begin(), options.siblings.end()));
    // Passed by address: finder is declared before run and so outlives it.
    deep.pFormatFinder = &finder;
    const CString strMap = options.bMapGiven ? CString(options.strMap.c_str())
                                             : CDeepRescue::DefaultMapPath(strDest.c_str());
    deep.strMapPath = strMap;
    deep.bMapGiven = options.bMapGiven;
    deep.bKeepWholeState = options.bKeepState;
    deep.pStop = options.pStop;
    // A take's losses are also named as bytes of the card, which is what is imaged again.
    if (options.onTheCard)
        deep.lostBeneath = [&options](ULONGLONG nStart, ULONGLONG nBytes) {
            return CString(CardBytesText(options.onTheCard(nStart, nBytes)).c_str());
        };
    CDeepRescue run(view, wavFile, bReadOk, deep);
    run.CheckDestinationFirst();
    const RepairOutcome outcome = run.Execute(strSource.c_str(), strDest.c_str());
    // Done whether or not a new file was written, and before KeepMap, so a map that can't be kept
    // doesn't leave the losses out of the JSON object.
    if (options.onTheCard)
        view.SetLost(run.Map(), [&options](ULONGLONG nStart, ULONGLONG nBytes) {
            CConsoleView::Pieces pieces;
            for (const CardExtent& piece : options.onTheCard(nStart, nBytes))
                pieces.emplace_back(piece.nOffset, piece.nLength);
            return pieces;
        });
    else
        view.SetLost(run.Map());
    // Only a CFileException is turned into a message here; another exception would pass to the
    // caller.
    try {
        const CString line = run.KeepMap(outcome.bWritten);
        if (!line.IsEmpty())
            view.AppendAndScroll(CRepairView::details, line);
    } catch (const CFileException& e) {
        CString message;
        // Only a map asked for with --map sets *pMapFailed. The other message gives the system's
        // text for the error, or that of EIO when the exception holds no positive error number.
        if (options.bMapGiven) {
            message.Format("The mapfile %s could not be written: File Error number: %d",
                           strMap.operator const char*(), e.m_cause);
            *pMapFailed = TRUE;
        } else {
            // The user asked for no map: the rescue stands, only going on from it is lost.
            message.Format("The state of this rescue could not be kept in %s (%s): the same "
                           "command would read everything again.",
                           strMap.operator const char*(),
                           std::strerror(e.m_lOsError > 0 ? int(e.m_lOsError) : EIO));
        }
        view.ShowMessage(message);
    }
    return outcome;
}
