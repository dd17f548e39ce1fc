#include "CDeepRescue.h"

#include "CCopiesReader.h"
#include "CFileSystem.h"
#include "CReplacementFile.h"
#include "CTrailingChain.h"
#include "FormatGroupedNumber.h"
#include "LittleEndian.h"
#include "LostMarkers.h"
#include "RescueMapText.h"
#include "RescuePhases.h"
#include "SilenceByte.h"

#include <algorithm>
#include <cstring>

namespace {

CString Grouped(ULONGLONG nValue) {
    return FormatGroupedNumber(nValue);
}

// How the file that keeps what the search for the end of the audio read starts; its
// bytes follow, each at its offset from the start of what the search kept.
constexpr char kSearchFileStart[] = "QUORVANE-SEARCH\n";

// A state kept by itself that read everything of another source: it is replaced.
constexpr const char* kWholeStateOfAnother = "  The state kept beside the new file is of a rescue "
                                             "of another source that had read everything: "
                                             "reading from the start";

// Why a run with no more retries than the ones before reads nothing of the lost ranges.
CString RetriesDoneText(unsigned nDone, const CString& strOption) {
    CString text;
    const char* const pszOption = strOption;
    if (nDone == 0)
        text.Format("The lost ranges were not retried; give %s 1 or more to try them again.",
                    pszOption);
    else
        text.Format("The lost ranges were tried %u %s already; give %s %u or more to try them "
                    "again.",
                    nDone, nDone == 1 ? "time" : "times", pszOption, nDone + 1);
    return text;
}

// A mapfile's current_status and current_pass for a read in phase and pass: the copying
// passes and the retry passes are counted, the trimming and the scraping are one pass.
std::pair<char, unsigned> MapfilePhase(ReadStatus::Phase phase, unsigned nPass) {
    static const char kPhases[] = {'?', '*', '/', '-'};
    const BOOL bCounted = phase == ReadStatus::reading || phase == ReadStatus::retrying;
    return {phase <= ReadStatus::retrying ? kPhases[phase] : '+',
            bCounted ? std::max(1u, nPass) : 1};
}

// What the header promised for the audio beyond the nHeld bytes the file holds, for the
// map: its data size where the file falls short of it, else 0. The sizes of recorders that
// could not finish their file promise nothing.
} // namespace

CDeepRescue::CDeepRescue(CRepairView& view, CWavFile& wavFile, BOOL& bReadOk, DeepOptions options)
    : CRepairRun(view, wavFile, bReadOk), m_options(std::move(options)),
      m_pace(m_options.dSlowRate) {}

ULONGLONG CDeepRescue::LargestSource() const {
    return ~0ull;
}

void CDeepRescue::ScanSource(const CString& strSourcePath) {
    m_wavFile.DiscardSalvagedFile(); // one begun for another source is not this one's
    m_wavFile.CAudioFile::SetPath(strSourcePath);
}

BOOL CDeepRescue::Refuse(const CString& message) {
    m_view.ShowMessage(message);
    EndWithProblem();
    return FALSE;
}

BOOL CDeepRescue::CheckHeader(const CString& strSourcePath, const CString& strDestPath) {
    m_header.reset();
    m_dwRateAssumed = 0;
    CSourceLayout good;
    good.NameTheFormatFile(m_options.strLikeNoun, m_options.strLikeGiven, m_options.strForceNoun);
    m_layout.NameTheFormatFile(m_options.strLikeNoun, m_options.strLikeGiven,
                               m_options.strForceNoun);
    m_layout.SetSoundJudge(m_options.pSoundJudge);
    const BOOL bLike = !m_options.strLikePath.IsEmpty();
    if (bLike && !good.DecideGood(m_options.strLikePath, strSourcePath, strDestPath))
        return Refuse(good.Refusal());
    KeepNoStateAmongFilesRead(strSourcePath, strDestPath);
    TakeWhatTheStateFound(strSourcePath, strDestPath);
    // The search for the end keeps what it reads in the state as it goes, where the state
    // is saved as the run reads.
    m_bSearchSaved = FALSE;
    m_bSearchSaveBarred = FALSE;
    const BOOL bSaves = !m_options.strMapPath.IsEmpty() &&
                        m_options.saveEvery != std::chrono::steady_clock::duration::max();
    m_layout.HelpTheSearch(
        m_knownTail ? &*m_knownTail : nullptr,
        bSaves ? std::function<void(const CSourceLayout::ReadTail&)>(
                     [this, strSourcePath, strDestPath](const CSourceLayout::ReadTail& tail) {
                         SaveSearch(strSourcePath, strDestPath, tail);
                     })
               : nullptr);
    CFile file;
    CFileException openError;
    if (!file.Open(strSourcePath, CFile::modeRead | CFile::shareDenyNone, &openError)) {
        EndWithFileError(openError);
        return FALSE;
    }
    try {
        if (!m_layout.Decide(file, strSourcePath, bLike ? &good : nullptr, m_options.strLikePath,
                             m_options.bLikeWins)) {
            if (bLike || !m_options.pFormatFinder || m_layout.HasForeignFormat())
                return RefuseLayout(m_layout.Refusal());
            if (!FindLostFormat(file, strSourcePath, strDestPath))
                return FALSE;
        }
        m_carried.Collect(file, m_layout);
    } catch (const CFileException& e) {
        EndWithFileError(e);
        return FALSE;
    }
    m_wavFile.m_wFormatTag = m_layout.FormatTag();
    m_wavFile.m_wChannels = m_layout.Channels();
    m_wavFile.m_dwSampleRate = m_layout.SampleRate();
    m_wavFile.m_dwAvgBytesPerSec = m_layout.AvgBytesPerSec();
    m_wavFile.m_wBlockAlign = m_layout.BlockAlign();
    m_wavFile.m_wBitsPerSample = m_layout.BitsPerSample();
    m_wavFile.m_nDataOffset = m_layout.AudioOffset();
    m_wavFile.m_nDataLength = m_layout.DataLength();
    m_header.emplace(m_layout.FormatChunk(), m_layout.FormType(), m_carried.BeforeAudio(),
                     m_layout.AudioBytes());
    for (const CString& line : m_layout.Details())
        m_view.AppendAndScroll(CRepairView::details, line);
    for (const CString& line : m_carried.Notes())
        m_view.AppendAndScroll(CRepairView::details, line);
    return CheckMapToGoOn(strSourcePath, strDestPath);
}

