/*
 * Runs the launcher's main window from creation to teardown: it builds the page's address, opens
 * it in the web view and keeps that view fitted to the client area. Messages come in through
 * WindowProc, which passes task events to OnTaskEvent and page events to HandleKxlJsEvent, and
 * hands on to the base class what it does not finish itself. Start-up settles stored game states
 * before the task loop runs, and teardown ends the work threads before the task layer, tray and
 * page go. Page-dependent steps wait for m_pageLoaded, while m_visible, m_wasMinimized and
 * m_hasThumbnail carry the window's state between hiding, minimizing and restoring.
 */
#include "App/CKXLauncherDlg.h"

#include <algorithm>
#include <malloc.h>
#include <unistd.h>

#include "App/CKXLauncherApp.h"
#include "App/KXLauncherDlgUtil.h"
#include "App/KXLauncherShellIdentity.h"
#include "Config/KXAppInfo.h"
#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskHelper.h"
#include "Shell/KXCommandLineManager.h"
#include "Shell/KXProcessUtil.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinFolderPicker.h"
#include "UIControl/KXSkinMessages.h"
#include "cef/CVTWebClient.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "dataCenter/GameMonitor.h"
#include "platform/draw/KXCanvas.h"
#include "platform/resources/KXIconResource.h"
#include "platform/shell/KXUri.h"

using namespace KXLauncherDlgUtil;

