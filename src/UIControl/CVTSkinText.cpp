#include "UIControl/CVTSkinText.h"

#include <algorithm>

#include "UIControl/CKXSkinDialog.h"
#include "UIControl/KXSkinFonts.h"
#include "UIControl/KXSkinParse.h"
#include "UIControl/KXSkinScale.h"
#include "platform/draw/KXCanvas.h"
#include "platform/draw/KXTextMeasurer.h"

CVTSkinText::CVTSkinText() : CKXSkinControlT(Kind::kText)
{
    m_fontSize = 20;
    m_textColor = 0x000000; // the system's button-text colour until the skin gives one
}

std::vector<CVTSkinText::Segment> CVTSkinText::ParseSegments(const KXSkinNode& node)
{
    std::vector<Segment> out;
    for (const KXSkinNode& s : node.GetChildren("s")) {
        Segment seg;
        // The text attribute is a key into the current locale; an unknown key gives an empty
        // string here.
        seg.text = s.GetLocalTextAttr(L"");
        seg.fontName = s.GetAttr("fontName");
        // Size 0 means the segment has none of its own, and SegmentPx then starts from the label's
        // size.
        seg.fontSize = s.GetIntAttr("FontSize", 0);
        seg.bold = KXSkinParseBool(s.GetAttr("fontBold"), false);
        seg.color = KXSkinParseColor(s.GetAttr("textColor"), 0xFFFFFF);
        seg.eventType = s.GetAttr("eventType");
        seg.eventParams = s.GetAttr("eventParams");
        out.push_back(std::move(seg));
    }
    return out;
}

bool CVTSkinText::Create(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth, int designHeight,
                         HWND owner)
{
    if (!CreateControlWindow(parent, controlId, designRect, designWidth, designHeight, owner))
        return false;
    return true;
}

void CVTSkinText::Apply(const KXSkinControlDesc& d, const std::vector<Segment>& segments, HWND parent)
{
    const std::wstring text = d.text;
    ApplyCommon(d, parent);
    m_text.clear();
    // The low three bits hold the horizontal alignment (0x01 left, 0x02 centre, 0x04 right) and
    // 0x70 the vertical one (0x10 top, 0x20 middle, 0x40 bottom). A group without a bit gets left
    // or middle, so 0x80 alone becomes 0xA1.
    if ((m_textAlign & 0x07) == 0)
        m_textAlign |= 0x01;
    if ((m_textAlign & 0x70) == 0)
        m_textAlign |= 0x20;
    if (segments.empty()) {
        m_text = text;
        m_textColor = d.textColor;
        if (!d.fontName.empty())
            m_fontName = d.fontName;
        m_bold = d.bold;
    } else {
        m_textColor = d.textColor;
        SetSegments(segments);
    }
    m_fontSize = d.fontSize < 1 ? 20 : d.fontSize;
    // UpdateLayout replaces this with the scaled height, but it returns early without a design
    // size, and Font() still needs a usable value then.
    m_currentPx = m_fontSize;
    UpdateLayout();
    // Needed because UpdateLayout returns without a refresh when it cannot lay the control out.
    Refresh();
}

// Turns a segmented label back into a plain one, because Paint and UpdateLayout choose the plain
// path when m_segments is empty. Null counts as empty text. The window keeps its size until the
// next UpdateLayout.
void CVTSkinText::SetText(const wchar_t* text)
{
    m_segments.clear();
    m_segmentRects.clear();
    m_text = text ? text : L"";
    Refresh();
}

void CVTSkinText::SetSegments(const std::vector<Segment>& segments)
{
    m_segments = segments;
    m_segmentRects.clear();
    m_text.clear();
    // The joined text is what LineCount measures; Paint draws the segments one by one.
    for (const Segment& s : m_segments)
        m_text += s.text;
    Refresh();
}

void CVTSkinText::SetFontSize(int size)
{
    // A size below 1 keeps the design size, so relayouts cannot drift from it.
    if (size >= 1) {
        m_fontSize = size;
        m_currentPx = size;
    }
    if (m_hasDesignSize && m_hwnd)
        UpdateLayout();
    else
        Refresh();
}

