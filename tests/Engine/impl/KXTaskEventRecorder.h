#pragma once

#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "common/KXJsonUtil.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/sync/KXClock.h"
#include "support/KXMessagePump.h"

// A window on the message thread that keeps every task event it gets, as "4B03 {json}"
// (the JSON compact, keys sorted), with the key apart. onEvent runs inside the handler.
struct KXTaskEventRecorder {
    struct Event {
        UINT id;
        std::string appkey;
        std::string payload; // compact JSON; "posted" for a post with no data
        bool posted;
    };

    KXTaskEventRecorder()
    {
        hwnd = KXCreateWindowHandle([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (!KXTaskEventId::IsTaskEvent(m))
                return 0;
            Event e{m, AppkeyFromTaskEvent(w), "posted", l == 0};
            if (l) {
                std::string text = reinterpret_cast<const char*>(l);
                while (!text.empty() && text.back() == '\n')
                    text.pop_back();
                e.payload = text;
            }
            events.push_back(e);
            if (onEvent)
                onEvent(events.back());
            return 0;
        });
    }
    ~KXTaskEventRecorder() { DestroyWindow(hwnd); }

    static std::string Hex(UINT id)
    {
        char text[8];
        snprintf(text, sizeof(text), "%04X", id);
        return text;
    }
    // "4B03 {}" per event, in order.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const Event& e : events)
            out.push_back(Hex(e.id) + " " + e.payload);
        return out;
    }
    std::vector<UINT> Ids() const
    {
        std::vector<UINT> out;
        for (const Event& e : events)
            out.push_back(e.id);
        return out;
    }
    size_t Count(UINT id) const
    {
        size_t n = 0;
        for (const Event& e : events)
            n += e.id == id;
        return n;
    }

    std::vector<Event> events;
    std::function<void(const Event&)> onEvent;
    HWND hwnd;
};
