// Takes no entry names (a quick format, a deleted entry written over): a WAV header at the
// start of a free cluster no take holds. Each ends where its header says if the free
// clusters from there on bear that out (none of them starts another take); otherwise as a
// take without a chain ends. Headers side by side with no size are takes recorded at once.
#pragma once

#include "CTakeFinder.h"

class CTailFinder;

class CCarvedFinder : public CTakeFinder {
public:
    /// pTails: asked at each free cluster that no header heads (nullptr: none).
    explicit CCarvedFinder(CTailFinder* pTails = nullptr) : m_pTails(pTails) {}
    void Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) override;

private:
    CTailFinder* m_pTails;
};
