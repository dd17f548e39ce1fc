// The deep run's judge of bytes behind a take's sizes: they go on with the take where, in
// its format, its sound does not break at the seam (CTakeSeam) and they sound like the take
// itself (CTakeSound), and there are frames enough of them to tell.
#pragma once

#include "CSoundGoesOn.h"

class CTakeGoesOn : public CSoundGoesOn {
public:
    BOOL GoesOn(const std::vector<BYTE>& fmtChunk, ULONGLONG nAudioOffset,
                const std::vector<BYTE>& before, ULONGLONG nBeforeAt,
                const std::vector<BYTE>& after, CString& strWhyNot) const override;
};