KXFontSpec CVTSkinText::Font() const
{
    return {KXSkinFontNameOrDefault(m_fontName), m_currentPx, m_bold};
}

// The parent height stays 0 when there is no window or its parent cannot be measured;
// KXSkinSegmentFontPx gets that 0 together with the label's current height.
int CVTSkinText::SegmentPx(const Segment& s) const
{
    KXRect parent;
    int parentHeight = 0;
    if (m_hwnd && GetClientRect(GetParent(m_hwnd), &parent))
        parentHeight = parent.height;
    const int size = s.fontSize > 0 ? s.fontSize : m_fontSize;
    return KXSkinSegmentFontPx(size, m_hasDesignSize, parentHeight, m_designHeight, m_currentPx);
}

KXFontSpec CVTSkinText::SegmentFont(const Segment& s) const
{
    // The face falls back to the label's and then to the default face, but bold comes from the
    // segment alone.
    const std::wstring face = !s.fontName.empty() ? s.fontName : KXSkinFontNameOrDefault(m_fontName);
    return {face, SegmentPx(s), s.bold};
}

bool CVTSkinText::UpdateLayout()
{
    if (!m_hasDesignSize)
        return false;
    KXRect r;
    if (!GetScaledRect(&r))
        return false;
    KXRect parent;
    GetClientRect(GetParent(m_hwnd), &parent);
    m_currentPx = KXSkinTextFontPx(m_fontSize, true, parent.height, m_designHeight);
    if (r.width <= 0 || r.height <= 0) {
        const KXTextMeasurer& m = KXTextMeasurer::Current();
        int w = 0;
        int h = 0;
        if (m_segments.empty()) {
            const KXTextExtent e = m.Measure(m_text, Font(), 0);
            w = e.width;
            h = e.height;
        } else {
            for (const Segment& s : m_segments) {
                const KXTextExtent e = m.Measure(s.text, SegmentFont(s), 0);
                w += e.width;
                h = std::max(h, e.height);
            }
        }
        if (r.width <= 0)
            r.width = w;
        if (r.height <= 0)
            r.height = h;
    }
    SetWindowPos(m_hwnd, HWND{}, r.x, r.y, std::max(r.width, 1), std::max(r.height, 1),
                 SWP_NOCOPYBITS | SWP_NOACTIVATE | SWP_NOZORDER);
    SetWindowRgn(m_hwnd, KXRegion(KXRect{0, 0, std::max(r.width, 1), std::max(r.height, 1)}), true);
    if (m_ownerDialog)
        m_ownerDialog->UpdateContainerRegion();
    Refresh();
    return true;
}

void CVTSkinText::Refresh()
{
    if (!m_hwnd)
        return;
    KXRect c;
    GetClientRect(m_hwnd, &c);
    // No redraw is asked for here, since the InvalidateRect below does that. It skips erasing as
    // well, because Paint redraws the parent's background itself.
    SetWindowRgn(m_hwnd, KXRegion(c), false);
    if (m_ownerDialog)
        m_ownerDialog->UpdateContainerRegion();
    InvalidateRect(m_hwnd, nullptr, false);
}

int CVTSkinText::LineCount() const
{
    KXRect c;
    if (!m_hwnd || !GetClientRect(m_hwnd, &c) || m_text.empty())
        return 0;
    // Width 0 stands for measuring without wrapping, as a single-line label is drawn.
    return KXTextMeasurer::Current().Measure(m_text, Font(), m_singleLineEllipsis ? 0 : c.width).lines;
}

