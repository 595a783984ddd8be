#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Shell/KXCommandLineManager.h"
#include "UIControl/CKXSkinProgressCtrl.h"
#include "UIControl/KXSkinConfig.h"
#include "Update/CKXUpdateDlg.h"
#include "Update/KXUpdateMessages.h"
#include "common/KXStringUtil.h"
#include "platform/window/KXHeadlessBackend.h"
#include "platform/window/KXWindowSystem.h"
#include "platform/window/KXWindowTypes.h"

namespace {

constexpr UINT WM_TEST_SCRIPT = WM_APP + 1;

// The dialog with its worker, launcher start, alert and analytics replaced by records; the
// script runs once the dialog is up, as the worker would start.
class TestUpdateDlg : public CKXUpdateDlg {
public:
    explicit TestUpdateDlg(std::function<void(TestUpdateDlg&)> script) : m_script(std::move(script)) {}

    std::wstring Text(const wchar_t* name) { return GetControlText(name); }
    int Pos() { return static_cast<CKXSkinProgressCtrl*>(FindControl(L"progress_update"))->GetPos(); }
    LRESULT Send(UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessage(GetHwnd(), m, w, l); }

    int restarts = 0;
    std::vector<std::wstring> alerts;
    std::vector<std::wstring> events;
    std::wstring statusDuringAlert;
    bool realAlert = false;

protected:
    // Posted, not called directly, so the script runs from the message loop after StartWorker has
    // returned.
    void StartWorker() override { PostMessage(GetHwnd(), WM_TEST_SCRIPT, 0, 0); }
    void RestartLauncher() override { ++restarts; }
    // Records the status text at this moment, before the dialog goes on to end and its controls
    // can no longer be read.
    void ShowFailureAlert(const std::wstring& message) override
    {
        alerts.push_back(message);
        statusDuringAlert = GetControlText(L"txt_status");
        if (realAlert)
            CKXUpdateDlg::ShowFailureAlert(message);
    }
    void PostAnalyticsEvent(const wchar_t* name) override { events.push_back(name); }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        if (m == WM_TEST_SCRIPT) {
            m_script(*this);
            return 0;
        }
        return CKXUpdateDlg::WindowProc(m, w, l);
    }

private:
    std::function<void(TestUpdateDlg&)> m_script;
};

class CKXUpdateDlgHeadless : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kHeadless));
        ASSERT_TRUE(KXSkinConfig::Instance().Initialize());
    }
    static std::wstring L10n(const wchar_t* key) { return KXSkinConfig::Instance().GetLocalText(key, L""); }
};

