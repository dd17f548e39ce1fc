// The messages that follow a run's lists, so that a user knows what to trust: a take that
// ends before its header says, and where a deep rescue would give back more than the
// default run did. The lists themselves stay as they are.
#pragma once

#include "CString.h"
#include "RunTally.h"

#include <vector>

class CRunMessages {
public:
    /// How a front end names the deep rescue, e.g. "quorvane-cli --deep", and the deep rescue
    /// with the format of another take, e.g. "quorvane-cli --deep --like GOOD.wav".
    CRunMessages(CString strDeep, CString strDeepLike);

    /// The messages after a run of strSource; bDeep: the run was a deep rescue (which needs
    /// no hint to itself).
    std::vector<CString> After(const RunTally& tally, const CString& strSource, BOOL bDeep,
                               BOOL bWritten) const;

    /// "The new file DEST could not be written: No space left on device.", where the write
    /// kept the new file from its place (the lists give the error by its number); else empty.
    static CString WriteFailure(const RunTally& tally, const CString& strDest, BOOL bWritten);

    /// "24.0 s" at dwSampleRate, or "1,058,400 frames" without a rate.
    static CString Duration(ULONGLONG nFrames, DWORD dwSampleRate);

private:
    /// The hint where the header's data size does not stand against the file.
    CString SizeHint(const RunTally& tally, const CString& strSource) const;

    CString m_strDeep;
    CString m_strDeepLike;
};
