#pragma once

#include <string>

#include "platform/msg/KXMsgTypes.h"

// The folder picker of the window layer: a GTK folder chooser over the owner window, run
// modally (the message core keeps running inside it). Empty when cancelled or headless.
class KXFolderChooser {
public:
    static std::wstring Choose(HWND owner, const std::wstring& title, const std::wstring& initialFolder = {});
};
