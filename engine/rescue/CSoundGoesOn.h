// Whether bytes that follow a take's audio are that take's sound going on: a deep run asks
// it of what lies behind sizes that end the take, where those bytes could be audio recorded
// after the header was last written or bytes of something else. A part above the deep
// rescue (the format finder's judge of a take's sound) answers; the front end that has one
// hands it to the run in DeepOptions.
#pragma once

#include "CString.h"
#include "Types.h"

#include <vector>

class CSoundGoesOn {
public:
    virtual ~CSoundGoesOn() = default;

    /// Whether after, the bytes that follow before, goes on with the sound of a take of the
    /// format fmtChunk (the whole "fmt " chunk) whose audio starts at byte nAudioOffset;
    /// before lies at byte nBeforeAt. FALSE, with why it does not for the log ("what follows
    /// is random bytes (a compressed file, or other data), not its sound"), where it does not
    /// or where that can't be told.
    virtual BOOL GoesOn(const std::vector<BYTE>& fmtChunk, ULONGLONG nAudioOffset,
                        const std::vector<BYTE>& before, ULONGLONG nBeforeAt,
                        const std::vector<BYTE>& after, CString& strWhyNot) const = 0;
};
