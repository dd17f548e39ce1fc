/*
 * Pairs the takes of two cards by comparing their audio. Match lays a view of each card's takes
 * over the installed file system, so that a take opens like a file, and holds the second card's
 * takes open while it goes through the first card's in order. For each it tries the second card's
 * unpaired takes: LookAt rules candidates out by one piece, and IsCopy decides on those left. The
 * file system installed before is put back at the end.
 */
#include "CCardPairs.h"

#include "CCopyMatcher.h"
#include "CFile.h"
#include "CRescueMap.h"
#include "CTakeFileSystem.h"
#include "FindChunk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Match both registers and opens a take by this path, so the index must be the same in both
// places: take 2 of /dev/sdb is /dev/sdb@take2.
std::string PairPath(const std::string& strCard, std::size_t nTake) {
    return strCard + "@take" + std::to_string(nTake);
}

// A take opened, with where its audio starts (0 for a take without a header).
struct OpenTake {
    std::unique_ptr<CFile> file;
    ULONGLONG nAudio = 0;
    ULONGLONG nSize = 0;
};

std::optional<OpenTake> OpenOne(const std::string& strPath) {
    OpenTake take;
    take.file = std::make_unique<CFile>();
    if (!take.file->Open(strPath.c_str(), CFile::modeRead | CFile::shareDenyNone))
        return std::nullopt;
    try {
        take.nSize = take.file->GetLength();
        // The search starts past the 12 bytes of the RIFF header, and the 8 steps over the chunk's
        // id and size: a data chunk at 36 gives audio from 44.
        const DWORD nData = FindChunk(*take.file, 12, "data");
        take.nAudio = nData == 0 ? 0 : nData + 8;
    } catch (const CFileException&) {
        take.nAudio = 0;
    }
    return take;
}

BOOL ReadPiece(CFile& file, ULONGLONG nAt, BYTE* p, UINT n) {
    try {
        file.Seek(static_cast<LONGLONG>(nAt), CFile::begin);
        int nCause = 0;
        return file.ReadUntilFailure(p, n, nCause) == n;
    } catch (const CFileException&) {
        return FALSE;
    }
}

// The cheap look: a piece of a's audio at the middle of what both hold, equal in b at the
// same place after its own data start. A piece of no sound, or one that does not read, says
// nothing: then the full match decides.
enum class Look { equal, differs, unknown };
Look LookAt(OpenTake& a, OpenTake& b) {
    const UINT n = CCopyMatcher::kPieceBytes;
    // The inner min keeps the unsigned subtraction from wrapping: a take whose data start lies
    // past its end counts as 0 bytes.
    const ULONGLONG nBoth =
        std::min(a.nSize - std::min(a.nSize, a.nAudio), b.nSize - std::min(b.nSize, b.nAudio));
    if (nBoth < 2 * n)
        return Look::differs;
    // Half, rounded down to whole pieces: with five pieces in both, 2.5 becomes 2 and the third is
    // read. As both hold at least two, the piece ends within the shorter.
    const ULONGLONG nAt = nBoth / 2 / n * n;
    std::vector<BYTE> mine(n), theirs(n);
    if (!ReadPiece(*a.file, a.nAudio + nAt, mine.data(), n) ||
        !CCopyMatcher::HasSound(mine.data(), n) ||
        !ReadPiece(*b.file, b.nAudio + nAt, theirs.data(), n))
        return Look::unknown;
    return std::memcmp(mine.data(), theirs.data(), n) == 0 ? Look::equal : Look::differs;
}

BOOL IsCopy(OpenTake& a, OpenTake& b, const std::string& strName) {
    if (a.nSize <= a.nAudio)
        return FALSE;
    CRescueMap map;
    // The map starts at nAudio, so its offsets are the file's own and the reader below adds
    // nothing to them.
    map.Start(a.nAudio, a.nSize - a.nAudio, 1, 48000, a.nSize - a.nAudio);
    CFile& source = *a.file;
    const CCopyMatcher matcher(
        map,
        [&source](ULONGLONG nOffset, BYTE* pBytes, UINT nCount) {
            return ReadPiece(source, nOffset, pBytes, nCount);
        },
        strName.c_str());
    return matcher.Find(*b.file).bMatched;
}

} // namespace

// Holds references to both vectors, not copies: they must outlive this object.
CCardPairs::CCardPairs(std::string strFirst, const std::vector<CardTake>& first, int nFirstSpool,
                       std::string strSecond, const std::vector<CardTake>& second)
    : m_strFirst(std::move(strFirst)), m_first(first), m_nFirstSpool(nFirstSpool),
      m_strSecond(std::move(strSecond)), m_second(second) {}

std::vector<std::size_t> CCardPairs::Match() const {
    std::vector<std::size_t> pairs(m_first.size(), kNone);
    CTakeFileSystem firstCard(CFileSystem::Current(), m_strFirst);
    firstCard.SetSpool(m_nFirstSpool);
    for (std::size_t i = 0; i < m_first.size(); ++i)
        firstCard.AddTake(PairPath(m_strFirst, i), m_first[i].extents, m_first[i].kept);
    // Stacked on the first card's view, so that the one system installed opens the takes of both.
    CTakeFileSystem secondCard(firstCard, m_strSecond);
    for (std::size_t j = 0; j < m_second.size(); ++j)
        secondCard.AddTake(PairPath(m_strSecond, j), m_second[j].extents);
    CFileSystem* pPrevious = CFileSystem::Install(&secondCard);

    std::vector<std::optional<OpenTake>> seconds;
    // A take that does not open still fills its slot, so j stays the index into m_second.
    for (std::size_t j = 0; j < m_second.size(); ++j)
        seconds.push_back(OpenOne(PairPath(m_strSecond, j)));
    std::vector<bool> taken(m_second.size(), false);
    for (std::size_t i = 0; i < m_first.size(); ++i) {
        std::optional<OpenTake> a = OpenOne(PairPath(m_strFirst, i));
        if (!a)
            continue;
        // The takes of the second card nearest in length first: a copy is most often
        // as long, and the first that matches is the one.
        std::vector<std::size_t> order;
        for (std::size_t j = 0; j < m_second.size(); ++j) {
            if (!taken[j] && seconds[j])
                order.push_back(j);
        }
        const auto distance = [&](std::size_t j) {
            const ULONGLONG nA = m_first[i].Length(), nB = m_second[j].Length();
            return nA > nB ? nA - nB : nB - nA;
        };
        // Lengths 90, 300 and 110 against 100 are 10, 200 and 10 away: the order is 0, 2, 1, ties
        // staying in the second card's order.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t x, std::size_t y) { return distance(x) < distance(y); });
        for (const std::size_t j : order) {
            if (LookAt(*a, *seconds[j]) == Look::differs)
                continue;
            if (IsCopy(*a, *seconds[j], PairPath(m_strFirst, i))) {
                pairs[i] = j;
                taken[j] = true;
                break;
            }
        }
    }
    // Closed while the view they were opened through is still installed.
    seconds.clear();
    CFileSystem::Install(pPrevious);
    return pairs;
}
