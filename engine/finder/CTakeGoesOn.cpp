#include "CTakeGoesOn.h"

#include "CTakeSeam.h"
#include "CTakeSound.h"
#include "FormatCode.h"
#include "LittleEndian.h"

namespace {

// Fewer frames than this tell nothing of a sound's level or noise.
constexpr size_t kLeastFrames = 256;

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
