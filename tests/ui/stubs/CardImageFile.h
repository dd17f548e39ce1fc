// A card image made as a camera's card is: mkfs.vfat, then the takes copied on by mcopy.
#pragma once

#include "../../support/WavFixture.h"
#include "Subprocess.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

/// A card image at strCard of 40 MiB, made by mkfs.vfat with mkfsOptions, holding takes.
inline bool MakeCard(const std::string& strCard, const std::vector<std::string>& mkfsOptions,
                     const std::vector<std::pair<std::string, Bytes>>& takes) {
    WriteBytes(strCard, Bytes());
    std::filesystem::resize_file(strCard, 40 << 20);
    std::vector<std::string> mkfs{"mkfs.vfat"};
    mkfs.insert(mkfs.end(), mkfsOptions.begin(), mkfsOptions.end());
    mkfs.push_back(strCard);
    if (RunProcess(mkfs).exitCode != 0)
        return false;
    const std::string strTake = strCard + ".take";
    for (const auto& [name, bytes] : takes) {
        WriteBytes(strTake, bytes);
        if (RunProcess({"mcopy", "-i", strCard, strTake, "::" + name}).exitCode != 0)
            return false;
    }
    return std::filesystem::remove(strTake);
}
