// A new file that takes the place of whatever is at its path only when it is complete:
// it is written beside the path under a temporary name and renamed into place.
#pragma once

#include "CFile.h"
#include "CFileSystem.h"

#include <cstdint>
#include <string>
#include <vector>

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
    /// Closes and removes the temporary file, never raising; a file kept (Keep) is only
    /// closed.
    void Discard();
    /// From now on the temporary file is not removed when the file is not put in place (nor
    /// by RemoveUnfinished): a saved state names it, so a later run can go on from it.
    /// Keep(FALSE) undoes that, where the state that was to name it could not be saved.
    void Keep(BOOL bKeep = TRUE);
    /// The temporary file's path, while there is one.
    const CString& TempPath() const { return m_strTempPath; }
    /// Where a file named name beside strPath lies: in the folder Create writes the
    /// temporary file of strPath in (that of the file a link at strPath names).
    static CString Beside(const CString& strPath, const std::string& name);

    /// Limits what Commit may replace, for a run that is one of a batch: only the file that
    /// *pReplaceable identifies (the one at the destination when the batch began), or with
    /// nullptr nothing, since what is there by then is another new file of the batch. Commit
    /// then raises EEXIST rather than replace anything else; a file that a Commit of this
    /// process put in place may be replaced again (a state saved as the run goes on). Without
    /// this a file is put in
    /// place over whatever is at its path. pAlso: one more file it may replace (the state a
    /// stopped deep run kept beside its new file).
    static void LimitReplacing(const FileIdentity* pReplaceable,
                               const FileIdentity* pAlso = nullptr);
    /// Lets Commit replace whatever is at the path again.
    static void LiftReplacingLimit();

    /// Removes the files being written, if any: for a signal handler that ends the process
    /// mid-write (async-signal-safe).
    static void RemoveUnfinished() noexcept;
    /// A temporary file of Create's that a run which ended left behind.
    struct Left {
        CString strPath;
        long nPid = 0; // the process that made it
        std::uint64_t nSize = 0;
    };
    /// The temporary files of Create's for strPath (beside the file a link there names) that
    /// runs which have ended left: of this user's, of a process that no longer runs, and
    /// that no process holds (HoldWhileOpen). Nothing else is ever listed.
    static std::vector<Left> LeftByEndedRuns(const CString& strPath);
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
    int m_nSlot = -1;     // where a signal handler finds the temporary file, -1 for nowhere
    BOOL m_bKept = FALSE; // Keep was called
};
