#pragma once

#include <string>

// The user's own desktop folders (XDG base and user directories). Machine-wide folders
// are never named here. Empty when the folder cannot be told (no usable $HOME).

// XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (what `xdg-user-dir DESKTOP`
// reads), else $HOME/Desktop. A desktop set to $HOME itself means "no desktop": empty.
std::string KXXdgDesktopDir();

// $XDG_DATA_HOME/applications (default $HOME/.local/share/applications).
std::string KXXdgApplicationsDir();

// $XDG_CONFIG_HOME/autostart (default $HOME/.config/autostart).
std::string KXXdgAutostartDir();

// $XDG_CACHE_HOME (default $HOME/.cache).
std::string KXXdgCacheDir();
