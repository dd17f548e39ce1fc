// A card: refuses what must not be read or written before anything is, has the takes
// found by quorvane-card-scan, and rescues each into the folder by the batch, as a file made of
// its extents of the card. Prints the card's volumes before the logs, and after the
// batch's table the card's own summary. Takes recorded at once (their clusters alternate)
// are rescued side by side, their runs taking turns on the card (CCardReadTurns), so that
// their stretch of the card is read once, forward. What the scan reads of takes to find
// their ends it keeps in a spool in the folder, which their runs read in its place; the
// spool has no name there and goes with the run, however it ends.
#pragma once

#include "CBatchRun.h"
#include "CCardReadTurns.h"
#include "CardTake.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CCardRun {
public:
    /// batch holds the folder, the options for every run and the output settings.
    /// nCardFd: the card open for reading, which strCard names (a device this user may not
    /// open, opened for him by the system's disk service); -1: strCard is opened.
    /// nDirectFd: the same card open for direct reads, which the takes' runs read its
    /// sectors by (-1: they read it through the page cache).
    CCardRun(std::string strCard, CBatchRun::Settings batch, std::FILE* out, std::FILE* err,
             int nCardFd = -1, int nDirectFd = -1);
    ~CCardRun();
    CCardRun(const CCardRun&) = delete;
    CCardRun& operator=(const CCardRun&) = delete;

    /// The exit status: 2 when refused, 1 when the card can't be read or holds no take,
    /// else the batch's.
    int Execute();
    /// --also-card: strCard2 is a second card of the same recording; each take found on both
    /// (by its audio) reads what it loses on this card from its copy there, and a take found
    /// on the second alone is rescued from it.
    void SetAlsoCard(std::string strCard2) { m_strAlsoCard = std::move(strCard2); }

    /// "Card: 5 takes found (3 listed, 1 deleted, 1 with a size of 0); 5 rescued."
    static std::string Summary(const std::vector<CardTake>& takes,
                               const std::vector<CBatchFile>& files);

private:
    /// The batch's files: each take into DIR under its name (CTakeNames), renamed where a
    /// file held its own.
    /// takes[i] lies on the second card from nFromSecond on; copies: by take of this card,
    /// its copy on the second card, if it has one.
    std::vector<CBatchFile> Files(const std::vector<CardTake>& takes,
                                  const std::vector<std::string>& names,
                                  const std::vector<std::string>& lost, std::size_t nFromSecond,
                                  const std::vector<std::optional<CardTake>>& copies) const;
    /// Makes the takes whose stretches of the card overlap one group of the batch, whose
    /// runs take turns on the card; the others stay as they are.
    void TakeTurns(const std::vector<CardTake>& takes, std::vector<CBatchFile>& files);
    /// Gives the spool up where the folder has no room for it and the new files too (the
    /// takes are read from the card; TRUE), or where it holds nothing.
    BOOL DropSpoolWithoutRoom(std::vector<CardTake>& takes);

    /// Execute's work once the card reads as m_nCardFd where it has one.
    int Rescue();

    std::string m_strCard;
    std::string m_strAlsoCard;
    int m_nCardFd;
    int m_nDirectFd;
    CBatchRun::Settings m_batch;
    std::FILE* m_out;
    std::FILE* m_err;
    int m_nTurnsFd = -1;
    int m_nSpoolFd = -1;
    std::unique_ptr<CCardReadTurns> m_turns;
    std::vector<std::size_t> m_members; // by take: its member of the turns, or npos
};
