#pragma once

#include <string>
#include <sys/types.h>

#include "platform/window/KXGeometry.h"

// A session bus of the test's own with its accessibility bus, so the windows of the programs
// the test starts afterwards, and the web pages in them, can be found element by element
// and clicked where the screen really shows them, whatever its size. Start() points this
// process's environment at the buses (the programs inherit it); the destructor ends them.
class KXAccessibilityBus {
public:
    KXAccessibilityBus() = default;
    ~KXAccessibilityBus();
    KXAccessibilityBus(const KXAccessibilityBus&) = delete;
    KXAccessibilityBus& operator=(const KXAccessibilityBus&) = delete;

    bool Start();

    // The screen rectangle of a showing element of the windows of process pid: a page's
    // element by its id attribute, or a menu item by its text. False while there is none (yet).
    bool FindById(pid_t pid, const std::string& id, KXRect& where);
    bool FindMenuItem(pid_t pid, const std::string& text, KXRect& where);

private:
    bool Find(pid_t pid, const std::string& id, const std::string& name, KXRect& where);

    pid_t m_daemon = 0;
    bool m_client = false;
};
