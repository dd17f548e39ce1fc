/*
 * Spells out the log of a run as lists of lines, one function per stretch of it, which a test
 * strings together with Joined and compares with the output split by Lines. The sample format is
 * written into HeadLines, so that piece fits files made with kFormat. Blank lines and separators
 * belong to the pieces, and Joined adds none.
 */
#include "ExpectedLog.h"

#include <cstdio>

std::vector<std::string> HeadLines(const std::string& dataLength, const std::string& bufferSize,
                                   const std::string& dataOffset, const std::string& fullBuffers) {
    return {"Opening file",
            "Checking Header",
            " Sample Rate: 44,100 Hz",
            " No Tracks: 2",
            " Resolution: 16",
            " Bytes per sample: 4",
            " Data Length: " + dataLength + " bytes",
            " Copy buffer size: " + bufferSize + " bytes",
            kSeparator,
            "Attempting to read data...",
            " Data offset in file: " + dataOffset,
            " Number of full buffers to read: " + fullBuffers};
}

std::vector<std::string> PassedBuffers(int first, int last) {
    std::vector<std::string> lines;
    for (int k = first; k <= last; ++k) {
        char line[64];
        // The number is padded to three places, as in "  Buffer number:   1 ...passed". Even an
        // 11-character int makes 38 characters, well within the array. A first above last yields
        // no lines.
        std::snprintf(line, sizeof line, "  Buffer number: %3d ...passed", k);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> RemainderLines(const std::string& remainder, bool passed) {
    // A remainder that failed ends the list at its heading, without the success lines.
    if (!passed)
        return {"", "  Reading remainder of file: " + remainder + " bytes"};
    return {"",
            "  Reading remainder of file: " + remainder + " bytes",
            "     - passed",
            kSeparator,
            "All audio data in file read succesfully",
            "result: No errors detected in audio data."};
}

std::vector<std::string> TailLines(const std::string& bytesRead, const std::string& frames) {
    return {"",
            "  Bytes read successfully: " + bytesRead,
            "",
            kSeparator,
            "Creating new file: " + frames + " (region length)",
            kSeparator,
            "New file created succesfully."};
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
