/*
 * Turns the worker's progress, state and alert values into messages for the dialog window. A state
 * change takes the same path as any progress record, with only the state flag set.
 */
#include "Uninstall/UninstallProgressMsg.h"

#include <memory>

#include "platform/msg/KXMessageCore.h"

bool PostUninstallProgress(HWND window, int flags, const UninstallProgressMsg& record)
{
    if (!window)
        return false;
    return KXPostOwnedMessage(window, WM_UNINSTALL_PROGRESS, static_cast<WPARAM>(flags),
                              std::make_unique<UninstallProgressMsg>(record));
}

bool PostUninstallState(HWND window, UninstallState state)
{
    UninstallProgressMsg record;
    record.state = static_cast<int>(state);
    return PostUninstallProgress(window, kUninstallFlagState, record);
}

bool PostUninstallAlert(HWND window, int type, const std::wstring& detail)
{
    if (!window)
        return false;
    // Without a detail lParam is 0, so the receiver must test it before adopting a string.
    if (detail.empty())
        return PostMessage(window, WM_UNINSTALL_ALERT, static_cast<WPARAM>(type), 0);
    return KXPostOwnedMessage(window, WM_UNINSTALL_ALERT, static_cast<WPARAM>(type),
                              std::make_unique<std::wstring>(detail));
}
