// A new file that takes the place of whatever is at its path only when it is complete:
// it is written beside the path under a temporary name and renamed into place.
#pragma once

#include "CFile.h"
#include "CFileSystem.h"

#include <string>

class CReplacementFile {
public:
    CReplacementFile() = default;
    ~CReplacementFile(); // an uncommitted file is removed
    CReplacementFile(const CReplacementFile&) = delete;
    CReplacementFile& operator=(const CReplacementFile&) = delete;

    /// Creates the temporary file beside strPath; FALSE with pError's cause on failure.
    BOOL Create(const CString& strPath, CFileException* pError);
    /// The file being written.
    CFile& File() { return m_file; }
    /// Closes the file and renames it to its path; raises on failure.
    void Commit();
    /// Closes and removes the temporary file, never raising.
    void Discard();

    /// Limits what Commit may replace, for a run that is one of a batch: only the file that
    /// *pReplaceable identifies (the one at the destination when the batch began), or with
    /// nullptr nothing, since what is there by then is another new file of the batch. Commit
    /// then raises EEXIST rather than replace anything else. Without this a file is put in
    /// place over whatever is at its path. pAlso: one more file it may replace (the state a
    /// stopped deep run kept beside its new file).
    static void LimitReplacing(const FileIdentity* pReplaceable,
                               const FileIdentity* pAlso = nullptr);
    /// Lets Commit replace whatever is at the path again.
    static void LiftReplacingLimit();

    /// Removes the file being written, if any: for a signal handler that ends the process
    /// mid-write (async-signal-safe).
    static void RemoveUnfinished() noexcept;
    /// How the temporary names of process pid for the file name start; a counter follows.
    /// Prefix and counter together fit in kLongestName bytes whatever the name's length.
    static std::string TempPrefix(const std::string& name, long pid);
    /// A hidden name beside the file name that ends in tail and leaves nRoomAfter bytes
    /// free within kLongestName, however long the name is: "." + name + tail where it fits.
    static std::string HiddenName(const std::string& name, const std::string& tail,
                                  std::size_t nRoomAfter = 0);
    /// The longest file name of the file systems in use (NAME_MAX), and the digits the
    /// counter after the prefix may take.
    static constexpr std::size_t kLongestName = 255;
    static constexpr std::size_t kCounterDigits = 10;

private:
    CFile m_file;
    CString m_strPath;
    CString m_strTempPath;
};
