/*
 * Runs the uninstall dialog modally on a headless window system and checks its pages, texts, bars,
 * alerts and close handling. A test hands the dialog a script or a list of steps; the dialog posts
 * itself a message during initialisation, so that code runs inside DoModal. From there it clicks
 * controls or posts the progress, state and alert records a worker would post, pumps the queue and
 * reads the controls back. Test code has to bring the dialog to its end, since DoModal returns
 * only then and the last checks follow it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Config/KXAppInfo.h"
#include "UIControl/CKXSkinButton.h"
#include "UIControl/CKXSkinProgressCtrl.h"
#include "UIControl/KXSkinConfig.h"
#include "Uninstall/App/CKXUninstallDlg.h"
#include "Uninstall/UninstallFixture.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/sync/KXClock.h"
#include "platform/sync/KXEvent.h"
#include "platform/window/KXHeadlessBackend.h"
#include "platform/window/KXWindowSystem.h"
#include "support/KXDisplay.h"

namespace {

// Handled in the test dialog's WindowProc ahead of the base class, so CKXUninstallDlg never
// receives it.
constexpr UINT WM_TEST_SCRIPT = WM_APP + 1;

// Tests the condition between short waits, so the end of a worker is noticed without a message
// announcing it. The last call, after the deadline, still accepts a condition that came true
// during the final wait.
bool PumpUntil(const std::function<bool()>& done, uint32_t ms = 10000)
{
    const uint64_t end = KXMonotonicMs() + ms;
    while (KXMonotonicMs() < end) {
        if (done())
            return true;
        KXMsgWaitForEvents({}, 10);
    }
    return done();
}

// Loops until KXPumpMessages returns false. The helpers below call it after a click or a post, so
// the effects are in place before the next check.
void Pump()
{
    while (KXPumpMessages()) {
    }
}

// The dialog with a script run once it is up, the alerts it would show recorded, and,
// unless the real engine is asked for, a worker that waits for the test's release.
class TestUninstallDlg : public CKXUninstallDlg {
public:
    // Each step runs in a message of its own, so a step that ends the dialog is the last.
    std::function<void(TestUninstallDlg&)> script;
    std::vector<std::function<void(TestUninstallDlg&)>> steps;
    // Advanced before the step is called, so the step that ends the dialog is counted too.
    size_t stepsRun = 0;
    bool realEngine = false;
    // Holds the worker in doUninstallAction, which keeps IsWorkerRunning true until a test sets
    // the event or the wait runs out.
    KXEvent release{true};
    std::vector<std::wstring> alerts;
    // Latched, because the overall bar may be hidden again by the time DoModal returns.
    bool overallSeen = false;
    // The pages passed through, noted after progress messages. Repeats in a row are collapsed, so
    // many posts on one page leave one entry.
    std::vector<UninstallState> states;

    // The base call comes first so that the dialog is set up when test code runs. The message is
    // posted, not sent, which lets initialisation finish before the script starts.
    bool OnInitDialog() override
    {
        CKXUninstallDlg::OnInitDialog();
        PostMessage(m_hwnd, WM_TEST_SCRIPT, 0, 0);
        return true;
    }
    // An unknown name counts as hidden, so a false result alone does not prove that the control
    // exists.
    bool Shown(const wchar_t* name)
    {
        CKXSkinControlT* c = FindControl(name);
        return c && IsWindowVisible(c->GetHwnd());
    }
    // A missing control gives -1, distinct from the 0 of an empty bar. The cast is unchecked, so
    // the name has to belong to a progress control.
    int Pos(const wchar_t* name)
    {
        auto* bar = static_cast<CKXSkinProgressCtrl*>(FindControl(name));
        return bar ? bar->GetPos() : -1;
    }
    // Clicks the control's centre in screen coordinates: x 100 with width 40 gives 120. A failed
    // ASSERT_NE returns only from this helper; the calling script goes on.
    void Click(const wchar_t* name)
    {
        CKXSkinControlT* c = FindControl(name);
        ASSERT_NE(c, nullptr) << CStringToUtf8(name);
        KXRect r;
        GetWindowRect(c->GetHwnd(), &r);
        KXHeadlessBackend::Active()->Click({r.x + r.width / 2, r.y + r.height / 2});
        Pump();
    }
    // The headless screen with the dialog on it, for people to look at.
    void Shot(const char* name)
    {
        // Pending painting is done first so that the picture shows the latest state. The container
        // is a window of its own and needs its own update.
        UpdateWindow(m_hwnd);
        if (m_container)
            UpdateWindow(m_container);
        EXPECT_TRUE(KXHeadlessBackend::Active()->Screenshot().SavePng(KXTestScreenshotDir() / name));
    }
    void Post(int flags, const UninstallProgressMsg& record)
    {
        ASSERT_TRUE(PostUninstallProgress(m_hwnd, flags, record));
        Pump();
    }
    void State(UninstallState state)
    {
        ASSERT_TRUE(PostUninstallState(m_hwnd, state));
        Pump();
    }

protected:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        if (m == WM_TEST_SCRIPT) {
            // The script runs for each such message, so a test sets either script or steps; with
            // both, the script would run again before every step.
            if (script)
                script(*this);
            if (stepsRun < steps.size()) {
                steps[stepsRun++](*this);
                // Posted only after the step has returned, so the pumping inside a step cannot
                // start the following one early.
                PostMessage(m_hwnd, WM_TEST_SCRIPT, 0, 0);
            }
            return 0;
        }
        // The base class handles the message first, because the state and the bar's visibility are
        // wanted as they are after it.
        const LRESULT r = CKXUninstallDlg::WindowProc(m, w, l);
        if (m == WM_UNINSTALL_PROGRESS) {
            overallSeen = overallSeen || IsOverallVisible();
            if (states.empty() || states.back() != GetState())
                states.push_back(GetState());
        }
        return r;
    }
    // Recording the text opens no alert window, so nothing waits for an answer and the script can
    // go on.
    void ShowUninstallAlert(const std::wstring& text) override { alerts.push_back(text); }
    void doUninstallAction() override
    {
        if (realEngine)
            CKXUninstallDlg::doUninstallAction();
        else
            release.Wait(30000);
    }
};

// Expected texts are looked up by key, so the tests hold for whatever wording the lookup returns.
std::wstring L(const wchar_t* key)
{
    return KXUninstallLocaleText(key);
}

class UninstallDlgHeadless : public UninstallFixture {
protected:
    // The headless window system has to be initialised before Active() is used. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override
    {
        UninstallFixture::SetUp();
        ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kHeadless));
        KXHeadlessBackend::Active()->SetScreenSize({1920, 1080});
        ASSERT_TRUE(KXSkinConfig::Instance().Initialize());
    }
};

} // namespace

// No uninstall is begun here: the page changes come from the script's own posts, which keeps the
// checks independent of a worker's timing.
TEST_F(UninstallDlgHeadless, PagesFollowTheWorkersPosts)
{
    TestUninstallDlg dlg;
    dlg.script = [](TestUninstallDlg& d) {
        // START: page 1, both boxes cleared.
        EXPECT_EQ(d.GetState(), UninstallState::START);
        EXPECT_EQ(GetWindowText(d.GetHwnd()), CKXAppInfo::GetInstance().GetWindowTitle());
        for (const wchar_t* name : {L"txt_start_tips1", L"chk_del_games", L"chk_del_data", L"btn_cancel",
                                    L"btn_uninstall", L"btn_close", L"btn_mini"})
            EXPECT_TRUE(d.Shown(name)) << CStringToUtf8(name);
        for (const wchar_t* name : {L"txt_checking", L"progress_overall", L"txt_cleanup", L"btn_goodbye"})
            EXPECT_FALSE(d.Shown(name)) << CStringToUtf8(name);
        EXPECT_FALSE(d.GetControlCheck(L"chk_del_games"));
        EXPECT_FALSE(d.GetControlCheck(L"chk_del_data"));

        // CHECKING: the phase texts 0 to 5 once each, in order, as the checking runs to 600.
        d.State(UninstallState::CHECKING);
        EXPECT_TRUE(d.Shown(L"txt_checking"));
        EXPECT_FALSE(d.Shown(L"btn_uninstall"));
        EXPECT_EQ(d.Pos(L"progress_checking"), 0);
        // Starts with the text shown on entry, before any progress post. Only changes are
        // appended, so the 13 posts must leave six texts; a phase skipped or revisited would break
        // the comparison below.
        std::vector<std::wstring> phases{d.GetControlText(L"txt_checking")};
        for (int cur = 0; cur <= 600; cur += 50) {
            UninstallProgressMsg r;
            r.cur = cur;
            r.total = 600;
            d.Post(kUninstallFlagStateProgress, r);
            // Whole-number division rounds down: 50 of 600 is 5000 / 600, so 8, and 250 of 600
            // gives 41.
            EXPECT_EQ(d.Pos(L"progress_checking"), cur * 100 / 600);
            if (d.GetControlText(L"txt_checking") != phases.back())
                phases.push_back(d.GetControlText(L"txt_checking"));
        }
        std::vector<std::wstring> expected;
        for (int i = 0; i <= 5; ++i)
            expected.push_back(L((L"txt_checking_phase" + std::to_wstring(i)).c_str()));
        EXPECT_EQ(phases, expected);
        // Goes back to 250 of 600, both for the picture and as a known phase text for the next
        // posts to leave alone.
        UninstallProgressMsg half;
        half.cur = 250;
        half.total = 600;
        d.Post(kUninstallFlagStateProgress, half);
        d.Shot("uninstall_headless_page2_checking.png");
        // A total other than 600 moves the bar but leaves the phase text.
        UninstallProgressMsg other;
        other.cur = 10;
        other.total = 20;
        d.Post(kUninstallFlagStateProgress, other);
        EXPECT_EQ(d.Pos(L"progress_checking"), 50);
        EXPECT_EQ(d.GetControlText(L"txt_checking"), expected[2]) << "the text of 250 of 600 stays";
        UninstallProgressMsg zero;
        zero.cur = 5;
        zero.total = 0;
        d.Post(kUninstallFlagStateProgress, zero);
        EXPECT_EQ(d.Pos(L"progress_checking"), 50) << "a zero total moves nothing";

        // UNINSTALLING: the current bar and the state text; the overall bar stays hidden
        // because the games were not chosen.
        UninstallProgressMsg enter;
        // One record carries several parts, and the flags passed to Post pick those that apply.
        // The total keeps its default, with which the bar is expected to read cur itself, 30.
        enter.state = static_cast<int>(UninstallState::UNINSTALLING);
        enter.cur = 30;
        enter.overallFlag = 1;
        enter.overallCur = 1;
        enter.overallTotal = 3;
        enter.textKey = L"txt_uninstalling";
        enter.detail = L"...1/3";
        d.Post(kUninstallFlagState | kUninstallFlagStateProgress | kUninstallFlagOverallProgress |
                   kUninstallFlagStateText,
               enter);
        EXPECT_EQ(d.GetState(), UninstallState::UNINSTALLING);
        EXPECT_TRUE(d.Shown(L"progress_current"));
        EXPECT_FALSE(d.Shown(L"txt_checking"));
        EXPECT_EQ(d.Pos(L"progress_current"), 30);
        EXPECT_FALSE(d.Shown(L"progress_overall"));
        EXPECT_FALSE(d.IsOverallVisible());
        // The text is the wording for textKey with the detail appended; without a key, as in the
        // next post, the detail stands alone.
        EXPECT_EQ(d.GetControlText(L"txt_uninstalling"), L(L"txt_uninstalling") + L"...1/3");
        UninstallProgressMsg detailOnly;
        detailOnly.detail = L"Star Game";
        d.Post(kUninstallFlagStateText, detailOnly);
        EXPECT_EQ(d.GetControlText(L"txt_uninstalling"), L"Star Game");
        d.Post(kUninstallFlagStateText, UninstallProgressMsg{});
        EXPECT_EQ(d.GetControlText(L"txt_uninstalling"), L"Star Game") << "an empty text changes nothing";

        // CLEANUP, then DONE and ABORTED with their tips.
        d.State(UninstallState::CLEANUP);
        EXPECT_TRUE(d.Shown(L"txt_cleanup"));
        EXPECT_EQ(d.GetControlText(L"txt_cleanup"), L(L"txt_cleanup"));
        EXPECT_EQ(d.Pos(L"progress_cleanup"), 0);
        UninstallProgressMsg cleaning;
        cleaning.cur = 70;
        d.Post(kUninstallFlagStateProgress, cleaning);
        EXPECT_EQ(d.Pos(L"progress_cleanup"), 70);
        d.Shot("uninstall_headless_page4_cleanup.png");
        d.State(UninstallState::DONE);
        EXPECT_TRUE(d.Shown(L"btn_goodbye"));
        EXPECT_TRUE(d.Shown(L"txt_done_tips"));
        EXPECT_FALSE(d.Shown(L"txt_cleanup"));
        EXPECT_EQ(d.GetControlText(L"txt_done_tips"), L(L"done_success_tips"));
        UninstallProgressMsg late;
        late.detail = L"late";
        late.cur = 90;
        d.Post(kUninstallFlagStateText | kUninstallFlagStateProgress, late);
        EXPECT_EQ(d.GetControlText(L"txt_done_tips"), L(L"done_success_tips")) << "no state text on the last page";
        d.State(UninstallState::ABORTED);
        EXPECT_EQ(d.GetControlText(L"txt_done_tips"), L(L"done_aborted_tips"));
        UninstallProgressMsg bogus;
        bogus.state = 9;
        d.Post(kUninstallFlagState, bogus);
        EXPECT_EQ(d.GetState(), UninstallState::ABORTED) << "an unknown state is ignored";

        d.Click(L"btn_goodbye");
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(dlg.alerts.empty());
}

TEST_F(UninstallDlgHeadless, AlertsNameTheirCauseAndTheGame)
{
    TestUninstallDlg dlg;
    dlg.script = [](TestUninstallDlg& d) {
        // The detail is appended as it is, so the running game's name brings its own line break.
        // Type 7 is none of the named types and falls back to the not-found text.
        const struct {
            int type;
            std::wstring detail;
            std::wstring text;
        } cases[] = {
            {kUninstallAlertNotFound, L"", L(L"uninstall_alert_msg_not_found")},
            {kUninstallAlertLauncherRunning, L"", L(L"uninstall_alert_msg_launcher_running")},
            {kUninstallAlertGameRunning, L"\nStar Game", L(L"uninstall_alert_msg_game_running") + L"\nStar Game"},
            {7, L"", L(L"uninstall_alert_msg_not_found")},
        };
        for (const auto& c : cases) {
            // Cleared so that the size check counts the alert of this post alone.
            d.alerts.clear();
            ASSERT_TRUE(PostUninstallAlert(d.GetHwnd(), c.type, c.detail));
            Pump();
            ASSERT_EQ(d.alerts.size(), 1u);
            EXPECT_EQ(d.alerts[0], c.text);
            // If the lookup gave an empty text, the comparison above could pass with both sides
            // empty.
            EXPECT_FALSE(c.text.empty());
            EXPECT_EQ(d.GetState(), UninstallState::START) << "the engine's own post changes the page";
        }
        d.EndDialog(IDOK);
    };
    dlg.DoModal();
}

// The choices are read when the uninstall begins; while the worker runs nothing closes the
// window (title close, Escape, Return, the window manager, "cancel") and a second start is
// refused; once it is done, Escape closes again.
TEST_F(UninstallDlgHeadless, CloseIsRefusedWhileTheWorkerRuns)
{
    TestUninstallDlg dlg;
    auto* b = KXHeadlessBackend::Active();
    // A refused close shows in the next step still running, since a dialog that has ended runs no
    // further steps.
    dlg.steps = {
        [](TestUninstallDlg& d) {
            d.Click(L"chk_del_games");
            EXPECT_TRUE(d.GetControlCheck(L"chk_del_games"));
            d.Click(L"btn_uninstall");
            ASSERT_TRUE(d.IsWorkerRunning());
            EXPECT_TRUE(d.DeletesGames());
            EXPECT_FALSE(d.DeletesUserData());
            EXPECT_EQ(d.GetLauncherPath(), W(fs::current_path()));
            EXPECT_FALSE(d.TryBeginUninstall()) << "the worker already runs";
        },
        // Still on the first page, before the worker's first post.
        [](TestUninstallDlg& d) { d.Click(L"btn_cancel"); },
        [](TestUninstallDlg& d) { d.Click(L"btn_close"); },
        [b](TestUninstallDlg&) { b->PressKey(VK_ESCAPE); },
        [b](TestUninstallDlg&) { b->PressKey(VK_RETURN); },
        [](TestUninstallDlg& d) { SendMessage(d.GetHwnd(), WM_CLOSE, 0, 0); },
        [](TestUninstallDlg& d) { d.State(UninstallState::CHECKING); },
        [](TestUninstallDlg& d) {
            d.Click(L"btn_close");
            EXPECT_FALSE(d.TryBeginUninstall()) << "only from the first page";
        },
        [](TestUninstallDlg& d) {
            EXPECT_EQ(d.GetState(), UninstallState::CHECKING);
            // With the games chosen and several of them, the overall bar comes and goes.
            d.State(UninstallState::UNINSTALLING);
            UninstallProgressMsg overall;
            overall.overallFlag = 1;
            overall.overallCur = 1;
            overall.overallTotal = 2;
            // 1 of 2 gives 50. The bar may show here because the games box was checked when the
            // uninstall began.
            d.Post(kUninstallFlagOverallProgress, overall);
            EXPECT_TRUE(d.Shown(L"progress_overall"));
            EXPECT_EQ(d.Pos(L"progress_overall"), 50);
            UninstallProgressMsg current;
            current.cur = 80;
            current.textKey = L"txt_uninstalling";
            current.detail = L"...1/2";
            d.Post(kUninstallFlagStateProgress | kUninstallFlagStateText, current);
            d.Shot("uninstall_headless_page3_uninstalling.png");
            overall.overallTotal = 1;
            overall.overallCur = 0;
            d.Post(kUninstallFlagOverallProgress, overall);
            EXPECT_TRUE(d.Shown(L"progress_overall")) << "a single game leaves the bar as it was";
            EXPECT_EQ(d.Pos(L"progress_overall"), 50);
            // The overall flag with a default record hides the bar, because overallFlag is no
            // longer 1.
            d.Post(kUninstallFlagOverallProgress, UninstallProgressMsg{});
            EXPECT_FALSE(d.Shown(L"progress_overall"));
            EXPECT_FALSE(d.IsOverallVisible());
            // Lets the worker return. The step waits for its end, because the Escape that follows
            // would otherwise be refused like the earlier one.
            d.release.Set();
            ASSERT_TRUE(PumpUntil([&] { return !d.IsWorkerRunning(); }));
        },
        [b](TestUninstallDlg&) { b->PressKey(VK_ESCAPE); },
        [](TestUninstallDlg&) { ADD_FAILURE() << "Escape closes once the worker has ended"; },
    };
    // Eleven steps are listed and ten may run: the tenth presses Escape, and the last is there to
    // fail if the dialog is still open.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.stepsRun, dlg.steps.size() - 1) << "every close before the worker ended was refused";
}

// The same button is refused while a worker runs; here no uninstall was begun, so it closes the
// dialog and the state stays START.
TEST_F(UninstallDlgHeadless, CancelOnTheFirstPageEndsWithoutAWorker)
{
    TestUninstallDlg dlg;
    dlg.script = [](TestUninstallDlg& d) { d.Click(L"btn_cancel"); };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(dlg.IsWorkerRunning());
    EXPECT_EQ(dlg.GetState(), UninstallState::START);
}

// The dialog and the real engine together, without a display: with the games chosen and
// two games installed the overall bar shows, and the pages run through to DONE.
TEST_F(UninstallDlgHeadless, RealEngineRunsThroughThePages)
{
    InstallLauncher();
    // Two games are needed, since a total of one does not bring up the overall bar.
    const fs::path game1 = Root() / "games/one";
    const fs::path game2 = Root() / "games/two";
    AddGame({"1001", "SOFTWARE\\Olvaris\\Game1001", game1, {"bin/game", "data/a.pak"}});
    AddGame({"1002", "SOFTWARE\\Olvaris\\Game1002", game2, {"bin/game"}, "bin/game", "Moon Game"});
    WriteFile(game1 / "saves/user.sav", "mine");
    // The dialog's launcher path is the current folder, so this has to be set before the uninstall
    // begins.
    fs::current_path(Launcher());

    TestUninstallDlg dlg;
    dlg.realEngine = true;
    dlg.script = [](TestUninstallDlg& d) {
        d.Click(L"chk_del_games");
        d.Click(L"btn_uninstall");
        ASSERT_TRUE(PumpUntil([&] { return !d.IsWorkerRunning(); }, 30000));
        // Handles posts still queued when the worker ended, so the state read next is the final
        // one.
        Pump();
        EXPECT_EQ(d.GetState(), UninstallState::DONE);
        d.Click(L"btn_goodbye");
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(dlg.overallSeen);
    // START is absent because a state is noted only after a progress message, and the first of
    // these already shows CHECKING.
    EXPECT_EQ(dlg.states, (std::vector<UninstallState>{UninstallState::CHECKING, UninstallState::UNINSTALLING,
                                                       UninstallState::CLEANUP, UninstallState::DONE}));
    EXPECT_FALSE(fs::exists(Launcher() / "KXLauncher"));
    EXPECT_FALSE(fs::exists(game1 / "data/a.pak"));
    EXPECT_FALSE(fs::exists(game2 / "bin/game"));
    EXPECT_TRUE(fs::exists(game1 / "saves/user.sav")) << "unlisted files in a game folder stay";
    EXPECT_TRUE(dlg.alerts.empty());
}
