#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/draw/KXImage.h"
#include "platform/draw/KXRegion.h"
#include "platform/window/KXWindowBackend.h"

// Windows without a display: each native window keeps the last picture it was given, and
// the test moves the pointer, presses buttons and keys, sets the screen and runs the clock.
class KXHeadlessBackend : public KXWindowBackend {
public:
    class Window;

    KXHeadlessBackend();
    ~KXHeadlessBackend() override;

    // The process's headless backend (null when the windows are real).
    static KXHeadlessBackend* Active();

    const char* Name() const override { return "headless"; }
    bool IsHeadless() const override { return true; }
    std::unique_ptr<KXNativeWindow> CreateNativeWindow(const KXNativeWindowSpec& spec, KXNativeEvents* events) override;
    KXSize ScreenSize() override { return m_screen; }
    KXRect WorkArea() override { return m_workArea; }
    KXPoint CursorPos() override { return m_cursor; }
    int Dpi() override { return m_dpi; }
    uint64_t NowMs() override { return m_clockMs; }

    // Screen changes are broadcast to the windows as the real backend does.
    void SetScreenSize(KXSize size);
    void SetDpi(int dpi);
    void AdvanceClock(uint64_t ms) { m_clockMs += ms; }

    // Input at screen coordinates, delivered to the window under the pointer.
    void MoveCursor(KXPoint screen);
    void PressButton(int button = 1);
    void ReleaseButton(int button = 1);
    void Click(KXPoint screen, int button = 1);
    void PressKey(int vk);

    // Every visible window in stacking order, cut to its shape, on a screen-sized picture.
    KXImage Screenshot() const;

    // Used by the windows.
    void Remove(Window* w);
    void Raise(Window* w);
    void SetFocus(Window* w);
    void SetGrab(Window* w, bool grab);
    void StartDrag(Window* w);

private:
    Window* WindowAt(KXPoint screen) const;
    Window* Target() const;

    std::vector<Window*> m_stack; // back to front
    Window* m_focus = nullptr;
    Window* m_over = nullptr;
    Window* m_grab = nullptr;
    Window* m_drag = nullptr;
    KXPoint m_dragStartCursor;
    KXPoint m_dragStartPos;
    int m_buttons = 0;
    KXSize m_screen{1920, 1080};
    KXRect m_workArea{0, 0, 1920, 1040};
    KXPoint m_cursor;
    int m_dpi = 96;
    uint64_t m_clockMs = 0;
};
