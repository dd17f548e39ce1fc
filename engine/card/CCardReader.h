// Finds every take on a card image or device: the WAV files its directories list, deleted
// entries whose clusters are still free, and entries whose size is 0 or too small (a
// recorder that lost power), by their FAT chain or the free clusters after their first
// one, and takes no entry names by their headers (carving). The partition table and the file system
// are read with The Sleuth Kit, whose reads go through the installed CFileSystem; the takes leave
// here as plain lists of extents.
#pragma once

#include "CardTake.h"

#include <string>
#include <vector>

class CCardReader {
public:
    /// Reads the card at strPath; one without a FAT or exFAT file system is read whole for
    /// the headers of takes. What it reads of the clusters of takes it looks through for
    /// their ends goes into the file nSpoolFd (CScanSpool; -1: none), and each take says
    /// what of it is kept there. FALSE, with Problem(), when it can't be opened.
    BOOL Read(const std::string& strPath, int nSpoolFd = -1);

    /// The takes found, in the order of their first byte on the card.
    const std::vector<CardTake>& Takes() const { return m_takes; }
    /// Why Read gave FALSE.
    const std::string& Problem() const { return m_strProblem; }
    /// What the card holds, for the log ("FAT32 at byte 0, clusters of 32,768 bytes").
    const std::vector<std::string>& Volumes() const { return m_volumes; }
    /// The card's reads that failed, where and why, and what was read in their place.
    const std::vector<std::string>& Notes() const { return m_notes; }

private:
    std::vector<CardTake> m_takes;
    std::vector<std::string> m_volumes;
    std::vector<std::string> m_notes;
    std::string m_strProblem;
};
