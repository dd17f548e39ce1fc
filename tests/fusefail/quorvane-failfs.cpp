// quorvane-failfs: a read-only FUSE file system for the tests that need a read to fail
// in the operating system itself. It mirrors one backing file (or every regular file of a
// backing folder) and fails every read that reaches byte offset N or beyond. A read that
// straddles N first gets the bytes before N, so the reader sees a short read and then the
// failure, as it would on a disk with a bad sector at N.
//
//   quorvane-failfs --backing=PATH [--fail-at=N] [--bad=FROM-TO,...] [--marginal=FROM-TO:T]
//                   [--errno=E] [--fail-from-open=K] [--delay-ms=M] [--fail-delay-ms=M]
//                   [--mbps=R] [--slow=FROM-TO:MS,...] [--log=FILE] [--log-times]
//                   [--drop=N:MS[:PATH:MS2],...] [--drop-errno=E] [--hold=N:MS]
//                   [FUSE options] MOUNTPOINT
//
// --bad fails only reads that start in the byte ranges [FROM, TO), like sectors that never
// read; --marginal fails those of one range until the T-th read at the same offset, which
// passes, as do the later ones, like a sector that reads on its T-th try.
// E is a number or a name such as EIO (the default). Without a fault nothing fails.
// With --fail-from-open only reads through the K-th open of a file (counted over the
// whole mount, from 1) and later opens fail, so a reader that opens the file several
// times can get through its first passes and meet the fault in a later one.
// With --delay-ms every read waits M milliseconds first, as on a slow medium, so a test
// can act while a reader is still at work; with --fail-delay-ms only failed reads wait, as
// on a card whose reader retries inside. With --mbps a read takes as long as its bytes take
// at R megabytes (10^6 bytes) a second, as through a card reader's bus; with --delay-ms as
// well, each read waits for both, a request's latency and its transfer. With --slow a read
// that starts in [FROM, TO) waits MS milliseconds more, as in an area a dying card retries
// inside. --log keeps every read, for a benchmark to count; --log-times adds when each read
// returned, in microseconds since the mount began.
// --drop makes the medium go away as a card that drops off its reader does: from the N-th
// read of the mount on (fN: the read after the N-th failed one), every read and open fails
// with --drop-errno (ENODEV by default) for MS milliseconds ("-": for good), then the file
// is served again; with PATH, that file is served in its place for MS2 milliseconds first,
// as another card put in. --hold keeps the N-th read from returning for MS milliseconds, as
// a reader that hangs does; the one thread holds every other request behind it.
// --drop-every=P:D makes the medium go away for the last D milliseconds of every P from the
// mount on, as a card whose reader resets now and then.
// Runs in the foreground with -f, otherwise daemonises; unmount with fusermount3 -u.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    char* backing = nullptr;
    char* failAt = nullptr;
    char* errnoText = nullptr;
    char* failFromOpen = nullptr;
    char* bad = nullptr;
    char* marginal = nullptr;
    char* delayMs = nullptr;
    char* failDelayMs = nullptr;
    char* mbps = nullptr;
    char* log = nullptr;
    char* slow = nullptr;
    int logTimes = 0;
    char* drop = nullptr;
    char* dropErrno = nullptr;
    char* hold = nullptr;
    char* dropEvery = nullptr;
    int help = 0;
};

// Bytes whose reads fail: [from, to), or only the first tries at each offset.
struct BadRange {
    std::uint64_t from = 0;
    std::uint64_t to = UINT64_MAX;
    std::uint64_t readsOnTry = 0; // 0: never reads
    std::map<std::uint64_t, std::uint64_t> tries;
};

struct Settings {
    std::string backing; // the backing file or folder
    bool backingIsFolder = false;
    std::string singleName;          // the one name shown when the backing is a file
    std::vector<BadRange> badRanges; // --fail-at, --bad and --marginal
    int failErrno = EIO;
    std::uint64_t failFromOpen = 1;
    std::uint64_t delayMs = 0;
    std::uint64_t failDelayMs = 0;
    std::uint64_t mbps = 0; // 0: as fast as the backing file
    std::FILE* log = nullptr;
    // --slow: reads that start in [from, to) wait ms milliseconds.
    struct SlowRange {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::uint64_t ms = 0;
    };
    std::vector<SlowRange> slowRanges;
    bool logTimes = false;
    std::uint64_t startMicroseconds = 0;
};

