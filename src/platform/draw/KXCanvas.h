#pragma once

#include <string>

#include "platform/draw/KXColor.h"
#include "platform/draw/KXFontSpec.h"
#include "platform/draw/KXRect.h"
#include "platform/draw/KXTextFormat.h"

class KXImage;
class KXRegion;
typedef struct _cairo cairo_t;

// Draws into an image (a back buffer, a control's surface). The image must outlive the canvas.
class KXCanvas {
public:
    explicit KXCanvas(KXImage& target);
    ~KXCanvas();
    KXCanvas(const KXCanvas&) = delete;
    KXCanvas& operator=(const KXCanvas&) = delete;

    bool IsValid() const { return m_cr != nullptr; }

    // Every pixel to fully transparent.
    void Clear();
    void FillRect(const KXRect& rect, const KXColor& color);
    // A one-pixel line between two pixel centres' rows (horizontal or vertical lines).
    void DrawLine(int x1, int y1, int x2, int y2, const KXColor& color);
    // The whole image stretched to dst; smooth picks bilinear filtering, else nearest pixels.
    // Edges are padded, not faded, when stretched.
    void DrawImage(const KXImage& image, const KXRect& dst, bool smooth = true);
    // A part of the image (src, in image pixels; fractional widths allowed) stretched to dst.
    void DrawImagePart(const KXImage& image, double srcX, double srcY, double srcW, double srcH, const KXRect& dst,
                       bool smooth = true);
    // Plain text (never markup) in a rectangle.
    void DrawText(const std::wstring& text, const KXFontSpec& font, const KXRect& rect, const KXColor& color,
                  const KXTextFormat& format);

    void Save();
    void Restore();
    void ClipRect(const KXRect& rect);
    void ClipRegion(const KXRegion& region);

    cairo_t* Native() const { return m_cr; }

private:
    cairo_t* m_cr = nullptr;
};
