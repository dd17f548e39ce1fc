/*
 * Lays out the opening bytes of a new WAV file with its sizes at zero, then writes the real sizes
 * over them once everything else is in the file. The constructor decides from the planned length
 * whether to reserve a placeholder, and Finish seeks to offsets taken from the bytes built there.
 * Those bytes must therefore stand at the very start of the file, unchanged in length.
 */
#include "CNewWavHeader.h"

#include "LittleEndian.h"

#include <cstring>

namespace {

constexpr DWORD kDs64Body = 28;               // RIFF, data and sample count sizes, table length 0
constexpr ULONGLONG kTrailingRoom = 1u << 28; // carried chunks and loss markers after the audio

void Append(std::vector<BYTE>& out, const char* id, DWORD nValue) {
    out.insert(out.end(), id, id + 4);
    BYTE field[4];
    WriteLE32(field, nValue);
    out.insert(out.end(), field, field + 4);
}

void WriteLE64(BYTE* p, ULONGLONG nValue) {
    WriteLE32(p, static_cast<DWORD>(nValue));
    WriteLE32(p + 4, static_cast<DWORD>(nValue >> 32));
}

void WriteAt(CFile& out, ULONGLONG nOffset, const BYTE* p, UINT n) {
    out.Seek(static_cast<LONGLONG>(nOffset), CFile::begin);
    out.Write(p, n);
}

} // namespace

CNewWavHeader::CNewWavHeader(const std::vector<BYTE>& fmtChunk, const std::array<char, 4>& form,
                             const std::vector<BYTE>& beforeData, ULONGLONG nPlannedAudio) {
    Append(m_bytes, "RIFF", 0);
    m_bytes.insert(m_bytes.end(), form.begin(), form.end());
    // Chunks after the audio count towards the RIFF size too, so a plan above 4,026,531,838 bytes
    // already gets the placeholder. It lands at offset 12, which leaves 0 free to mean none.
    if (nPlannedAudio + kTrailingRoom > kLargest32) {
        m_nJunk = m_bytes.size();
        Append(m_bytes, "JUNK", kDs64Body);
        m_bytes.resize(m_bytes.size() + kDs64Body, 0);
    }
    m_bytes.insert(m_bytes.end(), fmtChunk.begin(), fmtChunk.end());
    if (fmtChunk.size() & 1)
        m_bytes.push_back(0); // the pad byte of an odd "fmt " body
    m_nBeforeData = m_bytes.size();
    m_bytes.insert(m_bytes.end(), beforeData.begin(), beforeData.end());
    Append(m_bytes, "data", 0);
}

void CNewWavHeader::Finish(CFile& out, ULONGLONG nAudioBytes, ULONGLONG nFrames) const {
    const ULONGLONG nRiffSize = out.GetLength() - 8;
    // The data size is the last field of m_bytes, whatever chunks precede it.
    const ULONGLONG nDataField = m_bytes.size() - 4;
    BYTE field[4];
    if (nRiffSize <= kLargest32) {
        WriteLE32(field, static_cast<DWORD>(nRiffSize));
        WriteAt(out, 4, field, 4);
        WriteLE32(field, static_cast<DWORD>(nAudioBytes));
        WriteAt(out, nDataField, field, 4);
        return;
    }
    if (m_nJunk == 0)
        throw CFileException(CFileException::diskFull, 0, out.GetFilePath());
    // Covers the placeholder's 36 bytes exactly, so nothing behind it moves; the table length
    // keeps its initial zero.
    BYTE ds64[8 + kDs64Body] = {'d', 's', '6', '4'};
    WriteLE32(ds64 + 4, kDs64Body);
    WriteLE64(ds64 + 8, nRiffSize);
    WriteLE64(ds64 + 16, nAudioBytes);
    WriteLE64(ds64 + 24, nFrames);
    WriteAt(out, m_nJunk, ds64, sizeof ds64);
    const BYTE riff[8] = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF};
    WriteAt(out, 0, riff, 8);
    WriteLE32(field, 0xFFFFFFFF);
    WriteAt(out, nDataField, field, 4);
}
