#pragma once

#include <cstdint>
#include <string>

namespace KXEngine {

// One package zip of an install version.
struct KXInstallPackage {
    // File name of the zip on the server and in the version folder; a plain name.
    std::wstring name;
    // Carried from the package line; nothing in the engine reads it.
    int number = 0;
    // Size of the zip, for disk checks and byte progress.
    int64_t zipBytes = 0;
    // Hex MD5 of the zip, compared ignoring case; empty is never checked.
    std::wstring md5;
};

} // namespace KXEngine
