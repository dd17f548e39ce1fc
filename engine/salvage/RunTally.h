// What a run did with the source's frames, as the front ends sum it up after the lists:
// the batch's table, the JSON object, the message of a take that ends early and the hint
// of a source that a deep rescue would serve better.
#pragma once

#include "Types.h"

/// How the header's "data" size stands against the file, where that calls for a word.
struct DataSizeStanding {
    enum Kind {
        agrees,       // nothing to say
        longForm,     // an RF64 or BW64 file, whose 64-bit sizes the default run does not read
        placeholder,  // a size written before the take was finished, past the end of the file
        shortOfAudio, // the size ends well inside the file, with no chunk behind it
        shortClosed,  // the same, but the RIFF size ends there too, within a MiB of the end
    };
    Kind kind = agrees;
    char form[4] = {};          // of a longForm file
    ULONGLONG nBytesBehind = 0; // after the size (and its pad byte) to the end of the file
};

struct RunTally {
    BOOL bAudioRead = FALSE;  // the run got as far as reading the audio
    BOOL bReadFailed = FALSE; // a read of the audio failed (in a deep run: even if won back)
    BOOL bHeaderLost = FALSE; // no usable "fmt " or "data" chunk: the format is unknown
    WORD nBlockAlign = 0;
    DWORD dwSampleRate = 0;
    ULONGLONG nSourceBytes = 0;     // the source's length when the run began
    ULONGLONG nHeaderDataBytes = 0; // the "data" size the header gives
    ULONGLONG nFramesRescued = 0;   // frames read from the source into the new file
    ULONGLONG nFramesLost = 0;      // frames the source holds that were not read
    ULONGLONG nFramesHeld = 0;      // frames the source holds of the audio the run reads
    ULONGLONG nFramesPromised = 0;  // frames the header's "data" size gives
    ULONGLONG nFramesBehind = 0;    // whole frames from the audio's start to the end of the file
    DataSizeStanding dataSize;      // of the default run
    int nWriteError = 0;            // the errno that kept the new file from its place; 0: none
    int nErrorCause = 0;            // the first file error the results give by number; 0: none
    long lOsError = -1;             // its errno, where known
    DWORD dwRateAssumed = 0;        // the new file's sample rate, where nothing told it; 0: told

    /// The header promises more audio than the file holds: a recorder that lost power.
    BOOL EndsEarly() const { return nFramesPromised > nFramesHeld; }
};

/// What a header's "data" size of nClaimed bytes promises beyond the nHeld the file holds:
/// 0 when it promises no more, or is a placeholder of a recorder that could not finish.
inline ULONGLONG PromisedBeyondFile(ULONGLONG nClaimed, ULONGLONG nHeld) {
    if (nClaimed <= nHeld || nClaimed == 0xFFFFFFFF || nClaimed == 0x7FFFF000 || nClaimed == ~0ULL)
        return 0;
    return nClaimed;
}
