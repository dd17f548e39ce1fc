/*
 * Composes a PCM WAV file from a layout: a header built in memory, then audio that is either a
 * hole or one second of sine repeated to length. Write refuses a bad layout before it opens the
 * path, so a file already there is left alone in that case. The length the header declares and the
 * bytes that follow are separate numbers, which is how a file cut short is made. DataOffset has to
 * agree with the header that Write assembles.
 */
#include "CWavFixture.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <numbers>
#include <unistd.h>
#include <vector>

namespace {

constexpr ULONGLONG kHeaderBytes = 12 + 8 + 16; // RIFF header and the "fmt " chunk
constexpr ULONGLONG kTinyChunkBytes = 8 + 2;

// Low byte first, and bytes above nBytes are dropped: 44100 in 4 bytes gives 44 AC 00 00.
void PutLe(std::vector<BYTE>& out, ULONGLONG value, int nBytes) {
    for (int i = 0; i < nBytes; ++i)
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

void PutId(std::vector<BYTE>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}

BOOL WriteAll(int fd, const BYTE* p, size_t n, std::string& strError) {
    while (n > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
        // interrupted by a signal is repeated.
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0) {
            strError = std::strerror(errno);
            return FALSE;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
    return TRUE;
}

// One second of the tone: a whole number of periods for any whole-hertz tone, so that
// repeating it makes no click.
std::vector<BYTE> ToneSecond(const CWavFixture::Layout& layout) {
    const int nSampleBytes = layout.wBitsPerSample / 8;
    std::vector<BYTE> second;
    second.reserve(static_cast<size_t>(layout.dwSampleRate) * layout.wChannels * nSampleBytes);
    // 16 bits give 0.5 * 2^15 = 16384; 8 bits give 64, so those samples run from 64 to 192 once
    // shifted.
    const double dPeak = std::ldexp(0.5, layout.wBitsPerSample - 1); // half scale
    for (DWORD frame = 0; frame < layout.dwSampleRate; ++frame) {
        const double dPhase = 2 * std::numbers::pi * layout.dToneHz * frame / layout.dwSampleRate;
        long long sample = std::llround(dPeak * std::sin(dPhase));
        if (nSampleBytes == 1)
            sample += 128; // 8-bit PCM is unsigned
        // Every channel gets the same sample. The unsigned cast exposes the two's complement
        // bytes: -2 in 16 bits becomes FE FF.
        for (WORD ch = 0; ch < layout.wChannels; ++ch)
            for (int i = 0; i < nSampleBytes; ++i)
                second.push_back(
                    static_cast<BYTE>(static_cast<unsigned long long>(sample) >> (8 * i)));
    }
    return second;
}

} // namespace

ULONGLONG CWavFixture::BytesForSeconds(const Layout& layout, double dSeconds) {
    // Rounding to whole frames keeps the result a multiple of the block: half a second of the
    // default layout is 22050 * 4 = 88200 bytes.
    const ULONGLONG nFrames = static_cast<ULONGLONG>(std::llround(dSeconds * layout.dwSampleRate));
    return nFrames * layout.wChannels * (layout.wBitsPerSample / 8);
}

ULONGLONG CWavFixture::DataOffset(const Layout& layout) {
    // 36 + 8 = 44 with no tiny chunks; each one adds 10, so three give 74.
    return kHeaderBytes + layout.nTinyChunks * kTinyChunkBytes + 8;
}

BOOL CWavFixture::Write(const std::string& path, const Layout& layout, std::string& strError) {
    const WORD wBlockAlign = static_cast<WORD>(layout.wChannels * (layout.wBitsPerSample / 8));
    if (layout.wBitsPerSample % 8 != 0 || layout.wBitsPerSample > 32 || wBlockAlign == 0) {
        strError = "unsupported sample format";
        return FALSE;
    }
    if (layout.nDataLength > 0xFFFFFFFFull || layout.nDataPresent > layout.nDataLength) {
        strError = "the data length must fit 32 bits and cover the audio present";
        return FALSE;
    }

    std::vector<BYTE> header;
    // Counts what follows the first 8 bytes, using the declared length even when less audio is
    // present: 1000 bytes and no tiny chunks give 1036.
    const ULONGLONG nRiffSize = DataOffset(layout) - 8 + layout.nDataLength;
    PutId(header, "RIFF");
    PutLe(header, nRiffSize, 4); // a 32-bit field: a huge file's size wraps, as a writer's would
    PutId(header, "WAVE");
    PutId(header, "fmt ");
    PutLe(header, 16, 4);
    PutLe(header, 1, 2); // PCM
    PutLe(header, layout.wChannels, 2);
    PutLe(header, layout.dwSampleRate, 4);
    PutLe(header, static_cast<ULONGLONG>(layout.dwSampleRate) * wBlockAlign, 4);
    PutLe(header, wBlockAlign, 2);
    PutLe(header, layout.wBitsPerSample, 2);
    for (DWORD i = 0; i < layout.nTinyChunks; ++i) {
        PutId(header, "JUNK");
        PutLe(header, 2, 4);
        PutLe(header, i, 2);
    }
    PutId(header, "data");
    PutLe(header, layout.nDataLength, 4);

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        strError = path + ": " + std::strerror(errno);
        return FALSE;
    }
    BOOL bOk = WriteAll(fd, header.data(), header.size(), strError);
    if (bOk && layout.bSparse) {
        if (::ftruncate(fd, static_cast<off_t>(header.size() + layout.nDataPresent)) != 0) {
            strError = std::strerror(errno);
            bOk = FALSE;
        }
    } else if (bOk) {
        const std::vector<BYTE> second = ToneSecond(layout);
        // Whole seconds at a time, a few MiB per write.
        std::vector<BYTE> block;
        // A second of the default layout is 176400 bytes, so 24 copies make a block of 4233600.
        // Ending on a whole second, blocks join as smoothly as the seconds do.
        while (block.size() < (4u << 20))
            block.insert(block.end(), second.begin(), second.end());
        ULONGLONG nLeft = layout.nDataPresent;
        while (bOk && nLeft > 0) {
            const size_t n = static_cast<size_t>(std::min<ULONGLONG>(nLeft, block.size()));
            bOk = WriteAll(fd, block.data(), n, strError);
            nLeft -= n;
        }
    }
    // close can report a late write error; the message of an earlier failure is kept.
    if (::close(fd) != 0 && bOk) {
        strError = std::strerror(errno);
        bOk = FALSE;
    }
    return bOk;
}
