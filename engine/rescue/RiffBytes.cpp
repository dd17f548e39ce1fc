/*
 * Looks four raw bytes up in a fixed table of chunk ids.
 */
#include "RiffBytes.h"

#include <algorithm>
#include <cstring>

BOOL IsTrailingKind(const BYTE* p) {
    static const char* const kKinds[] = {"LIST", "id3 ", "ID3 ", "cue ", "iXML", "_PMX", "bext",
                                         "JUNK", "junk", "PAD ", "FLLR", "smpl", "inst", "acid",
                                         "fact", "PEAK", "umid", "axml", "cart", "DISP", "plst",
                                         "SyLp", "ResU", "minf", "elm1", "regn", "MD5 ", "levl"};
    // Compares exactly four bytes, so p needs no terminator but must have four readable; case
    // counts, hence both "JUNK" and "junk".
    return std::any_of(std::begin(kKinds), std::end(kKinds),
                       [p](const char* kind) { return std::memcmp(p, kind, 4) == 0; });
}
