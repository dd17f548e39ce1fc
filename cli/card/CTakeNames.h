// The names the new files of a card's takes get in DIR. A take is named as the card's file
// system names it (else found-OFFSET.wav), unique among the takes in any case. A file that
// is in DIR under that name already is replaced only where this rescue wrote it: its state
// kept beside it is of this take (by its size and header), or the file is an earlier rescue of the
// take (its audio, where it is not silence, is the take's). Any other file keeps its place
// (yesterday's rescue of another card, say), and the take gets a free name beside it,
// "TAKE0001-2.WAV". The names are looked up in DIR, which finds a file spelled in any case on a
// folder that ignores case.
#pragma once

#include "CardTake.h"

#include <string>
#include <vector>

class CTakeNames {
public:
    /// The takes of the card strCard, rescued into strOutDir; nSpoolFd the scan's spool
    /// (-1: none), which the bytes of the takes the scan kept are read from.
    CTakeNames(std::string strCard, std::string strOutDir, int nSpoolFd);

    /// The name of each take's new file, in the order of takes. lost gets, by take, the name
    /// it would have had where a file there held it ("" for the others); notes gets a line
    /// for each such take.
    std::vector<std::string> Choose(const std::vector<CardTake>& takes,
                                    std::vector<std::string>& lost,
                                    std::vector<std::string>& notes) const;

    /// The names before DIR is looked at: the file system's where there is one, else
    /// found-OFFSET.wav; a name met before (in any case) gets the take's offset added before
    /// its extension.
    static std::vector<std::string> UniqueNames(const std::vector<CardTake>& takes);

private:
    /// Whether the new file strName in DIR may be written for take: nothing is there, or
    /// what is there is this take's (its state, or an earlier rescue of it).
    bool MayWrite(const std::string& strName, const CardTake& take) const;
    /// Whether the state kept beside strDest is of the take at strTake (nLength bytes): its
    /// size and its header.
    static bool StateIsOf(const std::string& strDest, const std::string& strTake,
                          ULONGLONG nLength);
    /// Whether the file strDest holds the audio of the take at strTake: some of its frames
    /// that are not silence are compared and all agree.
    static bool IsRescueOf(const std::string& strDest, const std::string& strTake);

    std::string m_strCard;
    std::string m_strOutDir;
    int m_nSpoolFd;
};
