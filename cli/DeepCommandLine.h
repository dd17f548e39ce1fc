// The command line's deep rescue: its options, checked before anything is read or written,
// and the run with its mapfile.
#pragma once

#include "CConsoleView.h"
#include "CReadPace.h"
#include "CRepairRun.h"
#include "CardTake.h"

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

struct DeepCommandLine {
    bool bDeep = false;
    bool bRetriesGiven = false;
    std::string strRetries;
    bool bMapGiven = false;
    std::string strMap; // where the mapfile goes
    bool bLikeGiven = false;
    std::string strLike;     // a good file from the same recorder
    bool bForceLike = false; // its format wins over a usable header of the source too
    bool bRateGiven = false;
    std::string strRate;               // the sample rate of a format found from the audio
    DWORD dwRate = 0;                  // as a number, 0 where none was given
    std::vector<std::string> siblings; // a batch's other sources, for a lost header's format
    bool bNoHeaderBytes = false;       // a card's take that no header heads (its tail)
    bool bSlowGiven = false;
    std::string strSlow;                 // the slowest rate a copying read may have, or "off"
    double dSlowRate = CReadPace::kAuto; // as a number (CReadPace's kAuto, kOff)
    unsigned nRetries = 3;
    std::vector<std::string> copies; // --also: other copies of the take, in order
    // How long a card that stopped answering is waited for, in minutes (0: no bound when a
    // person is at a terminal, 10 minutes otherwise), and how long a read may take before
    // the card counts as gone, in seconds.
    bool bWaitGiven = false;
    std::string strWait;
    bool bReadTimeoutGiven = false;
    std::string strReadTimeout;
    std::chrono::steady_clock::duration waitFor = std::chrono::steady_clock::duration::max();
    std::chrono::milliseconds readTimeout = std::chrono::seconds(30);
    bool bKeepState = false; // a batch's run: the state stays once everything is read too
    const volatile std::sig_atomic_t* pStop = nullptr; // set when the run is to stop
    // A take read from a card: where nBytes of it from nStart lie on the card; unset otherwise.
    std::function<std::vector<CardExtent>(ULONGLONG nStart, ULONGLONG nBytes)> onTheCard;
};

/// Checks the options and fills nRetries, dSlowRate, dwRate, waitFor and readTimeout;
/// returns "" when they make sense, else why not: --retries needs a whole number from 0,
/// --slow a rate or "off", --rate one of the rates the finder takes, --map, --like and
/// --also a file, --wait and --read-timeout a number, all of them --deep, --rate no --like,
/// and --force-like --like. bTerminal: a person is at one, for the bound of the wait.
std::string CheckDeepCommandLine(DeepCommandLine& options, bool bTerminal = false);

/// "" when the mapfile asked for, or for a deep run without one the state it keeps beside
/// strDest, can be written where it is to go, else the message that says why not: checked
/// before anything is read.
std::string MapfileProblem(const DeepCommandLine& options, const std::string& strDest);

/// Runs a deep rescue from strSource to strDest for the view, going on from its mapfile
/// (--map, or the default one) where that holds a rescue of the same source into the same
/// DEST; writes the mapfile when one was asked for and the audio was read, and the default
/// one when something is left to read or retry (removing it once nothing is), and gives the view
/// the lost ranges for its JSON. wavFile is the caller's, holding the source's format afterwards.
/// *pMapFailed: a mapfile was asked for and could not be written (the view was told); the
/// state kept without one that can't be written is a warning only.
RepairOutcome RunDeepRescue(const DeepCommandLine& options, CConsoleView& view, CWavFile& wavFile,
                            const std::string& strSource, const std::string& strDest,
                            BOOL* pMapFailed);
