#pragma once

#include <vector>

#include "UIControl/CKXSkinControlT.h"
#include "UIControl/KXSkinNode.h"
#include "platform/draw/KXFontSpec.h"

// A label, optionally made of styled, clickable segments.
class CVTSkinText : public CKXSkinControlT {
public:
    struct Segment {
        std::wstring text;
        std::wstring fontName;
        // 0 takes the label's size.
        int fontSize = 0;
        bool bold = false;
        uint32_t color = 0xFFFFFF;
        // If this or eventParams is set, a click on the segment fires them instead of the label's
        // event.
        std::wstring eventType;
        std::wstring eventParams;
    };

    CVTSkinText();
    // The s children of a Text element.
    static std::vector<Segment> ParseSegments(const KXSkinNode& node);

    bool Create(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth, int designHeight,
                HWND owner);
    void Apply(const KXSkinControlDesc& desc, const std::vector<Segment>& segments, HWND parent);
    void SetText(const wchar_t* text) override;
    void SetSegments(const std::vector<Segment>& segments);
    void SetFontSize(int size) override;
    bool UpdateLayout() override;
    void Refresh() override;

    int CurrentPixelHeight() const { return m_currentPx; }
    const std::vector<KXRect>& SegmentRects() const { return m_segmentRects; }
    const std::vector<Segment>& Segments() const { return m_segments; }
    // Lines the text takes in the current client width (plain texts).
    int LineCount() const;
    // Whether the last paint centred the text horizontally.
    bool WasCentred() const { return m_centred; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Paint();
    void OnClicked(KXPoint client);
    KXFontSpec Font() const;
    KXFontSpec SegmentFont(const Segment& s) const;
    int SegmentPx(const Segment& s) const;

    std::vector<Segment> m_segments;
    std::vector<KXRect> m_segmentRects;
    // The height in use after scaling; m_fontSize keeps the design value it is computed from.
    int m_currentPx = 20;
    bool m_pressStarted = false;
    bool m_centred = false;
};