BOOL CDeepRescue::CheckMapToGoOn(const CString& strSourcePath, const CString& strDestPath) {
    m_goOn.reset();
    m_bDestAsMapped = FALSE;
    m_strDest = strDestPath;
    m_strGoOnFrom.Empty();
    m_strOldUnfinished.Empty();
    m_strBefore.clear();
    FileIdentity source;
    CFileSystem& fs = CFileSystem::Current();
    m_facts = MapfileFacts();
    m_facts.nSourceSize = fs.StatPath(strSourcePath, &source) == 0 ? source.size : 0;
    m_facts.nSourceDevice = source.device;
    m_facts.nSourceInode = source.inode;
    m_facts.nSourceMtimeNs = source.mtimeNs;
    m_bMapOfDest = FALSE;
    m_facts.nAudioOffset = m_wavFile.m_nDataOffset;
    m_facts.nAudioLength = m_wavFile.m_nDataLength;
    const CString& strMap = m_options.strMapPath;
    if (strMap.IsEmpty())
        return TRUE;
    std::vector<MapfileArea> areas;
    MapfileFacts facts;
    CString message;
    try {
        m_facts.dwHeaderCrc =
            FileCrc32(strSourcePath, 0, std::min<ULONGLONG>(m_facts.nAudioOffset, 1 << 20), TRUE);
        if (fs.Exists(strMap) != 0)
            return TRUE;
        const char* const pszMap = strMap.operator const char*();
        const char* const pszDest = strDestPath.operator const char*();
        // The state kept by itself lies under a name of this program's own; whatever else
        // is there is someone's and stays as it is.
        FileIdentity there;
        std::string mapText;
        const BOOL bOurs = fs.StatPath(strMap, &there) == 0 && there.isRegular &&
                           ReadMapfile(strMap, facts, areas, &mapText);
        if (!bOurs && !m_options.bMapGiven) {
            const CString strOr =
                m_options.strMapOption.IsEmpty()
                    ? CString()
                    : ", or give the state another place with " + m_options.strMapOption;
            message.Format("The file %s lies where this rescue keeps its state, and it is not a "
                           "state this program wrote: move it%s.",
                           pszMap, strOr.operator const char*());
            return Refuse(message);
        }
        // A mapfile given that holds something else (notes, another tool's map) would be
        // replaced at the end; only an empty one is taken as new.
        if (!bOurs && !(there.isRegular && there.size == 0)) {
            message.Format("The mapfile %s holds no rescue of this program to go on from, and "
                           "the run would replace it: give another mapfile, or move it.",
                           pszMap);
            return Refuse(message);
        }
        if (!bOurs)
            return TRUE;
        // A run that ended while it searched for the end read none of the audio: there is
        // nothing to go on from but its search (taken where it is of this very file), and
        // this run's own search may have saved it since.
        if (facts.search && areas.empty()) {
            if (!m_strSearchNote.IsEmpty())
                m_view.AppendAndScroll(CRepairView::details, m_strSearchNote);
            return TRUE;
        }
        const auto sameSource = [this](const MapfileFacts& of) {
            return of.nSourceSize == m_facts.nSourceSize &&
                   of.nAudioOffset == m_facts.nAudioOffset &&
                   of.nAudioLength == m_facts.nAudioLength && of.dwHeaderCrc == m_facts.dwHeaderCrc;
        };
        // DEST, as the map of a run that finished or was stopped describes it.
        const auto destIs = [&](const MapfileFacts& of, BOOL& bThere) {
            FileIdentity dest;
            bThere = fs.StatPath(strDestPath, &dest) == 0;
            return bThere && dest.size == of.nDestSize && FileCrc32(strDestPath) == of.dwDestCrc;
        };
        const BOOL bSameSource = sameSource(facts);
        // A state that had read everything holds nothing its new file does not: a run of
        // another source into that new file replaces both, as a run without a state would.
        if (!bSameSource && !m_options.bMapGiven && facts.strPartial.empty() &&
            MapfileAllRead(areas)) {
            m_view.AppendAndScroll(CRepairView::details, kWholeStateOfAnother);
            return TRUE;
        }
        if (!bSameSource) {
            if (m_options.bMapGiven)
                message.Format("The mapfile %s is of another source: its size, audio or header "
                               "differ from those of %s. Give another mapfile, or remove it to "
                               "start again.",
                               pszMap, strSourcePath.operator const char*());
            else
                message.Format("The state kept beside the new file, in %s, is of a rescue of "
                               "another source: its size, audio or header differ from those of "
                               "%s. Give another new file, or remove %s to start again.",
                               pszMap, strSourcePath.operator const char*(), pszMap);
            return Refuse(message);
        }
        m_strGoOnFrom = strDestPath;
        if (!facts.strPartial.empty()) {
            // Saved while a run went on that never finished: what it read is in its unfinished
            // new file, which must be the very file the map names. DEST is only replaced.
            const CString strPartial = CReplacementFile::Beside(strDestPath, facts.strPartial);
            const char* const pszPartial = strPartial.operator const char*();
            FileIdentity partial;
            const BOOL bThere = fs.StatPath(strPartial, &partial) == 0;
            const BOOL bTheOne = bThere && IsTheUnfinishedFile(strPartial, partial, facts);
            // A run that ended after its new file went in place but before its map was
            // written again (a second signal, a kill, a power cut) left that very file as DEST.
            FileIdentity dest;
            const BOOL bPutInPlace = !bTheOne && fs.StatPath(strDestPath, &dest) == 0 &&
                                     IsTheUnfinishedFile(strDestPath, dest, facts);
            // Where that file can't serve, DEST still holds what the rescue before that run
            // read, if it is the file that rescue's map (kept in this one) describes.
            MapfileFacts before;
            std::vector<MapfileArea> beforeAreas;
            BOOL bDestThere = FALSE;
            if (bPutInPlace) {
                message.Format("  The unfinished new file %s the map names is in place as %s: "
                               "going on from it",
                               pszPartial, pszDest);
                m_view.AppendAndScroll(CRepairView::details, message);
                m_strBefore = facts.strBefore;
            } else if (!bTheOne && !facts.strBefore.empty() &&
                       ReadMapfileText(facts.strBefore, before, beforeAreas) &&
                       before.strPartial.empty() && sameSource(before) &&
                       destIs(before, bDestThere)) {
                message.Format("  The unfinished new file %s the map names %s: going on from %s, "
                               "the new file of the rescue before it, as that rescue's map held it",
                               pszPartial, bThere ? "is not the one it describes" : "is gone",
                               pszDest);
                m_view.AppendAndScroll(CRepairView::details, message);
                m_strBefore = facts.strBefore;
                facts = before;
                areas = beforeAreas;
                m_bDestAsMapped = TRUE;
            } else if (!bThere) {
                if (!m_options.bMapGiven) {
                    m_view.AppendAndScroll(CRepairView::details,
                                           "  The unfinished new file the state kept beside it "
                                           "names is gone: reading from the start");
                    return TRUE;
                }
                message.Format("The mapfile %s is of a run that ended before it finished, and the "
                               "unfinished new file it names, %s, is gone: what that run read is "
                               "held nowhere else. Put that file back, or remove the mapfile to "
                               "start again.",
                               pszMap, pszPartial);
                return Refuse(message);
            } else if (!bTheOne) {
                if (m_options.bMapGiven)
                    message.Format("The unfinished new file %s is not the one the mapfile %s "
                                   "describes: it changed since. Put back the file of that "
                                   "rescue, or remove the mapfile to start again.",
                                   pszPartial, pszMap);
                else
                    message.Format("The unfinished new file %s is not the one the state kept "
                                   "beside it, in %s, describes: it changed since. Put back the "
                                   "file of that rescue, or remove %s and %s to start again.",
                                   pszPartial, pszMap, pszMap, pszPartial);
                return Refuse(message);
            } else {
                m_strGoOnFrom = strPartial;
                m_strBefore = facts.strBefore;
            }
        } else {
            BOOL bDestThere = FALSE;
            const BOOL bSameDest = destIs(facts, bDestThere);
            m_strBefore = mapText;
            // Without its new file the state holds nothing to go on from: what it read is gone.
            if (!bDestThere && !m_options.bMapGiven) {
                m_view.AppendAndScroll(CRepairView::details,
                                       "  The new file the state kept beside it describes is "
                                       "gone: reading from the start");
                return TRUE;
            }
            // A state that read everything holds nothing the source does not: a new file
            // changed since is never trusted, and the source is read again.
            if (!bSameDest && !m_options.bMapGiven && MapfileAllRead(areas)) {
                m_view.AppendAndScroll(CRepairView::details,
                                       "  The new file the state kept beside it describes "
                                       "changed since, and that rescue had read everything: "
                                       "reading from the start");
                m_strBefore.clear();
                return TRUE;
            }
            if (!bSameDest) {
                if (m_options.bMapGiven)
                    message.Format("The new file %s is not the one the mapfile %s describes: it "
                                   "changed or is gone since. Give the new file of that rescue, "
                                   "or another mapfile.",
                                   pszDest, pszMap);
                else
                    message.Format("The new file %s is not the one the state kept beside it, in "
                                   "%s, describes: it changed since. Put back the new file of "
                                   "that rescue, or remove %s to start again.",
                                   pszDest, pszMap, pszMap);
                return Refuse(message);
            }
            m_bDestAsMapped = TRUE;
            m_bMapOfDest = TRUE;
        }
        // Takes of one recorder can share header and size: the audio itself tells them apart,
        // unless the source is the very file the map was made of, unchanged since.
        const BOOL bSameFile = facts.nSourceMtimeNs != 0 &&
                               facts.nSourceMtimeNs == m_facts.nSourceMtimeNs &&
                               facts.nSourceDevice == m_facts.nSourceDevice &&
                               facts.nSourceInode == m_facts.nSourceInode;
        std::size_t nUnreadable = 0;
        if (const MapfileFacts::AudioPiece* piece =
                bSameFile ? nullptr : DifferingPiece(strSourcePath, facts, nUnreadable)) {
            if (m_bMapOfDest && !m_options.bMapGiven && MapfileAllRead(areas)) {
                m_view.AppendAndScroll(CRepairView::details, kWholeStateOfAnother);
                m_bDestAsMapped = FALSE;
                m_bMapOfDest = FALSE;
                m_strBefore.clear();
                return TRUE;
            }
            CString where;
            where.Format("bytes %s to %s", Grouped(piece->nPos).operator const char*(),
                         Grouped(piece->nPos + piece->nSize - 1).operator const char*());
            if (m_options.bMapGiven)
                message.Format("The mapfile %s is of another source: the audio of %s at %s is not "
                               "the audio its rescue read there. Give another mapfile, or remove "
                               "it to start again.",
                               pszMap, strSourcePath.operator const char*(),
                               where.operator const char*());
            else
                message.Format("The state kept beside the new file, in %s, is of a rescue of "
                               "another source: the audio of %s at %s is not the audio that "
                               "rescue read there. Give another new file, or remove %s to start "
                               "again.",
                               pszMap, strSourcePath.operator const char*(),
                               where.operator const char*(), pszMap);
            return Refuse(message);
        }
        if (nUnreadable > 0) {
            CString line;
            if (nUnreadable == facts.audioPieces.size())
                line.Format("  None of the %zu pieces of audio the map knows the source by reads "
                            "any more: going on from it on the source's size, header and audio "
                            "region alone",
                            nUnreadable);
            else
                line.Format("  %zu of the %zu pieces of audio the map knows the source by no "
                            "longer read; the others are the audio the map's rescue read",
                            nUnreadable, facts.audioPieces.size());
            m_view.AppendAndScroll(CRepairView::details, line);
        }
    } catch (const CFileException& e) {
        EndWithFileError(e);
        return FALSE;
    }
    m_goOn = std::move(areas);
    m_goOnFacts = facts;
    return TRUE;
}

void CDeepRescue::KeepNoStateAmongFilesRead(const CString& strSourcePath,
                                            const CString& strDestPath) {
    // The state a run keeps by itself never goes where a file it reads is (a source named
    // after its new file and ".map", say): then it keeps none.
    CFileSystem& fs = CFileSystem::Current();
    FileIdentity kept;
    const auto sameFile = [&](const CString& strPath) {
        FileIdentity other;
        return !strPath.IsEmpty() && fs.StatPath(strPath, &other) == 0 &&
               other.device == kept.device && other.inode == kept.inode;
    };
    if (!m_options.bMapGiven && !m_options.strMapPath.IsEmpty() &&
        fs.StatPath(m_options.strMapPath, &kept) == 0 &&
        (sameFile(strSourcePath) || sameFile(m_options.strLikePath) || sameFile(strDestPath) ||
         std::any_of(m_options.copies.begin(), m_options.copies.end(), sameFile)))
        m_options.strMapPath = CString();
}

void CDeepRescue::TakeWhatTheStateFound(const CString& strSourcePath, const CString& strDestPath) {
    m_knownTail.reset();
    m_strOldSearchFile.Empty();
    m_strSearchNote.Empty();
    m_keptFound.reset();
    m_found.reset();
    m_dwKeptRateGiven = 0;
    m_layout.KeepFoundEnd(std::nullopt);
    m_matchedPieces.clear();
    const CString& strMap = m_options.strMapPath;
    CFileSystem& fs = CFileSystem::Current();
    FileIdentity state;
    FileIdentity source;
    MapfileFacts facts;
    std::vector<MapfileArea> areas;
    try {
        if (strMap.IsEmpty() || fs.StatPath(strMap, &state) != 0 || !state.isRegular ||
            fs.StatPath(strSourcePath, &source) != 0 || !ReadMapfile(strMap, facts, areas) ||
            (!facts.end && !facts.found && !facts.search) || facts.nSourceSize != source.size)
            return;
        // What the state found holds only for the very source it was found in: its header,
        // and the file unchanged since or the audio its pieces hold. The run checks the state
        // as a whole again once the layout is decided.
        if (FileCrc32(strSourcePath, 0, std::min<ULONGLONG>(facts.nAudioOffset, 1 << 20), TRUE) !=
            facts.dwHeaderCrc)
            return;
        const BOOL bSameFile =
            facts.nSourceMtimeNs != 0 && facts.nSourceMtimeNs == source.mtimeNs &&
            facts.nSourceDevice == source.device && facts.nSourceInode == source.inode;
        // A search that ended early read no audio to know the source by, but the end of
        // the file it read: that, or the very file unchanged since, tells the source.
        if (facts.search && areas.empty()) {
            m_strSearchNote = "  The state kept there is of a run that ended while it searched for "
                              "the end of the audio: reading from the start";
            TakeTheSearch(strSourcePath, strDestPath, *facts.search, bSameFile);
            return;
        }
        std::size_t nUnreadable = 0;
        if (!bSameFile &&
            (facts.audioPieces.empty() || DifferingPiece(strSourcePath, facts, nUnreadable) ||
             nUnreadable == facts.audioPieces.size()))
            return;
        // What the search had read, kept until the first pass took it.
        if (facts.search)
            TakeTheSearch(strSourcePath, strDestPath, *facts.search, TRUE);
    } catch (const CFileException&) {
        return; // found again, as without a state
    }
    m_layout.KeepFoundEnd(facts.end);
    m_keptFound = facts.found;
    m_dwKeptRateGiven = facts.dwRateGiven;
}

