/*
 * Chooses the tray icon's implementation by whether the window system is headless; image and
 * events are passed through unchanged.
 */
#include "platform/window/KXTrayIcon.h"

#include "platform/window/KXGtkTrayIcon.h"
#include "platform/window/KXHeadlessTrayIcon.h"
#include "platform/window/KXWindowSystem.h"

std::unique_ptr<KXTrayIcon> KXTrayIcon::Create(const KXImage& image, KXTrayIconEvents* events)
{
    if (KXWindowSystem::IsHeadless())
        return std::make_unique<KXHeadlessTrayIcon>(image, events);
    return std::make_unique<KXGtkTrayIcon>(image, events);
}
