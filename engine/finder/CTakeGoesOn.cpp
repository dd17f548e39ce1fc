#include "CTakeGoesOn.h"

#include "CTakeSeam.h"
#include "CTakeSound.h"
#include "FormatCode.h"
#include "LittleEndian.h"

#include <cstdint>

namespace {

// Fewer frames than this tell nothing of a sound's level or noise.
constexpr size_t kLeastFrames = 256;

// Exact zeros straight after a loud sample, in a channel: sound crosses zero in steps that
// rarely land on it, while tables of small numbers (a program's headers, an index) are full
// of them. The share of such samples among all of a piece's, for 16-bit PCM; -1 elsewhere.
double ZerosFromLoud(const std::vector<BYTE>& bytes, const CTakeSeam::Format& format) {
    if (format.pEncoding->kind != SampleEncoding::signedInt || format.pEncoding->nBits != 16 ||
        format.nChannels == 0)
        return -1;
    const size_t nSamples = bytes.size() / 2;
    size_t nJumps = 0;
    for (size_t i = format.nChannels; i < nSamples; ++i) {
        const int now = static_cast<int16_t>(ReadLE16(&bytes[2 * i]));
        const int was = static_cast<int16_t>(ReadLE16(&bytes[2 * (i - format.nChannels)]));
        if (now == 0 && (was > 256 || was < -256))
            ++nJumps;
    }
    return nSamples == 0 ? -1 : static_cast<double>(nJumps) / static_cast<double>(nSamples);
}

} // namespace

BOOL CTakeGoesOn::GoesOn(const std::vector<BYTE>& fmtChunk, ULONGLONG nAudioOffset,
                         const std::vector<BYTE>& before, ULONGLONG nBeforeAt,
                         const std::vector<BYTE>& after, CString& strWhyNot) const {
    CTakeSeam::Format format;
    if (fmtChunk.size() >= 8 + 16) {
        const BYTE* pGuid = fmtChunk.size() >= 8 + kSubFormatOffset + kSubFormatSize
                                ? &fmtChunk[8 + kSubFormatOffset]
                                : nullptr;
        format.pEncoding =
            SampleEncoding::Of(FormatCode(ReadLE16(&fmtChunk[8]), pGuid), ReadLE16(&fmtChunk[22]));
        format.nChannels = ReadLE16(&fmtChunk[10]);
        format.nDataOffset = nAudioOffset;
    }
    if (!format.IsKnown()) {
        strWhyNot = "its sound can't be judged in its format";
        return FALSE;
    }
    const size_t nFrame = format.BlockAlign();
    if (after.size() < kLeastFrames * nFrame || before.size() < kLeastFrames * nFrame) {
        strWhyNot = "they are too few to be told for its sound";
        return FALSE;
    }
    std::string why;
    const double dAfterZeros = ZerosFromLoud(after, format);
    if (dAfterZeros > 0.01 && dAfterZeros > 10 * ZerosFromLoud(before, format)) {
        strWhyNot = "what follows drops to exact zeros from loud samples again and again, as "
                    "tables of numbers do and sound does not (other data)";
        return FALSE;
    }
    const CTakeSeam::Judgement seam = CTakeSeam(format).Judge(before, nBeforeAt, after);
    if (seam.verdict == CTakeSeam::breaks)
        why = "its sound breaks off there, and what follows does not go on from it";
    else if (seam.verdict == CTakeSeam::otherFormat)
        why = "what follows is sound of another format (" + seam.other.Text() +
              "), not this take's " + format.Text();
    else
        why = CTakeSound(format).WhyNot(before, nBeforeAt, after, FALSE);
    strWhyNot = why.c_str();
    return why.empty();
}
