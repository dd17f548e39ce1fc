#include "CCardRun.h"

#include "CCardPairs.h"
#include "CDescriptorFileSystem.h"
#include "CSignalScope.h"
#include "CTakeNames.h"
#include "CardScanChild.h"
#include "CardSourceCheck.h"
#include "ExitStatus.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <set>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string Joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// How the child run names the take: the card's path and where the take starts on it.
std::string TakePath(const std::string& strCard, const CardTake& take) {
    return strCard + "@" + std::to_string(take.Offset());
}

// Where the take's stretch of the card ends: past its last byte.
ULONGLONG StretchEnd(const CardTake& take) {
    ULONGLONG nEnd = 0;
    for (const CardExtent& extent : take.extents)
        nEnd = std::max(nEnd, extent.nOffset + extent.nLength);
    return nEnd;
}

ULONGLONG StretchStart(const CardTake& take) {
    ULONGLONG nStart = ~0ull;
    for (const CardExtent& extent : take.extents)
        nStart = std::min(nStart, extent.nOffset);
    return nStart;
}

// For each take, the first take (by index) of the takes whose stretches of the card
// overlap its own, one after another: takes recorded at once, whose clusters alternate.
std::vector<std::size_t> RecordedAtOnce(const std::vector<CardTake>& takes) {
    std::vector<std::size_t> order(takes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&takes](std::size_t a, std::size_t b) {
        return StretchStart(takes[a]) < StretchStart(takes[b]);
    });
    std::vector<std::size_t> groups(takes.size());
    std::vector<std::size_t> members;
    ULONGLONG nEnd = 0;
    const auto close = [&] {
        const std::size_t nFirst =
            members.empty() ? 0 : *std::min_element(members.begin(), members.end());
        for (const std::size_t i : members)
            groups[i] = nFirst;
        members.clear();
    };
    for (const std::size_t i : order) {
        if (takes[i].extents.empty())
            continue;
        if (!members.empty() && StretchStart(takes[i]) >= nEnd)
            close();
        members.push_back(i);
        nEnd = std::max(nEnd, StretchEnd(takes[i]));
    }
    close();
    for (std::size_t i = 0; i < takes.size(); ++i) {
        if (takes[i].extents.empty())
            groups[i] = i;
    }
    return groups;
}

// The scan's spool in the folder of the new files (which does not lie on the card), with
// no name left there: it goes when the last descriptor of it closes, however the run
// ends. -1 where the folder takes none; the takes are then read from the card.
int MakeSpool(const std::string& strDir) {
    int fd = ::open(strDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files (FAT): a hidden name of its own for a moment.
        std::string path = Joined(strDir, ".quorvane-card-spool-XXXXXX");
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0 && ::unlink(path.c_str()) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Above the standard descriptors, which each run gets its own of.
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int nHigher = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fd);
        fd = nHigher;
    }
    return fd;
}

} // namespace

CCardRun::CCardRun(std::string strCard, CBatchRun::Settings batch, std::FILE* out, std::FILE* err,
                   int nCardFd, int nDirectFd)
    : m_strCard(std::move(strCard)), m_nCardFd(nCardFd), m_nDirectFd(nCardFd >= 0 ? nDirectFd : -1),
      m_batch(std::move(batch)), m_out(out), m_err(err) {}

CCardRun::~CCardRun() {
    m_turns.reset();
    if (m_nTurnsFd >= 0)
        ::close(m_nTurnsFd);
    if (m_nSpoolFd >= 0)
        ::close(m_nSpoolFd);
}

