// What tells the medium a run reads from another one put in its place: its size, the CRC
// of its header, the CRCs of pieces of audio the run read from it, and for a block device
// the serial its /sys entry gives, where it gives one. A medium that went away is looked
// for by it: at its own path (an image file on a file system mounted again), and for a
// block device among the block devices of the same size, since a reader that drops off
// the bus comes back under another name (/dev/sdb as /dev/sdc).
#pragma once

#include "RescueMapfile.h"

#include <string>
#include <vector>

class CMediumIdentity {
public:
    CMediumIdentity() = default;
    /// The medium at strPath now, its header the nHeaderBytes before the audio (read again
    /// up to a failure, as the state's header CRC is).
    static CMediumIdentity Of(const CString& strPath, ULONGLONG nHeaderBytes);

    /// Adds the pieces of audio read (their CRCs as the new file holds them).
    void SetAudioPieces(std::vector<MapfileFacts::AudioPiece> pieces) {
        m_pieces = std::move(pieces);
    }

    /// Adds bytes that read well and are in no piece yet: a read the medium's going cut.
    void AddBytesRead(ULONGLONG nOffset, const BYTE* pBytes, UINT nCount) {
        m_pieces.push_back({nOffset, nCount, BytesCrc32(pBytes, nCount)});
    }

    const CString& Path() const { return m_strPath; }
    /// The same medium, found at strPath.
    void MovedTo(const CString& strPath) { m_strPath = strPath; }
    ULONGLONG Size() const { return m_nSize; }
    ULONGLONG HeaderBytes() const { return m_nHeaderBytes; }
    BOOL IsBlockDevice() const { return m_bBlockDevice; }
    const std::string& Serial() const { return m_strSerial; }
    /// The /sys entry of the block device at strPath ("" for anything else).
    static std::string SysEntryOf(const CString& strPath);

    /// TRUE when the medium at strPath is this one: same size, serial where both have one,
    /// header and audio pieces read with the same CRCs.
    BOOL IsAt(const CString& strPath) const;
    /// Where this medium is now: its path, or for a block device another one found to be
    /// it; "" where it is not (yet) back. sysBlock: the folder of the block devices.
    CString FindBack(const std::string& sysBlock = "/sys/class/block") const;

private:
    /// The size of what is at strPath, opened; FALSE where it does not open.
    static BOOL SizeAt(const CString& strPath, ULONGLONG& nSize);
    /// The serial of the card behind block device name (mmc cards give one), or "".
    static std::string SerialOf(const std::string& sysBlock, const std::string& name);

    CString m_strPath;
    ULONGLONG m_nSize = 0;
    ULONGLONG m_nHeaderBytes = 0;
    DWORD m_dwHeaderCrc = 0;
    BOOL m_bBlockDevice = FALSE;
    std::string m_strSerial;
    std::vector<MapfileFacts::AudioPiece> m_pieces;
};
