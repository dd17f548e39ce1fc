#include "CCarriedChunks.h"

#include "LittleEndian.h"
#include "RiffBytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

constexpr ULONGLONG kLargestCarried = 1u << 24; // held in memory; more is no metadata
constexpr size_t kBextFixed = 602;              // the fields before the coding history
constexpr size_t kCuePoint = 24;
constexpr ULONGLONG kLineRoom = 128;

enum Place { beforeAudio, info, cue, adtl };

// What is carried, and where it goes; a LIST is told by its list type.
struct CarriedKind {
    const char* id;
    const char* listType;
    Place place;
};
constexpr CarriedKind kCarried[] = {
    {"bext", nullptr, beforeAudio}, {"iXML", nullptr, beforeAudio}, {"LIST", "INFO", info},
    {"cue ", nullptr, cue},         {"LIST", "adtl", adtl},
};

void AppendChunk(std::vector<BYTE>& out, const char* id, const BYTE* body, size_t n) {
    out.insert(out.end(), id, id + 4);
    BYTE size[4];
    WriteLE32(size, static_cast<DWORD>(n));
    out.insert(out.end(), size, size + 4);
    out.insert(out.end(), body, body + n);
    if (n & 1)
        out.push_back(0);
}

void AppendChunk(std::vector<BYTE>& out, const char* id, const std::vector<BYTE>& body) {
    AppendChunk(out, id, body.data(), body.size());
}

// The subchunks of a LIST body after its type, as (offset, size) of each body; stops at
// one that runs past the end or has no chunk id.
template <class Visit> void ForEachSubchunk(const std::vector<BYTE>& list, Visit visit) {
    for (size_t nPos = 4; nPos + 8 <= list.size();) {
        const size_t nSize = ReadLE32(&list[nPos + 4]);
        if (nSize > list.size() - nPos - 8 || !IsChunkId(&list[nPos]))
            return;
        visit(&list[nPos], nSize);
        nPos += 8 + nSize + (nSize & 1);
    }
}

// Whether id is that of a chunk readers look for at the top of a file: they take a LIST
// item of that id for the chunk itself ("data" for the audio, say).
BOOL IsTopLevelId(const BYTE* id) {
    static const char* const kTopLevel[] = {"data", "fmt ", "fact", "LIST", "RIFF", "ds64"};
    return std::any_of(std::begin(kTopLevel), std::end(kTopLevel),
                       [id](const char* top) { return std::memcmp(id, top, 4) == 0; });
}

// A LIST body of its type and the well-formed subchunks of list, each padded: a reader
// refuses a file whose LIST holds a subchunk that runs past it. Items with the id of a
// top-level chunk are left out, each with a line in notes. Empty without a type.
std::vector<BYTE> WellFormedList(const std::vector<BYTE>& list, std::vector<CString>& notes) {
    if (list.size() < 4)
        return {};
    std::vector<BYTE> out(list.begin(), list.begin() + 4);
    ForEachSubchunk(list, [&](const BYTE* sub, size_t nSize) {
        const char id[5] = {char(sub[0]), char(sub[1]), char(sub[2]), char(sub[3]), 0};
        if (IsTopLevelId(sub)) {
            CString line;
            line.Format("  The take's LIST/%.4s item \"%s\" is left out: audio readers take an "
                        "item with the id of a chunk of the file for that chunk",
                        reinterpret_cast<const char*>(list.data()), id);
            notes.push_back(line);
            return;
        }
        AppendChunk(out, id, sub + 8, nSize);
    });
    return out;
}

