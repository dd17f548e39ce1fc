#include "CBatchCommandLine.h"

#include "CBatchRun.h"
#include "CHelpFormatter.h"
#include "CReplacementFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Options that the batch answers itself rather than hand to each run.
constexpr const char* kBatchOptions[] = {
    "--out-dir",     "--jobs",    "--report-fd",      "--may-replace", "--json",
    "--quiet",       "--help",    "--version",        "--sibling",     "--card",
    "--progress-fd", "--card-fd", "--card-direct-fd", "--also-card"};
// Options that name one file of their own: every run of a batch would write the same one.
constexpr const char* kOneFileOptions[] = {"--map"};
// The longest wait --wait takes, in minutes (about two years): a wait without a bound.
constexpr const char* kNoBoundMinutes = "1000000";

BOOL IsAmong(const std::string& name, const auto& names) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

} // namespace

// Starts at 1 to skip the program name and stops at "--", after which words are operands. Both
// spellings count: "--out-dir DIR" and "--out-dir=DIR".
CBatchCommandLine::CBatchCommandLine(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--out-dir" || args[i].starts_with("--out-dir="))
            m_bBatch = TRUE;
        if (args[i] == "--card" || args[i].starts_with("--card="))
            m_bCard = TRUE;
    }
}

void CBatchCommandLine::AddOptions(CLI::App& app) {
    CLI::Option* outDir =
        app.add_option("--out-dir", m_strOutDir,
                       "Rescue every SOURCE into the folder DIR, each under its own file name");
    outDir->type_name("DIR");
    app.add_option("--jobs", m_nJobs,
                   "With --out-dir: rescue up to N files at once (default: one at a time on "
                   "each device, devices side by side, up to the number of cores and at most 8)")
        ->type_name("N")
        ->check(CLI::Range(1u, kMaxJobs).description(""))
        ->needs(outDir);
    app.add_option("--report-fd", m_nReportFd)->group("");
    app.add_option("--progress-fd", m_nProgressFd)->group("")->needs(outDir);
    app.add_option("--card", m_strCard,
                   "With --out-dir: rescue every take found on the card image or device SOURCE "
                   "into DIR, also those its file system lost")
        ->type_name("SOURCE")
        ->needs(outDir);
    app.add_option("--also-card", m_strAlsoCard,
                   "With --card: a second card of the same recording (a recorder that writes "
                   "every take to two cards), only ever read: each take's losses are read "
                   "from its copy there, matched by its audio")
        ->type_name("CARD2")
        ->needs("--card");
    // FD: the card open for reading, which --card (or a run's --card-image) names: a device
    // this user may not open, opened for him by the system's disk service.
    app.add_option("--card-fd", m_nCardFd)->group("");
    // FD: the same card open for direct reads, which a take's run reads its sectors by.
    app.add_option("--card-direct-fd", m_nCardDirectFd)->group("");
    app.add_option("--may-replace", m_strMayReplace)->group("");
    if (m_bBatch && !m_bCard)
        app.add_option("SOURCE", m_sources, "The damaged WAV files")->required();
}

void CBatchCommandLine::LimitReplacing(const std::string& strKeptState) const {
    if (m_strMayReplace.empty())
        return;
    // The state a stopped run of this file kept: the run replaces it only once it found it
    // to be its own, and no other run of the batch writes there.
    FileIdentity state;
    const BOOL bState =
        !strKeptState.empty() && CFileSystem::Current().StatPath(strKeptState.c_str(), &state) == 0;
    FileIdentity replaceable;
    unsigned long long nDevice = 0, nInode = 0;
    // The value is device:inode in decimal: "2049:131" gives device 2049 and inode 131. If either
    // number doesn't parse, a null pointer is passed in place of the identity.
    const BOOL bOne = std::sscanf(m_strMayReplace.c_str(), "%llu:%llu", &nDevice, &nInode) == 2;
    replaceable.device = nDevice;
    replaceable.inode = nInode;
    CReplacementFile::LimitReplacing(bOne ? &replaceable : nullptr, bState ? &state : nullptr);
}

int CBatchCommandLine::Run(const CLI::App& app, BOOL bJson, BOOL bQuiet) {
    CBatchRun::Settings settings;
    if (!MakeSettings(app, bJson, bQuiet, settings))
        return 2;
    return CBatchRun(std::move(settings), stdout, stderr).Execute();
}

BOOL CBatchCommandLine::MakeSettings(const CLI::App& app, BOOL bJson, BOOL bQuiet,
                                     CBatchRun::Settings& settings) const {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_lnames().empty() || option->count() == 0)
            continue;
        const std::string name = "--" + option->get_lnames().front();
        if (IsAmong(name, kBatchOptions))
            continue;
        if (IsAmong(name, kOneFileOptions)) {
            std::fprintf(stderr,
                         "quorvane-cli: %s names one file and can't be used with --out-dir.\n%s\n",
                         name.c_str(), CHelpFormatter::Usage().c_str());
            return FALSE;
        }
        if (option->get_expected_max() == 0) { // a flag
            settings.runOptions.insert(settings.runOptions.end(), option->count(), name);
            continue;
        }
        for (const std::string& value : option->results())
            settings.runOptions.insert(settings.runOptions.end(), {name, value});
    }
    // Its runs are no terminal's, but a person at the batch's may reconnect a card that
    // stopped answering: then a run waits for it as long as it takes, unless --wait says
    // how long.
    const auto wait = std::find(settings.runOptions.begin(), settings.runOptions.end(), "--wait");
    const bool bDeep = IsCard() || std::find(settings.runOptions.begin(), settings.runOptions.end(),
                                             "--deep") != settings.runOptions.end();
    if (bDeep && isatty(STDIN_FILENO) &&
        (wait == settings.runOptions.end() ||
         (wait + 1 != settings.runOptions.end() && std::strtod(wait[1].c_str(), nullptr) == 0))) {
        if (wait != settings.runOptions.end())
            settings.runOptions.erase(wait, wait + 2);
        settings.runOptions.insert(settings.runOptions.end(), {"--wait", kNoBoundMinutes});
    }
    settings.strOutDir = m_strOutDir;
    settings.sources = m_sources;
    settings.nJobs = m_nJobs;
    settings.bJson = bJson;
    settings.bProgressBar = !bQuiet && isatty(STDERR_FILENO);
    settings.nProgressFd = m_nProgressFd;
    // The descriptors are the batch's own: no run or card reader it starts may hold them
    // open but those it hands them to.
    for (const int fd : {m_nCardFd, m_nCardDirectFd})
        if (fd >= 0)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (m_nProgressFd >= 0)
        ::fcntl(m_nProgressFd, F_SETFD, FD_CLOEXEC);
    return TRUE;
}
