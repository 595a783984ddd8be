#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

typedef struct _cairo_surface cairo_surface_t;

// A 32-bit image with per-pixel alpha (Cairo ARGB32, premultiplied). Owns its pixels.
class KXImage {
public:
    KXImage() = default;
    ~KXImage();
    KXImage(KXImage&& other) noexcept;
    KXImage& operator=(KXImage&& other) noexcept;
    KXImage(const KXImage&) = delete;
    KXImage& operator=(const KXImage&) = delete;

    // A fully transparent image; an empty image when a side is below 1 or too large.
    static KXImage Create(int width, int height);
    // Decodes PNG bytes (compiled-in resources); empty on any decode error.
    static KXImage FromPngBytes(const uint8_t* data, size_t size);
    static KXImage FromPngFile(const std::filesystem::path& path);

    bool IsEmpty() const { return m_surface == nullptr; }
    int Width() const;
    int Height() const;
    // Alpha of one pixel, 0 outside the image.
    uint8_t AlphaAt(int x, int y) const;
    // Un-premultiplied 0xAARRGGBB of one pixel, 0 outside the image.
    uint32_t PixelAt(int x, int y) const;
    KXImage Copy() const;
    // Another handle on the same pixels, for a finished picture that nobody draws into
    // any more but that several holders keep.
    KXImage Share() const;
    bool SavePng(const std::filesystem::path& path) const;

    cairo_surface_t* Surface() const { return m_surface; }
    // Takes over a surface reference (null or a surface in error gives an empty image).
    static KXImage Adopt(cairo_surface_t* surface);

private:
    void Reset();
    cairo_surface_t* m_surface = nullptr;
};
