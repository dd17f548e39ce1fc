// What the benchmarks share: the median of their rounds, the work folder they make, the
// byte-for-byte check of the files they compare, sources read into the page cache, and
// the programs they time.
#pragma once

#include <string>
#include <vector>

/// The middle value (the mean of the two middle ones for an even count); values not empty.
double Median(std::vector<double> values);

/// Makes a fresh folder named prefix.XXXXXX under strDir ($TMPDIR or /tmp when empty) and
/// returns its path; "" after printing why on standard error.
std::string MakeWorkFolder(const std::string& strDir, const std::string& prefix);

/// The whole text of a file; "" where it can't be read.
std::string ReadText(const std::string& path);

/// Whether the two files hold the same bytes, compared piece by piece.
bool SameBytes(const std::string& path1, const std::string& path2);

/// Reads the file through once so that timed runs find it in the page cache; the share of
/// its pages resident afterwards.
double WarmPageCache(const std::string& path);

struct TimedChild {
    double dSeconds = 0; // wall time of the process
    int nStatus = -1;    // its exit status, 128 + the signal that ended it, or -1 unstarted
};

/// Runs args (args[0] a path) with standard output into outPath and standard error into
/// outPath + ".err", and waits for it.
TimedChild Spawn(const std::vector<std::string>& args, const std::string& outPath);
