#pragma once

#include <cstdint>
#include <string>

// One file of a file list (a JSON list or a repair-info list); lists keep file order.
// It lives with the Mo library so the repair-info reader and the engine share it.
struct KXFileListEntry {
    std::string path;  // relative to the listed folder; either separator
    int64_t size = 0;  // bytes
    std::string md5;   // hex, any case
    std::string crc;   // CRC-32 hex; repair-info lists only
    int32_t extra = 0; // carried, read by nothing
};