void CDeepRescue::TakeTheSearch(const CString& strSourcePath, const CString& strDestPath,
                                const MapfileFacts::Search& search, BOOL bSameFile) {
    CSourceLayout::ReadTail tail = search.tail;
    const ULONGLONG nTailEnd = search.nTailEnd;
    if (nTailEnd - tail.nOffset > CTrailingChain::kKeptTail)
        return;
    std::sort(tail.good.begin(), tail.good.end());
    std::sort(tail.failed.begin(), tail.failed.end());
    const CString strFile = CReplacementFile::Beside(strDestPath, search.strName);
    FileIdentity info;
    CFile file;
    CFileException error;
    try {
        if (CFileSystem::Current().StatPath(strFile, &info) != 0 || !info.isRegular ||
            info.inode != search.nInode ||
            !file.Open(strFile, CFile::modeRead | CFile::shareDenyNone, &error))
            return;
        tail.bytes.assign(static_cast<std::size_t>(nTailEnd - tail.nOffset), 0);
        for (const auto& [nFrom, nTo] : tail.good) {
            if (nFrom < tail.nOffset || nTo > nTailEnd)
                return;
            file.Seek(static_cast<LONGLONG>(sizeof kSearchFileStart - 1 + nFrom - tail.nOffset),
                      CFile::begin);
            if (file.Read(&tail.bytes[nFrom - tail.nOffset], static_cast<UINT>(nTo - nFrom)) !=
                nTo - nFrom)
                return;
        }
        // Another take of the same size and header is told by the end the search read
        // (its last 4 KiB, read again), as a map tells it by its pieces.
        if (!bSameFile) {
            if (tail.good.empty())
                return;
            const auto [nFrom, nTo] = tail.good.back();
            const ULONGLONG nCheck = std::min<ULONGLONG>(nTo - nFrom, 4096);
            const DWORD dwKept = BytesCrc32(&tail.bytes[nTo - nCheck - tail.nOffset], nCheck);
            if (FileCrc32(strSourcePath, nTo - nCheck, nCheck) != dwKept)
                return;
        }
    } catch (const CFileException&) {
        return;
    }
    m_knownTail = std::move(tail);
    m_strOldSearchFile = strFile;
    CString note;
    note.Format("  The state kept there is of a run that ended while it searched for the end of "
                "the audio: the search goes on from the %s bytes it read, which are not read again",
                Grouped(nTailEnd - m_knownTail->nCovered).operator const char*());
    m_strSearchNote = note;
}

void CDeepRescue::SaveSearch(const CString& strSourcePath, const CString& strDestPath,
                             const CSourceLayout::ReadTail& tail) {
    const auto now = std::chrono::steady_clock::now();
    if (m_bSearchSaveBarred || (m_bSearchSaved && now < m_nextSearchSave))
        return;
    CFileSystem& fs = CFileSystem::Current();
    const CString& strMap = m_options.strMapPath;
    try {
        // Only where no state is there, or one of a search like this: any other is the
        // run's to judge once the layout is decided, and is never replaced before.
        FileIdentity there;
        if (!m_bSearchSaved && fs.StatPath(strMap, &there) == 0) {
            MapfileFacts facts;
            std::vector<MapfileArea> areas;
            if (!(there.isRegular && there.size == 0) &&
                !(there.isRegular && ReadMapfile(strMap, facts, areas) && facts.search &&
                  areas.empty())) {
                m_bSearchSaveBarred = TRUE;
                return;
            }
        }
        MapfileFacts::Search search;
        FileIdentity source;
        if (!KeepSearchBytes(strDestPath, tail, search)) {
            m_bSearchSaveBarred = m_searchFile.TempPath().IsEmpty();
            return;
        }
        if (fs.StatPath(strSourcePath, &source) != 0)
            return;
        MapfileFacts facts;
        facts.nSourceSize = source.size;
        facts.nSourceDevice = source.device;
        facts.nSourceInode = source.inode;
        facts.nSourceMtimeNs = source.mtimeNs;
        facts.nAudioOffset = m_layout.AudioOffset();
        facts.dwHeaderCrc =
            FileCrc32(strSourcePath, 0, std::min<ULONGLONG>(facts.nAudioOffset, 1 << 20), TRUE);
        facts.cPhase = '?';
        facts.search = std::move(search);
        WriteMapfile(CRescueMap(), strMap, &facts, TRUE);
        m_bSearchSaved = TRUE;
        DropSearchFile(TRUE); // the one this search went on from: no state names it now
    } catch (const CFileException&) {
        // Tried again with the next piece; the run's own saves say what fails.
    }
    m_nextSearchSave = std::chrono::steady_clock::now() + m_options.saveEvery;
}

BOOL CDeepRescue::KeepSearchBytes(const CString& strDestPath, const CSourceLayout::ReadTail& tail,
                                  MapfileFacts::Search& search) {
    if (m_searchFile.TempPath().IsEmpty()) {
        CFileException error;
        if (!m_searchFile.Create(strDestPath, &error))
            return FALSE;
    }
    // The bytes first, on the disk, then the state that names them.
    CFile& out = m_searchFile.File();
    out.Seek(0, CFile::begin);
    out.Write(kSearchFileStart, sizeof kSearchFileStart - 1);
    for (const auto& [nFrom, nTo] : tail.good) {
        out.Seek(static_cast<LONGLONG>(sizeof kSearchFileStart - 1 + nFrom - tail.nOffset),
                 CFile::begin);
        out.Write(tail.At(nFrom), static_cast<UINT>(nTo - nFrom));
    }
    out.Flush();
    FileIdentity file;
    if (CFileSystem::Current().StatHandle(out.GetHandle(), &file) != 0)
        return FALSE;
    const std::string temp = m_searchFile.TempPath().str();
    search.strName = temp.substr(temp.rfind('/') + 1);
    search.nInode = file.inode;
    search.nTailEnd = tail.nOffset + tail.bytes.size();
    search.tail.nOffset = tail.nOffset;
    search.tail.nCovered = tail.nCovered;
    search.tail.good = tail.good;
    search.tail.failed = tail.failed;
    m_searchFile.Keep();
    return TRUE;
}

void CDeepRescue::DropSearchFile(BOOL bKeepOwn) {
    if (!bKeepOwn) {
        m_searchFile.Keep(FALSE);
        m_searchFile.Discard();
    }
    if (!m_strOldSearchFile.IsEmpty() && m_strOldSearchFile != m_searchFile.TempPath())
        CFileSystem::Current().Unlink(m_strOldSearchFile);
    m_strOldSearchFile.Empty();
}

void CDeepRescue::DropFilesOfEndedRuns(const CString& strSourcePath) {
    std::vector<CReplacementFile::Left> left = CReplacementFile::LeftByEndedRuns(m_strDest);
    if (!m_options.strMapPath.IsEmpty()) {
        const std::vector<CReplacementFile::Left> ofState =
            CReplacementFile::LeftByEndedRuns(m_options.strMapPath);
        left.insert(left.end(), ofState.begin(), ofState.end());
    }
    // A file this run reads is never removed, whatever its name: a user may well rescue
    // the unfinished file a killed run left, into the name that run was writing.
    std::vector<CString> read = m_options.copies;
    read.push_back(strSourcePath);
    if (!m_options.strLikePath.IsEmpty())
        read.push_back(m_options.strLikePath);
    std::vector<FileIdentity> readIds;
    for (const CString& strRead : read) {
        FileIdentity id;
        if (CFileSystem::Current().StatPath(strRead, &id) == 0)
            readIds.push_back(id);
    }
    const auto isRead = [&](const CString& strPath) {
        if (std::find(read.begin(), read.end(), strPath) != read.end())
            return true;
        FileIdentity id;
        if (CFileSystem::Current().StatPath(strPath, &id) != 0)
            return true; // what can't be told apart from a source is left alone
        return std::any_of(readIds.begin(), readIds.end(), [&](const FileIdentity& one) {
            return one.device == id.device && one.inode == id.inode;
        });
    };
    for (const CReplacementFile::Left& file : left) {
        // The one the state names is gone on from, and removed once no map names it.
        if (file.strPath == m_strGoOnFrom || file.strPath == m_strOldUnfinished ||
            file.strPath == m_strOldSearchFile || isRead(file.strPath))
            continue;
        // Only what this program writes there: a new file's header, a state's first line,
        // or too little of either to tell (a run ended as it began the file).
        char head[12] = {};
        UINT nGot = 0;
        try {
            CFile one;
            CFileException error;
            if (!one.Open(file.strPath, CFile::modeRead | CFile::shareDenyNone, &error))
                continue;
            nGot = one.Read(head, sizeof head);
        } catch (const CFileException&) {
            continue;
        }
        const std::string start(head, nGot);
        const BOOL bState = start.rfind("# Mapfile", 0) == 0;
        const BOOL bSearch = start == std::string(kSearchFileStart, sizeof head);
        const BOOL bNewFile =
            nGot >= 4 && (start.rfind("RIFF", 0) == 0 || start.rfind("RF64", 0) == 0 ||
                          start.rfind("BW64", 0) == 0);
        if (!(bState || bNewFile || bSearch || nGot < sizeof head) ||
            CFileSystem::Current().Unlink(file.strPath) != 0)
            continue;
        CString line;
        line.Format(bState    ? "  Removed %s, a copy of the state that a run which ended "
                                "(process %ld) had not finished writing (%s bytes)"
                    : bSearch ? "  Removed %s, what the search for the end of the audio of a run "
                                "that ended (process %ld) had read, which no state names (%s "
                                "bytes)"
                              : "  Removed %s, the unfinished new file of a run that ended "
                                "(process %ld) before a state named it: nothing can go on from "
                                "it (%s bytes)",
                    file.strPath.operator const char*(), file.nPid,
                    Grouped(file.nSize).operator const char*());
        m_view.AppendAndScroll(CRepairView::details, line);
    }
}

