// Writes the PCM WAV files that the benchmark and the demo work on: a sine tone, optional
// tiny chunks between "fmt " and "data", and a file that may end before its header says.
#pragma once

#include "Types.h"

#include <string>

class CWavFixture {
public:
    struct Layout {
        WORD wChannels = 2;
        DWORD dwSampleRate = 44100;
        WORD wBitsPerSample = 16; // 8, 16, 24 or 32
        double dToneHz = 440.0;
        ULONGLONG nDataLength = 0;  // the "data" size field, below 4 GiB
        ULONGLONG nDataPresent = 0; // audio bytes really in the file; fewer cuts it short
        DWORD nTinyChunks = 0;      // chunks of a 2-byte body between "fmt " and "data"
        BOOL bSparse = FALSE;       // leave the audio a hole instead of writing the tone
    };

    /// Bytes of nSeconds of audio in layout's format.
    static ULONGLONG BytesForSeconds(const Layout& layout, double dSeconds);
    /// The offset of the first audio byte in a file written from layout.
    static ULONGLONG DataOffset(const Layout& layout);
    /// Writes the file at path, replacing one that is there; FALSE with strError on failure.
    static BOOL Write(const std::string& path, const Layout& layout, std::string& strError);
};
