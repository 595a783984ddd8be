#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

// A font file carried in memory, made known to this process's text drawing (fontconfig
// reads fonts from files, so the bytes go to a private file first). One at a time.
class KXMemoryFont {
public:
    // Registers the bytes; returns the number of faces found (0 on failure, nothing kept).
    static int Add(const uint8_t* data, size_t size);
    // Forgets the font added last, if any.
    static void RemoveAdded();
};
