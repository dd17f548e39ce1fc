// A new file that takes the place of whatever is at its path only when it is complete:
// it is written beside the path under a temporary name and renamed into place.
#pragma once

#include "CFile.h"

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

    /// Removes the file being written, if any: for a signal handler that ends the process
    /// mid-write (async-signal-safe).
    static void RemoveUnfinished() noexcept;
    /// How the temporary names of process pid for the file name start; a counter follows.
    static std::string TempPrefix(const std::string& name, long pid);

private:
    CFile m_file;
    CString m_strPath;
    CString m_strTempPath;
};
