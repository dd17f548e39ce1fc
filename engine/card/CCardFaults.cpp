/*
 * Finds the copy that covers a byte of the card, and words the recorded failures for the log.
 * ReadCard looks copies up here and files each failed sector under its first byte. Notes relies on
 * the maps being sorted by offset to join neighbours into one line, sectors first and then the
 * scan's pieces.
 */
#include "CCardFaults.h"

#include "CardReads.h"
#include "FormatGroupedNumber.h"

#include <cstring>

// The first mirror whose half-open range holds nAt wins; the caller adds nAt's distance from
// nOffset to nCopy.
const CCardFaults::Mirror* CCardFaults::MirrorOf(ULONGLONG nAt) const {
    for (const Mirror& mirror : mirrors) {
        if (nAt >= mirror.nOffset && nAt < mirror.nOffset + mirror.nLength)
            return &mirror;
    }
    return nullptr;
}

std::vector<std::string> CCardFaults::Notes() const {
    std::vector<std::string> notes;
    for (auto it = failures.begin(); it != failures.end();) {
        const ULONGLONG nFrom = it->first;
        ULONGLONG nTo = nFrom + kSector;
        const Failure& failure = it->second;
        // The inner loop moves the outer iterator on. Failures at 1,024 and 1,536, with 512-byte
        // sectors, become "1,024 to 2,048", the end being exclusive.
        for (++it; it != failures.end() && it->first == nTo &&
                   it->second.nCause == failure.nCause && it->second.pMirror == failure.pMirror;
             ++it)
            nTo += kSector;
        std::string note = "Bytes " + FormatGroupedNumber(nFrom).str() + " to " +
                           FormatGroupedNumber(nTo).str() + " of the card do not read (" +
                           std::strerror(static_cast<int>(failure.lOsError)) +
                           ", File Error number: " + std::to_string(failure.nCause) + ")";
        notes.push_back(note + (failure.pMirror ? ": " + failure.pMirror->strWhat + "." : "."));
    }
    // A piece that holds a sector told of above is told of there; a run of pieces with the
    // same cause is one line.
    for (auto it = unread.begin(); it != unread.end();) {
        const ULONGLONG nFrom = it->first;
        ULONGLONG nTo = nFrom + it->second.nLength;
        const Unread& piece = it->second;
        for (++it; it != unread.end() && it->first == nTo && it->second.nCause == piece.nCause;
             ++it)
            nTo += it->second.nLength;
        // Rounded down because a piece may start inside a failed sector: one from byte 1,000 must
        // find the failure filed at 512.
        const auto told = failures.lower_bound(nFrom / kSector * kSector);
        if (told != failures.end() && told->first < nTo)
            continue;
        notes.push_back("Bytes " + FormatGroupedNumber(nFrom).str() + " to " +
                        FormatGroupedNumber(nTo).str() + " of the card do not read whole (" +
                        std::strerror(static_cast<int>(piece.lOsError)) + ", File Error number: " +
                        std::to_string(piece.nCause) + "): no take is looked for in them.");
    }
    return notes;
}
