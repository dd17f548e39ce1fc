// What a look at a card found: its volumes, the reads that failed on the way, and its
// takes; or why the card could not be read. As text it passes from the program that reads
// the card's file system to the one that rescues the takes, a line for each item.
#pragma once

#include "CardTake.h"

#include <string>
#include <vector>

struct CardScan {
    std::string strProblem;           // why the card could not be read; "" when it was
    std::vector<std::string> volumes; // "FAT32 at byte 0, 1,000 clusters of 4,096 bytes"
    std::vector<std::string> notes;   // reads that failed, and what was done instead
    std::vector<CardTake> takes;

    /// One item a line: "problem", "volume", "note", "take FOUND SIZE NAME" followed by
    /// "end uncertain" where its end is, "header unreadable" where its header is, "ended by
    /// size|chain|sound", its "extent OFFSET LENGTH" lines and its "kept OFFSET LENGTH
    /// SPOOL-OFFSET" lines; texts with bytes below 0x20, 0x7F and '%' escaped as %XX.
    std::string ToText() const;
    /// FALSE for text that is not such a scan.
    BOOL FromText(const std::string& text);
};
