/*
 * Assigns distinct numbers to the toolkit's messages, four offset from WM_APP and one from
 * WM_USER.
 */
#pragma once

#include "platform/msg/KXMsgTypes.h"

// Window messages of the skin toolkit.
inline constexpr UINT WM_KXSKIN_UPDATE_CONTAINER_RGN = WM_APP + 0x78;
inline constexpr UINT WM_KXSKIN_RELAYOUT = WM_APP + 0x79;
inline constexpr UINT WM_KXSKIN_BRING_TO_FRONT = WM_APP + 0x7A;
inline constexpr UINT WM_KXSKIN_TRAYMENU_CLOSE = WM_APP + 0xD2;
inline constexpr UINT WM_KXSKIN_TRAY_NOTIFY = WM_USER + 101;