BOOL CCardRun::DropSpoolWithoutRoom(std::vector<CardTake>& takes) {
    if (m_nSpoolFd < 0)
        return FALSE;
    ULONGLONG nNeeded = 0, nKept = 0;
    for (const CardTake& take : takes) {
        // A take's new file is about as long as the take; its map and state are small.
        nNeeded += take.Length() + (1 << 20);
        for (const KeptBytes& kept : take.kept)
            nKept += kept.nLength;
    }
    struct statvfs folder = {};
    const BOOL bDrop =
        nKept == 0 || (::fstatvfs(m_nSpoolFd, &folder) == 0 &&
                       static_cast<ULONGLONG>(folder.f_bavail) * folder.f_frsize < nNeeded);
    if (!bDrop)
        return FALSE;
    // A spool that holds nothing is not handed on either.
    ::close(m_nSpoolFd);
    m_nSpoolFd = -1;
    for (CardTake& take : takes)
        take.kept.clear();
    return nKept > 0;
}

void CCardRun::TakeTurns(const std::vector<CardTake>& takes, std::vector<CBatchFile>& files) {
    const std::vector<std::size_t> groups = RecordedAtOnce(takes);
    std::vector<std::size_t> members(takes.size(), std::string::npos);
    std::vector<std::size_t> memberGroups;
    for (std::size_t i = 0; i < takes.size(); ++i) {
        if (std::count(groups.begin(), groups.end(), groups[i]) > 1) {
            members[i] = memberGroups.size();
            memberGroups.push_back(groups[i]);
        }
    }
    if (memberGroups.empty())
        return;
    // Above the standard descriptors, which each run gets its own of.
    int fd = ::memfd_create("quorvane-card-turns", MFD_CLOEXEC);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int nHigher = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fd);
        fd = nHigher;
    }
    if (fd < 0)
        return; // the takes are read one after the other, as any others
    m_turns = CCardReadTurns::Make(fd, memberGroups);
    if (!m_turns) {
        ::close(fd);
        return;
    }
    m_nTurnsFd = fd;
    m_members = members;
    for (std::size_t i = 0; i < takes.size(); ++i) {
        if (members[i] == std::string::npos)
            continue;
        files[i].SetGroup(groups[i]);
        files[i].AddSharedFd(fd);
        std::vector<std::string> options = files[i].RunOptions();
        options.insert(options.end(),
                       {"--card-turns", std::to_string(fd) + ":" + std::to_string(members[i])});
        files[i].SetRunOptions(options);
    }
    m_batch.runOver = [this](std::size_t index) {
        if (index < m_members.size() && m_members[index] != std::string::npos)
            m_turns->Leave(m_members[index]);
    };
}

