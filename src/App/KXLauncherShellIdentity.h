#pragma once

#include <string>

#include "platform/msg/KXMsgTypes.h"

// The launcher's shell identity: the display name under its application user model id and
// the friendly names the desktop shows for its program. Linux desktops have no application
// user model id, MuiCache or window property store: the registry values are still written
// (they live in our registry), the per-process and per-window calls succeed and do nothing.

inline constexpr const wchar_t* kLauncherAppUserModelId = L"KXLauncher.Main.OlvarisGame";

// This program's file (/proc/self/exe); empty when unknown.
std::wstring GetModuleFilePath();

bool WriteAppUserModelFriendlyName(const std::wstring& name);
bool WriteShellMuiCacheFriendlyName(const std::wstring& name);
bool WriteApplicationsOpenFriendlyName(const std::wstring& name);
bool ApplyWindowShellPropertyStore(HWND window, const std::wstring& name);

void ApplyLauncherProcessShellIdentity(const std::wstring& name);
void KXLApplyLauncherShellIdentityToWindow(HWND window);