void CDeepRescue::TakeBackMap() {
    m_bResumed = TRUE;
    m_goOnHeld.clear();
    m_map.MarkRead(m_map.AudioOffset(), m_map.AudioBytes());
    // What a retry won back was lost first.
    for (const auto& [nPos, nSize] : m_goOnFacts.wonBack) {
        m_map.MarkLost(nPos, nSize, CFileException::genericException);
        m_map.MarkWonBack(nPos, nSize);
    }
    for (const MapfileArea& area : *m_goOn) {
        if (area.cStatus == '-')
            m_map.MarkLost(area.nPos, area.nSize, area.nCause);
        else if (area.cStatus != '+')
            m_map.MarkPending(area.nPos, area.nSize, static_cast<CRescueMap::Status>(area.cStatus));
    }
    for (const auto& [nPos, nSize] : m_goOnFacts.slow)
        m_map.MarkSlow(nPos, nSize);
    // A frame there that touched a byte not read is silence: the read bytes of such a frame
    // are read again from the source.
    const WORD nAlign = m_map.BlockAlign();
    const ULONGLONG nOffset = m_map.AudioOffset();
    for (const MapfileArea& area : *m_goOn) {
        if (area.cStatus != '+' || nAlign == 0)
            continue;
        const ULONGLONG nFrom = nOffset + (area.nPos - nOffset + nAlign - 1) / nAlign * nAlign;
        const ULONGLONG nTo = nOffset + (area.nPos + area.nSize - nOffset) / nAlign * nAlign;
        if (m_bLeftAsIs) {
            m_goOnHeld.emplace_back(area.nPos, area.nPos + area.nSize); // counted, not read
            continue;
        }
        if (nFrom >= nTo) {
            m_map.MarkPending(area.nPos, area.nSize, CRescueMap::nonTried);
            continue;
        }
        m_map.MarkPending(area.nPos, nFrom - area.nPos, CRescueMap::nonTried);
        m_map.MarkPending(nTo, area.nPos + area.nSize - nTo, CRescueMap::nonTried);
        m_goOnHeld.emplace_back(nFrom, nTo);
    }
}

BOOL CDeepRescue::GoOnFromMap(BYTE* pBuffer, DWORD nBufferSize) {
    // What the map holds as read is taken from the new file it describes, which is replaced
    // by the new one only once that is complete.
    CFile dest;
    CFileException error;
    const BOOL bUnfinished = m_strGoOnFrom != m_strDest;
    try {
        if (!m_bLeftAsIs &&
            !dest.Open(m_strGoOnFrom, CFile::modeRead | CFile::shareDenyNone, &error))
            throw error;
        const ULONGLONG nOffset = m_map.AudioOffset();
        for (const auto& [nFrom, nTo] : m_goOnHeld) {
            if (m_bLeftAsIs) {
                m_nBytesRead += nTo - nFrom;
                continue;
            }
            for (ULONGLONG nAt = nFrom; nAt < nTo;) {
                const auto nCount = static_cast<UINT>(std::min<ULONGLONG>(nTo - nAt, nBufferSize));
                dest.Seek(static_cast<LONGLONG>(m_goOnFacts.nDestAudioOffset + nAt - nOffset),
                          CFile::begin);
                const UINT nGot = dest.Read(pBuffer, nCount);
                if (nGot < nCount)
                    throw CFileException(CFileException::endOfFile, 0, m_strGoOnFrom);
                TakeGood(nAt, pBuffer, nGot);
                nAt += nGot;
            }
        }
        // As the map counts them, as the run before said them: the read bytes of a frame
        // at the edge of a loss are read again, but they were read.
        ULONGLONG nHeld = 0;
        ULONGLONG nNotRead = 0;
        for (const MapfileArea& area : *m_goOn) {
            if (area.cStatus == '+')
                nHeld += area.nSize;
            else if (area.cStatus != '-')
                nNotRead += area.nSize;
        }
        CString line;
        const CString strFrom =
            bUnfinished ? " and the unfinished new file " + m_strGoOnFrom + " it names" : CString();
        line.Format(
            "  Going on from the mapfile %s%s: %s bytes read before, %s not read yet, %s lost",
            m_options.strMapPath.operator const char*(), strFrom.operator const char*(),
            Grouped(nHeld).operator const char*(), Grouped(nNotRead).operator const char*(),
            Grouped(m_map.BytesLost()).operator const char*());
        m_view.AppendAndScroll(CRepairView::details, line);
        // Reads of the runs before failed where the map holds losses: this run tells of them
        // as theirs did, even where it makes no failing read itself.
        if (m_map.BytesLost() > 0 || !m_map.WonBack().empty())
            m_bAnyFailed = TRUE;
        // Once a map no longer names it, that file is removed.
        if (bUnfinished)
            m_strOldUnfinished = m_strGoOnFrom;
    } catch (const CFileException& e) {
        EndWithFileError(e);
        return FALSE;
    }
    return TRUE;
}

std::vector<MapfileFacts::AudioPiece> CDeepRescue::PiecesToKnowTheAudioBy() const {
    const WORD nAlign = m_map.BlockAlign();
    const ULONGLONG nOffset = m_map.AudioOffset();
    const ULONGLONG nEnd = nOffset + m_map.AudioBytes();
    if (nAlign == 0)
        return {};
    // What was read: the whole frames between the areas lost and not read yet.
    std::vector<std::pair<ULONGLONG, ULONGLONG>> notRead;
    for (const CRescueMap::Range& lost : m_map.Lost())
        notRead.push_back({lost.nStartByte, lost.nStartByte + lost.nBytes});
    for (const CRescueMap::Area& area : m_map.Pending())
        notRead.push_back({area.nStartByte, area.nStartByte + area.nBytes});
    std::sort(notRead.begin(), notRead.end());
    notRead.push_back({nEnd, nEnd});
    std::vector<std::pair<ULONGLONG, ULONGLONG>> read;
    ULONGLONG nAt = nOffset;
    const auto frameUp = [&](ULONGLONG n) {
        return nOffset + (n - nOffset + nAlign - 1) / nAlign * nAlign;
    };
    const auto frameDown = [&](ULONGLONG n) { return nOffset + (n - nOffset) / nAlign * nAlign; };
    for (const auto& [nFrom, nTo] : notRead) {
        if (nFrom > nAt && frameDown(nFrom) > frameUp(nAt))
            read.push_back({frameUp(nAt), frameDown(nFrom)});
        nAt = std::max(nAt, nTo);
    }
    const ULONGLONG nLargest = std::max<ULONGLONG>(nAlign, kAudioPieceBytes / nAlign * nAlign);
    std::vector<MapfileFacts::AudioPiece> pieces;
    for (std::size_t k = 0; k < kAudioPieces; ++k) {
        const ULONGLONG nWanted = frameDown(nOffset + m_map.AudioBytes() / kAudioPieces * k);
        for (const auto& [nFrom, nTo] : read) {
            if (nTo <= nWanted)
                continue;
            const ULONGLONG nStart = std::max(nFrom, nWanted);
            if (pieces.empty() || pieces.back().nPos + pieces.back().nSize <= nStart)
                pieces.push_back({nStart, std::min(nLargest, nTo - nStart), 0});
            break;
        }
    }
    return pieces;
}

const MapfileFacts::AudioPiece* CDeepRescue::DifferingPiece(const CString& strSourcePath,
                                                            const MapfileFacts& facts,
                                                            std::size_t& nUnreadable) {
    nUnreadable = 0;
    for (const MapfileFacts::AudioPiece& piece : facts.audioPieces) {
        // A piece this run read and found as the map knows it is not read again.
        if (std::any_of(m_matchedPieces.begin(), m_matchedPieces.end(), [&](const auto& p) {
                return p.nPos == piece.nPos && p.nSize == piece.nSize && p.dwCrc == piece.dwCrc;
            }))
            continue;
        DWORD dwCrc = 0;
        try {
            dwCrc = FileCrc32(strSourcePath, piece.nPos, piece.nSize);
        } catch (const CFileException&) {
            ++nUnreadable; // a dying medium: what read once may not read again
            continue;
        }
        if (dwCrc != piece.dwCrc)
            return &piece;
        m_matchedPieces.push_back(piece);
    }
    return nullptr;
}

CString CDeepRescue::DefaultMapPath(const CString& strDest) {
    // A hidden name of this program's own, so that no file of the user's is taken for it.
    const std::string dest = strDest.str();
    const std::string::size_type slash = dest.rfind('/');
    const std::size_t nName = slash == std::string::npos ? 0 : slash + 1;
    return (dest.substr(0, nName) + CReplacementFile::HiddenName(dest.substr(nName), kStateTail))
        .c_str();
}

void CDeepRescue::DropWholeState(const CString& strDest) {
    const CString strState = DefaultMapPath(strDest);
    CFileSystem& fs = CFileSystem::Current();
    FileIdentity state;
    MapfileFacts facts;
    std::vector<MapfileArea> areas;
    try {
        if (fs.StatPath(strState, &state) == 0 && state.isRegular &&
            ReadMapfile(strState, facts, areas) && facts.strPartial.empty() &&
            MapfileAllRead(areas))
            fs.Unlink(strState);
    } catch (const CFileException&) {
        // A state that can't be read stays: the same command says what is wrong with it.
    }
}

CString CDeepRescue::KeepMap(BOOL bWritten) {
    const CString& strMap = m_options.strMapPath;
    // A run that ended before the audio has no map to give: a search it kept there goes
    // with its file, as the run was refused.
    if (strMap.IsEmpty() || !m_map.IsStarted()) {
        if (m_bSearchSaved && !strMap.IsEmpty())
            CFileSystem::Current().Unlink(strMap);
        DropSearchFile();
        return CString();
    }
    // Whatever is written there now no longer names the search's file.
    struct SearchDropper {
        CDeepRescue& run;
        ~SearchDropper() { run.DropSearchFile(); }
    } dropper{*this};
    if (m_bLeftAsIs) {
        // Nothing was read: the map there, where it describes DEST, stays as it is too.
        if (!m_bMapOfDest)
            WriteMap(strMap, bWritten);
        DropOldUnfinishedFile();
        CString line;
        line.Format("Nothing is left to read: %s is as the last run left it.",
                    m_strDest.operator const char*());
        if (!m_map.Lost().empty() && !m_options.strRetriesOption.IsEmpty())
            line += " " + RetriesDoneText(m_nRetriesDone, m_options.strRetriesOption);
        return line;
    }
    const std::string path = strMap.str();
    const std::string kept = "The state of this rescue is kept beside the new file, in " +
                             path.substr(path.rfind('/') + 1);
    // A finished run's lost ranges are tried again only by more retries.
    const BOOL bFinished = bWritten && !m_bStopped;
    const std::string same = m_options.strSameRun.str();
    std::string strAfter = ": " + same + " goes on from it.";
    if (bFinished)
        strAfter = m_options.strRetriesOption.IsEmpty()
                       ? "."
                       : ": with " + m_options.strRetriesOption.str() + " " +
                             std::to_string(m_nRetriesDone + 1) + " or more, " + same +
                             " tries the lost ranges again.";
    const CString strKept = (kept + strAfter).c_str();
    if (!bWritten) {
        // The map found or saved still describes the files it names; the one saved names the
        // unfinished new file, kept for it.
        if (m_bSaved)
            return m_options.bMapGiven ? CString() : strKept;
        if (m_options.bMapGiven && !m_goOn)
            WriteMap(strMap, bWritten);
        return CString();
    }
    if (m_options.bMapGiven) {
        WriteMap(strMap, bWritten);
        DropOldUnfinishedFile();
        return CString();
    }
    if (!m_bStopped && m_map.Lost().empty()) {
        // Where a read failed, even if a retry won it back, or an area read slowly, the medium
        // is failing: the state stays, so that the same command does not read it again. One
        // that can't be written goes, and the same command then reads everything again.
        const BOOL bFailing = m_bAnyFailed || !m_map.Slow().empty();
        if (m_options.bKeepWholeState || bFailing) {
            try {
                WriteMap(strMap, bWritten);
            } catch (const CFileException&) {
                CFileSystem::Current().Unlink(strMap);
                DropOldUnfinishedFile();
                throw;
            }
        } else {
            CFileSystem::Current().Unlink(strMap);
        }
        DropOldUnfinishedFile();
        // A batch's, which it removes once it ends, is not the user's to know of.
        return bFailing && !m_options.bKeepWholeState
                   ? CString((kept + ": " + m_options.strSameRun.str() +
                              " does not read the source again.")
                                 .c_str())
                   : CString();
    }
    WriteMap(strMap, bWritten);
    DropOldUnfinishedFile();
    return strKept;
}

