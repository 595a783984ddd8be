#pragma once

#include <string>
#include <vector>

#include "platform/draw/KXImage.h"
#include "platform/window/KXTrayIcon.h"

// The notification area without a display: the test decides whether a tray host runs,
// where it puts the icons, and clicks them.
class KXHeadlessTrayIcon : public KXTrayIcon {
public:
    KXHeadlessTrayIcon(const KXImage& image, KXTrayIconEvents* events);
    ~KXHeadlessTrayIcon() override;

    void SetImage(const KXImage& image) override { m_image = image.Copy(); }
    void SetTip(const std::wstring& tip) override { m_tip = tip; }
    bool IsEmbedded() const override { return s_hostRunning; }
    KXRect Geometry() const override { return s_hostRunning ? s_iconRect : KXRect{}; }
    bool IsVertical() const override { return s_vertical; }

    const std::wstring& Tip() const { return m_tip; }
    const KXImage& Image() const { return m_image; }
    // Presses and releases a button on the icon; the pointer is at the icon's centre.
    void Click(int button);
    void Button(int button, bool down);

    // Every live icon, oldest first.
    static const std::vector<KXHeadlessTrayIcon*>& Icons();
    // A host starting or stopping tells every icon, as a real tray manager would.
    static void SetHostRunning(bool running);

private:
    KXImage m_image;
    std::wstring m_tip;
    KXTrayIconEvents* m_events;

    static bool s_hostRunning;
    static bool s_vertical;
    static KXRect s_iconRect;
};
