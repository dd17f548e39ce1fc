// The sample encodings a recorder's take may hold, as a table: a format the finder should
// know is one more row. Each row says how a sample's bytes decode to a number.
#pragma once

#include "Types.h"

#include <span>

struct SampleEncoding {
    enum Kind { unsignedInt, signedInt, ieeeFloat };

    const char* name; // as the log says it: "16-bit PCM"
    Kind kind;
    WORD wFormatTag; // of the "fmt " chunk a found format gets
    WORD nBytes;     // of one sample
    WORD nBits;      // of one sample, as the "fmt " chunk gives them

    /// The table, narrowest first.
    static std::span<const SampleEncoding> All();
    /// The row of a "fmt " chunk's tag and bits, or nullptr for one the table does not hold.
    static const SampleEncoding* Of(WORD wFormatTag, WORD nBitsPerSample);
};

/// The channel counts the finder tries: 1 to this.
inline constexpr unsigned kMaxFoundChannels = 8;
