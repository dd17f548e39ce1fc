// The files of one run, or of a batch of runs: each one it reads and each one it writes,
// with what it is to the user ("source file", "mapfile", ...). Before anything is read, every
// file written is checked against every file read and against the others written, by name,
// by identity (device and inode, links followed) and, where the folder may match names in
// any case, with case folded (CCaseFolding); and each file written against what a new file
// needs at its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CRunPaths {
public:
    /// A file the run reads.
    void Reads(std::string strWhat, std::string strPath);
    /// A file the run writes (put in place by a rename, or written where it is).
    void Writes(std::string strWhat, std::string strPath);

    struct Clash {
        std::size_t nWritten; // the file written, by its place among the files written
        std::size_t nOther;   // the file it meets, among the files read or (bOtherWritten) written
        bool bOtherWritten = false;
        std::string strText; // the message, naming both paths
    };
    /// The first file written that is a file read or another file written, or none.
    std::optional<Clash> FindClash() const;
    /// "The mapfile X can't be written: CAUSE." for the first file written that can't take
    /// a new file, or "" when every one can.
    std::string WriteProblem() const;

    /// Why no new file can be put at strPath, or "" when one can: something there that is
    /// no regular file (a folder, a FIFO, a device), a folder that is missing or may not be
    /// written in, a name or path too long for the file system.
    static std::string CantWrite(const std::string& strPath);

    /// Which file a path names or, where nothing is, would name once a file is put there:
    /// its own identity, else that of the folder it would be in and its name there.
    struct Target {
        bool bKnown = false;  // the file, or the folder it would be in, could be looked at
        bool bExists = false; // the file is there: device and inode are its own
        std::uint64_t nDevice = 0;
        std::uint64_t nInode = 0;
        std::string strName; // where it is not, its name in the folder
        bool operator==(const Target& other) const;
    };
    static Target TargetOf(const std::string& strPath);
    /// Where a file at strPath lies or would lie: the absolute path of its folder (links
    /// followed, in the spelling given) and its name there, the links of its last part
    /// followed too; "" where the folder can't be found.
    static std::string PlaceOf(const std::string& strPath);

private:
    /// strPath after the links of its last part, to something or to nothing yet.
    static std::string LinksFollowed(const std::string& strPath);

    struct Entry {
        std::string strWhat;
        std::string strPath;
    };

    std::vector<Entry> m_reads;
    std::vector<Entry> m_writes;
};
