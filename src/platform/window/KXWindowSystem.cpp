/*
 * Holds the process's one window backend in a file-level pointer and answers the screen, cursor,
 * DPI and clock questions through it. Those questions go through Backend(), so the first one asked
 * makes the choice if Initialize has not run yet. A program with a user in front of it calls
 * InitializeForProgram or CheckDisplayForProgram instead, which report why no window could appear.
 * The two Notify methods run the other way, from a screen change to the window manager's
 * broadcast.
 */
#include "platform/window/KXWindowSystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/KXLog.h"
#include "platform/window/KXGtkBackend.h"
#include "platform/window/KXHeadlessBackend.h"
#include "platform/window/KXWindowManager.h"

// Xlib last: its macros clash with names of ours.
#include <X11/Xlib.h>

namespace {

std::unique_ptr<KXWindowBackend> g_backend;
bool g_headless = false;

// Only the exact text "1" counts; "0", "true" or an empty value leaves the choice to the display.
bool HeadlessAsked()
{
    const char* v = std::getenv("KX_HEADLESS");
    return v && std::strcmp(v, "1") == 0;
}

} // namespace

bool KXWindowSystem::Initialize(KXWindowBackendKind kind)
{
    if (g_backend) {
        if (kind == KXWindowBackendKind::kAuto)
            return true;
        // GTK asked for after a headless start, or the reverse, gives false and leaves the running
        // backend in place.
        return (kind == KXWindowBackendKind::kHeadless) == g_headless;
    }
    const bool headless = kind == KXWindowBackendKind::kHeadless ||
                          (kind == KXWindowBackendKind::kAuto && HeadlessAsked());
    if (headless) {
        g_backend = std::make_unique<KXHeadlessBackend>();
        g_headless = true;
    } else {
        g_backend = KXGtkBackend::Open();
        // On failure the pointer stays null, so a later call can choose again; the headless
        // fallback in Backend() depends on that.
        if (!g_backend) {
            KX_LOG_ERROR("window backend unavailable: %s", DisplayProblem().c_str());
            return false;
        }
    }
    KX_LOG_INFO("window backend %s", g_backend->Name());
    return true;
}

bool KXWindowSystem::IsInitialized()
{
    return g_backend != nullptr;
}

std::string KXWindowSystem::DisplayProblem()
{
    if (g_backend || HeadlessAsked())
        return {};
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return "no X display: DISPLAY is not set";
    Display* display = XOpenDisplay(name);
    if (!display)
        return std::string("cannot open the X display \"") + name + "\"";
    XCloseDisplay(display);
    return {};
}

namespace {

void ReportNoDisplay(const char* program, const std::string& why)
{
    std::fprintf(stderr, "%s: %s; it needs a desktop session to show its windows\n", program, why.c_str());
    KX_LOG_ERROR("%s cannot show its windows: %s", program, why.c_str());
}

} // namespace

bool KXWindowSystem::CheckDisplayForProgram(const char* program)
{
    const std::string why = DisplayProblem();
    if (why.empty())
        return true;
    ReportNoDisplay(program, why);
    return false;
}

bool KXWindowSystem::InitializeForProgram(const char* program)
{
    if (Initialize(KXWindowBackendKind::kAuto))
        return true;
    const std::string why = DisplayProblem();
    ReportNoDisplay(program, why.empty() ? std::string("GTK could not open the X display") : why);
    return false;
}

KXWindowBackend& KXWindowSystem::Backend()
{
    if (!g_backend && !Initialize(KXWindowBackendKind::kAuto)) {
        KX_LOG_WARN("no backend was chosen and no X display opens: windows run headless");
        // The headless branch always sets the pointer, so the dereference below is valid.
        Initialize(KXWindowBackendKind::kHeadless);
    }
    return *g_backend;
}

bool KXWindowSystem::IsHeadless()
{
    // Makes the choice first: until then g_headless is false whatever would be chosen.
    Backend();
    return g_headless;
}

KXSize KXWindowSystem::ScreenSize()
{
    return Backend().ScreenSize();
}

KXRect KXWindowSystem::WorkArea()
{
    return Backend().WorkArea();
}

KXPoint KXWindowSystem::CursorPos()
{
    return Backend().CursorPos();
}

int KXWindowSystem::Dpi()
{
    return Backend().Dpi();
}

uint64_t KXWindowSystem::NowMs()
{
    return Backend().NowMs();
}

void KXWindowSystem::NotifyDisplayChanged()
{
    const KXSize s = ScreenSize();
    // Width goes in the low word and height in the high one: 1920x1080 gives 0x04380780.
    KXWindowManager::Instance().Broadcast(WM_DISPLAYCHANGE, 32, MAKELPARAM(s.width, s.height), false);
}

void KXWindowSystem::NotifyDpiChanged(int dpi)
{
    KXWindowManager::Instance().Broadcast(WM_DPICHANGED, MAKEWPARAM(dpi, dpi), 0, true);
}
