#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "UIControl/KXSkinControlDesc.h"
#include "platform/window/KXWindow.h"

class CKXSkinDialog;
class CKXSkinPanel;
class IKXSkinClickHandler;
class KXCanvas;

// The base of every skin control: its window (a child of the control container or of a
// panel), its design rectangle and design size, its texts, font and colours, its events.
class CKXSkinControlT {
public:
    enum class Kind { kButton, kText, kPicture, kPanel, kProgress };

    explicit CKXSkinControlT(Kind kind);
    virtual ~CKXSkinControlT();
    CKXSkinControlT(const CKXSkinControlT&) = delete;
    CKXSkinControlT& operator=(const CKXSkinControlT&) = delete;

    Kind GetKind() const { return m_kind; }
    HWND GetHwnd() const { return m_hwnd; }
    uint32_t GetControlId() const { return m_controlId; }
    const std::wstring& GetName() const { return m_name; }
    int GetDisplayGroup() const { return m_displayGroup; }
    const std::wstring& GetText() const { return m_text; }
    CKXSkinDialog* GetOwnerDialog() const { return m_ownerDialog; }
    CKXSkinPanel* GetOwningPanel() const { return m_owningPanel; }

    virtual bool UpdateLayout() { return false; }
    virtual void SetFontSize(int size);
    virtual void SetText(const wchar_t* text);
    virtual void Refresh() = 0;

    void ApplyCommon(const KXSkinControlDesc& desc, HWND parent);
    void SetOwner(HWND window);
    // The design rectangle in the parent's client pixels; false without a design size, a
    // window or a parent with a client area.
    bool GetScaledRect(KXRect* out) const;
    bool HasDesignSize() const { return m_hasDesignSize; }
    void SetDesign(const KXRect& rect, int designWidth, int designHeight);

    // The control a window belongs to, if any.
    static CKXSkinControlT* FromHwnd(HWND window);
    void DestroyControlWindow();

protected:
    // A child window of parent at the unscaled design rectangle, visible, with the design
    // size and its owner (the parent when none is given).
    bool CreateControlWindow(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth,
                             int designHeight, HWND owner);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam)
    {
        return DefWindowProc(m_hwnd, message, wParam, lParam);
    }
    void FireClick(const std::wstring& eventType, const std::wstring& eventParams);

    Kind m_kind;
    HWND m_hwnd;
    uint32_t m_controlId = 0;
    CKXSkinDialog* m_ownerDialog = nullptr;
    bool m_hasDesignSize = false;
    KXRect m_designRect;
    int m_designWidth = 0;
    int m_designHeight = 0;
    IKXSkinClickHandler* m_clickHandler = nullptr;
    std::wstring m_eventType;
    std::wstring m_eventParams;
    std::wstring m_name;
    int m_displayGroup = 0;
    std::wstring m_text;
    std::wstring m_fontName;
    int m_fontSize = 0;
    bool m_bold = false;
    uint32_t m_textColor = 0xFFFFFF;
    int m_textAlign = 0x21;
    bool m_singleLineEllipsis = false;
    int m_ellipsisType = 0;
    CKXSkinPanel* m_owningPanel = nullptr;

private:
    static std::unordered_map<HWND, CKXSkinControlT*, KXHwndHash>& Registry();
};

// The display group of a skin control's window; 0 for any other window.
int KXSkinGetControlDisplayGroup(HWND window);
// The window itself or the nearest skinned dialog it lies in or belongs to.
CKXSkinDialog* KXSkinFindOwnerDialog(HWND window);
// Paints into a control's surface the part of the dialog's background behind it.
bool KXSkinPaintParentBackground(KXCanvas& canvas, const CKXSkinControlT& control, int width, int height);
