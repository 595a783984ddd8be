/*
 * Implements the notification icon calls on top of KXTrayIcon. A map keyed by window and id owns
 * one NotifyIcon per entry, which in turn owns the tray icon and receives its events. Button
 * events become the callback message sent to the window, and the taskbar query works out the panel
 * from the place of a shown icon.
 */
#include "platform/window/KXNotifyIcon.h"

#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/KXLog.h"
#include "platform/draw/KXImage.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/window/KXTrayIcon.h"
#include "platform/window/KXWindowSystem.h"
#include "platform/window/KXWindowTypes.h"

namespace {

// Other buttons give 0, which OnTrayButton takes as nothing to send.
UINT MouseMessage(int button, bool down)
{
    switch (button) {
    case 1:
        return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case 3:
        return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    case 2:
        return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    default:
        return 0;
    }
}

// The tray icon holds a pointer to this object for its events, so the object must not move; the
// map therefore stores it by unique_ptr.
class NotifyIcon : public KXTrayIconEvents {
public:
    NotifyIcon(HWND window, UINT id) : m_window(window), m_id(id) {}

    void OnTrayButton(int button, bool down, KXPoint) override
    {
        const UINT m = MouseMessage(button, down);
        // Nothing is sent before NIF_MESSAGE has set a callback or once the window is gone. The
        // entry itself stays until NIM_DELETE.
        if (m && m_callback && IsWindow(m_window))
            SendMessage(m_window, m_callback, static_cast<WPARAM>(m_id), static_cast<LPARAM>(m));
    }
    void OnTrayEmbedded(bool embedded) override
    {
        if (embedded)
            KX_LOG_INFO("notification icon shown by the tray host");
        else
            KX_LOG_WARN("tray host gone, notification icon waits for the next one");
    }

    HWND m_window;
    UINT m_id;
    UINT m_callback = 0;
    std::unique_ptr<KXTrayIcon> m_icon;
};

using Key = std::pair<uint64_t, UINT>;

std::map<Key, std::unique_ptr<NotifyIcon>>& Icons()
{
    static std::map<Key, std::unique_ptr<NotifyIcon>> icons;
    return icons;
}

Key KeyOf(HWND window, UINT id)
{
    return {window.ToParam(), id};
}

std::wstring TipOf(const NOTIFYICONDATAW& d)
{
    // The length is bounded by the array, so a tip that fills all 128 characters without a
    // terminator is still read correctly.
    const size_t n = wcsnlen(d.szTip, sizeof(d.szTip) / sizeof(d.szTip[0]));
    return std::wstring(d.szTip, n);
}

// Changes only what the flags name. A null or empty image leaves the current one in place, while
// an empty tip with NIF_TIP replaces the old text.
void Apply(NotifyIcon& icon, const NOTIFYICONDATAW& d)
{
    if (d.uFlags & NIF_MESSAGE)
        icon.m_callback = d.uCallbackMessage;
    if ((d.uFlags & NIF_ICON) && d.hIcon && !d.hIcon->IsEmpty())
        icon.m_icon->SetImage(*d.hIcon);
    if (d.uFlags & NIF_TIP)
        icon.m_icon->SetTip(TipOf(d));
}

} // namespace

bool Shell_NotifyIconW(UINT message, const NOTIFYICONDATAW* data)
{
    if (!data)
        return false;
    auto& icons = Icons();
    const Key key = KeyOf(data->hWnd, data->uID);
    auto it = icons.find(key);
    switch (message) {
    case NIM_ADD: {
        // Adding an existing (window, id) pair fails and leaves the first icon untouched; changes
        // go through NIM_MODIFY.
        if (it != icons.end() || !IsWindow(data->hWnd) || !(data->uFlags & NIF_ICON) || !data->hIcon ||
            data->hIcon->IsEmpty())
            return false;
        auto icon = std::make_unique<NotifyIcon>(data->hWnd, data->uID);
        icon->m_icon = KXTrayIcon::Create(*data->hIcon, icon.get());
        if (!icon->m_icon)
            return false;
        Apply(*icon, *data);
        // Stored only after creation succeeded, so a failed add leaves no entry behind. Moving the
        // pointer keeps the object's address.
        icons.emplace(key, std::move(icon));
        return true;
    }
    case NIM_MODIFY:
        if (it == icons.end())
            return false;
        Apply(*it->second, *data);
        return true;
    case NIM_DELETE:
        if (it == icons.end())
            return false;
        icons.erase(it);
        return true;
    default:
        return false;
    }
}

bool KXNotifyIconIsShown(HWND window, UINT id)
{
    auto& icons = Icons();
    auto it = icons.find(KeyOf(window, id));
    return it != icons.end() && it->second->m_icon->IsEmbedded();
}

// The first shown icon in key order with a non-empty place decides. On a 1920 by 1080 screen, a
// horizontal tray with a 24 by 24 icon at (1880, 1048) has its centre at row 1060, in the lower
// half, so the result is ABE_BOTTOM with {0, 1048, 1920, 32}. On failure the output is not
// written.
bool KXGetTaskbarPos(KXTaskbarPos* out)
{
    if (!out)
        return false;
    for (auto& [key, icon] : Icons()) {
        if (!icon->m_icon->IsEmbedded())
            continue;
        const KXRect g = icon->m_icon->Geometry();
        if (g.IsEmpty())
            continue;
        const KXSize screen = KXWindowSystem::ScreenSize();
        // The panel spans the screen along the tray's direction, from the icon to the edge
        // it is nearest to.
        if (icon->m_icon->IsVertical()) {
            if (g.x + g.width / 2 < screen.width / 2)
                *out = {ABE_LEFT, {0, 0, g.Right(), screen.height}};
            else
                *out = {ABE_RIGHT, {g.x, 0, screen.width - g.x, screen.height}};
        } else {
            if (g.y + g.height / 2 < screen.height / 2)
                *out = {ABE_TOP, {0, 0, screen.width, g.Bottom()}};
            else
                *out = {ABE_BOTTOM, {0, g.y, screen.width, screen.height - g.y}};
        }
        return true;
    }
    return false;
}
