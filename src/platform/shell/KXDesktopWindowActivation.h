#pragma once

#include <string>
#include <sys/types.h>

// Finding and raising another program's top-level window on the X11 desktop (EWMH). The
// X library is loaded on first use, so programs without a display never need it; with
// no display every call is false.

// An X connection can be opened ($DISPLAY names a reachable server).
bool KXDesktopHasDisplay();

// Maps a minimised or unmapped window again, raises it and asks the window manager to
// activate it (_NET_ACTIVE_WINDOW); without a window manager it takes the input focus.
// False for window 0, a window that no longer exists, or no display.
bool KXActivateDesktopWindow(unsigned long window);

// Both steps over one connection.
enum class KXRaiseResult { kRaised, kNoWindow, kNoDisplay };
KXRaiseResult KXRaiseProcessWindow(pid_t pid);