void CDeepRescue::DropOldUnfinishedFile() {
    if (!m_strOldUnfinished.IsEmpty())
        CFileSystem::Current().Unlink(m_strOldUnfinished);
    m_strOldUnfinished.Empty();
}

MapfileFacts CDeepRescue::FactsWith(const CString& strFile, ULONGLONG nAudioStart,
                                    ULONGLONG nPosition, char cPhase, unsigned nPass) const {
    MapfileFacts facts = m_facts;
    facts.nDestAudioOffset = nAudioStart;
    facts.cPhase = cPhase;
    facts.nPass = nPass;
    facts.nPosition = nPosition;
    facts.nRetriesDone = m_nRetriesDone;
    facts.end = m_layout.SearchedEnd();
    facts.found = m_found;
    facts.dwRateGiven = m_dwRateGiven;
    facts.copies = m_copies.Facts();
    // The new file holds what was read at its place: the pieces' CRCs are taken from it.
    for (MapfileFacts::AudioPiece& piece : facts.audioPieces = PiecesToKnowTheAudioBy())
        piece.dwCrc =
            FileCrc32(strFile, nAudioStart + piece.nPos - m_map.AudioOffset(), piece.nSize);
    return facts;
}

void CDeepRescue::WriteMap(const CString& strPath, BOOL bWritten) const {
    // A map whose new file was not written holds nothing to go on from: no facts.
    FileIdentity dest;
    if (!bWritten || CFileSystem::Current().StatPath(m_strDest, &dest) != 0) {
        WriteMapfile(m_map, strPath);
        return;
    }
    const auto [cPhase, nPass] = MapfilePhase(m_readPhase, m_nReadPass);
    MapfileFacts facts =
        FactsWith(m_strDest, m_nDestAudioStart, m_bStopped ? m_nReadPosition : m_map.AudioOffset(),
                  m_bStopped ? cPhase : '+', m_bStopped ? nPass : 1);
    facts.nDestSize = dest.size;
    facts.dwDestCrc = FileCrc32(m_strDest);
    WriteMapfile(m_map, strPath, &facts);
}

void CDeepRescue::SaveState(ULONGLONG nPosition, ReadStatus::Phase phase, unsigned nPass) {
    CSalvagedFile* pNew = m_wavFile.SalvagedFile();
    if (!pNew || pNew->TempPath().IsEmpty())
        return;
    const std::string temp = pNew->TempPath().str();
    const std::string name = temp.substr(temp.rfind('/') + 1);
    FileIdentity partial;
    // The map may claim only what reached the disk: the file reaches the last byte read (a
    // run of zeros there is a hole not written yet), no further, since a file system without
    // holes (FAT, exFAT) would write zeros to the end of the audio first.
    const ULONGLONG nHeld = m_map.ReadEnd() - m_map.AudioOffset();
    BOOL bSearchNamed = FALSE;
    if (name.find('\n') != std::string::npos || !pNew->Reach(nHeld) || !pNew->Sync() ||
        CFileSystem::Current().StatPath(pNew->TempPath(), &partial) != 0)
        return;
    try {
        const auto [cPhase, nMapPass] = MapfilePhase(phase, nPass);
        MapfileFacts facts =
            FactsWith(pNew->TempPath(), pNew->AudioStart(), nPosition, cPhase, nMapPass);
        facts.nDestSize = partial.size;
        facts.dwDestCrc = 0;
        facts.strPartial = name;
        facts.nPartialInode = partial.inode;
        facts.strBefore = m_strBefore;
        // What the search for the end read is kept until the first pass has taken it, in
        // the search's file (written whole once the search is over).
        // Where that file can't be written, the state goes without it, as before a search.
        if (!m_tail.bytes.empty() && !m_bSearchFileWhole) {
            m_bSearchFileWhole = TRUE;
            try {
                MapfileFacts::Search search;
                if (KeepSearchBytes(m_strDest, m_tail, search))
                    m_lastSearch = std::move(search);
            } catch (const CFileException&) {
                m_lastSearch.reset();
            }
        }
        if (!m_tail.bytes.empty())
            facts.search = m_lastSearch;
        // Kept before the map that names it goes in place: a second signal from then on
        // ends the run without removing it.
        pNew->Keep();
        WriteMapfile(m_map, m_options.strMapPath, &facts, TRUE);
        bSearchNamed = facts.search.has_value();
    } catch (const CFileException&) {
        // No map names it yet where none was saved before: it goes with the run again. The
        // end of the run writes the map again, and says what failed.
        if (!m_bSaved)
            pNew->Keep(FALSE);
        return;
    }
    m_bSaved = TRUE;
    DropOldUnfinishedFile();
    DropSearchFile(bSearchNamed);
}

BOOL CDeepRescue::IsTheUnfinishedFile(const CString& strPath, const FileIdentity& info,
                                      const MapfileFacts& facts) {
    if (!info.isRegular || info.inode != facts.nPartialInode || info.size < facts.nDestSize)
        return FALSE;
    try {
        for (const MapfileFacts::AudioPiece& piece : facts.audioPieces)
            if (FileCrc32(strPath, facts.nDestAudioOffset + piece.nPos - facts.nAudioOffset,
                          piece.nSize) != piece.dwCrc)
                return FALSE;
    } catch (const CFileException&) {
        return FALSE;
    }
    return TRUE;
}

BOOL CDeepRescue::RefuseLayout(const CString& message) {
    if (const int nCause = m_layout.HeaderReadCause())
        m_view.AppendAndScroll(CRepairView::results, CFileException::NumberAndCause(nCause));
    return Refuse(message);
}

BOOL CDeepRescue::FindLostFormat(CFile& file, const CString& strSourcePath,
                                 const CString& strDestPath) {
    CFormatForLostHeader::Found found;
    CString why;
    const ULONGLONG nEnd = m_layout.FindEndWithoutHeader(file);
    // The format the state found in this source, with the same rate given, is not looked
    // for again.
    const DWORD dwRateGiven = m_options.pFormatFinder->RateGiven();
    if (m_keptFound && m_dwKeptRateGiven == dwRateGiven)
        found = *m_keptFound;
    else if (!m_options.pFormatFinder->Find(file, strSourcePath, strDestPath,
                                            m_layout.LostHeaderEnd(), nEnd, found, why))
        return RefuseLayout(m_layout.RefusalWith(why));
    m_found = found;
    m_dwRateGiven = dwRateGiven;
    CString line;
    if (const int nCause = m_layout.HeaderReadCause())
        line.Format("  The source's header could not be read (File Error number: %d): ", nCause);
    else
        line = "  " + m_layout.Unusable() + ": ";
    m_dwRateAssumed = found.dwRateAssumed;
    m_layout.TakeFoundFormat(std::move(found.fmtChunk), found.nAudioOffset, line + found.strDetail);
    return TRUE;
}

void CDeepRescue::DecideAudioRegion(CFile& file) {
    const std::vector<BYTE>& fmt = m_layout.FormatChunk();
    const BOOL bGuid = m_layout.FormatTag() == kFormatExtensible &&
                       fmt.size() >= 8 + kSubFormatOffset + kSubFormatSize;
    const BYTE* pGuid = bGuid ? &fmt[8 + kSubFormatOffset] : nullptr;
    m_bySilence = SilenceByte(m_layout.FormatTag(), m_layout.BitsPerSample(), pGuid);
    m_wFormatCode = FormatCode(m_layout.FormatTag(), pGuid);
    // The decided length counts only as far as the file holds it now; a frame the end cuts
    // is no frame.
    const ULONGLONG nHeld = AudioBytesHeld(file);
    const WORD nBlockAlign = m_wavFile.m_wBlockAlign;
    const ULONGLONG nWhole = nHeld - nHeld % nBlockAlign;
    m_nHeldEnd = m_wavFile.m_nDataOffset + nHeld;
    m_bResumed = FALSE;
    m_map.Start(m_wavFile.m_nDataOffset, nWhole, nBlockAlign, m_wavFile.m_dwSampleRate,
                std::max(nWhole, PromisedBeyondFile(m_layout.HeaderDataSize(), nHeld)),
                m_layout.FramesPerBlock());
    m_map.MarkPending(m_map.AudioOffset(), m_map.AudioBytes(), CRescueMap::nonTried);
    m_status = ReadStatus();
    m_bPhaseStarted = FALSE;
    m_status.nBytesTotal = nHeld;
    m_status.nRetryPasses = m_options.nRetries;
}

