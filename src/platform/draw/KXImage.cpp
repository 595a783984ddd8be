#include "platform/draw/KXImage.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// Sides beyond this are a corrupt header, not an image anyone draws.
constexpr int kMaxSide = 16384;

// Read position over the caller's bytes, which must stay valid until decoding ends.
struct PngReader {
    const uint8_t* data;
    size_t size;
    size_t offset;
};

cairo_status_t ReadPngChunk(void* closure, unsigned char* out, unsigned int length)
{
    auto* r = static_cast<PngReader*>(closure);
    // The offset never passes size, so the subtraction cannot wrap, whereas adding length to
    // offset could. A short input fails the read and so the whole decode.
    if (length > r->size - r->offset)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->offset, length);
    r->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

KXImage::~KXImage()
{
    Reset();
}

KXImage::KXImage(KXImage&& other) noexcept : m_surface(other.m_surface)
{
    other.m_surface = nullptr;
}

KXImage& KXImage::operator=(KXImage&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_surface = other.m_surface;
        other.m_surface = nullptr;
    }
    return *this;
}

void KXImage::Reset()
{
    // This drops only one reference; the pixels live on while a shared handle still holds them.
    if (m_surface)
        cairo_surface_destroy(m_surface);
    m_surface = nullptr;
}

KXImage KXImage::Adopt(cairo_surface_t* surface)
{
    KXImage image;
    if (!surface)
        return image;
    // Cairo reports failure with a non-null surface in an error state, so a null check alone would
    // miss it. The reference is released on each rejecting path, and the caller must not use it
    // afterwards.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return image;
    }
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
        cairo_surface_destroy(surface);
        return image;
    }
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        // Opaque and grey PNGs decode to other formats; everything here works on ARGB32.
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, surface, 0, 0);
        // SOURCE replaces the target pixels, alpha included, rather than blending onto them.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        surface = argb;
    }
    image.m_surface = surface;
    return image;
}

KXImage KXImage::Create(int width, int height)
{
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return {};
    return Adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

KXImage KXImage::FromPngBytes(const uint8_t* data, size_t size)
{
    if (!data || size < 8)
        return {};
    PngReader reader{data, size, 0};
    return Adopt(cairo_image_surface_create_from_png_stream(ReadPngChunk, &reader));
}

KXImage KXImage::FromPngFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream read;
    read << in.rdbuf();
    const std::string bytes = read.str();
    return FromPngBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int KXImage::Width() const
{
    return m_surface ? cairo_image_surface_get_width(m_surface) : 0;
}

int KXImage::Height() const
{
    return m_surface ? cairo_image_surface_get_height(m_surface) : 0;
}

uint32_t KXImage::PixelAt(int x, int y) const
{
    if (!m_surface || x < 0 || y < 0 || x >= Width() || y >= Height())
        return 0;
    cairo_surface_flush(m_surface);
    const unsigned char* row = cairo_image_surface_get_data(m_surface) +
                               static_cast<size_t>(y) * cairo_image_surface_get_stride(m_surface);
    uint32_t p;
    std::memcpy(&p, row + static_cast<size_t>(x) * 4, 4);
    const uint32_t a = p >> 24;
    if (a == 0)
        return 0;
    auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

uint8_t KXImage::AlphaAt(int x, int y) const
{
    return static_cast<uint8_t>(PixelAt(x, y) >> 24);
}

KXImage KXImage::Share() const
{
    KXImage shared;
    // Drawing through either handle shows in both, since no pixels are copied.
    if (m_surface)
        shared.m_surface = cairo_surface_reference(m_surface);
    return shared;
}

KXImage KXImage::Copy() const
{
    if (!m_surface)
        return {};
    KXImage copy = Create(Width(), Height());
    if (copy.IsEmpty())
        return copy;
    cairo_t* cr = cairo_create(copy.m_surface);
    cairo_set_source_surface(cr, m_surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return copy;
}

bool KXImage::SavePng(const std::filesystem::path& path) const
{
    if (!m_surface)
        return false;
    return cairo_surface_write_to_png(m_surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}