namespace {

// Long enough for the page's first pushes and drawing to have run their course.
constexpr unsigned kSettleDelayMs = 2000;

// The accepted text goes into the page address unescaped, so only 1 to 32 ASCII letters, digits,
// '-' and '_' pass. "zh-CN" is accepted; "en&debug=1" fails at '&' and so cannot add a parameter
// of its own.
bool IsPlainLanguageCode(const std::wstring& code)
{
    if (code.empty() || code.size() > 32)
        return false;
    for (wchar_t c : code) {
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ||
                        c == L'_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// The idle event starts set because no work thread exists yet; otherwise destroying a window that
// never started one would block in the destructor's wait.
CKXLauncherDlg::CKXLauncherDlg()
    : CKXSkinDialog(102, HWND{}), m_workStop(KXCreateEvent(true)), m_workIdle(KXCreateEvent(true, true))
{
}

CKXLauncherDlg::~CKXLauncherDlg()
{
    // Work threads use this object to their end: it never goes before them. The window's
    // teardown has stopped them already; whoever owns a window whose work would not stop
    // keeps it (the launcher then ends at once).
    m_workStop->Set();
    if (const int count = WorkThreadCount(); count > 0)
        KX_LOG_WARN("CKXLauncherDlg waiting for work threads count=%d", count);
    m_workIdle->Wait();
    // The last thread sets the event under the lock: taking it once more lets that thread
    // leave before the object goes.
    std::lock_guard<std::mutex> lock(m_workLock);
}

KXTaskHelper& CKXLauncherDlg::Tasks()
{
    // A helper given through SetTaskHelper goes before the shared instance, so code here reaches
    // the task layer through Tasks() and not through the instance directly.
    return m_taskHelper ? *m_taskHelper : KXTaskHelper::Instance();
}

// With folder "/opt/kx/", language "en" and debugUI set, the path becomes
// "/opt/kx/dest/index.html", and "?lang=en&debug=1" follows its file address. The query is added
// after the conversion, so its '?' and '&' are not treated as part of the path.
std::string CKXLauncherDlg::BuildPageUrl(const std::wstring& folder, const std::wstring& language,
                                         const std::wstring& fallbackLanguage, bool debugUI)
{
    std::string base = CStringToUtf8(folder);
    // Stopping at one character keeps back() and pop_back() away from an empty string.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string page = base + "/dest/index.html";
    std::string url = KXFilePathToUri(page);
    // An empty result tells the caller there is no address; going on would return a bare
    // "?lang=..." that looks like one.
    if (url.empty())
        return {};
    // The first plain code wins: an empty language with fallback "en_US" gives "en_US", and two
    // unusable codes give "cn".
    const std::wstring lang = IsPlainLanguageCode(language)           ? language
                              : IsPlainLanguageCode(fallbackLanguage) ? fallbackLanguage
                                                                      : std::wstring(L"cn");
    url += "?lang=" + CStringToUtf8(lang);
    if (debugUI)
        url += "&debug=1";
    return url;
}

bool CKXLauncherDlg::OnInitDialog()
{
    CKXSkinDialog::OnInitDialog();
    const std::wstring title = CKXAppInfo::GetInstance().GetWindowTitle();
    SetWindowText(m_hwnd, title);
    KXLApplyLauncherShellIdentityToWindow(m_hwnd);

    // The program's icon, drawn larger than trays show it so that they only scale it down;
    // a plain square where the program carries none.
    KXImage icon = KXLoadProgramIcon(48);
    if (icon.IsEmpty()) {
        icon = KXImage::Create(32, 32);
        KXCanvas canvas(icon);
        if (canvas.IsValid())
            canvas.FillRect({0, 0, 32, 32}, KXColor{41, 115, 235});
    }
    // The menu items are loaded only when the tray icon could be set up.
    if (m_trayManager.Init(this, icon, title, this))
        m_trayManager.LoadStaticItemsFromXml();

    KXSkinFolderPicker::Install();
    // This has to run before the loop and the start-up check: it takes every working state for a
    // leftover, so a game whose task had just been queued would be shown as paused.
    SettleStoredGameStates();
    CGameMonitor::Instance().SetSink(this);
    // The window is registered before the loop starts, so that the first task already has a
    // receiver for its events.
    Tasks().SetNotifyWindow(m_hwnd);
    Tasks().StartLoop();

    if (!m_webview) {
        m_webview = std::make_unique<CVTWebClient>();
        m_webview->SetEmbedParent(m_hwnd);
    }
    ShowAsAppWindow();
    UpdateWebHostRect();
    SeedJSInitData();
    LoadPageUrl();
    // The check runs on a work thread to keep the window responsive. While it runs, RequestClose
    // asks for confirmation instead of closing.
    BeginEWorkThread("runStartupGameUpdateCheck", Json::Value(Json::objectValue));
    return true;
}

void CKXLauncherDlg::LoadPageUrl()
{
    // The user's setting goes first, then the application's work language. The skin's locale
    // serves only when the chosen text is not a plain code.
    std::wstring language = Center().GetLanguage();
    if (language.empty())
        language = CKXAppInfo::GetInstance().GetWorkLanguage();
    const std::string url = BuildPageUrl(Utf8StringToCString(CurrentFolder()), language,
                                         KXSkinConfig::Instance().GetCurrentLocale(), CKXLauncherApp::IsDebugUIMode());
    KX_LOG_INFO("CKXLauncherDlg open page url=%s", url.c_str());
    if (!m_webview)
        return;
    UpdateWebHostRect();
    m_webview->OpenUrl(url, CVTWebClient::NotifyWindow(m_hwnd));
}

void CKXLauncherDlg::OnDestroy()
{
    KillTimer(m_hwnd, kThumbnailTimer);
    KillTimer(m_hwnd, kSettleTimer);
    DisableIconicThumbnail();
    m_hasThumbnail = false;
    // No new session-end work, then every work thread ends (their sends to this window are
    // handled meanwhile) before the window and the page they use go.
    CGameMonitor::Instance().SetSink(nullptr);
    const bool workEnded = StopWorkThreads(kWorkStopWaitMs);
    if (!workEnded)
        KX_LOG_WARN("CKXLauncherDlg work threads still running at close count=%d", WorkThreadCount());
    // Work threads can still queue tasks through Tasks(), so the task layer shuts down after the
    // wait for them.
    Tasks().Shutdown();
    m_trayManager.Shutdown();
    if (m_webview) {
        m_webview->CloseBrowser();
        // A work thread that did not stop still pushes into the closed page.
        if (workEnded)
            m_webview.reset();
    }
    CKXSkinDialog::OnDestroy();
}

// Cases that return a value end the message here; those that break still let the base class handle
// it.
LRESULT CKXLauncherDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (KXTaskEventId::IsTaskEvent(message))
        return OnTaskEvent(message, wParam, lParam);
    switch (message) {
    case CVTWebClient::kWmKxSkinBringToFront:
        if (IsWindow(m_hwnd)) {
            BringWindowToTop(m_hwnd);
            SetForegroundWindow(m_hwnd);
        }
        return 0;
    case kWmDwmSendIconicThumbnail: {
        // The largest width is in the high word and the largest height in the low word: 0x00C80078
        // asks for at most 200 by 120.
        const int w = static_cast<int>((lParam >> 16) & 0xFFFF);
        const int h = static_cast<int>(lParam & 0xFFFF);
        if (w && h)
            PushCachedIconicThumbnailToDwm(w, h);
        return 0;
    }
    case CVTWebClient::kWmKxWebLoadEnd:
        // Load-end can arrive again when the page is reloaded; the first layout and the two
        // one-shot timers belong to the first load only.
        if (!m_pageLoaded) {
            Relayout(false);
            KXLApplyLauncherShellIdentityToWindow(m_hwnd);
            SetTimer(m_hwnd, kThumbnailTimer, 400);
            SetTimer(m_hwnd, kSettleTimer, kSettleDelayMs);
        }
        m_pageLoaded = true;
        // A notice that came before the page was held back. It is shown after m_pageLoaded is set,
        // because ShowLauncherNeedUpdate tests that flag and would only store the notice again.
        if (m_launcherUpdatePending)
            ShowLauncherNeedUpdate();
        return 0;
    case CVTWebClient::kWmKxJsEvent: {
        // The buffers are the receiver's.
        std::unique_ptr<char[]> name(reinterpret_cast<char*>(wParam));
        // Both buffers are owned before anything is parsed, so they are freed even when the text
        // is refused. Senders must allocate them with new char[], to match delete[].
        std::unique_ptr<char[]> argument(reinterpret_cast<char*>(lParam));
        const std::string event = name ? name.get() : "";
        KX_LOG_INFO("CKXLauncherDlg page event %s", event.c_str());
        Json::Value json;
        if (ParsePageText(event, argument ? argument.get() : "", json))
            HandleKxlJsEvent(event, json);
        return 0;
    }
    case WM_KXSKIN_TRAY_NOTIFY:
        m_trayManager.OnTrayNotify(lParam);
        return 0;
    case kWmShowMainWindow:
        RestoreAndActivate();
        return 0;
    case kWmFullRelayout:
        Relayout(true);
        return 0;
    case kWmWorkPickFolder: {
        // The result is written straight into the sender's string, so this message must be sent,
        // not posted, and the string must live until the call returns. During a close it is left
        // unchanged.
        auto* out = reinterpret_cast<std::wstring*>(lParam);
        // A closing window asks nothing more.
        if (out && !WorkStopping())
            *out = PickFolder();
        return 0;
    }
    case kWmWorkHide:
        HideSkinWindow();
        return 0;
    case kWmWorkRestore:
        RestoreAndActivate();
        return 0;
    case WM_COPYDATA: {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (data && data->lpData) {
            const auto* chars = static_cast<const wchar_t*>(data->lpData);
            // cbData counts bytes and the text need not end in a null. With four-byte wchar_t, 40
            // bytes give 10 characters, and CutAtNul then drops what follows the first null.
            std::wstring text(chars, data->cbData / sizeof(wchar_t));
            OnCopyData(static_cast<uint32_t>(data->dwData), CutAtNul(text));
        }
        break;
    }
    case WM_TIMER:
        if (wParam == kSettleTimer) {
            // Once the page has settled, the heap that start-up left free (the loading
            // dialog, the browser's set-up, the first pushes) goes back to the system
            // instead of idling for the whole session.
            KillTimer(m_hwnd, kSettleTimer);
            malloc_trim(0);
            return 0;
        }
        if (wParam == kThumbnailTimer) {
            KillTimer(m_hwnd, kThumbnailTimer);
            if (m_pageLoaded && !IsIconic(m_hwnd))
                UpdateIconicThumbnailCache(false);
            return 0;
        }
        break;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command itself, so they are masked off before
        // the test for minimize (0xF020). The state is updated here while the window is not yet
        // minimized.
        if ((wParam & 0xFFF0) == 0xF020)
            UpdateIconicThumbnailCache(true);
        break;
    case WM_ACTIVATE: {
        const LRESULT r = CKXSkinDialog::WindowProc(message, wParam, lParam);
        if ((wParam & 0xFFFF) == WA_INACTIVE) {
            if (m_pageLoaded && !IsIconic(m_hwnd)) {
                if (!m_hasThumbnail)
                    UpdateIconicThumbnailCache(false);
                else
                    RefreshIconicThumbnail();
            }
        } else if ((wParam & 0xFFFF) == 1 && !IsIconic(m_hwnd)) {
            DisableIconicThumbnail();
        }
        return r;
    }
    case WM_SIZE: {
        // The base class handles the new size first; OnSize then reads the host's rectangle.
        const LRESULT r = CKXSkinDialog::WindowProc(message, wParam, lParam);
        OnSize(wParam);
        return r;
    }
    default:
        break;
    }
    return CKXSkinDialog::WindowProc(message, wParam, lParam);
}

void CKXLauncherDlg::OnSize(WPARAM type)
{
    if (type == SIZE_MINIMIZED) {
        m_wasMinimized = 1;
        if (!m_hasThumbnail)
            UpdateIconicThumbnailCache(true);
        else
            EnableIconicThumbnail();
        // The browser is shrunk to nothing while minimized; the full relayout after the restore
        // gives it its size back.
        if (m_webview)
            m_webview->SetBrowserRect(0, 0, 0, 0);
        return;
    }
    // While the user drags the frame, the browser is not resized at each step; OnSizeMoveEnded
    // does it once at the end.
    if (IsInSizeMove())
        return;
    if (type == SIZE_RESTORED && m_pageLoaded && m_wasMinimized) {
        m_wasMinimized = 0;
        // Posting lets the current size message finish before the relayout shows and resizes the
        // window again.
        PostMessage(m_hwnd, kWmFullRelayout, 0, 0);
        return;
    }
    if (!IsIconic(m_hwnd))
        UpdateWebHostRect();
}

void CKXLauncherDlg::OnSizeMoveEnded()
{
    // UpdateWebHostRect returns false when the browser could not be fitted; the window is then at
    // least brought to the front.
    if (!IsIconic(m_hwnd) && !UpdateWebHostRect())
        PostMessage(m_hwnd, CVTWebClient::kWmKxSkinBringToFront, 0, 0);
}

void CKXLauncherDlg::OnDpiChanged(int)
{
    m_trayManager.RebuildMenuItems();
    if (!UpdateWebHostRect())
        PostMessage(m_hwnd, CVTWebClient::kWmKxSkinBringToFront, 0, 0);
}

void CKXLauncherDlg::OnDisplayChanged()
{
    // The DPI argument is not used, so 0 will do; sizes are read afresh from the window.
    OnDpiChanged(0);
}

int CKXLauncherDlg::ScaleCornerRadius(int radius, int clientWidth, int designWidth)
{
    if (radius < 1 || designWidth < 1 || clientWidth < 0)
        return 0;
    // Half the design width is added to round to the nearest pixel: radius 7 at client width 1400
    // and design width 1280 gives (9800 + 640) / 1280 = 8. The product is taken in 64 bits so that
    // large widths do not overflow.
    const long long scaled = (static_cast<long long>(radius) * clientWidth + designWidth / 2) / designWidth;
    return scaled < 0 ? 0 : static_cast<int>(scaled);
}

bool CKXLauncherDlg::UpdateWebHostRect()
{
    if (!m_webview || IsIconic(m_hwnd))
        return false;
    // The page fills the control container when there is one, and otherwise the whole window.
    const HWND host = GetContainer() ? GetContainer() : m_hwnd;
    KXRect client{};
    if (!host || !GetClientRect(host, &client)) {
        KX_LOG_WARN("UpdateWebHostRect skip control container not found");
        return false;
    }
    if (client.width < 1 || client.height < 1) {
        KX_LOG_WARN("UpdateWebHostRect skip invalid host rect w=%d h=%d", client.width, client.height);
        return false;
    }
    m_webview->SetCornerRadius(
        ScaleCornerRadius(GetSkinNode().GetIntAttr("webCornerRadius", 0), client.width, GetDesignSize().width));
    m_webview->SetBrowserRect(0, 0, client.width, client.height);
    m_webview->ResizeBrowser();
    return true;
}

// The light form shows the window and fits the browser after the first load. The full form, used
// after a restore, also ends the thumbnail state and repaints at once.
void CKXLauncherDlg::Relayout(bool full)
{
    if (!IsWindow(m_hwnd) || IsIconic(m_hwnd))
        return;
    if (full) {
        DisableIconicThumbnail();
        // RestoreAndActivate sets m_visible before the window is really on screen, so both are
        // tested; a window still hidden in the tray takes the ShowSkinWindow path.
        if (m_visible && IsWindowVisible(m_hwnd)) {
            ShowAsAppWindow();
            ShowControlContainer();
        } else {
            ShowSkinWindow();
        }
    } else {
        ShowSkinWindow();
    }
    if (m_webview) {
        m_webview->EnsureBrowserVisible();
        m_webview->ResizeBrowser();
    }
    if (!UpdateWebHostRect())
        PostMessage(m_hwnd, CVTWebClient::kWmKxSkinBringToFront, 0, 0);
    if (full) {
        InvalidateRect(m_hwnd, nullptr, true);
        UpdateWindow(m_hwnd);
    }
}

void CKXLauncherDlg::EnableIconicThumbnail()
{
    m_iconicEnabled = 1;
}

void CKXLauncherDlg::DisableIconicThumbnail()
{
    m_iconicEnabled = 0;
}

void CKXLauncherDlg::UpdateIconicThumbnailCache(bool force)
{
    // Without force, an existing thumbnail is kept; with force, the state is set again, but still
    // only when there is a page.
    if (!force && m_hasThumbnail)
        return;
    if (!HasPage())
        return;
    m_hasThumbnail = true;
    EnableIconicThumbnail();
}

void CKXLauncherDlg::RefreshIconicThumbnail()
{
    if (m_hasThumbnail)
        EnableIconicThumbnail();
}

void CKXLauncherDlg::PushCachedIconicThumbnailToDwm(int maxWidth, int maxHeight)
{
    if (!m_hasThumbnail || maxWidth <= 0 || maxHeight <= 0)
        KX_LOG_WARN("WM_DWMSENDICONICTHUMBNAIL no thumbnail cache=%p req=%dx%d", static_cast<void*>(nullptr), maxWidth,
                    maxHeight);
}

bool CKXLauncherDlg::ScaleThumbnail(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight)
{
    if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0)
        return false;
    // The smaller factor keeps the proportions inside both limits: 1280x720 into 200x120 uses
    // 200/1280 = 0.15625 and gives 200x113. Small sources are scaled up as well.
    const double factor = std::min(static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height);
    outWidth = std::clamp(static_cast<int>(width * factor + 0.5), 1, maxWidth);
    // Rounding can reach 0 for very flat sources: 4000x1 into 200x120 gives a height of 0.05,
    // which is raised to 1.
    outHeight = std::clamp(static_cast<int>(height * factor + 0.5), 1, maxHeight);
    return true;
}

// "close" follows the stored close behavior and may only hide the window, while "trayExit" asks
// for a real close; otherwise the tray could not end a launcher set to hide there. Unknown events
// go to the base class.
void CKXLauncherDlg::OnSkinControlClicked(HWND sender, uint32_t controlId, const std::wstring& eventType,
                                          const std::wstring& eventParams)
{
    if (StrEqualsNoCase(eventType, L"setting"))
        PushToPage("showSettings", "");
    else if (StrEqualsNoCase(eventType, L"close"))
        ApplyCloseBehavior();
    else if (StrEqualsNoCase(eventType, L"mini"))
        ShowWindow(m_hwnd, SW_MINIMIZE);
    else if (StrEqualsNoCase(eventType, L"trayRestore"))
        RestoreAndActivate();
    else if (StrEqualsNoCase(eventType, L"trayExit"))
        RequestClose();
    else
        CKXSkinDialog::OnSkinControlClicked(sender, controlId, eventType, eventParams);
}

void CKXLauncherDlg::OnCancel()
{
    // Escape and the window manager's close take the same road as the page's close.
    ApplyCloseBehavior();
}

void CKXLauncherDlg::ApplyCloseBehavior()
{
    const std::wstring behavior = Center().GetCloseBehavior();
    KX_LOG_INFO("ApplyCloseBehavior behavior=%s", U(behavior).c_str());
    // Anything but "exit" (a value this launcher never wrote included) is the default.
    if (StrEqualsNoCase(behavior, L"exit")) {
        RequestClose();
    } else {
        // Relayout reads this flag to tell a hidden window from a shown one; RestoreAndActivate
        // sets it again.
        m_visible = false;
        m_trayManager.HideToTray(m_hwnd);
    }
}

void CKXLauncherDlg::RequestClose()
{
    // Work threads count like tasks: an update check at a game's start or end may wait
    // for a server for a long time.
    if (!Tasks().WorkerBusy() && !Tasks().InitRunning() && WorkThreadCount() == 0) {
        EndMainDialog(IDOK);
        return;
    }
    // The question appears in the page, so a minimized or hidden window has to be brought back
    // first. Nothing is closed on this path.
    if (IsIconic(m_hwnd))
        ShowWindow(m_hwnd, SW_RESTORE);
    else
        Relayout(true);
    SetForegroundWindow(m_hwnd);
    BringWindowToTop(m_hwnd);
    ShowPageAlert("task_exit_confirm");
}

void CKXLauncherDlg::EndMainDialog(intptr_t result)
{
    EndDialog(result);
}

// Restoring a minimized window sends a size message, and OnSize then posts the full relayout once
// the page is loaded; only the other path has to call Relayout itself.
void CKXLauncherDlg::RestoreAndActivate()
{
    if (IsIconic(m_hwnd)) {
        ShowWindow(m_hwnd, SW_RESTORE);
    } else {
        m_visible = true;
        Relayout(true);
    }
    SetForegroundWindow(m_hwnd);
    BringWindowToTop(m_hwnd);
}

void CKXLauncherDlg::ShowLauncherNeedUpdate()
{
    // The notice is shown once, and repeated calls do nothing until ClearLauncherUpdatePending
    // resets the flags.
    if (m_launcherUpdateShown)
        return;
    if (m_pageLoaded && HasPage()) {
        m_launcherUpdatePending = false;
        m_launcherUpdateShown = true;
        ShowPageAlert("launcher_need_update");
    } else {
        m_launcherUpdatePending = true;
    }
}

void CKXLauncherDlg::ClearLauncherUpdatePending()
{
    m_launcherUpdateShown = false;
    m_launcherUpdatePending = false;
    // The task layer keeps its own notified flag, which is cleared together with the two here.
    Tasks().SetLauncherUpdateNotified(false);
}

bool CKXLauncherDlg::LaunchKXUpdateAndExit()
{
    const std::wstring cwd = W(CurrentFolder());
    const std::wstring updater = PathJoin(cwd, L"KXUpdate");
    // The updater receives this launcher's own arguments, apart from -runbin.
    const std::wstring args = CKXCommandLineManager::GetInstance().BuildCommandLineStringExclude({L"-runbin"});
    const bool exists = FileExists(updater);
    KX_LOG_INFO("LaunchKXUpdateAndExit begin updateExe=%s exists=%d cwd=%s args=%s selfPid=%lu", U(updater).c_str(),
                exists ? 1 : 0, U(cwd).c_str(), U(args).c_str(), static_cast<unsigned long>(getpid()));
    if (!exists) {
        KX_LOG_WARN("LaunchKXUpdateAndExit aborted: KXUpdate.exe not found path=%s", U(updater).c_str());
        SendTipsToJS("update_alert_msg_failed");
        return false;
    }
    pid_t child = 0;
    const bool ok = KXLaunchProcess(updater, args.empty() ? nullptr : args.c_str(), cwd.c_str(), &child);
    KX_LOG_INFO("LaunchKXUpdateAndExit KXLaunchProcess result=%d childPid=%lu lastError=%lu", ok ? 1 : 0,
                static_cast<unsigned long>(child), static_cast<unsigned long>(ok ? 0 : errno));
    if (!ok) {
        SendTipsToJS("update_alert_msg_failed");
        return false;
    }
    // The launcher ends only after the updater has started; on both failures above it stays open
    // and the page shows a tip.
    EndMainDialog(IDOK);
    return true;
}

void CKXLauncherDlg::OnCopyData(uint32_t kind, const std::wstring& text)
{
    if (kind == 0) {
        SelectGame(text);
    } else if (kind == 1) {
        // The new game is added and the list pushed before the selection, so that the page already
        // knows the game it is told to select.
        Center().AppendMyGameEntryFromRegistry(text);
        SendMyGameListToJS();
        SelectGame(text);
    }
}
