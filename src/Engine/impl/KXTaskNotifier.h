#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

#include "platform/msg/KXMsgTypes.h"

// Builds and sends one task event (KXTaskEventId) to a window: construct, add members,
// Send. wParam points at the UTF-16 application key (0 when it is empty), lParam at the
// payload's compact JSON text with a line feed; both live only during the call, which
// blocks until the window's thread has handled it. Integers go out as 64-bit numbers.
class KXTaskNotifier {
public:
    KXTaskNotifier(HWND window, UINT messageId, const std::wstring& appkey);

    // A null text adds nothing; an empty one adds an empty member.
    KXTaskNotifier& AddString(const char* name, const char* text);
    KXTaskNotifier& AddString(const char* name, const std::string& text);
    KXTaskNotifier& AddInt64(const char* name, int64_t value);

    bool Send() const;

    // True when the window exists and the event was sent; false sends nothing.
    static bool SendTo(HWND window, UINT messageId, const std::wstring& appkey, const Json::Value& payload);

private:
    HWND m_window;
    UINT m_messageId;
    std::wstring m_appkey;
    Json::Value m_payload;
};

// The receiver's side: the application key of a task event as UTF-8 (empty for 0).
std::string AppkeyFromTaskEvent(WPARAM wParam);
