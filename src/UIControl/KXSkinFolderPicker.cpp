/*
 * Registers a callback that wraps the numeric owner in an HWND and opens the folder chooser.
 */
#include "UIControl/KXSkinFolderPicker.h"

#include "Shell/KXProcessUtil.h"
#include "platform/window/KXFolderChooser.h"

void KXSkinFolderPicker::Install()
{
    SetFolderPicker([](std::uint64_t owner) { return KXFolderChooser::Choose(HWND{owner}, L""); });
}