// info with text in its comment: after the take's own ICMT text where it has one, so that
// readers, which show one comment, show both; in a new ICMT where it has none.
std::vector<BYTE> WithComment(const std::vector<BYTE>& info, const CString& text) {
    std::vector<BYTE> out(info.begin(), info.begin() + 4);
    BOOL bJoined = FALSE;
    ForEachSubchunk(info, [&](const BYTE* sub, size_t nSize) {
        const char id[5] = {char(sub[0]), char(sub[1]), char(sub[2]), char(sub[3]), 0};
        if (bJoined || std::memcmp(id, "ICMT", 4) != 0) {
            AppendChunk(out, id, sub + 8, nSize);
            return;
        }
        std::vector<BYTE> comment(sub + 8, std::find(sub + 8, sub + 8 + nSize, BYTE(0)));
        if (!comment.empty())
            comment.insert(comment.end(), {';', ' '});
        comment.insert(comment.end(), text.str().begin(), text.str().end());
        comment.push_back(0);
        AppendChunk(out, "ICMT", comment);
        bJoined = TRUE;
    });
    if (!bJoined) {
        std::vector<BYTE> comment(text.str().begin(), text.str().end());
        comment.push_back(0);
        AppendChunk(out, "ICMT", comment);
    }
    return out;
}

CString RescueText(ULONGLONG nFrames, ULONGLONG nFramesLost, ULONGLONG nFramesNotRead) {
    CString text;
    text.Format(
        "Rescued by Quorvane %s: %llu of %llu frames, %llu frames lost (silence)", QUORVANE_VERSION,
        static_cast<unsigned long long>(nFrames - nFramesLost - nFramesNotRead),
        static_cast<unsigned long long>(nFrames), static_cast<unsigned long long>(nFramesLost));
    if (nFramesNotRead > 0) {
        CString notRead;
        notRead.Format(", %llu not read yet", static_cast<unsigned long long>(nFramesNotRead));
        text += notRead;
    }
    return text;
}

} // namespace

void CCarriedChunks::Collect(CFile& file, const CSourceLayout& layout) {
    m_before.clear();
    m_info.clear();
    m_cue.clear();
    m_adtl.clear();
    m_notes.clear();
    m_nLineOffset = m_nLineRoom = 0;
    std::map<Place, std::vector<BYTE>> bodies;
    std::vector<BYTE> bext, ixml;
    for (const CSourceLayout::Chunk& chunk : layout.Chunks()) {
        if (chunk.nSize > kLargestCarried)
            continue;
        std::vector<BYTE> body(static_cast<size_t>(chunk.nSize));
        try {
            file.Seek(static_cast<LONGLONG>(chunk.nOffset + 8), CFile::begin);
            if (!body.empty() &&
                file.Read(body.data(), static_cast<UINT>(body.size())) != body.size())
                continue;
        } catch (const CFileException&) {
            continue; // metadata that does not read is not worth pressing a weak medium for
        }
        for (const CarriedKind& kind : kCarried) {
            const BOOL bType = !kind.listType || (body.size() >= 4 &&
                                                  std::memcmp(body.data(), kind.listType, 4) == 0);
            if (!chunk.IsA(kind.id) || !bType)
                continue;
            if (kind.place == beforeAudio) {
                std::vector<BYTE>& target = chunk.IsA("bext") ? bext : ixml;
                if (target.empty())
                    target = std::move(body);
            } else if (bodies.find(kind.place) == bodies.end())
                bodies[kind.place] = std::move(body);
            break;
        }
    }
    if (bext.size() >= kBextFixed) {
        // The coding history is text up to its first NUL; the rescue's line follows it.
        const auto end = std::find(bext.begin() + kBextFixed, bext.end(), BYTE(0));
        bext.erase(end, bext.end());
        m_nLineOffset = 8 + bext.size();
        m_nLineRoom = kLineRoom;
        bext.resize(bext.size() + kLineRoom, 0);
    }
    if (!bext.empty())
        AppendChunk(m_before, "bext", bext);
    if (!ixml.empty())
        AppendChunk(m_before, "iXML", ixml);
    m_info = WellFormedList(bodies[info], m_notes);
    m_cue = bodies[cue];
    m_adtl = WellFormedList(bodies[adtl], m_notes);
}

