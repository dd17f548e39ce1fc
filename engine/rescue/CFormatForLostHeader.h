// How a deep run learns the format of a source whose header is lost when no good file was
// given to take it from. A part above the deep rescue (the format finder) answers; the
// front end that has one hands it to the run in DeepOptions.
#pragma once

#include "CFile.h"
#include "CString.h"

#include <vector>

class CFormatForLostHeader {
public:
    struct Found {
        std::vector<BYTE> fmtChunk; // the whole "fmt " chunk: id, size and body
        ULONGLONG nAudioOffset = 0; // of the first frame's first byte
        /// How it was found, for the details line after the words of the lost header
        /// ("format found from the audio: ...").
        CString strDetail;
        /// The sample rate the chunk gives where nothing told it (neither the audio, a
        /// sibling nor the user): the new file may play too fast or too slow. 0: it was told.
        DWORD dwRateAssumed = 0;
    };

    virtual ~CFormatForLostHeader() = default;

    /// The sample rate the user gave for a format found from the audio, 0 for none: a
    /// format found before with another one is not this run's.
    virtual DWORD RateGiven() const { return 0; }

    /// Finds the format of the audio that lies between nAudioStart (what is left of the
    /// header ends there) and nAudioEnd in the open file, the source at strSourcePath of a
    /// run that writes strDestPath. FALSE, with a sentence for the refusal in strWhyNot,
    /// when it can't be found surely enough to go by.
    virtual BOOL Find(CFile& file, const CString& strSourcePath, const CString& strDestPath,
                      ULONGLONG nAudioStart, ULONGLONG nAudioEnd, Found& found,
                      CString& strWhyNot) = 0;
};
