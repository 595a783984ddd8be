#pragma once

#include <memory>
#include <string>

#include "platform/window/KXGeometry.h"

class KXImage;

// What a notification-area icon reports. Message thread only.
class KXTrayIconEvents {
public:
    virtual ~KXTrayIconEvents() = default;
    // button: 1 left, 2 middle, 3 right; screen: where the pointer was.
    virtual void OnTrayButton(int button, bool down, KXPoint screen) = 0;
    // A tray host took the icon in (again) or lost it.
    virtual void OnTrayEmbedded(bool embedded) = 0;
};

// One icon in the notification area of the desktop: a GtkStatusIcon when the windows are
// real, the headless double otherwise. The icon stays registered while no tray host runs
// and shows as soon as one appears.
class KXTrayIcon {
public:
    virtual ~KXTrayIcon() = default;
    virtual void SetImage(const KXImage& image) = 0;
    virtual void SetTip(const std::wstring& tip) = 0;
    // A tray host shows the icon now.
    virtual bool IsEmbedded() const = 0;
    // The icon's place on the screen; empty while not shown.
    virtual KXRect Geometry() const = 0;
    // The tray lays its icons out top to bottom (a panel at the left or right edge).
    virtual bool IsVertical() const = 0;

    // Null when the platform has no notification area at all.
    static std::unique_ptr<KXTrayIcon> Create(const KXImage& image, KXTrayIconEvents* events);
};
