// The start of a deep run's new file, and the sizes written into it once it is whole. The
// file is plain RIFF unless it reaches 4 GiB; one that may is begun with a "JUNK" chunk
// where a "ds64" can go, and becomes RF64 only if it does outgrow 32-bit sizes.
#pragma once

#include "CFile.h"

#include <array>
#include <vector>

class CNewWavHeader {
public:
    /// Sizes at or past this need RF64: 0xFFFFFFFF itself means "see ds64" there.
    static constexpr ULONGLONG kLargest32 = 0xFFFFFFFEull;

    /// fmtChunk whole (padded to an even length), then beforeData (chunks between "fmt " and
    /// "data"), for audio of about nPlannedAudio bytes.
    CNewWavHeader(const std::vector<BYTE>& fmtChunk, const std::array<char, 4>& form,
                  const std::vector<BYTE>& beforeData, ULONGLONG nPlannedAudio);

    /// The bytes the new file starts with, up to the "data" header.
    const std::vector<BYTE>& Bytes() const { return m_bytes; }
    /// Where beforeData starts in the new file.
    ULONGLONG BeforeDataOffset() const { return m_nBeforeData; }
    /// Writes the RIFF (or RF64 and "ds64") and "data" sizes into out, which holds the
    /// header, nAudioBytes of audio (nFrames frames) and what follows it. Raises when the
    /// file outgrew 32-bit sizes without room for "ds64", which the plan leaves for.
    void Finish(CFile& out, ULONGLONG nAudioBytes, ULONGLONG nFrames) const;

private:
    std::vector<BYTE> m_bytes;
    ULONGLONG m_nJunk = 0; // offset of the "JUNK" placeholder, 0 for none
    ULONGLONG m_nBeforeData = 0;
};