TEST_F(CKXUpdateDlgHeadless, ProgressSpeedAndCounterWhileUpdating)
{
    bool checked = false;
    TestUpdateDlg dlg([&](TestUpdateDlg& d) {
        EXPECT_EQ(d.Text(L"txt_status"), L"启动中...");
        EXPECT_FALSE(d.IsUpdating());
        d.Send(WM_KXUPDATE_STARTED);
        EXPECT_TRUE(d.IsUpdating());
        EXPECT_EQ(d.GetDisplayGroup(), 2);
        EXPECT_EQ(d.Text(L"txt_status"), L"正在更新...");
        EXPECT_EQ(d.Text(L"txt_speed"), L"0 B/s");
        EXPECT_EQ(d.Text(L"txt_progress_count"), L"");
        EXPECT_EQ(d.Pos(), 0);

        struct Step {
            UINT message;
            WPARAM w;
            LPARAM l;
            int pos;
            std::wstring count;
            std::wstring speed;
        };
        const std::vector<Step> steps = {
            {WM_KXUPDATE_PROGRESS, 3, 4, 75, L"更新中: 3/4", L"0 B/s"},
            {WM_KXUPDATE_PROGRESS, 9, 0, 75, L"更新中: 3/4", L"0 B/s"}, // no total: ignored
            {WM_KXUPDATE_SPEED, 2048, 0, 75, L"更新中: 3/4", FormatByteSize(2048) + L"/s"},
            {WM_KXUPDATE_SPEED, 0, 0, 75, L"更新中: 3/4", L"0 B/s"},
            {WM_KXUPDATE_PROGRESS, 2000000000, 2000000000, 100, L"更新中: 2000000000/2000000000", L"0 B/s"},
            {WM_KXUPDATE_PROGRESS, 1, 3, 33, L"更新中: 1/3", L"0 B/s"},
        };
        for (const Step& s : steps) {
            d.Send(s.message, s.w, s.l);
            EXPECT_EQ(d.Pos(), s.pos);
            EXPECT_EQ(d.Text(L"txt_progress_count"), s.count);
            EXPECT_EQ(d.Text(L"txt_speed"), s.speed);
        }

        // Return leaves a running update alone.
        KXHeadlessBackend::Active()->PressKey(VK_RETURN);
        d.Send(WM_COMMAND, IDOK);
        KXMsgWaitForEvents({}, 50);
        EXPECT_TRUE(IsWindow(d.GetHwnd()));
        EXPECT_TRUE(d.IsWorkerRunning());
        EXPECT_FALSE(d.IsCancelRequested());
        checked = true;
        PostMessage(d.GetHwnd(), WM_KXUPDATE_FINISHED, 0, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(checked);
    EXPECT_EQ(dlg.restarts, 1);
    EXPECT_EQ(dlg.events, std::vector<std::wstring>{L"KX_Updateed"});
}

// Closing the dialog while it works cancels the update; the dialog waits for the worker to
// put the old folder back, then starts the old launcher without an alert (nobody is left to
// read it), as after a failed update.
TEST_F(CKXUpdateDlgHeadless, ClosingWhileUpdatingCancelsAndStartsTheOldLauncher)
{
    struct Case {
        const char* name;
        std::function<void(TestUpdateDlg&)> close;
        LPARAM inconsistent;
        int restarts;
    };
    const std::vector<Case> cases = {
        {"window close", [](TestUpdateDlg& d) { d.Send(WM_CLOSE); }, 0, 1},
        {"cancel command", [](TestUpdateDlg& d) { d.Send(WM_COMMAND, IDCANCEL); }, 0, 1},
        {"Escape", [](TestUpdateDlg&) { KXHeadlessBackend::Active()->PressKey(VK_ESCAPE); }, 0, 1},
        {"folder left incomplete", [](TestUpdateDlg& d) { d.Send(WM_CLOSE); }, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool checked = false;
        TestUpdateDlg dlg([&](TestUpdateDlg& d) {
            d.Send(WM_KXUPDATE_STARTED);
            EXPECT_FALSE(d.CancelEvent()->IsSet());
            c.close(d);
            c.close(d);
            KXMsgWaitForEvents({}, 50);
            EXPECT_TRUE(d.IsCancelRequested());
            EXPECT_TRUE(d.CancelEvent()->IsSet());
            // Still there: the worker has yet to put the folder back.
            EXPECT_TRUE(IsWindow(d.GetHwnd()));
            EXPECT_TRUE(d.IsWorkerRunning());
            EXPECT_EQ(d.restarts, 0);
            checked = true;
            PostMessage(d.GetHwnd(), WM_KXUPDATE_FINISHED, 2, c.inconsistent);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_TRUE(checked);
        EXPECT_EQ(dlg.restarts, c.restarts);
        EXPECT_TRUE(dlg.alerts.empty());
        EXPECT_EQ(dlg.events, std::vector<std::wstring>{L"KX_UpdateFail"});
        EXPECT_FALSE(dlg.IsUpdating());
    }
}

struct EndCase {
    const char* name;
    UINT message;
    WPARAM result;
    // Passed as the LPARAM; non-zero says the folder could not be put back, and then no launcher
    // is started.
    LPARAM inconsistent;
    intptr_t dialogResult;
    int restarts;
    const wchar_t* alertKey; // null: no alert
    std::vector<std::wstring> events;
};

TEST_F(CKXUpdateDlgHeadless, HowTheDialogEnds)
{
    const std::vector<EndCase> cases = {
        {"up to date", WM_KXUPDATE_NOT_NEEDED, 0, 0, IDOK, 1, nullptr, {}},
        {"updated", WM_KXUPDATE_FINISHED, 0, 0, IDOK, 1, nullptr, {L"KX_Updateed"}},
        {"server unreachable",
         WM_KXUPDATE_FINISHED,
         10,
         0,
         IDCANCEL,
         1,
         L"update_alert_msg_network_failed",
         {L"KX_UpdateFail"}},
        {"download failed", WM_KXUPDATE_FINISHED, 3, 0, IDCANCEL, 1, L"update_alert_msg_failed", {L"KX_UpdateFail"}},
        {"folder left incomplete",
         WM_KXUPDATE_FINISHED,
         4,
         1,
         IDCANCEL,
         0,
         L"update_alert_msg_failed",
         {L"KX_UpdateFail"}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestUpdateDlg dlg([&](TestUpdateDlg& d) {
            d.Send(WM_KXUPDATE_STARTED);
            PostMessage(d.GetHwnd(), c.message, c.result, c.inconsistent);
        });
        EXPECT_EQ(dlg.DoModal(), c.dialogResult);
        EXPECT_EQ(dlg.restarts, c.restarts);
        EXPECT_EQ(dlg.events, c.events);
        if (c.alertKey) {
            EXPECT_EQ(dlg.alerts, std::vector<std::wstring>{L10n(c.alertKey)});
            EXPECT_EQ(dlg.statusDuringAlert, L"更新失败");
            EXPECT_FALSE(dlg.IsUpdating());
        } else {
            EXPECT_TRUE(dlg.alerts.empty());
        }
    }
}

// Nobody can close an alert without a display: the updater must still end.
TEST_F(CKXUpdateDlgHeadless, FailureWithoutDisplayStillEnds)
{
    // No started message comes first here, so the dialog must also end on a failure that arrives
    // before any update began.
    TestUpdateDlg dlg([](TestUpdateDlg& d) { PostMessage(d.GetHwnd(), WM_KXUPDATE_FINISHED, 3, 0); });
    dlg.realAlert = true;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.restarts, 1);
}

TEST(CKXUpdateDlg, LauncherArgumentsCarryTheUpdaterSwitches)
{
    struct Case {
        std::vector<std::wstring> argv;
        std::wstring expected;
    };
    // The program name and -runbin, with or without a value, are dropped. -runByupdate=1 goes to
    // the end, or takes the place of an existing -runByupdate, so a value of 0 becomes 1 and its
    // position is kept. A value holding a space is quoted, so my log.txt stays one argument.
    const std::vector<Case> cases = {
        {{L"KXUpdate.bin", L"-runbin"}, L"-runByupdate=1"},
        {{L"KXUpdate.bin", L"-game=1234567890123", L"-runbin"}, L"-game=1234567890123 -runByupdate=1"},
        {{L"KXUpdate.bin", L"-runByupdate=0", L"-debugUI", L"-runbin"}, L"-runByupdate=1 -debugUI"},
        {{L"KXUpdate.bin", L"-logfile", L"my log.txt", L"-runbin=1"}, L"-logfile \"my log.txt\" -runByupdate=1"},
    };
    for (const Case& c : cases) {
        CKXCommandLineManager::GetInstance().ParseFromArgv(c.argv);
        EXPECT_EQ(CKXUpdateDlg::BuildLauncherArguments(), c.expected);
    }
}

} // namespace
