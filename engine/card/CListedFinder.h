// Listed entries with clusters: their chains are theirs, so no other take may use them, and
// all are claimed before any take is made. A size that ends in the chain's last cluster, and
// that the header does not give as a placeholder or as more, is the take's, and its chain
// ends it. The entries whose size the card does not bear out are left (Unsized) for
// CShortChainFinder, which reads past their chains.
#pragma once

#include "CTakeFinder.h"

class CListedFinder : public CTakeFinder {
public:
    void Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) override;
    /// The listed entries with a chain whose size the card does not bear out, by their index.
    const std::vector<std::size_t>& Unsized() const { return m_unsized; }

    /// The clusters of a listed entry with a chain (an exFAT run without one, by its size).
    static std::vector<TSK_DADDR_T> ChainOf(const CCardVolume& volume,
                                            const CCardVolume::Entry& entry);

private:
    std::vector<std::size_t> m_unsized;
};