std::vector<BYTE> CCarriedChunks::RescueLine(ULONGLONG nFrames, ULONGLONG nFramesLost,
                                             ULONGLONG nFramesNotRead) const {
    std::vector<BYTE> line(static_cast<size_t>(m_nLineRoom), 0);
    const CString text = "T=" + RescueText(nFrames, nFramesLost, nFramesNotRead) + "\r\n";
    std::copy_n(text.str().begin(),
                std::min<size_t>(text.str().size(), line.size() ? line.size() - 1 : 0),
                line.begin());
    return line;
}

ULONGLONG CCarriedChunks::CuePointsPast(ULONGLONG nFrames) const {
    ULONGLONG n = 0;
    for (size_t nPos = 4; nPos + kCuePoint <= m_cue.size(); nPos += kCuePoint)
        n += ReadLE32(&m_cue[nPos + 20]) >= nFrames;
    return n;
}

std::vector<BYTE> CCarriedChunks::AfterAudio(ULONGLONG nFrames, ULONGLONG nFramesLost,
                                             ULONGLONG nFramesNotRead,
                                             const std::vector<Marker>& markers) const {
    std::vector<BYTE> out;
    std::vector<BYTE> info = m_info.empty() ? std::vector<BYTE>{'I', 'N', 'F', 'O'} : m_info;
    if (m_nLineRoom == 0)
        info = WithComment(info, RescueText(nFrames, nFramesLost, nFramesNotRead));
    // An INFO without an item is no metadata, and readers warn of an empty LIST.
    if (info.size() > 4)
        AppendChunk(out, "LIST", info);
    const std::vector<BYTE> cue = CueChunks(nFrames, markers);
    out.insert(out.end(), cue.begin(), cue.end());
    return out;
}

std::vector<BYTE> CCarriedChunks::CueChunks(ULONGLONG nFrames,
                                            const std::vector<Marker>& markers) const {
    std::vector<BYTE> out;
    // The source's points inside the frames keep their ids; the markers take ids after them.
    std::vector<BYTE> points;
    std::vector<DWORD> kept;
    DWORD nNextId = 1;
    const DWORD nSourcePoints = m_cue.size() >= 4 ? ReadLE32(m_cue.data()) : 0;
    for (size_t i = 0; i < nSourcePoints && 4 + (i + 1) * kCuePoint <= m_cue.size(); ++i) {
        const BYTE* p = &m_cue[4 + i * kCuePoint];
        nNextId = std::max(nNextId, ReadLE32(p) + 1);
        if (ReadLE32(p + 20) >= nFrames)
            continue;
        kept.push_back(ReadLE32(p));
        points.insert(points.end(), p, p + kCuePoint);
    }
    std::vector<BYTE> labels{'a', 'd', 't', 'l'};
    ForEachSubchunk(m_adtl, [&](const BYTE* sub, size_t nSize) {
        if (nSize >= 4 && std::find(kept.begin(), kept.end(), ReadLE32(sub + 8)) != kept.end()) {
            char id[5] = {};
            std::memcpy(id, sub, 4);
            AppendChunk(labels, id, sub + 8, nSize);
        }
    });
    for (const Marker& marker : markers) {
        if (marker.nFrame > 0xFFFFFFFFull)
            continue;
        BYTE point[kCuePoint] = {};
        WriteLE32(point, nNextId);
        WriteLE32(point + 4, static_cast<DWORD>(marker.nFrame));
        std::memcpy(point + 8, "data", 4);
        WriteLE32(point + 20, static_cast<DWORD>(marker.nFrame));
        points.insert(points.end(), point, point + kCuePoint);
        std::vector<BYTE> label(4);
        WriteLE32(label.data(), nNextId);
        label.insert(label.end(), marker.strLabel.str().begin(), marker.strLabel.str().end());
        label.push_back(0);
        AppendChunk(labels, "labl", label);
        ++nNextId;
    }
    if (!points.empty()) {
        std::vector<BYTE> body(4);
        WriteLE32(body.data(), static_cast<DWORD>(points.size() / kCuePoint));
        body.insert(body.end(), points.begin(), points.end());
        AppendChunk(out, "cue ", body);
    }
    if (labels.size() > 4)
        AppendChunk(out, "LIST", labels);
    return out;
}
