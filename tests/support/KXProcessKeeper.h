#pragma once

#include <functional>

// Runs body in a child process and keeps what it leaves behind: this process adopts every
// orphan of body's processes (a self-copy, a daemon) and, once body has ended in whatever
// way, ends all that still run. Killed on a time-out together with its process tree (as
// CTest does), it takes the adopted ones along, as they are its children. Returns body's
// exit code; ends by body's signal when a signal ended it. Runs body in this process when
// it cannot keep.
int KXRunKept(const std::function<int()>& body);
