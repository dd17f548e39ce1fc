// A take whose clusters no chain lists, followed cluster by cluster: the next cluster goes
// on with it only where it is plausibly the same recording. Not where it is clearly no
// sound (ForeignBytes), nor where, in the take's format, its sound jumps at the seam with
// the take's last cluster or reads as sound of another format (CTakeSeam). Noise and
// digital silence go on; a take whose header gives no format is told by the first alone.
#pragma once

#include "CTakeSeam.h"

#include <string>
#include <vector>

class CTakeRun {
public:
    /// first: the take's first cluster, whose header gives its format.
    explicit CTakeRun(std::vector<BYTE> first);

    /// Why next does not go on with the take, for its log ("what follows is a JPEG
    /// picture, not its sound"); "" where it may. bAfterGap: clusters that do not read lie
    /// between the take's last cluster and next, so no seam can be judged, only what next
    /// is.
    std::string WhyNot(const std::vector<BYTE>& next, BOOL bAfterGap = FALSE) const;
    /// next is the take's next cluster.
    void Take(std::vector<BYTE> next);
    /// Whether next starts with a frame of digital silence, as the cluster after a run of
    /// zeros in a take does: the silence goes on into it.
    BOOL StartsSilent(const std::vector<BYTE>& next) const;

    size_t Clusters() const { return m_nClusters; }

private:
    CTakeSeam::Format m_format;
    std::vector<BYTE> m_last;
    ULONGLONG m_nLastAt = 0; // the last cluster's offset in the take
    size_t m_nClusters = 1;
};
