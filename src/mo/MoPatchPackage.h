#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mo/MoPatchFileEntry.h"

// One "Package%d" line of the patch information (name,fileCount,size,md5) with the file
// lines of its own section.
struct MoPatchPackage {
    // File name of the package zip in the step's remote and local folders.
    std::string name;
    int64_t fileCount = 0;
    // Bytes of the zip, for byte progress.
    int64_t size = 0;
    // MD5 hex of the zip; empty means unchecked.
    std::string md5;
    std::vector<MoPatchFileEntry> files;
};
