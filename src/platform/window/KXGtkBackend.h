#pragma once

#include <memory>

#include "platform/window/KXWindowBackend.h"

// Real windows: GTK 3 forced onto X11 (positions, shapes, move-drags and grabs need it),
// with an RGBA visual for per-pixel alpha where the screen has one.
class KXGtkBackend : public KXWindowBackend {
public:
    // Null when no X display opens.
    static std::unique_ptr<KXGtkBackend> Open();
    ~KXGtkBackend() override;

    const char* Name() const override { return "gtk-x11"; }
    bool IsHeadless() const override { return false; }
    std::unique_ptr<KXNativeWindow> CreateNativeWindow(const KXNativeWindowSpec& spec, KXNativeEvents* events) override;
    KXSize ScreenSize() override;
    KXRect WorkArea() override;
    KXPoint CursorPos() override;
    int Dpi() override;
    uint64_t NowMs() override;

private:
    KXGtkBackend() = default;
};
