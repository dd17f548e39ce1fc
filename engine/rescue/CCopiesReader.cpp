#include "CCopiesReader.h"

#include "CCopyMatcher.h"
#include "CFileSystem.h"
#include "RescuePhases.h"

#include <algorithm>
#include <cstring>

namespace {

using Spans = std::vector<std::pair<ULONGLONG, ULONGLONG>>;

const char* Str(const CString& text) {
    return text.operator const char*();
}

} // namespace

CCopiesReader::CCopiesReader(CCopySources& sources, CRescueMap& map, CPieceReader::Client& run,
                             CRepairView& view, SourceBytes sourceBytes, CString strSource)
    : m_sources(sources), m_map(map), m_run(run), m_view(view),
      m_sourceBytes(std::move(sourceBytes)), m_strSource(std::move(strSource)) {}

void CCopiesReader::Read(Stage stage, unsigned nRetries) {
    for (unsigned k = 1; k <= m_sources.Copies().size() && !m_bStopped; ++k) {
        CCopySources::Copy& copy = m_sources.Copies()[k - 1];
        if (!copy.bGiven)
            continue;
        if (CCopySources::Missing(m_map).empty()) {
            // Said once, at the end: a copy asked in no stage was not needed.
            if (stage == retrying && copy.state == CCopySources::notAsked) {
                CString line;
                line.Format("  The copy %s was not needed: nothing is left to read",
                            copy.facts.strPath.c_str());
                m_view.AppendAndScroll(CRepairView::details, line);
            }
            continue;
        }
        ReadCopy(k, stage, nRetries);
    }
}

void CCopiesReader::ReadCopy(unsigned nCopy, Stage stage, unsigned nRetries) {
    CCopySources::Copy& copy = m_sources.Copies()[nCopy - 1];
    const CString strPath = copy.facts.strPath.c_str();
    CString line;
    if (copy.state == CCopySources::refused || copy.state == CCopySources::changed)
        return;
    // The source given again reads as it did: its bad areas would only be pressed again.
    FileIdentity copyId;
    FileIdentity sourceId;
    CFileSystem& fs = CFileSystem::Current();
    if (fs.StatPath(strPath, &copyId) == 0 && fs.StatPath(m_strSource, &sourceId) == 0 &&
        copyId.device == sourceId.device && copyId.inode == sourceId.inode) {
        Refuse(nCopy, CCopySources::refused, "it is the source itself");
        return;
    }
    CFile file;
    CFileException error;
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyNone, &error)) {
        Refuse(nCopy, CCopySources::refused,
               "it could not be opened (" +
                   CFileException::NumberAndCause(error.m_cause, error.m_lOsError) + ")");
        return;
    }
    if (copy.state == CCopySources::notAsked && !Match(nCopy, file))
        return;
    const BOOL bFresh = !copy.bStarted;
    m_nCopy = nCopy;
    m_nDelta = copy.facts.nDelta;
    m_wanted = CCopySources::Missing(m_map);

    // The map of the copy's reading, at its own offsets: what both hold of the take.
    const auto nAudio = static_cast<LONGLONG>(m_map.AudioOffset());
    const LONGLONG nLo = std::max(nAudio, -m_nDelta);
    const LONGLONG nHi = std::min(nAudio + static_cast<LONGLONG>(m_map.AudioBytes()),
                                  static_cast<LONGLONG>(copy.facts.nEnd) - m_nDelta);
    if (nLo >= nHi)
        return;
    m_copyMap.Start(static_cast<ULONGLONG>(nLo + m_nDelta), static_cast<ULONGLONG>(nHi - nLo),
                    m_map.BlockAlign(), m_map.SampleRate(), static_cast<ULONGLONG>(nHi - nLo));
    const auto inCopy = [&](ULONGLONG nSourceOffset) {
        return static_cast<ULONGLONG>(static_cast<LONGLONG>(nSourceOffset) + m_nDelta);
    };
    if (copy.bStarted) {
        for (const MapfileCopy::Area& area : copy.facts.areas) {
            if (area.cStatus == '-')
                m_copyMap.MarkLost(inCopy(area.nPos), area.nSize, CFileException::genericException);
            else
                m_copyMap.MarkPending(inCopy(area.nPos), area.nSize,
                                      static_cast<CRescueMap::Status>(area.cStatus));
        }
        // What the map lacks now and the copy had not settled (the edges of a loss the
        // source was asked for again) is asked of it too.
        const Spans settled = CCopySources::Missing(m_copyMap);
        for (auto [nFrom, nTo] : m_wanted) {
            nFrom = inCopy(nFrom);
            nTo = inCopy(nTo);
            for (const auto& [nSettledFrom, nSettledTo] : settled) {
                if (nSettledTo <= nFrom || nSettledFrom >= nTo)
                    continue;
                if (nSettledFrom > nFrom)
                    m_copyMap.MarkPending(nFrom, nSettledFrom - nFrom, CRescueMap::nonTried);
                nFrom = std::max(nFrom, nSettledTo);
            }
            if (nFrom < nTo)
                m_copyMap.MarkPending(nFrom, nTo - nFrom, CRescueMap::nonTried);
        }
        LeaveWhatTheMapHolds();
    } else {
        for (const auto& [nFrom, nTo] : m_wanted) {
            const ULONGLONG nStart = nFrom - std::min(nFrom, kMargin);
            m_copyMap.MarkPending(inCopy(std::max<ULONGLONG>(nStart, static_cast<ULONGLONG>(nLo))),
                                  nTo + kMargin -
                                      std::max<ULONGLONG>(nStart, static_cast<ULONGLONG>(nLo)),
                                  CRescueMap::nonTried);
        }
        copy.bStarted = TRUE;
    }
    KeepAreas();

    CFile direct;
    direct.Open(strPath, CFile::modeRead | CFile::shareDenyNone | CFile::modeDirect);
    CPieceReader reader(file, *this, &direct);
    const ULONGLONG nStart = m_copyMap.AudioOffset();
    const ULONGLONG nEnd = nStart + m_copyMap.AudioBytes();
    if (stage == copying || bFresh) {
        CopyAgain(reader, m_copyMap, 1, nStart);
        CopyAgain(reader, m_copyMap, 2, nEnd);
        CopyAgain(reader, m_copyMap, 3, nStart);
    }
    if (stage == settling) {
        TrimAreas(reader, m_copyMap);
        ScrapeAreas(reader, m_copyMap);
    }
    if (stage == retrying) {
        const unsigned nDone = RetryLost(reader, m_copyMap, nRetries, copy.facts.nRetriesDone + 1);
        copy.facts.nRetriesDone = std::max(copy.facts.nRetriesDone, nDone);
    }
    m_bStopped = reader.Stopped();
    KeepAreas();
    file.Abort();
    direct.Abort();
}

