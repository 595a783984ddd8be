#pragma once

// Opens one dialog of a program's own skin in the skinned dialog, headless, and checks what
// a player sees at the start: the scaled client size and every top-level button of the
// element made and shown or hidden by its display group. Saves a screenshot.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "UIControl/CKXSkinControlT.h"
#include "UIControl/CKXSkinDialog.h"
#include "UIControl/KXSkinConfig.h"
#include "common/KXStringUtil.h"
#include "platform/window/KXHeadlessBackend.h"
#include "platform/window/KXWindowSystem.h"
#include "support/KXDisplay.h"

namespace kxskincheck {

class KXSkinCheckDialog : public CKXSkinDialog {
public:
    KXSkinCheckDialog(const char* tag, std::function<void(KXSkinCheckDialog&)> script)
        : CKXSkinDialog(0, HWND{}), m_tag(tag), m_script(std::move(script))
    {
    }
    bool HasSkinConfig() override { return true; }
    const char* GetSkinTag() override { return m_tag; }
    bool UsesConfigControls() override { return true; }
    bool OnInitDialog() override
    {
        CKXSkinDialog::OnInitDialog();
        PostMessage(GetHwnd(), kScript, 0, 0);
        return true;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kScript) {
            m_script(*this);
            EndDialog(IDOK);
            return 0;
        }
        return CKXSkinDialog::WindowProc(message, wParam, lParam);
    }

private:
    static constexpr UINT kScript = WM_APP + 1;
    const char* m_tag;
    std::function<void(KXSkinCheckDialog&)> m_script;
};

inline void ExpectDialogOpens(const char* tag, KXSize screen, KXSize client, const char* shotName)
{
    SCOPED_TRACE(tag);
    ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kHeadless));
    KXHeadlessBackend* backend = KXHeadlessBackend::Active();
    ASSERT_NE(backend, nullptr);
    backend->SetScreenSize(screen);
    KXSkinConfig& skin = KXSkinConfig::Instance();
    ASSERT_TRUE(skin.IsLoaded() || skin.Initialize());
    bool ran = false;
    KXSkinCheckDialog dialog(tag, [&](KXSkinCheckDialog& d) {
        ran = true;
        KXRect rect;
        ASSERT_TRUE(GetClientRect(d.GetHwnd(), &rect));
        EXPECT_EQ(rect.width, client.width);
        EXPECT_EQ(rect.height, client.height);
        // A dialog starts on group 1: "always" and group 1 show, every other group waits.
        for (const char* kind : {"Button", "CheckBox"}) {
            for (const KXSkinNode& node : d.GetSkinNode().GetChildren(kind)) {
                const std::wstring name = node.GetAttr("name");
                SCOPED_TRACE(CStringToUtf8(name));
                CKXSkinControlT* control = d.FindControl(name);
                ASSERT_NE(control, nullptr) << "not created: an image did not load";
                const int group = node.GetDisplayGroup();
                EXPECT_EQ(IsWindowVisible(control->GetHwnd()), group == -1 || group == 1);
            }
        }
        UpdateWindow(d.GetHwnd());
        EXPECT_TRUE(backend->Screenshot().SavePng(KXTestScreenshotDir() / shotName));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(ran);
}

} // namespace kxskincheck