BOOL CDeepRescue::ReadAudioData(const CString& strSourcePath, const CString& strDestPath,
                                BYTE* pBuffer, DWORD nBufferSize) {
    CFile file;
    if (!OpenAudioData(file, strSourcePath))
        return FALSE;
    m_nBytesRead = 0;
    m_bAnyFailed = FALSE;
    DropFilesOfEndedRuns(strSourcePath);
    DecideAudioRegion(file);
    m_tail = m_layout.TakeReadTail();
    // Where the end was known and not searched for, what the search of a run that ended
    // had read serves the first pass, as this run's own search would have.
    if (m_tail.bytes.empty() && m_knownTail)
        m_tail = *m_knownTail;
    m_bSearchFileWhole = FALSE;
    m_lastSearch.reset();
    m_bStopped = FALSE;
    m_bWriteFailed = FALSE;
    m_nRetriesDone = 0;
    m_bSaved = FALSE;
    // The first save comes with the read after the first: a run killed in its first
    // seconds leaves what it read to go on from too.
    m_nextSave = m_options.saveEvery == std::chrono::steady_clock::duration::max()
                     ? std::chrono::steady_clock::time_point::max()
                     : std::chrono::steady_clock::now();
    m_nReadsSinceSave = 0;
    m_bLeftAsIs = FALSE;
    m_copies.Start(strSourcePath, m_options.copies);
    if (m_goOn)
        m_copies.TakeBack(m_goOnFacts.copies);
    if (m_goOn) {
        m_nRetriesDone = m_goOnFacts.nRetriesDone;
        // Where this run has nothing left to read, DEST, the very file the map describes,
        // already is the new file it would write: it is not written again. The read bytes
        // of a frame a lost byte made silence count as read then: that loss is not retried.
        const std::vector<MapfileArea>& areas = *m_goOn;
        const BOOL bAnyLost = std::any_of(areas.begin(), areas.end(),
                                          [](const MapfileArea& a) { return a.cStatus == '-'; });
        m_bLeftAsIs =
            m_bDestAsMapped &&
            std::all_of(
                areas.begin(), areas.end(),
                [](const MapfileArea& a) { return a.cStatus == '+' || a.cStatus == '-'; }) &&
            (!bAnyLost || m_nRetriesDone >= m_options.nRetries) &&
            (!m_goOnFacts.found || m_goOnFacts.found->fmtChunk == m_layout.FormatChunk()) &&
            !m_copies.HasWork(bAnyLost, m_options.nRetries);
        TakeBackMap();
    }
    if (!m_bLeftAsIs)
        m_wavFile.BeginSalvagedFile(strDestPath, m_header->Bytes());
    if (m_goOn && !GoOnFromMap(pBuffer, nBufferSize))
        return FALSE;
    m_nFilePosition = m_wavFile.m_nDataOffset;
    m_nSkipTo = 0;
    m_nSkip = 0;
    m_bSkipSlow = FALSE;
    m_pace = CReadPace(m_options.dSlowRate);
    // A run going on from a map starts each phase where the map's run stood: a copying pass
    // it had made is not made again, nor one of a phase it had got past.
    const ULONGLONG nAudioEnd = m_map.AudioOffset() + m_map.AudioBytes();
    m_nCopyFrom = m_map.AudioOffset();
    ULONGLONG nBackFrom = nAudioEnd;
    ULONGLONG nOnFrom = m_map.AudioOffset();
    ULONGLONG nSlowFrom = nAudioEnd;
    ULONGLONG nRetryFrom = 0;
    if (m_goOn) {
        const ULONGLONG nAt = std::clamp(m_goOnFacts.nPosition, m_map.AudioOffset(), nAudioEnd);
        const unsigned nPass = std::clamp(m_goOnFacts.nPass, 1u, ReadStatus::kSlowAreasPass);
        const unsigned nCopyPass =
            m_goOnFacts.cPhase == '?' ? nPass : ReadStatus::kSlowAreasPass + 1;
        m_nCopyFrom = nCopyPass == 1 ? nAt : nAudioEnd;
        nBackFrom = nCopyPass < 2 ? nAudioEnd : nCopyPass == 2 ? nAt : m_map.AudioOffset();
        nOnFrom = nCopyPass < 3 ? m_map.AudioOffset() : nCopyPass == 3 ? nAt : nAudioEnd;
        nSlowFrom = nCopyPass < 4 ? nAudioEnd : nCopyPass == 4 ? nAt : m_map.AudioOffset();
        if (m_goOnFacts.cPhase == '-' && m_goOnFacts.nPass == m_nRetriesDone + 1)
            nRetryFrom = nAt;
    }

    const auto nFullBuffers = static_cast<DWORD>(m_wavFile.m_nDataLength / nBufferSize);
    CString line;
    line.Format(" Number of full buffers to read: %u", nFullBuffers);
    m_view.AppendAndScroll(CRepairView::details, line);

    // The pieces after the first pass go past the page cache where the source allows it,
    // in its sectors.
    CFile direct;
    direct.Open(strSourcePath, CFile::modeRead | CFile::shareDenyNone | CFile::modeDirect);
    // The slow areas are read in buffers as long as the first pass's.
    CPieceReader reader(file, *this, &direct, nBufferSize);
    // Every read within a time limit, and a medium that goes away is waited for.
    m_strSourcePath = strSourcePath;
    m_nTimesGone = 0;
    CMediumWatch watch(*this, CMediumIdentity::Of(strSourcePath, m_map.AudioOffset()),
                       {m_options.readTimeout, m_options.waitForMedium, m_options.lookEvery});
    watch.Watch(file, CFile::modeRead | CFile::shareDenyNone);
    watch.Watch(direct, CFile::modeRead | CFile::shareDenyNone | CFile::modeDirect);
    reader.SetWatch(&watch);
    m_bReadOk = TRUE;
    ULONGLONG nStart = m_wavFile.m_nDataOffset;
    for (DWORD k = 1; k <= nFullBuffers && !reader.Stopped(); ++k) {
        const CopyResult result = CopyBuffer(reader, pBuffer, nStart, nBufferSize);
        nStart += nBufferSize;
        if (result == nothingToRead)
            continue;
        m_bReadOk = result == copied;
        line.Format("  Buffer number: %3u ...%s", k, CopyWord(result));
        m_view.AppendAndScroll(CRepairView::details, line);
        m_view.RefreshDetails();
    }
    const auto nRemainder = static_cast<DWORD>(m_wavFile.m_nDataLength % nBufferSize);
    if (!reader.Stopped()) {
        m_view.AppendAndScroll(CRepairView::details, "");
        line.Format("  Reading remainder of file: %s bytes",
                    Grouped(nRemainder).operator const char*());
        m_view.AppendAndScroll(CRepairView::details, line);
        m_view.RefreshDetails();
        const CopyResult result = CopyBuffer(reader, pBuffer, nStart, nRemainder);
        m_bReadOk = result == copied;
        line.Format("     - %s", CopyWord(result));
        m_view.AppendAndScroll(CRepairView::details, line);
        m_view.RefreshDetails();
    }
    m_tail = CSourceLayout::ReadTail(); // only the first pass takes from it

    CopyAgain(reader, m_map, 2, nBackFrom, &m_pace);
    CopyAgain(reader, m_map, 3, nOnFrom, &m_pace);
    ReadSlowAreas(reader, m_map, nSlowFrom);
    // The copies are asked after each stage of the source's phases: the good areas of every
    // copy are read before a bad area of any is pressed.
    m_bCopiesStopped = FALSE;
    ReadCopies(strSourcePath, reader, CCopiesReader::copying);
    if (!m_bCopiesStopped) {
        TrimAreas(reader, m_map);
        ScrapeAreas(reader, m_map);
    }
    ReadCopies(strSourcePath, reader, CCopiesReader::settling);
    if (!m_bCopiesStopped)
        m_nRetriesDone = std::max(m_nRetriesDone, RetryLost(reader, m_map, m_options.nRetries,
                                                            m_nRetriesDone + 1, nRetryFrom));
    UndoGoneRead(watch);
    ReadCopies(strSourcePath, reader, CCopiesReader::retrying);
    m_copies.SetUnfinished(m_bCopiesStopped && !m_map.Lost().empty());
    // The reads that ended for the new file's failure were not stopped: the run fails.
    m_bStopped = (reader.Stopped() || m_bCopiesStopped) && !m_bWriteFailed;
    m_status.phase = ReadStatus::finished;
    m_status.nPass = 0;
    m_status.nBytesDone = m_status.nBytesTotal;
    m_status.nBytesLost = m_map.BytesLost();
    m_view.ShowReadStatus(m_status);
    file.Abort();
    direct.Abort();

    MakeLostFramesSilent(pBuffer, nBufferSize);
    // Copies that differ where both read: one of them is wrong.
    m_bAllRead = m_map.Lost().empty() && m_map.Pending().empty() && !m_copies.HasConflicts();
    LogRanges();
    return TRUE;
}

void CDeepRescue::ReadCopies(const CString& strSourcePath, const CPieceReader& reader, int nStage) {
    CSalvagedFile* pNew = m_wavFile.SalvagedFile();
    if (m_copies.IsEmpty() || m_bLeftAsIs || reader.Stopped() || m_bCopiesStopped || !pNew ||
        pNew->TempPath().IsEmpty())
        return;
    // What was read is compared with the copies from the new file: the source is not read
    // again.
    CFile held;
    if (!held.Open(pNew->TempPath(), CFile::modeRead | CFile::shareDenyNone))
        return;
    CCopiesReader copies(
        m_copies, m_map, *this, m_view,
        [this, &held](ULONGLONG nOffset, BYTE* pBytes, UINT nCount) {
            return HeldBytes(held, nOffset, pBytes, nCount);
        },
        strSourcePath);
    m_nCopiesStage = nStage;
    copies.Read(static_cast<CCopiesReader::Stage>(nStage), m_options.nRetries);
    m_nCopiesStage = -1;
    m_bCopiesStopped = copies.Stopped();
}

BOOL CDeepRescue::HeldBytes(CFile& newFile, ULONGLONG nOffset, BYTE* pBytes, UINT nCount) const {
    const CSalvagedFile* pNew = m_wavFile.SalvagedFile();
    if (!pNew || nOffset < m_map.AudioOffset())
        return FALSE;
    try {
        newFile.Seek(static_cast<LONGLONG>(pNew->AudioStart() + nOffset - m_map.AudioOffset()),
                     CFile::begin);
        const UINT nGot = newFile.Read(pBytes, nCount);
        // Zeros at the end are a hole not written yet: they read short.
        std::memset(pBytes + nGot, 0, nCount - nGot);
        return TRUE;
    } catch (const CFileException&) {
        return FALSE;
    }
}

const char* CDeepRescue::CopyWord(CopyResult result) {
    return result == copied ? "passed" : result == failed ? "failed" : "skipped";
}

