// Which takes are siblings: from the same recorder as far as their names tell, so that one
// with a usable header can lend its format to one that lost its own.
#pragma once

#include "CString.h"

#include <cstddef>
#include <vector>

/// The folder part of path, up to its last '/' ("" for a bare name).
CString FolderOf(const CString& strPath);
/// The pattern of a take's file name: every run of digits stands as one '#', in lower case
/// ("TAKE0004.WAV" and "take0012.wav" both give "take#.wav").
CString NamePattern(const CString& strPath);
/// strOther lies in the same folder as strTake, is not strTake, and its name has the same
/// pattern.
BOOL IsSiblingTake(const CString& strTake, const CString& strOther);
/// The files beside strTake that are its siblings, nearest to it in name order first and
/// nMost at most: each is opened for its header, on what may be a failing medium.
std::vector<CString> SiblingsBeside(const CString& strTake, std::size_t nMost = 8);
