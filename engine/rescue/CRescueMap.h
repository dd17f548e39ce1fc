// The state of every byte of a source's audio region in a deep rescue: not read yet (not
// tried, not trimmed, not scraped), read, lost, or won back by a retry. It is the one record that
// the log lines, the mapfile, the JSON "lost", the cue markers and the damage map are all made
// from, so they can never disagree.
#pragma once

#include "CString.h"
#include "Types.h"

#include <vector>

class CRescueMap {
public:
    struct Range {
        ULONGLONG nStartByte = 0; // offset in the source file
        ULONGLONG nBytes = 0;
        // The first frame touching the range, counted from the audio's start.
        ULONGLONG nStartFrame = 0;
        ULONGLONG nFrames = 0; // the frames touching the range: made silence when it is lost
        int nCause = 0;        // lost ranges: the file-error cause of the last failed read
    };

    /// What is known of an area that has not read yet, in the letters of a mapfile (but
    /// for slow, which a mapfile writes as not tried, and names in a line of its own).
    enum Status : char {
        nonTried = '?',   // not asked for yet: a skip passed over it, or a buffer's read
                          // failed before it
        nonTrimmed = '*', // the rest of a block whose read failed, edges not tried yet
        nonScraped = '/', // between trimmed edges, to be read piece by piece
        slow = 's',       // not tried, skipped as a read before it was slow: read after the
                          // good areas, before the bad ones are pressed
    };
    struct Area {
        ULONGLONG nStartByte = 0;
        ULONGLONG nBytes = 0;
        Status status = nonTried;
    };

    /// Starts a map of the audio at nAudioOffset, nAudioBytes long as the file holds it,
    /// all of it read until marked otherwise; nPromisedBytes is what the header claimed (more when
    /// the file ended early).
    /// nFramesPerBlock: the frames (samples of each channel) a block of nBlockAlign bytes
    /// holds, more than 1 in a format of blocks such as ADPCM. The map's frames are those;
    /// a block that touches a lost byte is lost whole.
    void Start(ULONGLONG nAudioOffset, ULONGLONG nAudioBytes, WORD nBlockAlign, DWORD nSampleRate,
               ULONGLONG nPromisedBytes, UINT nFramesPerBlock = 1);
    /// Bytes that read for the first time.
    void MarkRead(ULONGLONG nStartByte, ULONGLONG nBytes);
    /// Bytes not read yet, now in state status.
    void MarkPending(ULONGLONG nStartByte, ULONGLONG nBytes, Status status);
    /// Bytes of a slow area: those among them no read has tried yet are slow (to be read
    /// after the good areas), the others stay as they are; all of them are noted as slow.
    void MarkSlow(ULONGLONG nStartByte, ULONGLONG nBytes);
    /// Bytes that failed to read, with the cause of the failure; bytes outside the audio
    /// are ignored, and bytes lost again take the later cause.
    void MarkLost(ULONGLONG nStartByte, ULONGLONG nBytes, int nCause);
    /// Bytes whose read failed for what is no loss (the medium went away): not lost, not
    /// read yet, in state status.
    void MarkUnread(ULONGLONG nStartByte, ULONGLONG nBytes, Status status);
    /// Bytes that a retry read after all; those of them that were lost are won back.
    void MarkWonBack(ULONGLONG nStartByte, ULONGLONG nBytes);
    /// Bytes another copy of the take gave: read, whether they were lost or not read yet.
    void MarkGiven(ULONGLONG nStartByte, ULONGLONG nBytes);

    /// The lost ranges in file order, adjacent ones of the same cause merged; frames are
    /// those made silence: every whole frame that touches a lost byte.
    std::vector<Range> Lost() const;
    /// The ranges a retry won back, in file order.
    std::vector<Range> WonBack() const;
    /// The slow areas, read or not, in file order, touching ones merged.
    std::vector<Range> Slow() const;
    /// The areas not read yet, in file order, adjacent ones of the same status merged.
    std::vector<Area> Pending() const;
    /// The same as ranges, with the frames they make silence while they stay unread (a
    /// frame that touches a lost byte too is the lost range's).
    std::vector<Range> NotRead() const;
    /// The first run of areas not read yet at or after nOffset, touching one another, whose
    /// statuses are all among statuses (its status: that of its first area); FALSE when
    /// there is none.
    BOOL NextPending(ULONGLONG nOffset, const char* statuses, Area& area) const;
    /// The same, the last such run that starts before nOffset, cut to end there at most.
    BOOL PreviousPending(ULONGLONG nOffset, const char* statuses, Area& area) const;

    /// TRUE once Start was called: the run got as far as the audio.
    BOOL IsStarted() const { return m_bStarted; }
    ULONGLONG AudioOffset() const { return m_nAudioOffset; }
    ULONGLONG AudioBytes() const { return m_nAudioBytes; }
    ULONGLONG PromisedBytes() const { return m_nPromisedBytes; }
    WORD BlockAlign() const { return m_nBlockAlign; }
    UINT FramesPerBlock() const { return m_nFramesPerBlock; }
    DWORD SampleRate() const { return m_dwSampleRate; }
    /// Whole frames in the audio the file holds.
    ULONGLONG FramesTotal() const;
    /// Frames made silence: those touching a lost byte or one not read yet (each counted
    /// once, however many ranges touch it).
    ULONGLONG FramesSilent() const;
    /// Of those, the frames touching a lost byte, and the others: not read yet.
    ULONGLONG FramesLost() const;
    ULONGLONG FramesNotRead() const;
    /// Bytes that are lost now.
    ULONGLONG BytesLost() const;
    /// Bytes not read yet.
    ULONGLONG BytesPending() const;
    /// Where the last byte read ends: the audio's end, less what is lost or not read behind
    /// it; the audio's start when nothing read.
    ULONGLONG ReadEnd() const;

    /// A frame's time as "HH:MM:SS.mmm".
    static CString TimeText(ULONGLONG nFrame, DWORD nSampleRate);

private:
    /// Whether a byte of frame nFrame is lost.
    BOOL FrameTouchesLost(ULONGLONG nFrame) const;
    /// Cuts [nStart, nEnd) to the audio; FALSE when nothing of it is left.
    BOOL Clip(ULONGLONG& nStart, ULONGLONG& nEnd) const;
    /// The range with the blocks it touches filled in as its frames.
    Range WithFrames(Range range) const;
    std::vector<Range> WithFrames(const std::vector<Range>& ranges) const;
    /// Ranges of blocks as ranges of the frames those blocks hold.
    std::vector<Range> InFrames(std::vector<Range> ranges) const;
    ULONGLONG BlocksTotal() const;
    /// The frames that ranges touch, each counted once.
    static ULONGLONG FramesIn(std::vector<Range> ranges);

    BOOL m_bStarted = FALSE;
    ULONGLONG m_nAudioOffset = 0;
    ULONGLONG m_nAudioBytes = 0;
    ULONGLONG m_nPromisedBytes = 0;
    WORD m_nBlockAlign = 0;
    UINT m_nFramesPerBlock = 1;
    DWORD m_dwSampleRate = 0;
    std::vector<Range> m_lost; // sorted and disjoint, bytes only; frames are worked out when asked
    std::vector<Range> m_wonBack;
    std::vector<Range> m_slow;
    std::vector<Range> m_pending; // as m_lost, with nCause holding the Status
};
