// The command line's look at a source before a run: one that is missing or can't be read
// is named with the cause, and nothing is started for it.
#pragma once

#include <string>

/// "" when strSource can be opened for reading (or is no regular file: the run refuses
/// those in its own words), else the message that names it and why it can't be read.
std::string SourceProblem(const std::string& strSource);
