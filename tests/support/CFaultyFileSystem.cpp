/*
 * Passes each file operation on to an inner file system unless a rule fails it, in which case the
 * caller gets the negated errno. Rules that count calls are judged in Check, which also keeps the
 * call counters; rules with a file offset are judged in ReadWithRules, from the inner file's
 * position. Open notes the path of each handle so that later calls on the handle can be matched by
 * path, and Close forgets it. Read logs the request, then picks between a read that may come back
 * short and one that passes or fails as a whole.
 */
#include "CFaultyFileSystem.h"

#include <fcntl.h>

#include <algorithm>
#include <unistd.h>

// The other builders start from this one, each setting one more field: EveryCall, ReadsFrom,
// BadRange, ReadsOnTry.
CFaultyFileSystem::Rule CFaultyFileSystem::Rule::NthCall(Op op, unsigned nth, int error,
                                                         std::string pathPart) {
    Rule rule;
    rule.op = op;
    rule.nth = nth;
    rule.error = error;
    rule.pathPart = std::move(pathPart);
    return rule;
}

CFaultyFileSystem::Rule CFaultyFileSystem::Rule::EveryCall(Op op, int error, std::string pathPart) {
    return NthCall(op, 0, error, std::move(pathPart));
}

CFaultyFileSystem::Rule CFaultyFileSystem::Rule::ReadsFrom(std::int64_t offset, int error,
                                                           std::string pathPart) {
    Rule rule = EveryCall(Op::Read, error, std::move(pathPart));
    // An offset of 0 or more takes the rule out of Check's hands; nth then has no effect.
    rule.fromOffset = offset;
    return rule;
}

CFaultyFileSystem::Rule CFaultyFileSystem::Rule::BadRange(std::int64_t from, std::int64_t to,
                                                          int error, std::string pathPart) {
    Rule rule = ReadsFrom(from, error, std::move(pathPart));
    rule.toOffset = to;
    return rule;
}

CFaultyFileSystem::Rule CFaultyFileSystem::Rule::ReadsOnTry(std::int64_t from, std::int64_t to,
                                                            unsigned nth, int error,
                                                            std::string pathPart) {
    Rule rule = BadRange(from, to, error, std::move(pathPart));
    rule.readsOnTry = nth;
    return rule;
}

// The inner file system is held by reference and must outlive this object.
CFaultyFileSystem::CFaultyFileSystem(CFileSystem* inner)
    : m_inner(inner ? *inner : CFileSystem::Current()) {}

void CFaultyFileSystem::AddRule(const Rule& rule) {
    m_rules.push_back({rule, 0, {}});
}

void CFaultyFileSystem::ClearRules() {
    m_rules.clear();
}

void CFaultyFileSystem::ResetCounters() {
    // Leaves the rules' own match counts and the read log alone: an NthCall rule for call 3 that
    // has seen two calls still fails the next one.
    m_calls.fill(0);
    m_failures.fill(0);
}

const std::string& CFaultyFileSystem::PathOf(int handle) const {
    // Static, so that the reference returned for an unknown handle stays valid.
    static const std::string unknown;
    auto it = m_paths.find(handle);
    return it == m_paths.end() ? unknown : it->second;
}

static bool PathMatches(const std::string& part, const std::string& path,
                        const std::string& otherPath) {
    return part.empty() || path.find(part) != std::string::npos ||
           (!otherPath.empty() && otherPath.find(part) != std::string::npos);
}

int CFaultyFileSystem::Check(Op op, const std::string& path, const std::string& otherPath) {
    ++m_calls[Index(op)];
    int error = 0;
    for (ActiveRule& active : m_rules) {
        const Rule& rule = active.rule;
        if (rule.op != op || rule.fromOffset >= 0 || !PathMatches(rule.pathPart, path, otherPath))
            continue;
        // Counted even when an earlier rule has already failed the call. With write rules for
        // calls 1 and 2, the first write fails by one rule and the second write by the other.
        ++active.matched;
        if (error == 0 && (rule.nth == 0 || active.matched == rule.nth))
            error = rule.error;
    }
    if (error != 0)
        ++m_failures[Index(op)];
    return error;
}

int CFaultyFileSystem::Open(const char* path, int oflags, unsigned mode) {
    if (int error = Check(Op::Open, path))
        return -error;
    // This also keeps the modulo in Read from dividing by zero, as no handle is marked direct
    // while the alignment is 0.
    if ((oflags & O_DIRECT) && m_nDirectAlignment == 0)
        return -EINVAL; // as tmpfs refuses it
    // The inner file is opened without O_DIRECT, so its own alignment demands don't apply; Read
    // enforces the chosen ones.
    int handle = m_inner.Open(path, oflags & ~O_DIRECT, mode);
    if (handle >= 0)
        m_paths[handle] = path;
    if (handle >= 0 && (oflags & O_DIRECT))
        m_direct[handle] = true;
    return handle;
}