CDeepRescue::CopyResult CDeepRescue::CopyBuffer(CPieceReader& reader, BYTE* pBuffer,
                                                ULONGLONG nStart, UINT nCount) {
    // A part frame at the end is read with its buffer, though it is not kept.
    ULONGLONG nFrom = nStart;
    ULONGLONG nTo = std::min(nStart + nCount, m_nHeldEnd);
    if (nFrom >= nTo)
        return m_bResumed ? nothingToRead : copied;
    if (m_bResumed) {
        // Only what no read has tried yet is read in the first pass, from where it stood:
        // what it skipped before is the second pass's.
        CRescueMap::Area area;
        if (!m_map.NextPending(std::max(nStart, m_nCopyFrom), "?", area) || area.nStartByte >= nTo)
            return nothingToRead;
        nFrom = area.nStartByte;
        nTo = std::min(nTo, area.nStartByte + area.nBytes);
    }
    const auto nWanted = static_cast<UINT>(nTo - nFrom);
    UINT nGot = 0;
    int nCause = 0;
    const BOOL bKept = m_tail.Holds(nFrom, nWanted, nGot, nCause);
    // What the search for the end of the audio read well costs the medium nothing: no skip
    // passes over it.
    if (nFrom < m_nSkipTo && !(bKept && nGot == nWanted)) {
        // Left untried: the second pass reads it back from its end, or the slow areas' pass.
        if (m_bSkipSlow)
            m_map.MarkSlow(nFrom, nWanted);
        return skipped;
    }
    if (!reader.MayRead(nFrom, ReadStatus::reading, 1))
        return nothingToRead;
    // A buffer across the start of what the search covered is read from the medium up to
    // there only.
    const ULONGLONG nCovered = m_tail.nCovered;
    UINT nTailGood = 0;
    int nTailCause = 0;
    const BOOL bSplit =
        !bKept && nFrom < nCovered && nCovered < nTo &&
        m_tail.Holds(nCovered, static_cast<UINT>(nTo - nCovered), nTailGood, nTailCause);
    const auto nRead = static_cast<UINT>(bSplit ? nCovered - nFrom : nWanted);
    BOOL bSlow = FALSE;
    if (bKept) {
        // The search for the end of the audio read these bytes, and where they failed:
        // they are taken as this read's, and the medium is not read there again.
        TakeGood(nFrom, m_tail.At(nFrom), nGot);
    } else {
        m_nFilePosition = ~0ull;
        nGot = reader.ReadInto(nFrom, pBuffer, nRead, nCause);
        bSlow = nGot == nRead && m_pace.Took(nRead, reader.LastReadSeconds());
        TakeGood(nFrom, pBuffer, nGot);
        if (bSplit && nGot == nRead) {
            TakeGood(nCovered, m_tail.At(nCovered), nTailGood);
            nGot += nTailGood;
            nCause = nTailCause;
        }
    }
    m_map.MarkRead(nFrom, nGot);
    if (nGot == nWanted) {
        m_nFilePosition = bKept || bSplit ? ~0ull : nTo;
        if (bSlow) {
            // Its bytes are good; the buffers of the skip after it wait for the slow areas'
            // pass, after the good areas are read.
            m_map.MarkSlow(nFrom, nWanted);
            m_nSkip = NextSkip(m_nSkip, m_map.AudioBytes());
            m_nSkipTo = nTo + m_nSkip;
            m_bSkipSlow = TRUE;
        } else if (nFrom >= m_nSkipTo) {
            m_nSkip = 0;
        }
        return copied;
    }
    // Bytes the file held when the run began and no longer gives are lost too. The piece
    // that failed waits for the retries; the rest of the buffer was not asked for, and with
    // the buffers of the skip waits for the second pass: the good areas behind are read first.
    // A read that fails whole with more than a piece asked for (a device's page cache fails
    // all it read ahead) does not say where: its first piece may be good, and is read alone
    // with the scraping.
    if (nCause == 0)
        nCause = CFileException::endOfFile;
    m_bAnyFailed = TRUE;
    const ULONGLONG nFailedAt = nFrom + nGot;
    const ULONGLONG nPieceEnd = std::min(nTo, reader.PieceEnd(nFailedAt));
    if (nGot == 0 && nPieceEnd < nTo && nCause != CFileException::endOfFile)
        m_map.MarkPending(nFailedAt, nPieceEnd - nFailedAt, CRescueMap::nonScraped);
    else
        m_map.MarkLost(nFailedAt, nPieceEnd - nFailedAt, nCause);
    m_map.MarkPending(nPieceEnd, nTo - nPieceEnd, CRescueMap::nonTried);
    m_nSkip = NextSkip(m_nSkip, m_map.AudioBytes());
    m_nSkipTo = nTo + m_nSkip;
    m_bSkipSlow = FALSE;
    return failed;
}

void CDeepRescue::TakeGood(ULONGLONG nOffset, const BYTE* pBytes, UINT nCount) {
    m_nBytesRead += nCount;
    CSalvagedFile* pNew = m_wavFile.SalvagedFile();
    const ULONGLONG nAt = nOffset - m_map.AudioOffset();
    if (!pNew || nAt >= m_map.AudioBytes())
        return;
    // The bytes of a frame the end of the file cuts stay out. Every byte is read into its
    // place once, and silence is written only after the reads.
    const auto nKept = static_cast<UINT>(std::min<ULONGLONG>(nCount, m_map.AudioBytes() - nAt));
    pNew->WriteFreshAt(nAt, pBytes, nKept);
}

BOOL CDeepRescue::BeforeRead(ULONGLONG nOffset, ReadStatus::Phase phase, unsigned nPass) {
    m_view.PumpMessages();
    // A new file that could not be written (a full disk) takes nothing more: reading on,
    // and pressing the bad areas, would only wear a failing medium.
    if (const CSalvagedFile* pNew = m_wavFile.SalvagedFile();
        pNew && pNew->GetFailure() != CSalvagedFile::none) {
        m_bWriteFailed = TRUE;
        return FALSE;
    }
    m_nReadPosition = nOffset;
    m_readPhase = phase;
    m_nReadPass = nPass;
    if (m_nCopiesStage >= 0) {
        // A read of a copy: the state says where the source's own phases go on.
        m_nReadPosition = m_map.AudioOffset();
        m_readPhase =
            m_nCopiesStage == CCopiesReader::copying ? ReadStatus::trimming : ReadStatus::retrying;
        m_nReadPass = m_nCopiesStage == CCopiesReader::copying    ? 0
                      : m_nCopiesStage == CCopiesReader::settling ? 1
                                                                  : m_nRetriesDone + 1;
    } else if (phase == ReadStatus::retrying) {
        // A read of a retry pass: the passes before it were made over every lost piece.
        m_nRetriesDone = std::max(m_nRetriesDone, nPass - 1);
    }
    if (m_options.pStop && *m_options.pStop)
        return FALSE;
    // Every read before this one changed the map: worth saving once a while has passed, and
    // at most a tenth of the time, so that a fast medium is not held to the disk's pace.
    if (m_options.saveEvery != std::chrono::steady_clock::duration::max() &&
        !m_options.strMapPath.IsEmpty() && m_nReadsSinceSave > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= m_nextSave) {
            SaveState(m_nReadPosition, m_readPhase, m_nReadPass);
            const auto saved = std::chrono::steady_clock::now();
            m_nextSave = saved + (m_options.saveEvery == std::chrono::steady_clock::duration::zero()
                                      ? m_options.saveEvery
                                      : std::max(m_options.saveEvery, 10 * (saved - now)));
            m_nReadsSinceSave = 0;
        }
    }
    ++m_nReadsSinceSave;
    ULONGLONG nPending = 0;
    ULONGLONG nUntried = 0;
    ULONGLONG nSlow = 0;
    ULONGLONG nUntrimmed = 0; // what the trimming settles
    const std::vector<CRescueMap::Area> pending = m_map.Pending();
    for (const CRescueMap::Area& area : pending) {
        nPending += area.nBytes;
        if (area.status == CRescueMap::nonTried)
            nUntried += area.nBytes;
        if (area.status == CRescueMap::slow)
            nSlow += area.nBytes;
        if (area.status != CRescueMap::nonScraped)
            nUntrimmed += area.nBytes;
    }
    if (!m_bPhaseStarted || phase != m_status.phase || nPass != m_status.nPass)
        StartPhaseProgress(phase, nPass, pending);
    m_bPhaseStarted = TRUE;
    m_status.nPhaseDone = m_phaseProgress.DoneAt(nOffset, nUntrimmed);
    m_status.nPhaseTotal = m_phaseProgress.Total();
    m_status.phase = phase;
    m_status.nPass = nPass;
    m_status.nBytesDone = m_status.nBytesTotal - std::min(nPending, m_status.nBytesTotal);
    m_status.nBytesLost = m_map.BytesLost();
    m_status.nBytesUntried = nUntried;
    m_status.nBytesSlow = nSlow;
    m_view.ShowReadStatus(m_status);
    return TRUE;
}

std::vector<MapfileFacts::AudioPiece> CDeepRescue::MediumGone() {
    ++m_nTimesGone;
    m_view.AppendAndScroll(CRepairView::details, m_options.strWaitingLine);
    m_view.RefreshDetails();
    // Kept as a stop keeps it, so that a kill while the wait lasts loses nothing.
    if (!m_options.strMapPath.IsEmpty())
        SaveState(m_nReadPosition, m_readPhase, m_nReadPass);
    // The pieces of audio read so far, as the new file holds them, tell it from another
    // take of the same size and header.
    CSalvagedFile* pNew = m_wavFile.SalvagedFile();
    if (pNew && !pNew->TempPath().IsEmpty() && pNew->Reach(m_map.ReadEnd() - m_map.AudioOffset()) &&
        pNew->Sync()) {
        try {
            return FactsWith(pNew->TempPath(), pNew->AudioStart(), m_nReadPosition, '?', 1)
                .audioPieces;
        } catch (const CFileException&) {
        }
    }
    return {};
}

BOOL CDeepRescue::KeepWaiting() {
    m_view.PumpMessages();
    return !(m_options.pStop && *m_options.pStop);
}

void CDeepRescue::MediumBack(const CString& strPath) {
    CString line;
    if (strPath == m_strSourcePath)
        line = "The card is back: the rescue goes on.";
    else
        line.Format("The card is back, as %s: the rescue goes on.", strPath.operator const char*());
    m_strSourcePath = strPath;
    m_view.AppendAndScroll(CRepairView::details, line);
    m_view.RefreshDetails();
}

void CDeepRescue::MediumNotBack(BOOL bStopped) {
    if (bStopped)
        return; // the stop says what it does
    m_view.AppendAndScroll(CRepairView::details,
                           "The card did not come back in time: the rescue stops here and "
                           "keeps what it read.");
    m_view.RefreshDetails();
}

void CDeepRescue::ReadsTooSlow(std::chrono::milliseconds limit) {
    CString line;
    line.Format("The card answers, but its reads take longer than the read timeout (%g s): "
                "the rescue stops here and keeps what it read. Go on with a longer "
                "--read-timeout.",
                static_cast<double>(limit.count()) / 1000);
    m_view.AppendAndScroll(CRepairView::details, line);
    m_view.RefreshDetails();
}

void CDeepRescue::UndoGoneRead(const CMediumWatch& watch) {
    m_bMediumGone = watch.GaveUp();
    if (m_bMediumGone)
        PutBackUnread(*watch.GoneRead());
}

void CDeepRescue::NotLost(const std::vector<CMediumWatchSpan>& spans) {
    for (const CMediumWatchSpan& span : spans)
        PutBackUnread(span);
}

void CDeepRescue::PutBackUnread(const CMediumWatchSpan& span) {
    const ULONGLONG nFrom = std::max(span.nFrom, m_map.AudioOffset());
    const ULONGLONG nTo = std::min(span.nTo, m_map.AudioOffset() + m_map.AudioBytes());
    if (nFrom >= nTo || span.phase == ReadStatus::retrying)
        return;
    m_map.MarkUnread(nFrom, nTo - nFrom,
                     span.phase == ReadStatus::reading    ? CRescueMap::nonTried
                     : span.phase == ReadStatus::trimming ? CRescueMap::nonTrimmed
                                                          : CRescueMap::nonScraped);
}

