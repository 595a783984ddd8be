#pragma once

#include <string>

#include "UIControl/CKXSkinDialog.h"

// The skinned message box: its look, title and buttons come from one element of the skin,
// its message from the caller; the buttons end it with the number the skin gives them.
class CKXSkinAlertDlg : public CKXSkinDialog {
public:
    CKXSkinAlertDlg(const wchar_t* skinTag, HWND parent);

    // Runs it modally; the "endDlg" number of the button that ended it, or IDOK/IDCANCEL.
    int ShowAlert(const wchar_t* message, const wchar_t* targetControlName);

    bool HasSkinConfig() override { return true; }
    const char* GetSkinTag() override { return m_tagNarrow.empty() ? nullptr : m_tagNarrow.c_str(); }
    bool UsesConfigControls() override { return true; }
    bool OnInitDialog() override;

    // True when the skin could not give it a look and it shows a plain message instead.
    bool IsPlainFallback() const { return m_fallback; }
    KXRect PlainOkButton() const { return m_okRect; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void ShowPlainMessage();

    std::wstring m_tag;
    std::string m_tagNarrow;
    std::wstring m_message;
    std::wstring m_target;
    bool m_fallback = false;
    KXRect m_okRect;
    bool m_okPressed = false;
};
