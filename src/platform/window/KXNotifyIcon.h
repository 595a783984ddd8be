#pragma once

#include <cstdint>

#include "platform/msg/KXMsgTypes.h"
#include "platform/window/KXGeometry.h"

class KXImage;

// Notification-area icons as the desktop toolkits' shell call gives them: an icon belongs
// to (window, id) and reports mouse input by sending the callback message to its window
// with the id in wParam and WM_LBUTTONDOWN, WM_RBUTTONUP and so on in lParam.

inline constexpr UINT NIM_ADD = 0;
inline constexpr UINT NIM_MODIFY = 1;
inline constexpr UINT NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;

struct NOTIFYICONDATAW {
    HWND hWnd;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    const KXImage* hIcon = nullptr; // copied by the call
    wchar_t szTip[128] = {};        // terminated
};

// Add needs a live window and, for a new icon, an image; it succeeds while no tray host
// runs too: the icon shows once one appears.
bool Shell_NotifyIconW(UINT message, const NOTIFYICONDATAW* data);

// The icon exists and a tray host shows it.
bool KXNotifyIconIsShown(HWND window, UINT id);

// Where the panel holding the notification area lies, taken from a shown icon's place.
inline constexpr int ABE_LEFT = 0;
inline constexpr int ABE_TOP = 1;
inline constexpr int ABE_RIGHT = 2;
inline constexpr int ABE_BOTTOM = 3;

struct KXTaskbarPos {
    int edge = ABE_BOTTOM;
    KXRect rect; // screen coordinates
};

// False while no icon is shown (nothing is known about a panel then).
bool KXGetTaskbarPos(KXTaskbarPos* out);
