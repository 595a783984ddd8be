#pragma once

#include <memory>
#include <vector>

#include "UIControl/CKXSkinControlT.h"
#include "UIControl/IKXSkinClickHandler.h"
#include "UIControl/KXSkinNode.h"
#include "platform/draw/KXImage.h"

// A background image with its own child controls in its own design coordinates.
class CKXSkinPanel : public CKXSkinControlT {
public:
    CKXSkinPanel();
    ~CKXSkinPanel() override;

    bool Create(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth, int designHeight,
                HWND owner);
    bool Apply(const KXSkinControlDesc& desc, const KXSkinNode& node, HWND parent);
    void CreateChildren(const KXSkinNode& node);
    bool UpdateLayout() override;
    void Refresh() override;
    bool PaintChildBackground(KXCanvas& canvas, const CKXSkinControlT& child, int width, int height) const;
    bool HasBackground() const { return !m_background.IsEmpty(); }
    const std::vector<std::unique_ptr<CKXSkinControlT>>& GetChildren() const { return m_children; }

    // The named control of a list (a dialog's or a panel's), the panels in it searched too;
    // each is false when no control of that kind has the name.
    using Controls = std::vector<std::unique_ptr<CKXSkinControlT>>;
    static bool SetControlText(const Controls& list, const std::wstring& name, const std::wstring& text);
    static bool SetProgressPos(const Controls& list, const std::wstring& name, int position);
    static bool GetControlText(const Controls& list, const std::wstring& name, std::wstring& text);
    static bool GetControlCheck(const Controls& list, const std::wstring& name, bool& checked);
    static bool SetControlCheck(const Controls& list, const std::wstring& name, bool checked, bool& result);
    static bool ResetProgress(const Controls& list, const std::wstring& name);
    bool ShowControl(const std::wstring& name, bool show);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void UpdateRegion();
    void DestroyChildren();

    KXImage m_background;
    int m_panelDesignWidth = 1;
    int m_panelDesignHeight = 1;
    uint32_t m_nextChildId = 30000;
    std::vector<std::unique_ptr<CKXSkinControlT>> m_children;
};