BOOL CCopiesReader::Match(unsigned nCopy, CFile& file) {
    CCopySources::Copy& copy = m_sources.Copies()[nCopy - 1];
    const CString strPath = copy.facts.strPath.c_str();
    CString line;
    std::vector<std::pair<ULONGLONG, ULONGLONG>> differing;
    // A copy the state recorded under another path (a card mounted elsewhere) is known by
    // its identity, and goes on from where it was left.
    if (!copy.bRecorded) {
        for (CCopySources::Copy& kept : m_sources.Copies()) {
            CString why;
            if (kept.bGiven || !kept.bRecorded ||
                !CCopyMatcher::IsUnchanged(file, kept.facts, m_map.AudioOffset(), why))
                continue;
            const std::string path = copy.facts.strPath;
            copy.facts = kept.facts;
            copy.facts.strPath = path;
            copy.bRecorded = TRUE;
            copy.bStarted = TRUE;
            kept.facts.given.clear();
            kept.facts.differs.clear();
            kept.bRecorded = FALSE;
            break;
        }
    }
    if (copy.bRecorded) {
        CString why;
        if (!CCopyMatcher::IsUnchanged(file, copy.facts, m_map.AudioOffset(), why)) {
            Refuse(nCopy, CCopySources::changed, why);
            return FALSE;
        }
        copy.state = CCopySources::matched;
        line.Format("  The copy %s is the one the state recorded: going on with it", Str(strPath));
        m_view.AppendAndScroll(CRepairView::details, line);
    } else {
        const CCopyMatcher matcher(m_map, m_sourceBytes, m_strSource);
        const CCopyMatcher::Match match = matcher.Find(file);
        if (!match.bMatched) {
            Refuse(nCopy, CCopySources::refused, match.strWhy);
            return FALSE;
        }
        copy.state = CCopySources::matched;
        copy.strHow = match.strHow;
        copy.facts.nSize = match.nSize;
        copy.facts.dwHeaderCrc = match.dwHeaderCrc;
        copy.facts.nDelta = match.nDelta;
        copy.facts.nEnd = match.nEnd;
        copy.facts.pieces = match.pieces;
        copy.facts.areas.clear();
        differing = match.differing;
        line.Format("  The copy %s: %s", Str(strPath), Str(match.strHow));
        m_view.AppendAndScroll(CRepairView::details, line);
    }
    m_nCopy = nCopy;
    // Pieces the match compared that are not equal: one of the two copies is wrong there.
    for (const auto& [nFrom, nTo] : differing)
        m_sources.AddConflict(nCopy, nFrom, nTo, WhoGave(nFrom));
    return TRUE;
}

void CCopiesReader::Refuse(unsigned nCopy, CCopySources::State state, const CString& strWhy) {
    CCopySources::Copy& copy = m_sources.Copies()[nCopy - 1];
    copy.state = state;
    copy.strWhy = strWhy;
    CString line;
    line.Format("  The copy %s is not read: %s", copy.facts.strPath.c_str(), Str(strWhy));
    m_view.AppendAndScroll(CRepairView::details, line);
}