void CVTSkinText::Paint()
{
    KXPaintDC dc(m_hwnd);
    KXCanvas* cv = dc.Canvas();
    KXRect c;
    GetClientRect(m_hwnd, &c);
    if (!cv || c.IsEmpty())
        return;
    KXSkinPaintParentBackground(*cv, *this, c.width, c.height);
    const KXTextMeasurer& m = KXTextMeasurer::Current();
    if (m_segments.empty()) {
        if (m_text.empty())
            return;
        KXTextFormat f;
        const bool centre = (m_textAlign & 0x02) != 0;
        const bool right = (m_textAlign & 0x04) != 0;
        if (m_singleLineEllipsis) {
            f.ellipsis = m_ellipsisType == 0 ? KXTextFormat::kEllipsisMiddle : KXTextFormat::kEllipsisEnd;
            f.hAlign = centre ? KXTextFormat::kCenter : right ? KXTextFormat::kRight : KXTextFormat::kLeft;
            f.vAlign = (m_textAlign & 0x40)   ? KXTextFormat::kBottom
                       : (m_textAlign & 0x10) ? KXTextFormat::kTop
                                              : KXTextFormat::kMiddle;
            m_centred = centre;
            cv->DrawText(m_text, Font(), c, KXColor::FromColorRef(m_textColor), f);
            return;
        }
        const KXTextExtent wrapped = m.Measure(m_text, Font(), c.width);
        bool centreNow = centre;
        if (m_textAlign & 0x80) {
            const KXTextExtent single = m.Measure(m_text, Font(), 0);
            centreNow = single.height + 1 >= wrapped.height && single.width <= c.width;
        }
        m_centred = centreNow;
        f.wrap = true;
        f.hAlign = centreNow ? KXTextFormat::kCenter : right ? KXTextFormat::kRight : KXTextFormat::kLeft;
        int top = c.y;
        if (m_textAlign & 0x20)
            top = std::max(c.y, c.y + (c.height - wrapped.height) / 2);
        else if (m_textAlign & 0x40)
            top = std::max(c.y, c.Bottom() - wrapped.height);
        cv->DrawText(m_text, Font(), {c.x, top, c.width, c.Bottom() - top}, KXColor::FromColorRef(m_textColor), f);
        return;
    }
    std::vector<KXTextExtent> sizes;
    int total = 0;
    int line = 0;
    for (const Segment& s : m_segments) {
        sizes.push_back(m.Measure(s.text, SegmentFont(s), 0));
        total += sizes.back().width;
        line = std::max(line, sizes.back().height);
    }
    int x = c.x;
    if (m_textAlign & 0x02)
        x = c.x + (c.width - total) / 2;
    else if (m_textAlign & 0x04)
        x = c.Right() - total;
    int y = c.y;
    if (m_textAlign & 0x20)
        y = c.y + (c.height - line) / 2;
    else if (m_textAlign & 0x40)
        y = c.Bottom() - line;
    y = std::max(y, c.y);
    m_segmentRects.clear();
    m_centred = (m_textAlign & 0x02) != 0;
    for (size_t i = 0; i < m_segments.size() && x < c.Right(); ++i) {
        const int w = std::min(sizes[i].width, c.Right() - x);
        if (w < 1)
            break;
        const KXRect r{x, y + (line - sizes[i].height) / 2, w, sizes[i].height};
        cv->DrawText(m_segments[i].text, SegmentFont(m_segments[i]), r, KXColor::FromColorRef(m_segments[i].color), {});
        m_segmentRects.push_back({x, y, w, line});
        x += sizes[i].width;
    }
}

// Takes client coordinates. A hit segment with an event type or parameters fires its own event; a
// segment with neither, or a point outside them all, fires the label's event.
void CVTSkinText::OnClicked(KXPoint p)
{
    for (size_t i = 0; i < m_segmentRects.size() && i < m_segments.size(); ++i) {
        if (!m_segmentRects[i].Contains(p.x, p.y))
            continue;
        const Segment& s = m_segments[i];
        if (!s.eventType.empty() || !s.eventParams.empty()) {
            FireClick(s.eventType, s.eventParams);
            return;
        }
        break;
    }
    FireClick(m_eventType, m_eventParams);
}

LRESULT CVTSkinText::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        Paint();
        return 0;
    case WM_LBUTTONDOWN:
        m_pressStarted = true;
        return 0;
    case WM_LBUTTONUP:
        // A release counts as a click only after a press on this control. The flag is cleared
        // before the event fires, so a release handled during the event cannot fire it twice.
        if (m_pressStarted) {
            m_pressStarted = false;
            OnClicked({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        }
        return 0;
    default:
        return CKXSkinControlT::WindowProc(message, wParam, lParam);
    }
}
