// The takes of two cards of one recording (a recorder that writes every take to both): which
// take of the second card is a copy of which take of the first, told by their audio, not by
// their names, which a card's file system may have lost or the recorder given otherwise. A
// cheap look first (one piece of audio at the middle of both, each from its own data
// start), then the rescue's own match (CCopyMatcher): pieces spread over the take equal byte
// for byte.
#pragma once

#include "CardTake.h"

#include <cstddef>
#include <string>
#include <vector>

class CCardPairs {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    /// strFirst's takes (nFirstSpool: the spool their scan kept bytes in, or -1) and
    /// strSecond's, both read through the file system installed now.
    CCardPairs(std::string strFirst, const std::vector<CardTake>& first, int nFirstSpool,
               std::string strSecond, const std::vector<CardTake>& second);

    /// By take of the first card, the take of the second that is its copy, or kNone; no take
    /// of the second is the copy of two.
    std::vector<std::size_t> Match() const;

private:
    std::string m_strFirst;
    const std::vector<CardTake>& m_first;
    int m_nFirstSpool;
    std::string m_strSecond;
    const std::vector<CardTake>& m_second;
};