std::int64_t CFaultyFileSystem::Read(int handle, void* buf, std::size_t n) {
    const std::string& path = PathOf(handle);
    // The position is asked of the inner file system directly, so it neither counts as a Seek nor
    // meets a Seek rule.
    m_reads.push_back({path, m_inner.Seek(handle, 0, SEEK_CUR), n, 0});
    std::int64_t result = 0;
    const bool bDirect = m_direct.count(handle) > 0;
    // With an alignment of 512, a read of 1000 bytes is refused. It is logged but not counted as a
    // Read call, since Check is not reached.
    if (bDirect && (m_reads.back().offset % m_nDirectAlignment != 0 || n % m_nDirectAlignment != 0))
        result = -EINVAL;
    else if (bDirect || m_bCachedReadsFailWhole)
        result = ReadWholeOrFail(handle, path, buf, n);
    else
        result = ReadWithRules(handle, path, buf, n);
    m_reads.back().result = result;
    return result;
}

std::int64_t CFaultyFileSystem::ReadWholeOrFail(int handle, const std::string& path, void* buf,
                                                std::size_t n) {
    // A device reads the whole request or fails it.
    const std::int64_t at = m_inner.Seek(handle, 0, SEEK_CUR);
    // For bad bytes 4096 to 8192, a read of 8192 at 0 first gets 4096 bytes, then fails at 4096.
    // Each part counts as a Read call of its own.
    std::size_t got = 0;
    while (got < n) {
        const std::int64_t more = ReadWithRules(handle, path, static_cast<char*>(buf) + got, n - got);
        if (more < 0) {
            // Puts the position back, so a failed read moves nothing; the buffer may already hold
            // the first part.
            m_inner.Seek(handle, at, SEEK_SET);
            return more;
        }
        // End of file is no failure: the bytes read so far are returned.
        if (more == 0)
            break;
        got += std::size_t(more);
    }
    return std::int64_t(got);
}

std::int64_t CFaultyFileSystem::ReadWithRules(int handle, const std::string& path, void* buf,
                                              std::size_t n) {
    if (int error = Check(Op::Read, path))
        return -error;
    for (ActiveRule& active : m_rules) {
        const Rule& rule = active.rule;
        if (rule.op != Op::Read || rule.fromOffset < 0 || !PathMatches(rule.pathPart, path, {}))
            continue;
        std::int64_t position = m_inner.Seek(handle, 0, SEEK_CUR);
        if (position < 0 || n == 0)
            continue;
        if (rule.toOffset >= 0 && position >= rule.toOffset)
            continue;
        if (position >= rule.fromOffset) {
            // With readsOnTry 3, the reads at one offset fail twice and pass from the third on.
            // Passing only gets past this rule; a later one may still fail the read.
            if (rule.readsOnTry > 0 && ++active.tries[position] >= rule.readsOnTry)
                continue;
            // Check skips rules with an offset, so their failures are counted here.
            ++m_failures[Index(Op::Read)];
            return -rule.error;
        }
        // From position 4000 with bad bytes at 4096, a read of 512 is cut to 96. At least one byte
        // is left, so the cut can't look like end of file.
        n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(rule.fromOffset - position));
    }
    return m_inner.Read(handle, buf, n);
}

std::int64_t CFaultyFileSystem::Write(int handle, const void* buf, std::size_t n) {
    if (int error = Check(Op::Write, PathOf(handle)))
        return -error;
    return m_inner.Write(handle, buf, n);
}

std::int64_t CFaultyFileSystem::Seek(int handle, std::int64_t offset, int whence) {
    if (int error = Check(Op::Seek, PathOf(handle)))
        return -error;
    return m_inner.Seek(handle, offset, whence);
}

int CFaultyFileSystem::Sync(int handle) {
    if (int error = Check(Op::Sync, PathOf(handle)))
        return -error;
    return m_inner.Sync(handle);
}

int CFaultyFileSystem::Close(int handle) {
    // A copy, because the erase below destroys the string that PathOf refers to.
    std::string path = PathOf(handle);
    m_paths.erase(handle);
    m_direct.erase(handle);
    // A failed close still releases the handle, as close(2) does.
    int result = m_inner.Close(handle);
    if (int error = Check(Op::Close, path))
        return -error;
    return result;
}

int CFaultyFileSystem::StatHandle(int handle, FileIdentity* info) {
    if (int error = Check(Op::StatHandle, PathOf(handle)))
        return -error;
    return m_inner.StatHandle(handle, info);
}

int CFaultyFileSystem::StatPath(const char* path, FileIdentity* info) {
    if (int error = Check(Op::StatPath, path))
        return -error;
    return m_inner.StatPath(path, info);
}

int CFaultyFileSystem::Exists(const char* path) {
    if (int error = Check(Op::Exists, path))
        return -error;
    return m_inner.Exists(path);
}

int CFaultyFileSystem::Rename(const char* from, const char* to) {
    // One call to Check covers both paths, so a rename counts once. Handles already open keep
    // matching by the path they were opened with.
    if (int error = Check(Op::Rename, from, to))
        return -error;
    return m_inner.Rename(from, to);
}

int CFaultyFileSystem::Unlink(const char* path) {
    if (int error = Check(Op::Unlink, path))
        return -error;
    return m_inner.Unlink(path);
}
