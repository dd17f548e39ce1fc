/*
 * Translates between errno values and cause codes, and words both for messages. One table serves
 * both directions: OsErrorToException searches it by errno, CauseText by cause. ThrowOsError uses
 * the first to build the exception it raises, and NumberAndCause wraps the second in the numbered
 * text.
 */
#include "CFileException.h"

#include <cerrno>
#include <cstring>

namespace {

struct ErrnoCause {
    int err;
    int cause;
};

// The one place where the operating system's errors meet the cause codes that
// the log and the messages show.
constexpr ErrnoCause kErrnoCauses[] = {
    {ENOENT, CFileException::fileNotFound},
    {ENOTDIR, CFileException::badPath},
    {ENAMETOOLONG, CFileException::badPath},
    {ELOOP, CFileException::badPath},
    {EMFILE, CFileException::tooManyOpenFiles},
    {ENFILE, CFileException::tooManyOpenFiles},
    {EACCES, CFileException::accessDenied},
    {EPERM, CFileException::accessDenied},
    {EROFS, CFileException::accessDenied},
    {EISDIR, CFileException::invalidFile},
    {ESPIPE, CFileException::badSeek},
    {EIO, CFileException::hardIO},
    {EBUSY, CFileException::sharingViolation},
    {ETXTBSY, CFileException::sharingViolation},
    {ENOLCK, CFileException::lockViolation},
    {EDEADLK, CFileException::lockViolation},
    {ENOSPC, CFileException::diskFull},
    {EDQUOT, CFileException::diskFull},
    {EFBIG, CFileException::diskFull},
};

} // namespace

// Several errno values may share a cause, such as ENOSPC and EFBIG for diskFull. One without a
// row, such as EINVAL, becomes genericException.
int CFileException::OsErrorToException(long lOsError) {
    for (const ErrnoCause& entry : kErrnoCauses) {
        if (entry.err == lOsError)
            return entry.cause;
    }
    return genericException;
}

// A positive lOsError decides the text alone, whatever nCause says.
CString CFileException::CauseText(int nCause, long lOsError) {
    if (lOsError > 0)
        return std::strerror(static_cast<int>(lOsError));
    // The first errno of a cause is the one it most often comes from.
    for (const ErrnoCause& entry : kErrnoCauses) {
        // Row order matters here: accessDenied yields the text of EACCES because that row precedes
        // EPERM and EROFS.
        if (entry.cause == nCause)
            return std::strerror(entry.err);
    }
    // Reached only by causes with no table row, genericException among them.
    switch (nCause) {
    case none:
        return "no error";
    case endOfFile:
        return "the file ends before it";
    default:
        return "an error the system gave no cause for";
    }
}

CString CFileException::NumberAndCause(int nCause, long lOsError) {
    CString text;
    // The temporary CString lives until the end of this statement, so the pointer stays valid
    // throughout Format.
    text.Format("File Error number: %d (%s)", nCause,
                CauseText(nCause, lOsError).operator const char*());
    return text;
}

// Expects the positive errno, so callers negate a CFileSystem result first.
void CFileException::ThrowOsError(long err, const CString& fileName) {
    throw CFileException(OsErrorToException(err), err, fileName);
}
