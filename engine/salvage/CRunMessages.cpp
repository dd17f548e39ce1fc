/*
 * Turns the tally of a finished run into sentences for the user. After() builds up to three
 * messages in a fixed order: the early end, the cause of a file error and one hint towards a deep
 * rescue, for which it may call SizeHint(). WriteFailure() stands apart and covers the write error
 * that After() leaves out. Nothing here changes the tally or shows a message; the caller gets the
 * texts back.
 */
#include "CRunMessages.h"

#include "CFileException.h"

#include "FormatGroupedNumber.h"

#include <utility>

namespace {

// The canonical header: a file no longer than it holds no audio to go looking for.
constexpr ULONGLONG kCanonicalHeaderBytes = 44;

// Format takes variable arguments, so each CString goes in as a plain pointer. A temporary lives
// to the end of the full expression, long enough for the Format call; don't store the pointer.
const char* Str(const CString& text) {
    return text;
}

} // namespace

CRunMessages::CRunMessages(CString strDeep, CString strDeepLike)
    : m_strDeep(std::move(strDeep)), m_strDeepLike(std::move(strDeepLike)) {}

CString CRunMessages::Duration(ULONGLONG nFrames, DWORD dwSampleRate) {
    CString text;
    // Without a rate the division below has no meaning, so the count itself is given. With one,
    // the cast keeps the fraction: 66150 frames at 44100 give "1.5 s", where integer division
    // would give 1.
    if (dwSampleRate == 0)
        text.Format("%s frames", Str(FormatGroupedNumber(nFrames)));
    else
        text.Format("%.1f s", static_cast<double>(nFrames) / dwSampleRate);
    return text;
}

std::vector<CString> CRunMessages::After(const RunTally& tally, const CString& strSource,
                                         BOOL bDeep, BOOL bWritten) const {
    std::vector<CString> messages;
    CString text;
    if (bWritten && tally.EndsEarly()) {
        const DWORD dwRate = tally.dwSampleRate;
        // Duration takes an unsigned count, so nFramesHeld must not exceed nFramesPromised here,
        // or the difference would come out huge.
        text.Format("%s ends %s before its header says: %s of %s rescued", Str(strSource),
                    Str(Duration(tally.nFramesPromised - tally.nFramesHeld, dwRate)),
                    Str(Duration(tally.nFramesRescued, dwRate)),
                    Str(Duration(tally.nFramesPromised, dwRate)));
        messages.push_back(text);
    }
    if (bDeep)
        return messages;
    // The results give a file error by its number only; a write's has a message of its own.
    if (tally.nErrorCause != 0 && tally.nWriteError == 0) {
        text.Format("File Error number %d means: %s.", tally.nErrorCause,
                    Str(CFileException::CauseText(tally.nErrorCause, tally.lOsError)));
        messages.push_back(text);
    }
    // From here on at most one hint is added, and the first branch that matches wins. A lost
    // header comes first and needs no written file, unlike the branches after it.
    if (tally.bHeaderLost && tally.nSourceBytes > kCanonicalHeaderBytes) {
        text.Format("%s has no usable header: %s looks for its format in the audio, and %s "
                    "takes it from a good take of the same recorder",
                    Str(strSource), Str(m_strDeep), Str(m_strDeepLike));
        messages.push_back(text);
    } else if (bWritten && tally.nHeaderDataBytes == 0 && tally.nFramesBehind > 0) {
        text.Format("%s frames follow the header, which says 0: %s reads them",
                    Str(FormatGroupedNumber(tally.nFramesBehind)), Str(m_strDeep));
        messages.push_back(text);
    } else if (bWritten && tally.dataSize.kind != DataSizeStanding::agrees) {
        messages.push_back(SizeHint(tally, strSource));
    } else if (bWritten && tally.bReadFailed && tally.nFramesLost > 0) {
        // The run stops at its first failed read, so the frames rescued also tell how far into the
        // audio that read was.
        text.Format("A read failed %s into the audio, with %s frames behind it: %s reads past "
                    "it and keeps every frame in its place",
                    Str(Duration(tally.nFramesRescued, tally.dwSampleRate)),
                    Str(FormatGroupedNumber(tally.nFramesLost)), Str(m_strDeep));
        messages.push_back(text);
    }
    return messages;
}

// Empty unless the file is missing from its place and a write error is recorded. The cause is
// passed as none, so nWriteError alone carries the reason.
CString CRunMessages::WriteFailure(const RunTally& tally, const CString& strDest, BOOL bWritten) {
    CString text;
    if (!bWritten && tally.nWriteError != 0)
        text.Format("The new file %s could not be written: %s.", Str(strDest),
                    Str(CFileException::CauseText(CFileException::none, tally.nWriteError)));
    return text;
}

CString CRunMessages::SizeHint(const RunTally& tally, const CString& strSource) const {
    const DataSizeStanding& size = tally.dataSize;
    CString text;
    // Whole frames only: 4098 bytes at 4 bytes a frame count as 1024. A block align of 0 leaves
    // the byte count undivided.
    const CString behind = FormatGroupedNumber(
        tally.nBlockAlign ? size.nBytesBehind / tally.nBlockAlign : size.nBytesBehind);
    const CString says = FormatGroupedNumber(tally.nFramesPromised);
    switch (size.kind) {
    case DataSizeStanding::longForm:
        // The precision in %.4s stops after four characters, so a four-character form needs no
        // terminator.
        text.Format("%s is an %.4s file, whose 64-bit sizes this run does not read: its audio was "
                    "read to the end of the file and may hold the chunks that follow it; %s "
                    "reads those sizes and leaves the chunks out",
                    Str(strSource), size.form, Str(m_strDeep));
        break;
    case DataSizeStanding::placeholder:
        text.Format("The header of %s gives a placeholder data size: its audio was read to the "
                    "end of the file and may hold the chunks that follow it; %s ends the audio "
                    "where they start",
                    Str(strSource), Str(m_strDeep));
        break;
    case DataSizeStanding::shortOfAudio:
        text.Format("%s frames follow the header, which says %s: %s reads them", Str(behind),
                    Str(says), Str(m_strDeep));
        break;
    // Takes every kind without a case of its own, so a newly added kind would get this text.
    // After() doesn't call this function for agrees.
    default:
        text.Format("%s frames' worth of bytes follow the %s frames the header of %s gives, "
                    "where its RIFF size ends too: they were not read, and %s leaves them out "
                    "as well",
                    Str(behind), Str(says), Str(strSource), Str(m_strDeep));
        break;
    }
    return text;
}
