#include "UIControl/CKXSkinAlertDlg.h"

#include <algorithm>

#include "UIControl/KXSkinFonts.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/draw/KXCanvas.h"
#include "platform/draw/KXTextMeasurer.h"

namespace {

constexpr int kPlainWidth = 360;
constexpr int kPad = 20;
constexpr int kOkWidth = 88;
constexpr int kOkHeight = 30;

} // namespace

CKXSkinAlertDlg::CKXSkinAlertDlg(const wchar_t* skinTag, HWND parent) : CKXSkinDialog(57344, parent)
{
    if (skinTag && *skinTag) {
        m_tag = skinTag;
        // Kept as a member because GetSkinTag hands out a pointer into it. Without a tag it stays
        // empty and GetSkinTag returns null.
        m_tagNarrow = CStringToUtf8(m_tag);
    }
}

int CKXSkinAlertDlg::ShowAlert(const wchar_t* message, const wchar_t* targetControlName)
{
    // Stored before DoModal, since OnInitDialog reads both. Null counts as empty.
    m_message = message ? message : L"";
    m_target = targetControlName ? targetControlName : L"";
    return static_cast<int>(DoModal());
}

bool CKXSkinAlertDlg::OnInitDialog()
{
    CKXSkinDialog::OnInitDialog();
    if (!m_hasLayout || !m_backgroundLoaded) {
        // Never leave a modal window nobody can see: show the message plainly.
        KX_LOG_WARN("alert %s has no usable skin, showing a plain message", m_tagNarrow.c_str());
        ShowPlainMessage();
        return true;
    }
    // An empty message leaves the control's own text in place.
    if (!m_message.empty())
        SetControlText(m_target.empty() ? L"txt_content" : m_target, m_message);
    return true;
}

void CKXSkinAlertDlg::ShowPlainMessage()
{
    m_fallback = true;
    const KXFontSpec font{g_defaultFontFace, 16, false};
    const int textWidth = kPlainWidth - 2 * kPad;
    const KXTextExtent e = KXTextMeasurer::Current().Measure(m_message, font, textWidth);
    const int textHeight = std::clamp(e.height, 20, 400);
    const int height = kPad + textHeight + kPad + kOkHeight + kPad;
    SetWindowPos(m_hwnd, HWND{}, 0, 0, kPlainWidth, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_okRect = {kPlainWidth - kPad - kOkWidth, height - kPad - kOkHeight, kOkWidth, kOkHeight};
    KXImage picture = KXImage::Create(kPlainWidth, height);
    {
        KXCanvas c(picture);
        c.FillRect({0, 0, kPlainWidth, height}, {96, 100, 110, 255});
        c.FillRect({1, 1, kPlainWidth - 2, height - 2}, {40, 42, 48, 255});
        KXTextFormat wrap;
        wrap.wrap = true;
        c.DrawText(m_message, font, {kPad, kPad, textWidth, textHeight}, {240, 240, 240, 255}, wrap);
        c.FillRect(m_okRect, {60, 110, 210, 255});
        KXTextFormat centre;
        centre.hAlign = KXTextFormat::kCenter;
        centre.vAlign = KXTextFormat::kMiddle;
        c.DrawText(L"OK", {g_defaultFontFace, 16, true}, m_okRect, {255, 255, 255, 255}, centre);
    }
    if (m_layered)
        UpdateLayeredWindow(m_hwnd, std::move(picture), 255);
    CenterOnParent();
    m_visible = true;
    ShowWindow(m_hwnd, SW_SHOW);
}

LRESULT CKXSkinAlertDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_fallback) {
        switch (message) {
        case WM_NCHITTEST: {
            const KXPoint p = ScreenToClient(m_hwnd, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            // The hit test comes in screen coordinates, unlike the clicks below. Calling
            // everything outside the button a caption lets the user drag the box, while the button
            // needs HTCLIENT to get its clicks.
            return m_okRect.Contains(p.x, p.y) ? HTCLIENT : HTCAPTION;
        }
        case WM_LBUTTONDOWN:
            m_okPressed = m_okRect.Contains(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_LBUTTONUP:
            // Press and release must both fall on the button.
            if (m_okPressed && m_okRect.Contains(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)))
                OnOK();
            m_okPressed = false;
            return 0;
        default:
            break;
        }
    }
    return CKXSkinDialog::WindowProc(message, wParam, lParam);
}
