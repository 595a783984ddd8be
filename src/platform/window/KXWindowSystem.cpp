/*
 * Holds the window backend of the process in a file-level pointer and passes the screen, cursor,
 * DPI and clock questions on to it. Those calls go through Backend(), which picks a backend itself
 * when none is set, so a caller need not call Initialize first. The pointer and the headless flag
 * are set together during the first choice and stay as they are afterwards.
 */
#include "platform/window/KXWindowSystem.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/KXLog.h"
#include "platform/window/KXGtkBackend.h"
#include "platform/window/KXHeadlessBackend.h"
#include "platform/window/KXWindowManager.h"

namespace {

std::unique_ptr<KXWindowBackend> g_backend;
bool g_headless = false;

bool HeadlessAsked()
{
    const char* v = std::getenv("KX_HEADLESS");
    return v && std::strcmp(v, "1") == 0;
}

} // namespace

bool KXWindowSystem::Initialize(KXWindowBackendKind kind)
{
    // A request that GTK could not fulfil counts as headless from then on: after a kGtk call that
    // fell back, kHeadless returns true and a repeated kGtk returns false.
    if (g_backend) {
        if (kind == KXWindowBackendKind::kAuto)
            return true;
        return (kind == KXWindowBackendKind::kHeadless) == g_headless;
    }
    // KX_HEADLESS is consulted for kAuto alone; an explicit kGtk tries the display even when the
    // variable is 1.
    bool wantGtk = kind == KXWindowBackendKind::kGtk || (kind == KXWindowBackendKind::kAuto && !HeadlessAsked());
    if (wantGtk) {
        g_backend = KXGtkBackend::Open();
        if (!g_backend)
            KX_LOG_WARN("no X display could be opened, windows run headless");
    }
    if (!g_backend) {
        g_backend = std::make_unique<KXHeadlessBackend>();
        g_headless = true;
    }
    KX_LOG_INFO("window backend %s", g_backend->Name());
    return kind == KXWindowBackendKind::kAuto || (kind == KXWindowBackendKind::kHeadless) == g_headless;
}

bool KXWindowSystem::IsInitialized() { return g_backend != nullptr; }

KXWindowBackend& KXWindowSystem::Backend()
{
    if (!g_backend)
        Initialize(KXWindowBackendKind::kAuto);
    return *g_backend;
}

bool KXWindowSystem::IsHeadless()
{
    // Called for its side effect: before a backend is chosen the flag is still false, even where
    // the choice would turn out headless.
    Backend();
    return g_headless;
}

KXSize KXWindowSystem::ScreenSize() { return Backend().ScreenSize(); }

KXRect KXWindowSystem::WorkArea() { return Backend().WorkArea(); }

KXPoint KXWindowSystem::CursorPos() { return Backend().CursorPos(); }

int KXWindowSystem::Dpi() { return Backend().Dpi(); }

uint64_t KXWindowSystem::NowMs() { return Backend().NowMs(); }

void KXWindowSystem::NotifyDisplayChanged()
{
    const KXSize s = ScreenSize();
    KXWindowManager::Instance().Broadcast(WM_DISPLAYCHANGE, 32, MAKELPARAM(s.width, s.height), false);
}

void KXWindowSystem::NotifyDpiChanged(int dpi) { KXWindowManager::Instance().Broadcast(WM_DPICHANGED, MAKEWPARAM(dpi, dpi), 0, true); }
