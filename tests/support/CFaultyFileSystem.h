// A file system that forwards to another one and fails the operations a test picks,
// so a read, write or seek can fail at a chosen place with a chosen errno.
#pragma once

#include "CFileSystem.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CFaultyFileSystem : public CFileSystem {
public:
    enum class Op {
        Open,
        Read,
        Write,
        Seek,
        Sync,
        Close,
        Rename,
        Unlink,
        StatHandle,
        StatPath,
        Exists
    };
    static constexpr std::size_t kOpCount = 11;

    /// One way of failing: which operation, on which paths, which calls, which errno.
    struct Rule {
        Op op = Op::Read;
        /// A call matches when its path contains this text (empty: any path). Calls on a
        /// handle use the path it was opened with; a rename matches on either path.
        std::string pathPart;
        /// Fail the nth matching call (1-based); 0 fails every matching call.
        unsigned nth = 0;
        /// Read only, when not negative: a read that starts at or past this file offset
        /// (and before toOffset) fails; one that starts before it returns only the bytes
        /// before it.
        std::int64_t fromOffset = -1;
        /// With fromOffset: where the bad bytes end (exclusive); negative: at no end.
        std::int64_t toOffset = -1;
        /// With fromOffset: a marginal range, whose reads fail until the nth read that
        /// starts at the same offset in it, which passes, as do the later ones; 0: never.
        unsigned readsOnTry = 0;
        /// The errno the failing call reports.
        int error = 5; // EIO

        /// Fails the nth call of op whose path contains pathPart.
        static Rule NthCall(Op op, unsigned nth, int error, std::string pathPart = {});
        /// Fails every call of op whose path contains pathPart.
        static Rule EveryCall(Op op, int error, std::string pathPart = {});
        /// Fails reads from file offset on, of files whose path contains pathPart.
        static Rule ReadsFrom(std::int64_t offset, int error, std::string pathPart = {});
        /// Fails reads of the bytes [from, to), of files whose path contains pathPart.
        static Rule BadRange(std::int64_t from, std::int64_t to, int error,
                             std::string pathPart = {});
        /// Like BadRange, but a read starting at an offset in it passes on its nth try.
        static Rule ReadsOnTry(std::int64_t from, std::int64_t to, unsigned nth, int error,
                               std::string pathPart = {});
    };

    /// Forwards to inner; without one, to the file system installed when it is made.
    explicit CFaultyFileSystem(CFileSystem* inner = nullptr);

    /// Adds a rule; the first rule that fails a call decides its errno.
    void AddRule(const Rule& rule);
    /// Forgets every rule and its count of matching calls.
    void ClearRules();
    /// Calls of op so far, failed ones included.
    unsigned Calls(Op op) const { return m_calls[Index(op)]; }
    /// Calls of op that a rule failed.
    unsigned Failures(Op op) const { return m_failures[Index(op)]; }
    /// Resets the call and failure counters.
    void ResetCounters();

    /// One read as it was asked for and what it returned (bytes, or -errno).
    struct ReadCall {
        std::string path;
        std::int64_t offset;
        std::size_t asked;
        std::int64_t result;
    };
    /// Files opened with O_DIRECT read as a device's do: offset and length must be
    /// multiples of nAlignment (else EINVAL), a read that meets a bad range fails whole.
    void SetDirectAlignment(unsigned nAlignment) { m_nDirectAlignment = nAlignment; }
    unsigned DirectAlignment(int handle) override {
        return m_direct.count(handle) ? m_nDirectAlignment : m_inner.DirectAlignment(handle);
    }

    /// Reads without O_DIRECT fail whole too where they meet a bad range, as a device's
    /// page cache fails all it was asked to read ahead.
    void SetCachedReadsFailWhole(bool bWhole) { m_bCachedReadsFailWhole = bWhole; }

    /// Every read so far, in order.
    const std::vector<ReadCall>& ReadCalls() const { return m_reads; }

    int Open(const char* path, int oflags, unsigned mode) override;
    std::int64_t Read(int handle, void* buf, std::size_t n) override;
    std::int64_t Write(int handle, const void* buf, std::size_t n) override;
    std::int64_t Seek(int handle, std::int64_t offset, int whence) override;
    int Sync(int handle) override;
    int Close(int handle) override;
    int StatHandle(int handle, FileIdentity* info) override;
    int StatPath(const char* path, FileIdentity* info) override;
    int Exists(const char* path) override;
    int Rename(const char* from, const char* to) override;
    int Unlink(const char* path) override;
    std::string ResolvePath(const char* path) override { return m_inner.ResolvePath(path); }
    int ReadLink(const char* path, std::string* target) override {
        return m_inner.ReadLink(path, target);
    }
    int CanCreateIn(const char* folder) override { return m_inner.CanCreateIn(folder); }
    bool MayFoldCase(const char* folder) override { return m_inner.MayFoldCase(folder); }
    int ListFolder(const char* folder, std::vector<std::string>* names) override {
        return m_inner.ListFolder(folder, names);
    }
    int CopyOwnership(int handle, const FileIdentity& info) override {
        return m_inner.CopyOwnership(handle, info);
    }
    int HoldWhileOpen(int handle) override { return m_inner.HoldWhileOpen(handle); }
    int IsHeld(const char* path) override { return m_inner.IsHeld(path); }

private:
    struct ActiveRule {
        Rule rule;
        unsigned matched = 0;
        std::map<std::int64_t, unsigned> tries; // reads of a marginal range, by offset
    };

    static std::size_t Index(Op op) { return static_cast<std::size_t>(op); }
    /// Counts the call and returns the errno to fail it with, or 0 to let it through.
    int Check(Op op, const std::string& path, const std::string& otherPath = {});
    const std::string& PathOf(int handle) const;
    std::int64_t ReadWithRules(int handle, const std::string& path, void* buf, std::size_t n);
    std::int64_t ReadWholeOrFail(int handle, const std::string& path, void* buf, std::size_t n);

    CFileSystem& m_inner;
    std::vector<ActiveRule> m_rules;
    std::map<int, std::string> m_paths;
    std::vector<ReadCall> m_reads;
    unsigned m_nDirectAlignment = 0;
    bool m_bCachedReadsFailWhole = false;
    std::map<int, bool> m_direct; // handles opened with O_DIRECT
    std::array<unsigned, kOpCount> m_calls{};
    std::array<unsigned, kOpCount> m_failures{};
};