std::vector<CBatchFile> CCardRun::Files(const std::vector<CardTake>& takes,
                                        const std::vector<std::string>& names,
                                        const std::vector<std::string>& lost,
                                        std::size_t nFromSecond,
                                        const std::vector<std::optional<CardTake>>& copies) const {
    using Json = nlohmann::ordered_json;
    const auto cardOf = [&](std::size_t i) -> const std::string& {
        return i < nFromSecond ? m_strCard : m_strAlsoCard;
    };
    // Every take of the card is a sibling of the others, which may lend it a lost format:
    // each run can open all of them (and those of the second card, each on its own card).
    std::vector<NamedExtents> all;
    for (std::size_t i = 0; i < takes.size(); ++i)
        all.push_back({TakePath(cardOf(i), takes[i]), takes[i].extents, takes[i].kept});
    for (const std::optional<CardTake>& copy : copies) {
        if (copy)
            all.push_back({TakePath(m_strAlsoCard, *copy), copy->extents, {}});
    }
    const std::string input = TakeListToText(all);
    std::vector<CBatchFile> files;
    for (std::size_t i = 0; i < takes.size(); ++i) {
        const CardTake& take = takes[i];
        const BOOL bSecond = i >= nFromSecond;
        const std::string path = TakePath(cardOf(i), take);
        CBatchFile file(path, Joined(m_batch.strOutDir, names[i]));
        file.SetInput(input);
        std::vector<std::string> options = {"--card-image", cardOf(i)};
        if (m_nCardFd >= 0 && !bSecond) {
            options.insert(options.end(), {"--card-fd", std::to_string(m_nCardFd)});
            file.AddSharedFd(m_nCardFd);
        }
        if (m_nDirectFd >= 0 && !bSecond) {
            options.insert(options.end(), {"--card-direct-fd", std::to_string(m_nDirectFd)});
            file.AddSharedFd(m_nDirectFd);
        }
        if (take.found == CardTake::tail)
            options.push_back("--card-tail");
        if (m_nSpoolFd >= 0 && !bSecond) {
            options.insert(options.end(), {"--card-spool", std::to_string(m_nSpoolFd)});
            file.AddSharedFd(m_nSpoolFd);
        }
        // The other card's takes read through a view of their own over it.
        if (!m_strAlsoCard.empty())
            options.insert(options.end(),
                           {"--also-card-image", bSecond ? m_strCard : m_strAlsoCard});
        const BOOL bCopy = !bSecond && i < copies.size() && copies[i].has_value();
        if (bCopy)
            options.insert(options.end(), {"--also", TakePath(m_strAlsoCard, *copies[i])});
        file.SetRunOptions(options);
        file.SetSize(take.Length());
        std::vector<std::string> columns = {take.FoundText() + (lost[i].empty() ? "" : ", renamed"),
                                            take.PlaceText(), take.EvidenceText()};
        if (!m_strAlsoCard.empty()) {
            columns.push_back(bCopy     ? ""
                              : bSecond ? "only on the second card"
                                        : "only on the first card");
            if (bCopy)
                file.SetGivenColumn(columns.size() - 1);
        }
        file.SetColumns(columns);
        if (take.bEndUncertain)
            file.SetEndUncertain();
        if (take.found == CardTake::tail)
            file.SetStartLost();
        Json extents = Json::array();
        for (const CardExtent& extent : take.extents)
            extents.push_back({extent.nOffset, extent.nLength});
        Json members = {{"card", cardOf(i)},
                        {"found", take.FoundText()},
                        {"endedBy", take.EvidenceText()},
                        {"cardOffset", take.Offset()},
                        {"cardBytes", take.Length()},
                        {"extents", extents}};
        if (bCopy)
            members["copyOnTheSecondCard"] = {{"card", m_strAlsoCard},
                                              {"cardOffset", copies[i]->Offset()},
                                              {"cardBytes", copies[i]->Length()}};
        else if (!m_strAlsoCard.empty())
            members["onlyOn"] = bSecond ? "second card" : "first card";
        // Its own name was taken by a file this rescue did not write.
        if (!lost[i].empty())
            members["renamedFrom"] = lost[i];
        file.SetJsonMembers(members.dump());
        files.push_back(std::move(file));
    }
    return files;
}

