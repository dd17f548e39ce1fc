// The error a failed open, read, write or seek produces, with its cause code.
#pragma once

#include "CString.h"

#include <exception>

class CFileException : public std::exception {
public:
    enum Cause {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileException() = default;
    CFileException(int cause, long lOsError, CString fileName = CString())
        : m_cause(cause), m_lOsError(lOsError), m_strFileName(std::move(fileName)) {}

    /// The cause code that an errno value maps onto.
    static int OsErrorToException(long lOsError);
    /// What the cause is, in the system's words: those of lOsError where it is known (above
    /// 0), else those of the errno the cause stands for ("Input/output error" for hardIO).
    static CString CauseText(int nCause, long lOsError = -1);
    /// "File Error number: 10 (Input/output error)": the number the log gives, with its cause.
    static CString NumberAndCause(int nCause, long lOsError = -1);
    /// Raises the exception for errno value err on the named file.
    [[noreturn]] static void ThrowOsError(long err, const CString& fileName = CString());

    const char* what() const noexcept override { return "file error"; }

    int m_cause = none;
    long m_lOsError = -1;
    CString m_strFileName;
};