// What an open of the mount hands back to the kernel.
struct Handle {
    int fd;
    bool failing; // opened late enough for its reads to meet the fault
};

Settings g_settings;
std::uint64_t g_opens = 0; // one thread: no lock needed

// A time the medium goes away (--drop), and what is served after.
struct Drop {
    bool afterFailures = false; // n counts failed reads, not reads
    std::uint64_t n = 0;
    std::int64_t ms = -1; // -1: never back
    std::string impostor; // served in its place for impostorMs once the absence is over
    std::uint64_t impostorMs = 0;
    int impostorFd = -1;
    bool started = false;
    std::uint64_t startUs = 0;
};

struct Dropping {
    std::vector<Drop> drops;
    int dropErrno = ENODEV;
    std::uint64_t holdRead = 0; // 0: none
    std::uint64_t holdMs = 0;
    std::uint64_t reads = 0;
    std::uint64_t failedReads = 0;
    std::uint64_t everyMs = 0; // --drop-every: gone for forMs at the end of every everyMs
    std::uint64_t forMs = 0;
    std::uint64_t mountUs = 0;
};
Dropping g_dropping;

const fuse_opt kOptionSpecs[] = {
    {"--backing=%s", offsetof(Options, backing), 0},
    {"--fail-at=%s", offsetof(Options, failAt), 0},
    {"--errno=%s", offsetof(Options, errnoText), 0},
    {"--fail-from-open=%s", offsetof(Options, failFromOpen), 0},
    {"--bad=%s", offsetof(Options, bad), 0},
    {"--marginal=%s", offsetof(Options, marginal), 0},
    {"--delay-ms=%s", offsetof(Options, delayMs), 0},
    {"--fail-delay-ms=%s", offsetof(Options, failDelayMs), 0},
    {"--mbps=%s", offsetof(Options, mbps), 0},
    {"--log=%s", offsetof(Options, log), 0},
    {"--slow=%s", offsetof(Options, slow), 0},
    {"--log-times", offsetof(Options, logTimes), 1},
    {"--drop=%s", offsetof(Options, drop), 0},
    {"--drop-errno=%s", offsetof(Options, dropErrno), 0},
    {"--hold=%s", offsetof(Options, hold), 0},
    {"--drop-every=%s", offsetof(Options, dropEvery), 0},
    {"--help", offsetof(Options, help), 1},
    {"-h", offsetof(Options, help), 1},
    FUSE_OPT_END,
};

std::uint64_t Microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

/// Starts the drops whose count is reached.
void CountDrops(bool failed) {
    for (Drop& drop : g_dropping.drops)
        if (!drop.started &&
            (drop.afterFailures ? failed && g_dropping.failedReads >= drop.n
                                : !failed && g_dropping.reads >= drop.n)) {
            drop.started = true;
            drop.startUs = Microseconds();
        }
}

/// The drop whose time it is, or nullptr while the file is served; *impostor: another
/// file is served in its place.
const Drop* DropNow(bool* impostor) {
    const std::uint64_t now = Microseconds();
    static const Drop kEvery;
    if (g_dropping.everyMs > 0) {
        const std::uint64_t elapsedMs = (now - g_dropping.mountUs) / 1000;
        if (elapsedMs % g_dropping.everyMs >= g_dropping.everyMs - g_dropping.forMs) {
            *impostor = false;
            return &kEvery;
        }
    }
    for (const Drop& drop : g_dropping.drops) {
        if (!drop.started)
            continue;
        const std::uint64_t elapsedMs = (now - drop.startUs) / 1000;
        if (drop.ms < 0 || elapsedMs < static_cast<std::uint64_t>(drop.ms)) {
            *impostor = false;
            return &drop;
        }
        if (elapsedMs < static_cast<std::uint64_t>(drop.ms) + drop.impostorMs) {
            *impostor = true;
            return &drop;
        }
    }
    return nullptr;
}

bool MediumAbsent() {
    bool impostor = false;
    return DropNow(&impostor) != nullptr && !impostor;
}