std::string CCardRun::Summary(const std::vector<CardTake>& takes,
                              const std::vector<CBatchFile>& files) {
    std::size_t nListed = 0, nDeleted = 0, nZero = 0, nSmall = 0, nCarved = 0, nUnlisted = 0,
                nTails = 0;
    for (const CardTake& take : takes) {
        switch (take.found) {
        case CardTake::listed:
            ++nListed;
            break;
        case CardTake::deleted:
            ++nDeleted;
            break;
        case CardTake::shortChain:
        case CardTake::shortNoChain:
            ++(take.nEntrySize == 0 ? nZero : nSmall);
            break;
        case CardTake::carved:
            ++nCarved;
            break;
        case CardTake::unlisted:
            ++nUnlisted;
            break;
        case CardTake::tail:
            ++nTails;
            break;
        }
    }
    std::string text = "Card: " + std::to_string(takes.size()) +
                       (takes.size() == 1 ? " take found" : " takes found");
    std::string kinds;
    const auto add = [&kinds](std::size_t n, const std::string& what) {
        if (n > 0)
            kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(nListed, "listed");
    add(nDeleted, "deleted");
    add(nZero, "with a size of 0");
    add(nSmall, "with a size too small");
    add(nCarved, "carved");
    add(nUnlisted, "with a FAT chain but no entry");
    add(nTails, nTails == 1 ? "without a header" : "without headers");
    if (!kinds.empty())
        text += " (" + kinds + ")";
    std::size_t counts[CBatchFile::notStarted + 1] = {};
    for (const CBatchFile& file : files)
        ++counts[file.GetOutcome()];
    std::string outcomes;
    for (int outcome = CBatchFile::rescued; outcome <= CBatchFile::notStarted; ++outcome) {
        if (counts[outcome] > 0)
            outcomes += (outcomes.empty() ? "" : ", ") + std::to_string(counts[outcome]) + " " +
                        CBatchFile::OutcomeText(static_cast<CBatchFile::Outcome>(outcome));
    }
    return text + (outcomes.empty() ? "" : "; " + outcomes) + ".";
}

int CCardRun::Execute() {
    if (m_nCardFd < 0)
        return Rescue();
    // Every open of the card's path, its identity in the path checks included, is the
    // descriptor's.
    CDescriptorFileSystem handed(CFileSystem::Current(), m_strCard, m_nCardFd, m_nDirectFd);
    CFileSystem* pPrevious = CFileSystem::Install(&handed);
    const int nStatus = Rescue();
    CFileSystem::Install(pPrevious);
    return nStatus;
}

int CCardRun::Rescue() {
    std::vector<std::string> reasons = CardSourceRefusals(m_strCard, m_batch.strOutDir, m_nCardFd);
    if (!m_strAlsoCard.empty()) {
        for (const std::string& reason : CardSourceRefusals(m_strAlsoCard, m_batch.strOutDir))
            reasons.push_back("--also-card: " + reason);
        FileIdentity first, second;
        if (CFileSystem::Current().StatPath(m_strCard.c_str(), &first) == 0 &&
            CFileSystem::Current().StatPath(m_strAlsoCard.c_str(), &second) == 0 &&
            first.device == second.device && first.inode == second.inode)
            reasons.push_back("The card given with --also-card, " + m_strAlsoCard +
                              ", is the card " + m_strCard +
                              " itself: give the second card of the recording.");
    }
    for (const std::string& reason : reasons)
        std::fprintf(m_err, "quorvane-cli: %s\n", reason.c_str());
    std::fflush(m_err);
    if (!reasons.empty())
        return kUsageError;

    // Said before the card is read: on a slow card finding the takes takes a while.
    if (!m_batch.bJson) {
        std::fprintf(m_out, "Card: %s\n", m_strCard.c_str());
        std::fflush(m_out);
    }
    CardScan scan;
    CardScan second;
    int nSignal = 0;
    {
        // Ctrl-C or a kill while the card is read ends the scan and the run; nothing is
        // written yet.
        CSignalScope signals;
        m_nSpoolFd = MakeSpool(m_batch.strOutDir);
        scan = ScanCard(m_strCard, m_nSpoolFd, m_nCardFd);
        // The second card keeps no spool: it is read only for what the first one loses.
        if (!m_strAlsoCard.empty() && scan.strProblem.empty())
            second = ScanCard(m_strAlsoCard, -1, -1);
        nSignal = CSignalScope::Take();
    }
    if (nSignal != 0) {
        std::fprintf(m_err,
                     "quorvane-cli: Interrupted while the card was read for takes: nothing was "
                     "written in %s.\n",
                     m_batch.strOutDir.c_str());
        std::fflush(m_err);
        std::signal(nSignal, SIG_DFL);
        std::raise(nSignal);
        return kNotWritten;
    }
    if (!scan.strProblem.empty()) {
        std::fprintf(m_err, "quorvane-cli: %s\n", scan.strProblem.c_str());
        return kNotWritten;
    }
    if (DropSpoolWithoutRoom(scan.takes))
        scan.notes.push_back("The folder " + m_batch.strOutDir +
                             " has no room for both the new files and what was read of the "
                             "takes: their rescues read it from the card again.");
    // With a second card: its takes paired with these by their audio; those only there
    // follow these.
    std::vector<CardTake> takes = scan.takes;
    const std::size_t nFromSecond = takes.size();
    std::vector<std::optional<CardTake>> copies(takes.size());
    std::vector<std::string> secondLines;
    if (!m_strAlsoCard.empty() && !second.strProblem.empty()) {
        scan.notes.push_back("The second card " + m_strAlsoCard + " could not be read (" +
                             second.strProblem + "): the takes are rescued from " + m_strCard +
                             " alone.");
    } else if (!m_strAlsoCard.empty()) {
        const std::vector<std::size_t> pairs =
            CCardPairs(m_strCard, scan.takes, m_nSpoolFd, m_strAlsoCard, second.takes).Match();
        std::size_t nPaired = 0;
        std::vector<bool> paired(second.takes.size(), false);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (pairs[i] == CCardPairs::kNone)
                continue;
            paired[pairs[i]] = true;
            copies[i] = second.takes[pairs[i]];
            ++nPaired;
        }
        for (std::size_t j = 0; j < second.takes.size(); ++j) {
            if (!paired[j])
                takes.push_back(second.takes[j]);
        }
        secondLines = second.volumes;
        secondLines.insert(secondLines.end(), second.notes.begin(), second.notes.end());
        secondLines.push_back(std::to_string(second.takes.size()) +
                              (second.takes.size() == 1 ? " take found, " : " takes found, ") +
                              std::to_string(nPaired) + " of them " +
                              (nPaired == 1 ? "a copy" : "copies") +
                              " of takes on the first card (matched by their audio)");
    }
    // Before the notes are shown: a take whose name a file in the folder holds is renamed.
    std::vector<std::string> lost;
    const std::vector<std::string> names =
        CTakeNames(m_strCard, m_batch.strOutDir, m_nSpoolFd).Choose(takes, lost, scan.notes);
    // The card's own failed reads are no take's: with JSON on standard output they go to
    // standard error.
    if (m_batch.bJson) {
        for (const std::string& note : scan.notes)
            std::fprintf(m_err, "quorvane-cli: %s\n", note.c_str());
        std::fflush(m_err);
    }
    if (!m_batch.bJson) {
        for (const std::string& volume : scan.volumes)
            std::fprintf(m_out, "  %s\n", volume.c_str());
        for (const std::string& note : scan.notes)
            std::fprintf(m_out, "  %s\n", note.c_str());
        std::fprintf(m_out, "  %zu %s found\n\n", nFromSecond, nFromSecond == 1 ? "take" : "takes");
        if (!secondLines.empty()) {
            std::fprintf(m_out, "Second card: %s\n", m_strAlsoCard.c_str());
            for (const std::string& line : secondLines)
                std::fprintf(m_out, "  %s\n", line.c_str());
            std::fputc('\n', m_out);
        }
        std::fflush(m_out);
    }
    if (takes.empty()) {
        std::fprintf(m_err, "quorvane-cli: No take was found on the card %s.\n", m_strCard.c_str());
        return kNotWritten;
    }
    m_batch.sources.clear();
    m_batch.files = Files(takes, names, lost, nFromSecond, copies);
    // Takes recorded at once take turns on the first card; the second is read only for
    // what it loses.
    TakeTurns(std::vector<CardTake>(takes.begin(), takes.begin() + std::ptrdiff_t(nFromSecond)),
              m_batch.files);
    m_batch.strNoun = "take";
    m_batch.headings = {"Found", "On the card", "Ended by"};
    if (!m_strAlsoCard.empty())
        m_batch.headings.push_back("From the second card");
    // Every take is rescued by the deep rescue, which reads past the card's bad sectors.
    if (std::find(m_batch.runOptions.begin(), m_batch.runOptions.end(), "--deep") ==
        m_batch.runOptions.end())
        m_batch.runOptions.insert(m_batch.runOptions.begin(), "--deep");
    // The card's sum follows the table, also when a signal stops the batch.
    m_batch.tableEnd = [&takes](const std::vector<CBatchFile>& files) {
        return Summary(takes, files);
    };
    return CBatchRun(m_batch, m_out, m_err).Execute();
}