void CDeepRescue::StartPhaseProgress(ReadStatus::Phase phase, unsigned nPass,
                                     const std::vector<CRescueMap::Area>& pending) {
    if (phase == ReadStatus::trimming) {
        ULONGLONG nLeft = 0;
        for (const CRescueMap::Area& area : pending)
            nLeft += area.status != CRescueMap::nonScraped ? area.nBytes : 0;
        m_phaseProgress.StartSettling(nLeft);
        return;
    }
    // The copying passes go over what no read has tried yet (the last of them over the slow
    // areas), the scraping over all that is left, the retries over what is lost.
    CPhaseProgress::Spans spans;
    if (phase == ReadStatus::retrying) {
        for (const CRescueMap::Range& range : m_map.Lost())
            spans.emplace_back(range.nStartByte, range.nStartByte + range.nBytes);
    } else {
        const CRescueMap::Status copied =
            nPass == ReadStatus::kSlowAreasPass ? CRescueMap::slow : CRescueMap::nonTried;
        for (const CRescueMap::Area& area : pending)
            if (phase != ReadStatus::reading || area.status == copied)
                spans.emplace_back(area.nStartByte, area.nStartByte + area.nBytes);
    }
    // The second copying pass and the slow areas' read back from the end.
    m_phaseProgress.StartSweep(std::move(spans),
                               phase == ReadStatus::reading &&
                                   (nPass == 2 || nPass == ReadStatus::kSlowAreasPass));
}

void CDeepRescue::MakeLostFramesSilent(BYTE* pBuffer, DWORD nBufferSize) {
    CSalvagedFile* pNew = m_wavFile.SalvagedFile();
    if (!pNew)
        return;
    std::memset(pBuffer, m_bySilence, nBufferSize);
    const WORD nBlockAlign = m_map.BlockAlign();
    // What a stopped run did not read yet is silence too, so the file holds every frame.
    std::vector<CRescueMap::Range> silent = m_map.Lost();
    const std::vector<CRescueMap::Range> notRead = m_map.NotRead();
    silent.insert(silent.end(), notRead.begin(), notRead.end());
    for (const CRescueMap::Range& range : silent) {
        // A range's frames are whole blocks.
        const UINT nPerBlock = m_map.FramesPerBlock();
        ULONGLONG nAt = range.nStartFrame / nPerBlock * nBlockAlign;
        const ULONGLONG nEnd = nAt + range.nFrames / nPerBlock * nBlockAlign;
        while (nAt < nEnd) {
            const auto nPiece = static_cast<UINT>(std::min<ULONGLONG>(nEnd - nAt, nBufferSize));
            pNew->WriteAt(nAt, pBuffer, nPiece);
            nAt += nPiece;
        }
    }
}

void CDeepRescue::LogRanges() {
    CString line;
    for (const CRescueMap::Range& range : m_map.WonBack()) {
        line.Format("  %s", WonBackText(m_map, range).operator const char*());
        m_view.AppendAndScroll(CRepairView::details, line);
    }
    const std::vector<CRescueMap::Range> lost = m_map.Lost();
    for (const CString& given : m_copies.DetailLines(m_map))
        m_view.AppendAndScroll(CRepairView::details, given);
    for (const CRescueMap::Range& range : lost) {
        line.Format("  %s", LostText(m_map, range).operator const char*());
        if (const CString where = m_copies.LostWhere(range); !where.IsEmpty())
            line += ", " + where;
        if (m_options.lostBeneath)
            line += ", " + m_options.lostBeneath(range.nStartByte, range.nBytes);
        m_view.AppendAndScroll(CRepairView::details, line);
    }
    for (const CRescueMap::Range& range : m_map.NotRead()) {
        line.Format("  %s", NotReadText(m_map, range).operator const char*());
        m_view.AppendAndScroll(CRepairView::details, line);
    }
    for (const CRescueMap::Range& range : m_map.Slow()) {
        line.Format("  %s", SlowText(m_map, range).operator const char*());
        m_view.AppendAndScroll(CRepairView::details, line);
    }
    // A frame of such a format is a block it codes as a whole, whose silence is no one byte
    // over and over: zeros are the best guess, and the log says that it is one.
    if ((!lost.empty() || !m_map.NotRead().empty()) && !HasKnownSilence(m_wFormatCode)) {
        line.Format("  The audio is %s, whose silence is not known: lost blocks are zero bytes, "
                    "which this format may play as a click",
                    FormatName(m_wFormatCode).operator const char*());
        m_view.AppendAndScroll(CRepairView::details, line);
    }
    for (const CRescueMap::Range& range : lost)
        m_view.AppendAndScroll(CRepairView::results, CFileException::NumberAndCause(range.nCause));
    for (const CString& result : m_copies.ResultLines(m_map))
        m_view.AppendAndScroll(CRepairView::results, result);
    if (m_bStopped && m_copies.IsUnfinished() && m_map.BytesPending() == 0) {
        // The source was read whole: what it lost is left to ask of the copies.
        line.Format("Stopped before the end: %s bytes not read yet from the copies.",
                    Grouped(m_map.BytesLost()).operator const char*());
        m_view.AppendAndScroll(CRepairView::results, line);
    } else if (m_bStopped) {
        m_view.AppendAndScroll(CRepairView::results, StoppedLine(m_map));
    }
    // Without a failure the lists are those of the default run.
    if (lost.empty() && !m_bStopped && m_map.Pending().empty())
        LogAllRead(!m_bAnyFailed);
    m_view.RefreshDetails();
}
CString CDeepRescue::StoppedLine(const CRescueMap& map) {
    // A stop comes before a read: what is lost then is still to be pressed by the retries
    // (or by the phases before them), so going on may win it back.
    const ULONGLONG nPending = map.BytesPending();
    const ULONGLONG nLost = map.BytesLost();
    CString line;
    if (nPending > 0 && nLost > 0)
        line.Format("Stopped before the end: %s bytes not read yet, %s bytes lost so far; going "
                    "on tries them again.",
                    Grouped(nPending).operator const char*(),
                    Grouped(nLost).operator const char*());
    else if (nPending > 0)
        line.Format("Stopped before the end: %s bytes not read yet.",
                    Grouped(nPending).operator const char*());
    else if (nLost > 0)
        line.Format("Stopped before the end: every byte was read once, %s bytes are still lost; "
                    "going on tries them again.",
                    Grouped(nLost).operator const char*());
    else
        line = "Stopped after every read was made.";
    return line;
}

CString CDeepRescue::FileErrorLine(const CFileException& e) {
    // A deep run's lines name the cause themselves: no message after them does.
    return CFileException::NumberAndCause(e.m_cause, e.m_lOsError);
}

ULONGLONG CDeepRescue::RegionLength() const {
    // In blocks of the block align, as the new file is written.
    return m_map.FramesTotal() / m_map.FramesPerBlock();
}

RunTally CDeepRescue::Tally() const {
    RunTally tally = CRepairRun::Tally();
    tally.bHeaderLost = FALSE; // the layout decided the header, and refused a lost one itself
    tally.bReadFailed = m_bAnyFailed;
    tally.nHeaderDataBytes = m_layout.HeaderDataSize();
    tally.dwRateAssumed = m_dwRateAssumed;
    if (!m_map.IsStarted() || m_map.BlockAlign() == 0)
        return tally;
    tally.nFramesHeld = m_map.FramesTotal();
    // Frames not read yet are neither rescued nor lost: the same command may read them.
    tally.nFramesLost = m_map.FramesLost();
    tally.nFramesRescued = tally.nFramesHeld - m_map.FramesSilent();
    tally.nFramesPromised = m_map.PromisedBytes() / m_map.BlockAlign() * m_map.FramesPerBlock();
    tally.nFramesBehind = tally.nFramesHeld;
    return tally;
}

BOOL CDeepRescue::WriteNewFile(const CString& strDestPath, ULONGLONG nRegionLength,
                               BOOL& bWritten) {
    if (m_bLeftAsIs) {
        // The end of the run says so (KeepMap): DEST is not written.
        m_nDestAudioStart = m_goOnFacts.nDestAudioOffset;
        bWritten = TRUE;
        if (m_bAnyFailed)
            LogSummary();
        LogRateAssumed();
        return TRUE;
    }
    if (CSalvagedFile* pNew = m_wavFile.SalvagedFile())
        pNew->AppendChunks(m_carried.AfterAudio(nRegionLength * m_map.FramesPerBlock(),
                                                m_map.FramesLost(), m_map.FramesNotRead(),
                                                m_copies.Markers(m_map)));
    const BOOL bEnded = !WriteWithProgress(
        [&] {
            const CWavFile::SizeWriter sizes = [this](CFile& out, ULONGLONG nAudioStart,
                                                      ULONGLONG nFrames) {
                m_nDestAudioStart = nAudioStart;
                WriteSizes(out, nFrames);
            };
            // A medium that went away and did not come back no longer opens.
            return m_bMediumGone
                       ? m_wavFile.FinishSalvagedFileWithoutSource(strDestPath, sizes,
                                                                   &m_view.Progress())
                       : m_wavFile.FinishSalvagedFile(strDestPath, sizes, &m_view.Progress());
        },
        bWritten);
    if (bEnded)
        return FALSE;
    if (bWritten && m_bAnyFailed)
        LogSummary();
    if (bWritten)
        LogRateAssumed();
    return TRUE;
}

void CDeepRescue::WriteSizes(CFile& out, ULONGLONG nBlocks) const {
    const ULONGLONG nFrames = nBlocks * m_map.FramesPerBlock();
    if (m_carried.RescueLineRoom() > 0) {
        const std::vector<BYTE> line =
            m_carried.RescueLine(nFrames, m_map.FramesLost(), m_map.FramesNotRead());
        out.Seek(static_cast<LONGLONG>(m_header->BeforeDataOffset() + m_carried.RescueLineOffset()),
                 CFile::begin);
        out.Write(line.data(), static_cast<UINT>(line.size()));
    }
    m_header->Finish(out, nBlocks * m_map.BlockAlign(), nFrames);
}

void CDeepRescue::LogSummary() {
    m_view.AppendAndScroll(CRepairView::results, SummaryText(m_map));
}

void CDeepRescue::LogRateAssumed() {
    if (m_dwRateAssumed == 0)
        return;
    CString line;
    line.Format("%s Hz assumed: the rate is not in the audio. If it plays too fast or too slow, "
                "set it with %s.",
                Grouped(m_dwRateAssumed).operator const char*(),
                m_options.strRateOption.operator const char*());
    m_view.AppendAndScroll(CRepairView::results, line);
}
