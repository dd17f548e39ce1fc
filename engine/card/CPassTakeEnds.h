// Takes carved from a card read whole, in one pass, judged as the pass goes: from each
// take's header on, its bytes are taken 4 KiB at a time (a cluster's size or a part of it)
// and each piece is asked whether it goes on with the take (CTakeRun). Where one does not,
// that is where what is not the take's sound starts, or in the piece before, at the first of
// its sectors that is not the take's (CTakeRun::EndInLast).
#pragma once

#include "CTakeRun.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

class CPassTakeEnds {
public:
    static constexpr size_t kPiece = 4096;
    /// Never-written bytes after which a take is judged no further: the pass ends it there.
    static constexpr size_t kLongestBlank = 64 * 1024;

    struct End {
        ULONGLONG nAt = 0; // on the card; 0 where nothing was found
        std::string strWhy;
    };

    /// A take's header at nAt: the bytes from there on are its own until told otherwise.
    void StartTake(ULONGLONG nAt);
    /// The card's next n bytes, at nAt, in the order of the card. bRead FALSE: they did not
    /// read, and the take is judged no further.
    void Feed(const BYTE* p, size_t n, ULONGLONG nAt, BOOL bRead);
    /// For the take whose header lies at nStart.
    End EndOf(ULONGLONG nStart) const;
    /// Whether the bytes fed last may still be the last take's: nothing has ended the
    /// judging of it yet.
    BOOL Judging() const { return m_bJudging; }

private:
    static std::string BlankWhy(BYTE fill);
    /// The take ends at nAt, where why says, or inside run's last piece where its sectors
    /// say so.
    void EndBefore(const CTakeRun& run, ULONGLONG nAt, std::string why);
    /// Ends the judging of the take before a header starts the next one.
    void EndBeforeHeader();

    std::optional<CTakeRun> m_run;
    BOOL m_bJudging = FALSE;
    ULONGLONG m_nStart = 0;
    ULONGLONG m_nPieceAt = 0; // where m_piece starts on the card
    std::vector<BYTE> m_piece;
    size_t m_nBlank = 0;             // never-written pieces in a row
    std::optional<CTakeRun> m_sound; // the take as it was before them
    ULONGLONG m_nSoundEnd = 0;       // where they start on the card
    BYTE m_blankFill = 0;            // and what they hold
    std::map<ULONGLONG, End> m_ends;
};
