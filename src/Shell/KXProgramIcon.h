#pragma once

#include <string>

// The program's icon as the setup installs it in the launcher folder, in the sizes desktops
// use: icons/KXLauncher-<size>.png.

// The file desktop and menu entries name: the largest size, which desktops scale down.
std::wstring KXProgramIconPath(const std::wstring& launcherFolder);

// The icon an entry of the launcher names: preferred when it is an existing file, else the
// program's icon when it is installed, else empty (the entry then names none), so no entry
// names a file that is not there.
std::wstring KXEntryIconPath(const std::wstring& launcherFolder, const std::wstring& preferred);
