#include "CAudioFile.h"

#include "CAppHooks.h"
#include "CFileSystem.h"
#include "StringTable.h"

CAudioFile::~CAudioFile() { Close(); }

void CAudioFile::SetPath(const CString& strPath) {
    if (!(strPath == m_strPath)) {
        m_strPath = strPath;
        if (m_bOpen)
            Close();
    }
    m_bPathSet = TRUE;
}

BOOL CAudioFile::Open(UINT nOpenFlags) {
    if (!m_bPathSet) {
        AfxMessageBox("No file name.");
        return FALSE;
    }
    if (m_bOpen) {
        AfxMessageBox("File already open.");
        return FALSE;
    }
    // A file that has gone is no surprise worth a message: the run reports it later.
    if (CFileSystem::Current().Exists(m_strPath) != 0)
        return FALSE;
    if (!m_file.Open(m_strPath, nOpenFlags, &m_fileException)) {
        CString strCause;
        strCause.Format("%d", m_fileException.m_cause);
        CString strMessage;
        AfxFormatString2(strMessage, IDS_FILE_OPEN_FAILED, m_strPath, strCause);
        AfxMessageBox(strMessage);
        return FALSE;
    }
    m_bOpen = TRUE;
    return TRUE;
}

BOOL CAudioFile::Close() {
    if (!m_bOpen)
        return FALSE;
    m_bOpen = FALSE;
    m_file.Abort(); // a read-only source has nothing to lose on close
    return TRUE;
}

void CAudioFile::PumpMessages() { CAppHooks::Current().PumpMessages(); }
