#pragma once

#include <cstdint>

// A straight (not premultiplied) colour.
struct KXColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;

    // From a Windows COLORREF (0x00BBGGRR), which the skins' colours are.
    static KXColor FromColorRef(uint32_t colorRef, uint8_t alpha = 255)
    {
        return {static_cast<uint8_t>(colorRef & 0xFF), static_cast<uint8_t>((colorRef >> 8) & 0xFF),
                static_cast<uint8_t>((colorRef >> 16) & 0xFF), alpha};
    }
    bool operator==(const KXColor&) const = default;
};