/// A read while the medium went away or another is in its place: its result, or 1 when
/// the file is served and the read is left to the faults.
int ReadWhileDropping(char* buf, size_t size, off_t offset) {
    ++g_dropping.reads;
    CountDrops(false);
    if (g_dropping.holdRead != 0 && g_dropping.reads == g_dropping.holdRead)
        usleep(static_cast<useconds_t>(g_dropping.holdMs * 1000));
    bool impostor = false;
    const Drop* drop = DropNow(&impostor);
    if (drop == nullptr)
        return 1;
    if (!impostor)
        return -g_dropping.dropErrno;
    const ssize_t n = pread(drop->impostorFd, buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

bool ParseNumber(const char* text, std::uint64_t* value, const char** end);

/// "N:MS[:PATH:MS2],..." into g_dropping; false when it is something else.
bool TakeDrops(const char* text) {
    for (;;) {
        Drop drop;
        const char* end = nullptr;
        if (*text == 'f') {
            drop.afterFailures = true;
            ++text;
        }
        if (!ParseNumber(text, &drop.n, &end) || *end != ':')
            return false;
        text = end + 1;
        std::uint64_t ms = 0;
        if (*text == '-') {
            end = text + 1;
        } else {
            if (!ParseNumber(text, &ms, &end))
                return false;
            drop.ms = static_cast<std::int64_t>(ms);
        }
        if (*end == ':') {
            const char* colon = std::strchr(end + 1, ':');
            if (colon == nullptr)
                return false;
            drop.impostor.assign(end + 1, colon);
            if (!ParseNumber(colon + 1, &drop.impostorMs, &end))
                return false;
            drop.impostorFd = open(drop.impostor.c_str(), O_RDONLY);
            if (drop.impostorFd < 0)
                return false;
        }
        g_dropping.drops.push_back(drop);
        if (*end == '\0')
            return true;
        if (*end != ',')
            return false;
        text = end + 1;
    }
}

/// The backing path behind a path of the mount ("/name"), or "" when the mount shows
/// no such file.
std::string BackingPathOf(const char* path) {
    if (path[0] != '/' || path[1] == '\0' || std::strchr(path + 1, '/') != nullptr)
        return "";
    if (!g_settings.backingIsFolder)
        return g_settings.singleName == path + 1 ? g_settings.backing : "";
    return g_settings.backing + path;
}

void* FsInit(fuse_conn_info*, fuse_config* cfg) {
    // Every read must reach us: no page cache, no cached attributes hiding a change of
    // the backing file between runs.
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

int FsGetattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    const std::string backing = BackingPathOf(path);
    if (backing.empty())
        return -ENOENT;
    struct stat real {};
    if (stat(backing.c_str(), &real) != 0)
        return -errno;
    if (!S_ISREG(real.st_mode))
        return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = real.st_size;
    st->st_mtim = real.st_mtim;
    st->st_ctim = real.st_ctim;
    st->st_atim = real.st_atim;
    return 0;
}

int FsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    if (!g_settings.backingIsFolder) {
        fill(buf, g_settings.singleName.c_str(), nullptr, 0, fuse_fill_dir_flags{});
        return 0;
    }
    DIR* dir = opendir(g_settings.backing.c_str());
    if (dir == nullptr)
        return -errno;
    while (const dirent* entry = readdir(dir)) {
        struct stat st {};
        const std::string full = g_settings.backing + "/" + entry->d_name;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            fill(buf, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
    }
    closedir(dir);
    return 0;
}

int FsOpen(const char* path, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    if (MediumAbsent())
        return -g_dropping.dropErrno;
    const std::string backing = BackingPathOf(path);
    if (backing.empty())
        return -ENOENT;
    const int fd = open(backing.c_str(), O_RDONLY);
    if (fd < 0)
        return -errno;
    ++g_opens;
    fi->fh = reinterpret_cast<std::uint64_t>(new Handle{fd, g_opens >= g_settings.failFromOpen});
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int ReadWithFaults(char* buf, size_t size, off_t offset, fuse_file_info* fi);

// The wait of a read at offset in a slow range, in microseconds.
std::uint64_t SlowWait(off_t offset) {
    const auto at = static_cast<std::uint64_t>(offset);
    for (const Settings::SlowRange& range : g_settings.slowRanges)
        if (at >= range.from && at < range.to)
            return range.ms * 1000;
    return 0;
}

int FsRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (const std::uint64_t wait = SlowWait(offset))
        usleep(static_cast<useconds_t>(wait));
    // The transfer comes after the request's wait, if any.
    const std::uint64_t start = Microseconds() + g_settings.delayMs * 1000;
    int result = ReadWhileDropping(buf, size, offset);
    if (result == 1) {
        result = ReadWithFaults(buf, size, offset, fi);
        if (result < 0) {
            ++g_dropping.failedReads;
            CountDrops(true);
        }
    }
    if (result > 0 && g_settings.mbps > 0) {
        // One thread: the reads take their turns on the bus, as on a card reader's.
        const std::uint64_t transfer = static_cast<std::uint64_t>(result) / g_settings.mbps;
        const std::uint64_t now = Microseconds();
        const std::uint64_t spent = now > start ? now - start : 0;
        if (transfer > spent)
            usleep(static_cast<useconds_t>(transfer - spent));
    }
    if (result < 0 && g_settings.failDelayMs > 0)
        usleep(static_cast<useconds_t>(g_settings.failDelayMs * 1000));
    if (g_settings.log != nullptr) {
        if (g_settings.logTimes)
            std::fprintf(
                g_settings.log, "%lld %zu %d %llu\n", static_cast<long long>(offset), size, result,
                static_cast<unsigned long long>(Microseconds() - g_settings.startMicroseconds));
        else
            std::fprintf(g_settings.log, "%lld %zu %d\n", static_cast<long long>(offset), size,
                         result);
        std::fflush(g_settings.log);
    }
    return result;
}

int ReadWithFaults(char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    const Handle& handle = *reinterpret_cast<const Handle*>(fi->fh);
    if (g_settings.delayMs > 0)
        usleep(static_cast<useconds_t>(g_settings.delayMs * 1000));
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    for (BadRange& range : g_settings.badRanges) {
        if (!handle.failing || start >= range.to || size == 0)
            continue;
        if (start >= range.from) {
            if (range.readsOnTry > 0 && ++range.tries[start] >= range.readsOnTry)
                continue;
            return -g_settings.failErrno;
        }
        // The bytes before the fault come first; the reader's next read starts at it.
        if (size > range.from - start)
            size = static_cast<size_t>(range.from - start);
    }
    if (size > INT_MAX)
        size = INT_MAX;
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            pread(handle.fd, buf + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done > 0 ? static_cast<int>(done) : -errno;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

int FsRelease(const char*, fuse_file_info* fi) {
    const Handle* handle = reinterpret_cast<const Handle*>(fi->fh);
    close(handle->fd);
    delete handle;
    return 0;
}

/// E as a number or as the errno name glibc gives it ("EIO"); 0 when it is neither.
int ParseErrno(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0')
        return value > 0 && value < 4096 ? static_cast<int>(value) : 0;
    for (int e = 1; e < 4096; ++e) {
        const char* name = strerrorname_np(e);
        if (name != nullptr && std::strcmp(name, text) == 0)
            return e;
    }
    return 0;
}

/// The unsigned decimal number at the start of text, up to *end; false when there is none.
bool ParseNumber(const char* text, std::uint64_t* value, const char** end) {
    char* stop = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &stop, 10);
    if (errno != 0 || stop == text || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    *value = parsed;
    *end = stop;
    return true;
}

/// Text as an unsigned decimal number, all of it; false when it is something else.
bool ParseCount(const char* text, std::uint64_t* value) {
    const char* end = nullptr;
    return ParseNumber(text, value, &end) && *end == '\0';
}

/// "FROM-TO" at text as a range that is not empty; *end is left behind it.
bool ParseRange(const char* text, BadRange* range, const char** end) {
    return ParseNumber(text, &range->from, end) && **end == '-' &&
           ParseNumber(*end + 1, &range->to, end) && range->from < range->to;
}

/// "FROM-TO,FROM-TO,..." into g_settings; false when it is something else.
bool TakeBadRanges(const char* text) {
    for (;;) {
        BadRange range;
        const char* end = nullptr;
        if (!ParseRange(text, &range, &end))
            return false;
        g_settings.badRanges.push_back(range);
        if (*end == '\0')
            return true;
        if (*end != ',')
            return false;
        text = end + 1;
    }
}

/// "FROM-TO:MS,FROM-TO:MS,..." into g_settings' slow ranges; false when it is something else.
bool TakeSlowRanges(const char* text) {
    for (;;) {
        BadRange range;
        const char* end = nullptr;
        Settings::SlowRange slow;
        if (!ParseRange(text, &range, &end) || *end != ':' || !ParseNumber(end + 1, &slow.ms, &end))
            return false;
        slow.from = range.from;
        slow.to = range.to;
        g_settings.slowRanges.push_back(slow);
        if (*end == '\0')
            return true;
        if (*end != ',')
            return false;
        text = end + 1;
    }
}

/// "FROM-TO:T" with T from 1 into g_settings; false when it is something else.
bool TakeMarginalRange(const char* text) {
    BadRange range;
    const char* end = nullptr;
    if (!ParseRange(text, &range, &end) || *end != ':' || !ParseCount(end + 1, &range.readsOnTry) ||
        range.readsOnTry == 0)
        return false;
    g_settings.badRanges.push_back(range);
    return true;
}

void PrintUsage(const char* program) {
    std::printf("usage: %s --backing=PATH [--fail-at=N] [--bad=FROM-TO,...]\n"
                "       [--marginal=FROM-TO:T] [--errno=E] [--fail-from-open=K]\n"
                "       [--delay-ms=M] [--fail-delay-ms=M] [--mbps=R] [--slow=FROM-TO:MS,...]\n"
                "       [--log=FILE] [--log-times]\n"
                "       [FUSE options] MOUNTPOINT\n"
                "\n"
                "Mirrors PATH (a file, or every regular file of a folder) read-only and fails\n"
                "every read that reaches byte offset N with errno E (a number or a name,\n"
                "EIO by default); a read that straddles N returns the bytes before N.\n"
                "--bad fails reads that start in the byte ranges [FROM, TO) in the same way;\n"
                "--marginal fails those of one range until the T-th read at an offset.\n"
                "With K, only reads through the K-th open of the mount and later ones fail.\n"
                "With M, every read waits M milliseconds first.\n"
                "--fail-delay-ms=M makes every failed read wait M milliseconds, as a card\n"
                "reader that retries inside does; --mbps=R makes a read take as long as its\n"
                "bytes take at R megabytes a second, on top of M;\n"
                "--slow makes reads that start in [FROM, TO) wait MS milliseconds more;\n"
                "--log=FILE appends a line for each read:\n"
                "its offset, its size and what it returned (bytes, or -errno),\n"
                "with --log-times also when it returned (microseconds since the mount).\n"
                "its offset, its size and what it returned (bytes, or -errno).\n"
                "--drop=N:MS[:PATH:MS2] makes the medium go away from the N-th read (fN:\n"
                "after the N-th failed one) for MS ms ('-': for good), reads and opens\n"
                "failing with --drop-errno=E (ENODEV), PATH then served for MS2 ms;\n"
                "--hold=N:MS keeps the N-th read from returning for MS ms;\n"
                "--drop-every=P:D makes it go away for the last D ms of every P ms.\n"
                "\n",
                program);
}

/// Fills g_settings from the parsed options; prints why and returns false when they
/// don't describe a mount.
bool TakeOptions(const Options& options, const char* program) {
    if (options.backing == nullptr) {
        std::fprintf(stderr, "%s: --backing=PATH is required\n", program);
        return false;
    }
    char resolved[PATH_MAX];
    if (realpath(options.backing, resolved) == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", program, options.backing, std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (stat(resolved, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        std::fprintf(stderr, "%s: %s is neither a file nor a folder\n", program, resolved);
        return false;
    }
    g_settings.backing = resolved;
    g_settings.backingIsFolder = S_ISDIR(st.st_mode);
    if (!g_settings.backingIsFolder) {
        const char* slash = std::strrchr(resolved, '/');
        g_settings.singleName = slash != nullptr ? slash + 1 : resolved;
    }
    BadRange failAt;
    if (options.failAt != nullptr && !ParseCount(options.failAt, &failAt.from)) {
        std::fprintf(stderr, "%s: --fail-at needs a byte offset, not '%s'\n", program,
                     options.failAt);
        return false;
    }
    if (options.failAt != nullptr)
        g_settings.badRanges.push_back(failAt);
    if (options.bad != nullptr && !TakeBadRanges(options.bad)) {
        std::fprintf(stderr, "%s: --bad needs ranges FROM-TO,..., not '%s'\n", program,
                     options.bad);
        return false;
    }
    if (options.marginal != nullptr && !TakeMarginalRange(options.marginal)) {
        std::fprintf(stderr, "%s: --marginal needs FROM-TO:T with T from 1, not '%s'\n", program,
                     options.marginal);
        return false;
    }
    if (options.failFromOpen != nullptr &&
        (!ParseCount(options.failFromOpen, &g_settings.failFromOpen) ||
         g_settings.failFromOpen == 0)) {
        std::fprintf(stderr, "%s: --fail-from-open needs a count from 1, not '%s'\n", program,
                     options.failFromOpen);
        return false;
    }
    if (options.failDelayMs != nullptr &&
        !ParseCount(options.failDelayMs, &g_settings.failDelayMs)) {
        std::fprintf(stderr, "%s: --fail-delay-ms needs milliseconds, not '%s'\n", program,
                     options.failDelayMs);
        return false;
    }
    if (options.log != nullptr && (g_settings.log = std::fopen(options.log, "a")) == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", program, options.log, std::strerror(errno));
        return false;
    }
    if (options.slow != nullptr && !TakeSlowRanges(options.slow)) {
        std::fprintf(stderr, "%s: --slow needs ranges FROM-TO:MS,..., not '%s'\n", program,
                     options.slow);
        return false;
    }
    g_settings.logTimes = options.logTimes != 0;
    g_settings.startMicroseconds = Microseconds();
    if (options.mbps != nullptr && !ParseCount(options.mbps, &g_settings.mbps)) {
        std::fprintf(stderr, "%s: --mbps needs a count of megabytes a second, not '%s'\n", program,
                     options.mbps);
        return false;
    }
    if (options.delayMs != nullptr && !ParseCount(options.delayMs, &g_settings.delayMs)) {
        std::fprintf(stderr, "%s: --delay-ms needs a count of milliseconds, not '%s'\n", program,
                     options.delayMs);
        return false;
    }
    if (options.drop != nullptr && !TakeDrops(options.drop)) {
        std::fprintf(stderr, "%s: --drop needs N:MS[:PATH:MS2],..., not '%s'\n", program,
                     options.drop);
        return false;
    }
    if (options.dropErrno != nullptr &&
        (g_dropping.dropErrno = ParseErrno(options.dropErrno)) == 0) {
        std::fprintf(stderr, "%s: unknown errno '%s'\n", program, options.dropErrno);
        return false;
    }
    if (options.dropEvery != nullptr) {
        const char* end = nullptr;
        if (!ParseNumber(options.dropEvery, &g_dropping.everyMs, &end) || *end != ':' ||
            !ParseCount(end + 1, &g_dropping.forMs) || g_dropping.forMs >= g_dropping.everyMs) {
            std::fprintf(stderr, "%s: --drop-every needs P:D with D < P, not '%s'\n", program,
                         options.dropEvery);
            return false;
        }
        g_dropping.mountUs = Microseconds();
    }
    if (options.hold != nullptr) {
        const char* end = nullptr;
        if (!ParseNumber(options.hold, &g_dropping.holdRead, &end) || *end != ':' ||
            !ParseCount(end + 1, &g_dropping.holdMs) || g_dropping.holdRead == 0) {
            std::fprintf(stderr, "%s: --hold needs N:MS, not '%s'\n", program, options.hold);
            return false;
        }
    }
    if (options.errnoText != nullptr) {
        g_settings.failErrno = ParseErrno(options.errnoText);
        if (g_settings.failErrno == 0) {
            std::fprintf(stderr, "%s: unknown errno '%s'\n", program, options.errnoText);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    Options options;
    if (fuse_opt_parse(&args, &options, kOptionSpecs, nullptr) != 0)
        return 2;
    if (options.help) {
        PrintUsage(argv[0]);
        fuse_opt_add_arg(&args, "--help");
        args.argv[0][0] = '\0';
        fuse_operations none{};
        const int rc = fuse_main(args.argc, args.argv, &none, nullptr);
        fuse_opt_free_args(&args);
        return rc;
    }
    if (!TakeOptions(options, argv[0])) {
        fuse_opt_free_args(&args);
        return 2;
    }

    fuse_operations ops{};
    ops.init = FsInit;
    ops.getattr = FsGetattr;
    ops.readdir = FsReaddir;
    ops.open = FsOpen;
    ops.read = FsRead;
    ops.release = FsRelease;
    // One thread: the reads reach the backing file in the order the reader made them.
    fuse_opt_add_arg(&args, "-s");
    // Before the options given, so that "-o fsname=IMAGE" names the mount's source as a
    // file system made from an image does.
    fuse_opt_insert_arg(&args, 1, "-oro,default_permissions,fsname=quorvane-failfs");
    const int rc = fuse_main(args.argc, args.argv, &ops, nullptr);
    fuse_opt_free_args(&args);
    return rc;
}
