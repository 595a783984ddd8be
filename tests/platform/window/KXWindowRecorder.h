#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/draw/KXCanvas.h"
#include "platform/draw/KXImage.h"
#include "platform/resources/KXResourceTable.h"
#include "platform/window/KXWindow.h"

// Records every message of the windows it makes; hit-test answers and a fill colour per window.
class KXWindowRecorder {
public:
    struct Msg {
        HWND hwnd;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    std::vector<Msg> log;
    std::map<uint64_t, LRESULT> hit;
    std::map<uint64_t, KXColor> fill;

    KXWindowProc Proc()
    {
        return [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            log.push_back({h, m, w, l});
            if (m == WM_NCHITTEST && hit.count(h.value))
                return hit[h.value];
            if (m == WM_PAINT && fill.count(h.value)) {
                KXPaintDC dc(h);
                KXRect r;
                GetClientRect(h, &r);
                if (dc.Canvas())
                    dc.Canvas()->FillRect(r, fill[h.value]);
                return 0;
            }
            return DefWindowProc(h, m, w, l);
        };
    }
    int Count(HWND h, UINT m) const
    {
        int n = 0;
        for (const Msg& x : log)
            n += (x.hwnd == h && x.message == m) ? 1 : 0;
        return n;
    }
    const Msg* Last(HWND h, UINT m) const
    {
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->hwnd == h && it->message == m)
                return &*it;
        return nullptr;
    }
    // The wParam of the last such message; all ones without one.
    WPARAM LastWParam(HWND h, UINT m) const
    {
        const Msg* x = Last(h, m);
        return x ? x->wParam : ~WPARAM{0};
    }
};

// The test skin's background picture (resource 30001) stretched to w x h.
inline KXImage KXWindowTestBackground(int w, int h)
{
    const auto png = KXFindResource(30001, KX_RT_PNG);
    KXImage bg = KXImage::FromPngBytes(png.data(), png.size());
    KXImage out = KXImage::Create(w, h);
    KXCanvas c(out);
    c.DrawImage(bg, {0, 0, w, h});
    return out;
}
