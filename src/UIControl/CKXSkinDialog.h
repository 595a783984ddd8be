#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "UIControl/IKXSkinClickHandler.h"
#include "UIControl/KXSkinNode.h"
#include "UIControl/KXSkinScale.h"
#include "platform/draw/KXImage.h"
#include "platform/window/KXWindow.h"

// Forward declarations are enough for the pointers and references used here. Destroying the
// unique_ptr members needs the full control type, so the destructor has to be defined where
// CKXSkinControlT is complete.
class CKXSkinControlT;
class KXCanvas;

// The base of every skinned window: a layered top-level drawn from a PNG background, sized
// by the scale rules, with its controls in a control container (an overlay composited over
// its client area). Runs modally on the message thread.
class CKXSkinDialog : public IKXSkinClickHandler {
public:
    CKXSkinDialog(uint32_t templateId, HWND parent);
    ~CKXSkinDialog() override;
    // Not copyable: the object owns its controls, and the registry maps a window handle to one
    // dialog address.
    CKXSkinDialog(const CKXSkinDialog&) = delete;
    CKXSkinDialog& operator=(const CKXSkinDialog&) = delete;

    // Creates the window, initialises it and runs it until EndDialog; the EndDialog result,
    // -1 when the window could not be made.
    intptr_t DoModal();
    void EndDialog(intptr_t result);
    // The two defaults differ only in the result, which lets the caller of DoModal tell them
    // apart. An override that does not reach EndDialog leaves the dialog running.
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    HWND GetHwnd() const { return m_hwnd; }
    HWND GetContainer() const { return m_container; }
    static CKXSkinDialog* FromHwnd(HWND window);

    // The defaults from here on stand for a plain dialog: no background id, no design size, no
    // skin tag and no skin configuration.
    virtual uint32_t GetBackgroundResId() { return 0; }
    virtual std::wstring GetBackgroundResType() { return L"PNG"; }
    virtual bool IsLayeredWindow() { return true; }
    virtual int GetDefaultDesignWidth() { return 0; }
    virtual int GetDefaultDesignHeight() { return 0; }
    virtual bool HasSkinConfig() { return false; }
    virtual const char* GetSkinTag() { return nullptr; }
    virtual bool UsesConfigControls() { return false; }
    // A subclass may return another object here. Clicks sent to that object do not pass through
    // OnSkinClick of this dialog unless it forwards them.
    virtual IKXSkinClickHandler* GetClickHandler() { return this; }
    virtual void CreateSkinControls();
    // This hook and the next two have empty bodies, so an override need not call the base.
    // OnInitDialog, OnDestroy and CreateSkinControls have bodies of their own, which an override
    // replaces unless it calls them.
    virtual void OnDpiChanged(int dpi) {}
    virtual void OnDisplayChanged() {}
    virtual void OnSizeMoveEnded() {}
    virtual bool IsInitiallyHidden() { return false; }
    virtual void OnDestroy();
    virtual void OnSkinControlClicked(HWND sender, uint32_t controlId, const std::wstring& eventType,
                                      const std::wstring& eventParams);
    virtual void DrawBackgroundImage(KXCanvas& canvas, const KXRect& rect);
    virtual bool OnInitDialog();

    void OnSkinClick(HWND sender, uint32_t controlId, const std::wstring& eventType,
                     const std::wstring& eventParams) override
    {
        OnSkinControlClicked(sender, controlId, eventType, eventParams);
    }

    KXSkinNode GetSkinNode();
    bool SetControlText(const std::wstring& name, const std::wstring& text);
    bool SetProgressPos(const std::wstring& name, int position);
    void ShowAsAppWindow();
    void ShowSkinWindow();
    void ShowControlContainer();
    void HideSkinWindow();
    void RelayoutControls();
    void UpdateContainerRegion();
    void SyncContainerWindow();
    void RenderLayered();
    KXSize GetDesignSize();
    void ApplyScaledSize();

    // Setup and uninstaller operations on controls by name.
    std::wstring GetControlText(const std::wstring& name);
    bool GetControlCheck(const std::wstring& name);
    bool SetControlCheck(const std::wstring& name, bool checked);
    bool ResetProgress(const std::wstring& name);
    bool ShowControl(const std::wstring& name, bool show);
    void SetDisplayGroup(int group);
    int GetDisplayGroup() const { return m_displayGroup; }

    bool IsBackgroundLoaded() const { return m_backgroundLoaded; }
    const KXImage& GetBackgroundImage() const { return m_background; }
    // Gives access without ownership: the pointers inside are good only as long as the dialog
    // keeps the controls.
    const std::vector<std::unique_ptr<CKXSkinControlT>>& GetControls() const { return m_controls; }
    CKXSkinControlT* FindControl(const std::wstring& name) const;
    bool IsInSizeMove() const { return m_inSizeMove; }
    const KXImage& GetBackBuffer() const { return m_backBuffer; }

protected:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    void LoadSkinLayout();
    bool LoadBackgroundImage(uint32_t id);
    bool CreateBackBuffer();
    void CreateControlContainer();
    void CreateControlsFromXml();

public:
    // One control from its element, as a child of parent owned by owner; null when rejected.
    // Panels are made only outside panels.
    std::unique_ptr<CKXSkinControlT> CreateControlFromNode(const KXSkinNode& node, HWND parent, uint32_t controlId,
                                                           KXSize designSize, IKXSkinClickHandler* handler, HWND owner,
                                                           bool inPanel);

protected:
    // Taken by value, so the caller gives up ownership and must not use its own pointer
    // afterwards.
    void AddSkinControl(std::unique_ptr<CKXSkinControlT> control);
    void FinishInitialShow();
    void CenterOnParent();
    void DestroyControls();

    uint32_t m_templateId;
    HWND m_parent;
    HWND m_hwnd;
    HWND m_container;
    KXSkinNode m_skinNode;
    KXImage m_background;
    bool m_backgroundLoaded = false;
    KXImage m_backBuffer;
    bool m_layered = false;
    // 255 is full opacity in an 8-bit alpha.
    uint8_t m_constantAlpha = 255;
    bool m_containerCreated = false;
    // Children of a panel are not in this list but in the panel's own, so a search by name has to
    // descend into panels.
    std::vector<std::unique_ptr<CKXSkinControlT>> m_controls;
    // Panels number their children from 30000, so the two ranges stay apart for the first 29000
    // ids given out here.
    uint32_t m_nextControlId = 1000;
    int m_displayGroup = 1;
    bool m_hasLayout = false;
    int m_designWidth = 0;
    int m_designHeight = 0;
    uint32_t m_backgroundAssetId = 0;
    std::vector<KXSkinResolutionTier> m_tiers;
    bool m_visible = true;
    bool m_inSizeMove = false;
    KXSize m_templateSize{400, 300};

private:
    // Holds plain pointers that do not keep a dialog alive, so an entry must not outlast its
    // dialog.
    static std::unordered_map<HWND, CKXSkinDialog*, KXHwndHash>& Registry();
};
