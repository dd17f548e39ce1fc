// The source's metadata that a deep run carries into its new file: "bext" whole (its time
// reference keeps a take in sync), "iXML", LIST/INFO, and the cue points with their "adtl"
// labels, joined by the markers of the lost ranges. One rule holds for all of them: a chunk
// is carried only when it lies whole in the source, a LIST only with its well-formed
// subchunks, and an item with a time position only when the position lies inside the
// rescued frames.
#pragma once

#include "CSourceLayout.h"

#include <vector>

class CCarriedChunks {
public:
    struct Marker {
        ULONGLONG nFrame = 0;
        CString strLabel;
    };

    /// Reads the chunks worth carrying among those the layout found whole in the open source.
    void Collect(CFile& file, const CSourceLayout& layout);

    /// The chunks that go between "fmt " and "data": "bext", with room at the end of its
    /// coding history for the rescue's line, and "iXML".
    const std::vector<BYTE>& BeforeAudio() const { return m_before; }
    /// Where in BeforeAudio the rescue's line goes, and its room; no room without "bext".
    ULONGLONG RescueLineOffset() const { return m_nLineOffset; }
    ULONGLONG RescueLineRoom() const { return m_nLineRoom; }
    /// The rescue's line for the "bext" coding history, RescueLineRoom() bytes long.
    std::vector<BYTE> RescueLine(ULONGLONG nFrames, ULONGLONG nFramesLost,
                                 ULONGLONG nFramesNotRead = 0) const;

    /// What follows the audio (after its pad byte) of nFrames frames, nFramesLost of them
    /// silence and nFramesNotRead more silence that a stopped run did not read yet: LIST/INFO (its
    /// "ICMT", or a new one, naming the rescue after the take's own comment when there is no "bext"
    /// line), then CueChunks.
    std::vector<BYTE> AfterAudio(ULONGLONG nFrames, ULONGLONG nFramesLost, ULONGLONG nFramesNotRead,
                                 const std::vector<Marker>& markers) const;
    /// "cue " with the source's points inside nFrames frames and then the markers, and
    /// LIST/adtl with their labels; empty when there is no point. A marker past the 32-bit
    /// positions of a cue point is left out.
    std::vector<BYTE> CueChunks(ULONGLONG nFrames, const std::vector<Marker>& markers) const;
    /// Cue points of the source past nFrames, which are dropped.
    ULONGLONG CuePointsPast(ULONGLONG nFrames) const;
    /// Lines for the log, one for each LIST item Collect left out.
    const std::vector<CString>& Notes() const { return m_notes; }

private:
    std::vector<BYTE> m_before;
    ULONGLONG m_nLineOffset = 0;
    ULONGLONG m_nLineRoom = 0;
    std::vector<BYTE> m_info; // bodies, without their ids and sizes
    std::vector<BYTE> m_cue;
    std::vector<BYTE> m_adtl;
    std::vector<CString> m_notes;
};
