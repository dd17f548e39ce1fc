// The sample encodings a recorder's take may hold, as a table: a format the finder should
// know is one more row. Each row says how a sample's bytes decode to a number.
#pragma once

#include "Types.h"

#include <span>

struct SampleEncoding {
    /// aLaw and muLaw are one byte a sample, companded: the byte is a code for a level.
    enum Kind { unsignedInt, signedInt, ieeeFloat, aLaw, muLaw };

    const char* name; // as the log says it: "16-bit PCM"
    Kind kind;
    WORD wFormatTag; // of the "fmt " chunk a found format gets
    WORD nBytes;     // of one sample
    WORD nBits;      // of one sample, as the "fmt " chunk gives them

    /// The byte that plays as silence in every byte of a sample: 0x80 for unsigned bytes,
    /// 0xD5 for A-law, 0xFF for mu-law, 0x00 for the rest.
    BYTE Silence() const;

    /// The table, narrowest first.
    static std::span<const SampleEncoding> All();
    /// The row of a "fmt " chunk's tag and bits, or nullptr for one the table does not hold.
    static const SampleEncoding* Of(WORD wFormatTag, WORD nBitsPerSample);
};

/// A companded byte's place among the codes of its kind (aLaw or muLaw) in order of the
/// level they stand for, from -128 to 127, silence at 0: sound moves through those places
/// by small steps, as it moves through the values of PCM.
int CodePlace(SampleEncoding::Kind kind, BYTE code);

/// The channel counts the finder tries: 1 to this.
inline constexpr unsigned kMaxFoundChannels = 8;