unsigned CCopiesReader::WhoGave(ULONGLONG nAt) const {
    for (unsigned k = 1; k < m_nCopy; ++k)
        for (const auto& [nFrom, nTo] : m_sources.Copies()[k - 1].facts.given)
            if (nAt >= nFrom && nAt < nTo)
                return k;
    return 0;
}

void CCopiesReader::LeaveWhatTheMapHolds() {
    // The source or a copy before may have read since what this copy was asked for.
    const Spans missing = CCopySources::Missing(m_map);
    const auto inCopy = [&](ULONGLONG nSourceOffset) {
        return static_cast<ULONGLONG>(static_cast<LONGLONG>(nSourceOffset) + m_nDelta);
    };
    for (const auto& [nAreaFrom, nAreaTo] : CCopySources::Missing(m_copyMap)) {
        ULONGLONG nAt = nAreaFrom;
        const auto held = [&](ULONGLONG nFrom, ULONGLONG nTo) {
            if (nFrom >= nTo)
                return;
            m_copyMap.MarkRead(nFrom, nTo - nFrom);
            m_copyMap.MarkWonBack(nFrom, nTo - nFrom);
        };
        for (const auto& [nFrom, nTo] : missing) {
            const ULONGLONG nMissingFrom = inCopy(nFrom);
            const ULONGLONG nMissingTo = inCopy(nTo);
            if (nMissingTo <= nAt || nMissingFrom >= nAreaTo)
                continue;
            held(nAt, nMissingFrom);
            nAt = std::min(nAreaTo, nMissingTo);
        }
        held(nAt, nAreaTo);
    }
}

void CCopiesReader::KeepAreas() {
    std::vector<MapfileCopy::Area>& areas = m_sources.Copies()[m_nCopy - 1].facts.areas;
    areas.clear();
    const auto inSource = [&](ULONGLONG nCopyOffset) {
        return static_cast<ULONGLONG>(static_cast<LONGLONG>(nCopyOffset) - m_nDelta);
    };
    for (const CRescueMap::Range& lost : m_copyMap.Lost())
        areas.push_back({inSource(lost.nStartByte), lost.nBytes, '-'});
    for (const CRescueMap::Area& area : m_copyMap.Pending())
        areas.push_back({inSource(area.nStartByte), area.nBytes, static_cast<char>(area.status)});
    std::sort(
        areas.begin(), areas.end(),
        [](const MapfileCopy::Area& a, const MapfileCopy::Area& b) { return a.nPos < b.nPos; });
}

void CCopiesReader::TakeGood(ULONGLONG nOffset, const BYTE* pBytes, UINT nCount) {
    const auto nFrom = static_cast<ULONGLONG>(static_cast<LONGLONG>(nOffset) - m_nDelta);
    const ULONGLONG nTo = nFrom + nCount;
    std::vector<BYTE> held;
    const auto compare = [&](ULONGLONG nAt, ULONGLONG nEnd) {
        if (nAt >= nEnd)
            return;
        held.resize(static_cast<std::size_t>(nEnd - nAt));
        if (!m_sourceBytes(nAt, held.data(), static_cast<UINT>(held.size())))
            return;
        const BYTE* pMine = pBytes + (nAt - nFrom);
        std::size_t nFirst = 0;
        while (nFirst < held.size() && held[nFirst] == pMine[nFirst])
            ++nFirst;
        if (nFirst == held.size())
            return;
        std::size_t nLast = held.size();
        while (held[nLast - 1] == pMine[nLast - 1])
            --nLast;
        m_sources.AddConflict(m_nCopy, nAt + nFirst, nAt + nLast, WhoGave(nAt + nFirst));
    };
    ULONGLONG nAt = nFrom;
    for (const auto& [nWantedFrom, nWantedTo] : m_wanted) {
        if (nWantedTo <= nAt)
            continue;
        if (nWantedFrom >= nTo)
            break;
        compare(nAt, std::max(nAt, nWantedFrom));
        const ULONGLONG nGiveFrom = std::max(nAt, nWantedFrom);
        const ULONGLONG nGiveTo = std::min(nTo, nWantedTo);
        m_run.TakeGood(nGiveFrom, pBytes + (nGiveFrom - nFrom),
                       static_cast<UINT>(nGiveTo - nGiveFrom));
        m_map.MarkGiven(nGiveFrom, nGiveTo - nGiveFrom);
        m_sources.AddGiven(m_nCopy, nGiveFrom, nGiveTo);
        nAt = nGiveTo;
    }
    compare(nAt, nTo);
}

BOOL CCopiesReader::BeforeRead(ULONGLONG nOffset, ReadStatus::Phase phase, unsigned nPass) {
    // The state saved before this read says what is left of the copy's reading.
    KeepAreas();
    return m_run.BeforeRead(static_cast<ULONGLONG>(static_cast<LONGLONG>(nOffset) - m_nDelta),
                            phase, nPass);
}
