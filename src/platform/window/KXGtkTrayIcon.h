#pragma once

#include <string>

#include "platform/window/KXTrayIcon.h"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GdkPixbuf GdkPixbuf;

// The notification-area icon on X11: a GtkStatusIcon docked by the XEmbed system-tray
// protocol. It also watches the tray manager selection of its screen, so a tray host that
// starts late or restarts gets the icon again.
class KXGtkTrayIcon : public KXTrayIcon {
public:
    KXGtkTrayIcon(const KXImage& image, KXTrayIconEvents* events);
    ~KXGtkTrayIcon() override;
    KXGtkTrayIcon(const KXGtkTrayIcon&) = delete;
    KXGtkTrayIcon& operator=(const KXGtkTrayIcon&) = delete;

    void SetImage(const KXImage& image) override;
    void SetTip(const std::wstring& tip) override;
    bool IsEmbedded() const override;
    KXRect Geometry() const override;
    bool IsVertical() const override;

    // Called by the selection watch when a tray manager announces itself.
    void OnManagerAnnounced();
    bool IsManagerMessage(unsigned long type, long selection) const;

private:
    bool HasManager() const;
    void CreateStatusIcon();
    void DestroyStatusIcon();

    KXTrayIconEvents* m_events;
    GtkStatusIcon* m_icon = nullptr;
    GdkPixbuf* m_pixbuf = nullptr;
    std::string m_tip;
    bool m_embedded = false;
    unsigned m_recheck = 0;
    unsigned long m_managerAtom = 0;
    unsigned long m_selectionAtom = 0;
};
