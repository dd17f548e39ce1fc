// A take whose clusters no chain lists, followed cluster by cluster: the next cluster goes
// on with it only where it is plausibly the same recording. Not where it is clearly no
// sound (ForeignBytes), nor where, in the take's format, its sound jumps at the seam with
// the take's last cluster or reads as sound of another format (CTakeSeam), nor where it is
// not the take's own sound going on (CTakeSound): random bytes, noise of another level, or
// sound that does not start from the digital silence the take ends in. The take's own noise
// and digital silence go on; a take whose header gives no format is told by the first alone.
#pragma once

#include "CTakeSeam.h"

#include <string>
#include <vector>

class CTakeRun {
public:
    /// first: the take's first cluster, whose header gives its format.
    explicit CTakeRun(std::vector<BYTE> first);
    /// first: the first bytes of a take no header heads, whose sound reads as format.
    CTakeRun(const CTakeSeam::Format& format, std::vector<BYTE> first);

    /// Why next does not go on with the take, for its log ("what follows is a JPEG
    /// picture, not its sound"); "" where it may. bAfterGap: clusters that do not read lie
    /// between the take's last cluster and next, so no seam can be judged, only what next
    /// is.
    std::string WhyNot(const std::vector<BYTE>& next, BOOL bAfterGap = FALSE) const;
    /// How much worse next's first frames are foretold from the take's last ones than the
    /// take's own are (CTakeSound::SeamMisfit): of the takes recorded at once it may go
    /// on with, the one it fits far best is the one it goes on with.
    double Misfit(const std::vector<BYTE>& next) const;
    /// next is the take's next cluster.
    void Take(std::vector<BYTE> next);
    /// next lies at nAt bytes into the take, the clusters between it and the last one not
    /// looked at (a FAT chain's, whose clusters are the take's whatever they hold).
    void TakeAt(std::vector<BYTE> next, ULONGLONG nAt);
    /// Whether next starts with a frame of digital silence, as the cluster after a run of
    /// zeros in a take does: the silence goes on into it.
    BOOL StartsSilent(const std::vector<BYTE>& next) const;

    /// Where a take whose size nothing tells ends in its last cluster, the one taken last.
    struct End {
        ULONGLONG nLength = 0; // of the take, in bytes
        std::string strWhy;    // why it ends before its last cluster does; "" where it doesn't
    };
    /// The last cluster judged sector by sector, each as if it were a cluster of its own:
    /// the take ends before the first sector that does not go on with it, and before the
    /// sectors never written (all 0x00 or all 0xFF) at the cluster's end; what an older
    /// file left behind the recording's end in that cluster is not its sound. A cut ends at
    /// the last whole frame; a sector that holds a byte other than 0 is cut only where it
    /// is not the take's.
    End EndInLast() const;
    size_t Clusters() const { return m_nClusters; }

private:
    /// foreign: what ForeignBytes tells of next, "" for nothing or what is not to count;
    /// bFormat FALSE: next is too small to tell a format by; bLevels FALSE: the levels of
    /// its sound are not judged (next may hold the take's end and what follows it).
    std::string WhyNot(const std::vector<BYTE>& next, const std::string& foreign, BOOL bAfterGap,
                       BOOL bFormat, BOOL bLevels) const;
    /// The take as it stands before byte nAt of its last cluster, with the bytes before it
    /// that a format is rated on.
    CTakeRun Before(size_t nAt) const;

    CTakeSeam::Format m_format;
    std::vector<BYTE> m_last;
    ULONGLONG m_nLastAt = 0;    // the last cluster's offset in the take
    std::vector<BYTE> m_before; // the cluster taken before the last, for its seam
    ULONGLONG m_nBeforeAt = 0;
    size_t m_nClusters = 1;
};
