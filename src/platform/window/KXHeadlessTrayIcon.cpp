/*
 * Keeps a process-wide list of simulated tray icons, which the constructor and destructor hold to
 * the live ones. A click moves the headless cursor to the icon and then calls its OnTrayButton;
 * whether a host runs, and where it puts icons, is static state shared by all of them.
 */
#include "platform/window/KXHeadlessTrayIcon.h"

#include <algorithm>

#include "platform/window/KXHeadlessBackend.h"

namespace {

std::vector<KXHeadlessTrayIcon*>& Registry()
{
    static std::vector<KXHeadlessTrayIcon*> icons;
    return icons;
}

} // namespace

bool KXHeadlessTrayIcon::s_hostRunning = true;
bool KXHeadlessTrayIcon::s_vertical = false;
KXRect KXHeadlessTrayIcon::s_iconRect{1880, 1048, 24, 24};

KXHeadlessTrayIcon::KXHeadlessTrayIcon(const KXImage& image, KXTrayIconEvents* events)
    : m_image(image.Copy()), m_events(events)
{
    Registry().push_back(this);
}

KXHeadlessTrayIcon::~KXHeadlessTrayIcon()
{
    auto& r = Registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

void KXHeadlessTrayIcon::Button(int button, bool down)
{
    const KXRect g = Geometry();
    // The default rectangle, 24 by 24 at (1880, 1048), gives the centre (1892, 1060).
    const KXPoint at{g.x + g.width / 2, g.y + g.height / 2};
    if (KXHeadlessBackend* b = KXHeadlessBackend::Active())
        b->MoveCursor(at);
    if (m_events)
        m_events->OnTrayButton(button, down, at);
}

void KXHeadlessTrayIcon::Click(int button)
{
    Button(button, true);
    // The press may have removed the icon (an exit handled on the press).
    const auto& r = Registry();
    if (std::find(r.begin(), r.end(), this) != r.end())
        Button(button, false);
}

const std::vector<KXHeadlessTrayIcon*>& KXHeadlessTrayIcon::Icons()
{
    return Registry();
}

void KXHeadlessTrayIcon::SetHostRunning(bool running)
{
    if (s_hostRunning == running)
        return;
    // Set before the handlers run, so IsEmbedded and Geometry already give the new state inside
    // OnTrayEmbedded.
    s_hostRunning = running;
    const std::vector<KXHeadlessTrayIcon*> icons = Registry();
    for (KXHeadlessTrayIcon* icon : icons) {
        if (icon->m_events)
            icon->m_events->OnTrayEmbedded(running);
    }
}
