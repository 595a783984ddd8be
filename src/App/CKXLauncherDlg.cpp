#include "App/CKXLauncherDlg.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <malloc.h>
#include <thread>

#include "App/CKXLauncherApp.h"
#include "App/KXEWorkRequest.h"
#include "App/KXLauncherShellIdentity.h"
#include "Config/KXAppInfo.h"
#include "Config/KXBiMonitor.h"
#include "Config/KXLauncherRegistry.h"
#include "Config/KXRegValue.h"
#include "Engine/KXEngineTypes.h"
#include "Engine/impl/KXGameUninstallImpl.h"
#include "Engine/impl/KXTaskDispatch.h"
#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskHelper.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "Engine/impl/KXWorkLock.h"
#include "Shell/KXCommandLineManager.h"
#include "Shell/KXMakeProgramExecutable.h"
#include "Shell/KXProcessUtil.h"
#include "Shell/KXProgramIcon.h"
#include "Shell/KXRunOnBoot.h"
#include "Shell/KXShortcutSpec.h"
#include "System/KXDiskSpaceCheck.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinFolderPicker.h"
#include "UIControl/KXSkinMessages.h"
#include "cef/CVTWebClient.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXSafeName.h"
#include "common/KXStringUtil.h"
#include "dataCenter/GameMonitor.h"
#include "dataCenter/KXGameDataCenter.h"
#include "dataCenter/SystemInfoCache.h"
#include "mo/MoVersionRepairInfo.h"
#include "platform/draw/KXCanvas.h"
#include "platform/draw/KXImage.h"
#include "platform/resources/KXIconResource.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/process/KXCommandLineArgs.h"
#include "platform/shell/KXUri.h"
#include "platform/window/KXWindow.h"

using KXEngine::KXEngineResult;

namespace {

// Long enough for the page's first pushes and drawing to have run their course.
constexpr unsigned kSettleDelayMs = 2000;

std::wstring W(const std::string& text)
{
    return Utf8StringToCString(text);
}
std::string U(const std::wstring& text)
{
    return CStringToUtf8(text);
}

std::string JStr(const Json::Value& json, const char* key)
{
    if (!json.isObject())
        return {};
    const Json::Value& v = json[key];
    return v.isString() ? v.asString() : std::string();
}

int64_t JInt64(const Json::Value& json, const char* key)
{
    if (!json.isObject())
        return 0;
    const Json::Value& v = json[key];
    if (v.isInt64())
        return v.asInt64();
    if (v.isUInt64())
        return 0; // past int64
    if (v.isDouble()) {
        const double d = v.asDouble();
        return d > -9.2e18 && d < 9.2e18 ? static_cast<int64_t>(d) : 0;
    }
    if (v.isBool())
        return v.asBool() ? 1 : 0;
    return 0;
}

int JInt(const Json::Value& json, const char* key)
{
    const int64_t v = JInt64(json, key);
    return v > INT32_MAX || v < INT32_MIN ? 0 : static_cast<int>(v);
}

// The status a refused or failed task gives back; 100 when the event carries none.
int PreviousStatus(const Json::Value& json)
{
    return json.isObject() && json.isMember("previousGameStatus") ? JInt(json, "previousGameStatus") : 100;
}

// Every number the page sends is read as an int; one that is not is a broken message.
bool NumbersAreInts(const Json::Value& value)
{
    if (value.isNumeric())
        return value.isInt();
    if (value.isArray() || value.isObject()) {
        for (const Json::Value& member : value)
            if (!NumbersAreInts(member))
                return false;
    }
    return true;
}

Json::Value ParseOrNull(const char* text)
{
    Json::Value value;
    if (!text || !*text)
        return value;
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const size_t size = strlen(text);
    try {
        if (!reader->parse(text, text + size, &value, &errors))
            return Json::Value();
    } catch (const std::exception&) {
        return Json::Value();
    }
    return value;
}

std::string CurrentFolder()
{
    char buffer[4096] = {};
    return getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string(".");
}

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

CKXGameDataCenter& Center()
{
    return CKXGameDataCenter::Instance();
}

// A page's install folder in one spelling: '/' separators, no empty or "." component, no
// trailing separator. False for an empty path, a NUL, and any ".." component: a catalogue
// folder key such as "../../x" joined to the default folder would climb out of it, and the
// climb would vanish unseen if it were resolved here.
bool NormalizeInstallPath(const std::string& raw, std::string& out)
{
    out.clear();
    if (raw.empty() || raw.find('\0') != std::string::npos)
        return false;
    std::string path = raw;
    std::replace(path.begin(), path.end(), '\\', '/');
    const bool absolute = path.front() == '/';
    std::string joined;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            joined += (joined.empty() ? "" : "/") + part;
        start = end + 1;
    }
    if (joined.empty() && !absolute)
        return false;
    out = absolute ? "/" + joined : joined;
    return true;
}

// A catalogue folder key names one folder below the default install folder.
bool IsSafeFolderKey(const std::string& key)
{
    return key.empty() || IsSafeRelativePath(W(key));
}

} // namespace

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
    std::unique_lock<std::mutex> lock(m_workLock);
    if (m_workThreads > 0)
        KX_LOG_WARN("CKXLauncherDlg waiting for work threads count=%d", m_workThreads);
    m_workDone.wait(lock, [this] { return m_workThreads == 0; });
}

KXTaskHelper& CKXLauncherDlg::Tasks()
{
    return m_taskHelper ? *m_taskHelper : KXTaskHelper::Instance();
}

std::string CKXLauncherDlg::BuildPageUrl(const std::wstring& folder, const std::wstring& language,
                                         const std::wstring& fallbackLanguage, bool debugUI)
{
    std::string base = CStringToUtf8(folder);
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string page = base + "/dest/index.html";
    std::string url = KXFilePathToUri(page);
    if (url.empty())
        return {};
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
    if (m_trayManager.Init(this, icon, title, this))
        m_trayManager.LoadStaticItemsFromXml();

    KXSkinFolderPicker::Install();
    SettleStoredGameStates();
    CGameMonitor::Instance().SetSink(this);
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
    BeginEWorkThread("runStartupGameUpdateCheck", Json::Value(Json::objectValue));
    return true;
}

void CKXLauncherDlg::LoadPageUrl()
{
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

// ---- window messages ----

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
        const int w = static_cast<int>((lParam >> 16) & 0xFFFF);
        const int h = static_cast<int>(lParam & 0xFFFF);
        if (w && h)
            PushCachedIconicThumbnailToDwm(w, h);
        return 0;
    }
    case CVTWebClient::kWmKxWebLoadEnd:
        if (!m_pageLoaded) {
            Relayout(false);
            KXLApplyLauncherShellIdentityToWindow(m_hwnd);
            SetTimer(m_hwnd, kThumbnailTimer, 400);
            SetTimer(m_hwnd, kSettleTimer, kSettleDelayMs);
        }
        m_pageLoaded = true;
        if (m_launcherUpdatePending)
            ShowLauncherNeedUpdate();
        return 0;
    case CVTWebClient::kWmKxJsEvent: {
        // The buffers are the receiver's.
        std::unique_ptr<char[]> name(reinterpret_cast<char*>(wParam));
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
        if (m_webview)
            m_webview->SetBrowserRect(0, 0, 0, 0);
        return;
    }
    if (IsInSizeMove())
        return;
    if (type == SIZE_RESTORED && m_pageLoaded && m_wasMinimized) {
        m_wasMinimized = 0;
        PostMessage(m_hwnd, kWmFullRelayout, 0, 0);
        return;
    }
    if (!IsIconic(m_hwnd))
        UpdateWebHostRect();
}

void CKXLauncherDlg::OnSizeMoveEnded()
{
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
    OnDpiChanged(0);
}

int CKXLauncherDlg::ScaleCornerRadius(int radius, int clientWidth, int designWidth)
{
    if (radius < 1 || designWidth < 1 || clientWidth < 0)
        return 0;
    const long long scaled = (static_cast<long long>(radius) * clientWidth + designWidth / 2) / designWidth;
    return scaled < 0 ? 0 : static_cast<int>(scaled);
}

bool CKXLauncherDlg::UpdateWebHostRect()
{
    if (!m_webview || IsIconic(m_hwnd))
        return false;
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

void CKXLauncherDlg::Relayout(bool full)
{
    if (!IsWindow(m_hwnd) || IsIconic(m_hwnd))
        return;
    if (full) {
        DisableIconicThumbnail();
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

// ---- thumbnails (state only, see the header) ----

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
    const double factor = std::min(static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height);
    outWidth = std::clamp(static_cast<int>(width * factor + 0.5), 1, maxWidth);
    outHeight = std::clamp(static_cast<int>(height * factor + 0.5), 1, maxHeight);
    return true;
}

bool CKXLauncherDlg::IsMostlyBlack(const uint8_t* pixels, int width, int height, int stride)
{
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4)
        return true;
    const int stepX = width <= 16 ? 1 : width / 16;
    const int stepY = height <= 16 ? 1 : height / 16;
    long total = 0;
    long black = 0;
    for (int y = 0; y < height; y += stepY)
        for (int x = 0; x < width; x += stepX) {
            const uint8_t* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
            ++total;
            if (p[0] < 8 && p[1] < 8 && p[2] < 8)
                ++black;
        }
    return total > 0 && black * 100 / total > 98;
}

// ---- tray, skin clicks, closing ----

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
    Tasks().SetLauncherUpdateNotified(false);
}

bool CKXLauncherDlg::LaunchKXUpdateAndExit()
{
    const std::wstring cwd = W(CurrentFolder());
    const std::wstring updater = PathJoin(cwd, L"KXUpdate");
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
    EndMainDialog(IDOK);
    return true;
}

void CKXLauncherDlg::OnCopyData(uint32_t kind, const std::wstring& text)
{
    if (kind == 0) {
        SelectGame(text);
    } else if (kind == 1) {
        Center().AppendMyGameEntryFromRegistry(text);
        SendMyGameListToJS();
        SelectGame(text);
    }
}

// ---- pushes ----

bool CKXLauncherDlg::HasPage() const
{
    return m_webview != nullptr;
}

void CKXLauncherDlg::PushToPage(const std::string& type, const std::string& text)
{
    if (m_webview)
        m_webview->sendMessageToJS(type, text);
}

void CKXLauncherDlg::PushProgressNow(const std::string& appkey, const std::string& text)
{
    if (!m_webview)
        return;
    VTJsBridgeHelper& bridge = m_webview->Bridge();
    bridge.ClearCoalesceKey("gameProgress", appkey);
    bridge.UpdateCoalesceCache("gameProgress", appkey, text);
    m_webview->FlushCoalescedNow("gameProgress", appkey);
}

void CKXLauncherDlg::SendJsonToJS(const std::string& type, const Json::Value& value)
{
    if (!HasPage())
        return;
    const bool empty = value.isNull() || ((value.isArray() || value.isObject()) && value.empty());
    PushToPage(type, empty ? std::string() : CVTWebClient::CompactJson(value));
}

void CKXLauncherDlg::SendUpdateSelectGameToJS(const std::string& appkey)
{
    Json::Value v(Json::objectValue);
    v["appkey"] = appkey;
    SendJsonToJS("updateSelectGame", v);
}

void CKXLauncherDlg::SendTipsToJS(const std::string& key)
{
    Json::Value v(Json::objectValue);
    v["tips_key"] = "tips." + key;
    SendJsonToJS("tips", v);
}

void CKXLauncherDlg::ShowPageAlert(const std::string& type)
{
    Json::Value v(Json::objectValue);
    v["type"] = type;
    SendJsonToJS("ShowAlert", v);
}

void CKXLauncherDlg::SendMyGameListToJS()
{
    SendJsonToJS("mygamelist", Center().GetMyGameList());
}

void CKXLauncherDlg::SendDownloadSpeedToJS(const std::string& appkey, int64_t speed)
{
    if (appkey.empty() || speed < 1)
        return;
    Json::Value v(Json::objectValue);
    v["appkey"] = appkey;
    v["speed"] = static_cast<Json::Int64>(speed);
    SendJsonToJS("downloadSpeed", v);
}

void CKXLauncherDlg::SendGameProgressToJS(const std::string& appkey, int64_t step, int64_t total)
{
    if (appkey.empty())
        return;
    Json::Value v(Json::objectValue);
    v["appkey"] = appkey;
    v["step"] = static_cast<Json::Int64>(step);
    v["total"] = static_cast<Json::Int64>(total);
    SendJsonToJS("gameProgress", v);
}

void CKXLauncherDlg::SendCachedGameProgressToJS(const std::string& appkey)
{
    if (appkey.empty())
        return;
    Json::Value v(Json::objectValue);
    v["appkey"] = appkey;
    v["step"] = static_cast<Json::Int64>(0);
    v["total"] = static_cast<Json::Int64>(1);
    if (HasPage())
        PushProgressNow(appkey, CVTWebClient::CompactJson(v));
}

bool CKXLauncherDlg::SelectGame(const std::wstring& appkey)
{
    if (!Center().SetCurrentSelectedGame(appkey))
        return false;
    SendUpdateSelectGameToJS(U(appkey));
    return true;
}

void CKXLauncherDlg::SeedJSInitData()
{
    if (!HasPage()) {
        KX_LOG_WARN("SeedJSInitData skip m_webview null");
        return;
    }
    const std::wstring game = CKXCommandLineManager::GetInstance().GetGameValue(
        Center().GetCurrentSelectedGame().c_str());
    KX_LOG_INFO("SeedJSInitData begin selectedGame=%s jsBridgeReady=%d", U(game).c_str(),
                m_webview && m_webview->IsJsReady() ? 1 : 0);
    SelectGame(game);
    PushToPage("gamelist", CVTWebClient::CompactJson(Center().GetGameList()));
    PushToPage("mygamelist", CVTWebClient::CompactJson(Center().GetMyGameList()));
    PushToPage("initSysDiskList", CSystemInfoCache::Instance().BuildDiskListJson());
    PushToPage("launcherOptions", CVTWebClient::CompactJson(Center().GetLauncherOptions()));
    PushToPage("computerinfo", CSystemInfoCache::Instance().BuildComputerInfoJson());
}

// ---- page events ----

bool CKXLauncherDlg::ParsePageText(const std::string& name, const std::string& text, Json::Value& json)
{
    json = Json::Value();
    if (name.empty() || name.size() > 128 || text.size() > kMaxPageTextBytes) {
        KX_LOG_WARN("page event refused event=%.64s nameLen=%u textLen=%u", name.c_str(),
                    static_cast<unsigned>(name.size()), static_cast<unsigned>(text.size()));
        return false;
    }
    if (text.empty())
        return true;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &json, &errors);
    } catch (const std::exception&) {
        parsed = false; // nesting deeper than the limit
    }
    if (!parsed) {
        KX_LOG_WARN("page event refused malformed JSON event=%s textLen=%u", name.c_str(),
                    static_cast<unsigned>(text.size()));
        json = Json::Value();
        return false;
    }
    if (!NumbersAreInts(json)) {
        KX_LOG_WARN("page event refused number out of range event=%s textLen=%u", name.c_str(),
                    static_cast<unsigned>(text.size()));
        json = Json::Value();
        return false;
    }
    return true;
}

bool CKXLauncherDlg::HandleKxlJsEvent(const std::string& name, const Json::Value& json)
{
    if (DispatchKxlJsGameEvent(name, json) || DispatchKxlJsSettingsEvent(name, json) ||
        DispatchKxlJsAlertEvent(name, json) || DispatchKxlJsMiscEvent(name, json))
        return true;
    KX_LOG_WARN("HandleKxlJsEvent unknown event=%s", name.c_str());
    return false;
}

bool CKXLauncherDlg::DispatchKxlJsGameEvent(const std::string& name, const Json::Value& json)
{
    static const char* const kWork[] = {"preorderGame",      "installLocateGame", "relocateGame", "installGame",
                                        "resumeInstallGame", "uninstallGame",     "startGame"};
    for (const char* work : kWork)
        if (name == work) {
            BeginEWorkThread(name, json);
            return true;
        }
    const std::string game = JStr(json, "game");
    if (name == "startUpdateGame") {
        SetGameInt(game, "pause", 0, false);
        EnqueueGameUpdateTask(game, true);
    } else if (name == "checkUpdate") {
        EnqueueGameUpdateTask(game, GameInt(game, "autoUpdate", 0) != 0);
    } else if (name == "repairGame") {
        EnqueueRepairTask(game);
    } else if (name == "pauseGame") {
        if (!game.empty() && GameInt(game, "gameStatus", 0) == static_cast<int>(KXGameStatus::Uninstalling))
            KX_LOG_INFO("pauseGame ignored appkey=%s uninstalling", game.c_str());
        else
            PauseGame(game);
    } else {
        return false;
    }
    return true;
}

void CKXLauncherDlg::PauseGame(const std::string& appkey)
{
    // Pausing one game leaves the other games' tasks alone.
    if (appkey.empty())
        ClearAllTasks();
    else
        ClearTasksOf(appkey);
}

bool CKXLauncherDlg::DispatchKxlJsSettingsEvent(const std::string& name, const Json::Value& json)
{
    if (name == "changeInstallPath") {
        Json::Value v(Json::objectValue);
        v["dir"] = U(PickFolder());
        SendJsonToJS("changeInstallPath", v);
    } else if (name == "changeDefaultInstallPath") {
        BeginEWorkThread(name, json);
    } else if (name == "changeAutoUpdateStatus") {
        const std::string game = JStr(json, "game");
        SetGameInt(game, "autoUpdate", JInt(json, "autoUpdate"), true);
        SendMyGameListToJS();
    } else if (name == "changeRunOnBootStatus") {
        const bool enable = JInt(json, "RunOnBoot") == 1;
        CKXAppInfo& app = CKXAppInfo::GetInstance();
        if (!RunOnBoot(enable, NormalizePathOrModule(L""), app.GetBootAutoRunTaskName(), app.GetLauncherRegPath()) &&
            enable) {
            UpdateRunOnBoot(app.GetLauncherRegPath(), false);
            KX_LOG_ERROR("changeRunOnBootStatus: enable failed err=%s", U(GetRunOnBootLastError()).c_str());
        }
        SendJsonToJS("launcherOptions", Center().GetLauncherOptions());
    } else if (name == "changeCloseBehaviorStatus") {
        Center().SetLauncherOption(L"CloseBehavior", W(JStr(json, "CloseBehavior")));
        SendJsonToJS("launcherOptions", Center().GetLauncherOptions());
    } else if (name == "changeLanguageStatus") {
        Center().SetLanguage(W(JStr(json, "Language")));
        LoadPageUrl();
    } else if (name == "updateSelectGame") {
        Center().SetCurrentSelectedGame(W(JStr(json, "game")));
    } else {
        return false;
    }
    return true;
}

bool CKXLauncherDlg::DispatchKxlJsAlertEvent(const std::string& name, const Json::Value& json)
{
    const bool confirm = name == "confirmAlert";
    if (!confirm && name != "closeAlert" && name != "cancelAlert")
        return false;
    const std::string key = JStr(json, "key");
    if (key == "launcher_need_update") {
        if (confirm)
            LaunchKXUpdateAndExit();
        else
            ClearLauncherUpdatePending();
    } else if (key == "game_is_running") {
        KXEventHandle ev = confirm ? Tasks().GameKillEvent() : Tasks().GameKeepEvent();
        if (ev)
            ev->Set();
    } else if (key == "task_exit_confirm" && confirm) {
        ClearAllTasks();
        Tasks().SetForceShutdown(true);
        m_workStop->Set();
        EndMainDialog(IDOK);
    }
    return true;
}

bool CKXLauncherDlg::DispatchKxlJsMiscEvent(const std::string& name, const Json::Value& json)
{
    if (name == "openURL") {
        const std::string url = JStr(json, "url");
        if (KXIsWebUrl(url))
            ShellOpen(W(url).c_str());
    } else if (name == "openLogs") {
        ShellOpen(W(CurrentFolder()).c_str());
    } else if (name == "vueMethodsReady") {
        KX_LOG_INFO("vueMethodsReady");
        // The page listens now: a catalogue that could not be loaded is said, not left
        // as an empty library.
        if (!Center().CatalogLoaded()) {
            KX_LOG_WARN("vueMethodsReady the game list could not be loaded, alert shown");
            ShowPageAlert("game_list_load_failed");
        }
    } else if (name == "clearCache") {
        funcClearCache(JStr(json, "game"), JStr(json, "cacheDir"));
    } else if (name == "clearLauncherCache") {
        ClearLauncherCache();
    } else if (name == "createShortcut") {
        CreateGameShortcut(JStr(json, "game"), JStr(json, "gameName"), JStr(json, "gameIcon"));
        SendJsonToJS("createShortcutSuccess", Json::Value());
    } else if (name == "closeWindow") {
        ApplyCloseBehavior();
    } else if (name == "minimizeWindow") {
        ShowWindow(m_hwnd, SW_MINIMIZE);
    } else {
        return false;
    }
    return true;
}

// ---- game fields ----

int CKXLauncherDlg::GameInt(const std::string& appkey, const char* key, int fallback)
{
    int value = fallback;
    if (!Center().GetIntField(W(appkey), W(key), value))
        return fallback;
    return value;
}

std::string CKXLauncherDlg::GameString(const std::string& appkey, const char* key)
{
    std::wstring value;
    if (!Center().GetStringField(W(appkey), W(key), value))
        return {};
    return U(value);
}

void CKXLauncherDlg::SetGameInt(const std::string& appkey, const char* key, int value, bool persist)
{
    Center().SetIntField(W(appkey), W(key), value, persist);
}

void CKXLauncherDlg::SetGameString(const std::string& appkey, const char* key, const std::string& value, bool persist)
{
    Center().SetStringField(W(appkey), W(key), W(value), persist);
}

bool CKXLauncherDlg::IsKnownAppkey(const std::string& appkey) const
{
    if (!IsDecimalAppKey(appkey))
        return false;
    const Json::Value entry = Center().GetCatalogEntry(W(appkey));
    return entry.isObject() && !entry.empty();
}

bool CKXLauncherDlg::IsWorkingStatus(int status)
{
    switch (static_cast<KXGameStatus>(status)) {
    case KXGameStatus::UpdateChecking:
    case KXGameStatus::Updating:
    case KXGameStatus::Installing:
    case KXGameStatus::Repairing:
    case KXGameStatus::Uninstalling:
    case KXGameStatus::InstallQueued:
    case KXGameStatus::RepairQueued:
    case KXGameStatus::UpdateQueued:
    case KXGameStatus::UpdateCheckQueued:
        return true;
    default:
        return false;
    }
}

bool CKXLauncherDlg::IsBusyStatus(int status, int pause)
{
    // A paused game's task was dropped or stopped: the page offers to go on with it. An
    // uninstall is never paused.
    if (status == static_cast<int>(KXGameStatus::Uninstalling))
        return true;
    return IsWorkingStatus(status) && pause == 0;
}

bool CKXLauncherDlg::IsGameBusy(const std::string& appkey)
{
    return IsBusyStatus(GameInt(appkey, "gameStatus", 100), GameInt(appkey, "pause", 0));
}

CKXLauncherDlg::GameClaim::GameClaim(CKXLauncherDlg& dlg, const std::string& appkey, bool exclusive)
    : m_dlg(dlg), m_appkey(appkey)
{
    std::lock_guard<std::mutex> lock(dlg.m_claimLock);
    if (dlg.m_claimed.count(appkey) || dlg.IsGameBusy(appkey))
        return;
    m_held = true;
    m_inserted = exclusive;
    if (exclusive)
        dlg.m_claimed.insert(appkey);
}

CKXLauncherDlg::GameClaim::~GameClaim()
{
    if (!m_inserted)
        return;
    std::lock_guard<std::mutex> lock(m_dlg.m_claimLock);
    m_dlg.m_claimed.erase(m_appkey);
}

void CKXLauncherDlg::SettleStoredGameStates()
{
    // Working and queued states live in memory while their task runs. One read back from
    // the registry belongs to a task that a restart (or a failure) left behind: the game
    // is shown paused, so the page offers to go on, and a broken uninstall needs a repair.
    for (const std::wstring& wkey : Center().GetMyGameAppkeys()) {
        const std::string key = U(wkey);
        const int status = GameInt(key, "gameStatus", 0);
        if (!IsWorkingStatus(status))
            continue;
        const int shown = status == static_cast<int>(KXGameStatus::Uninstalling)
                              ? static_cast<int>(KXGameStatus::Repairing)
                              : status;
        KX_LOG_INFO("stored game state without a task appkey=%s status=%d shown=%d paused", key.c_str(), status, shown);
        SetGameInt(key, "gameStatus", shown, false);
        SetGameInt(key, "pause", 1, false);
    }
}

// ---- task events ----

LRESULT CKXLauncherDlg::OnTaskEvent(UINT id, WPARAM wParam, LPARAM lParam)
{
    const std::string appkey = AppkeyFromTaskEvent(wParam);
    const char* text = reinterpret_cast<const char*>(lParam);
    if (id == KXTaskEventId::LauncherUpdateNeeded) {
        ShowLauncherNeedUpdate();
        return 0;
    }
    if (id >= 0x4B03 && id <= 0x4B0C)
        OnInstallTaskEvent(id, appkey, ParseOrNull(text));
    else if (id >= 0x4B0E && id <= 0x4B1D)
        OnUpdateTaskEvent(id, appkey, ParseOrNull(text));
    else if (id >= 0x4B1F && id <= 0x4B25)
        OnRepairTaskEvent(id, appkey, ParseOrNull(text));
    else if (id >= 0x4B27 && id <= 0x4B2A)
        OnUninstallTaskEvent(id, appkey, ParseOrNull(text));
    else if ((id >= 0x4B2C && id <= 0x4B32) || (id >= 0x4B34 && id <= 0x4B37))
        ParseOrNull(text);
    else
        OnTaskStateEvent(id, appkey, text);
    return 0;
}

void CKXLauncherDlg::UpdateUnzipProgress(const std::string& appkey)
{
    if (appkey.empty())
        return;
    Center().SetInt64Field(W(appkey), L"unzipStep", 0);
    Center().SetInt64Field(W(appkey), L"unzipTotal", 1);
}

void CKXLauncherDlg::ReportGameBiEvent(const std::string& name, const std::string& appkey)
{
    Json::Value v(Json::objectValue);
    v["appkey"] = appkey;
    v["deviceID"] = GameString(appkey, "deviceid_h1602965840");
    PostBiEvent(name, CVTWebClient::CompactJson(v));
}

void CKXLauncherDlg::PostBiEvent(const std::string& name, const std::string& data)
{
    CKXBiMonitor::GetInstance().PostEvent(W(name), W(data));
}

bool CKXLauncherDlg::OnInstallTaskEvent(UINT id, const std::string& key, const Json::Value& json)
{
    if (key.empty())
        return false;
    switch (id) {
    case KXTaskEventId::InstallStarted:
        SetGameInt(key, "gameStatus", 6, false);
        SetGameInt(key, "progressType", 2, false);
        UpdateUnzipProgress(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameInstalling", key);
        break;
    case KXTaskEventId::InstallVersions: {
        const std::string server = JStr(json, "serverVersion");
        if (!server.empty()) {
            SetGameString(key, "newVersion", server, false);
            SetGameString(key, "curVersion", server, false);
        }
        SendMyGameListToJS();
        break;
    }
    case KXTaskEventId::InstallChecking:
        SetGameInt(key, "gameStatus", 6, false);
        SendMyGameListToJS();
        break;
    case KXTaskEventId::InstallDownloading:
    case 0x4B07:
        break;
    case KXTaskEventId::InstallDownloadProgress:
        SendGameProgressToJS(key, JInt64(json, "bytesDone"), JInt64(json, "bytesTotal"));
        SendDownloadSpeedToJS(key, JInt64(json, "speedBps"));
        break;
    case KXTaskEventId::InstallPackageProgress: {
        const int64_t total = JInt64(json, "packageTotal");
        if (total > 0) {
            Center().SetInt64Field(W(key), L"unzipStep", JInt64(json, "packageDone"));
            Center().SetInt64Field(W(key), L"unzipTotal", total);
            SendMyGameListToJS();
        }
        break;
    }
    case KXTaskEventId::InstallDone: {
        SetGameInt(key, "gameStatus", 100, true);
        SetGameInt(key, "progressType", 0, false);
        const std::string cur = GameString(key, "curVersion");
        if (!cur.empty() && cur != "-")
            SetGameString(key, "curVersion", cur, true);
        UpdateUnzipProgress(key);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameInstalled", key);
        SendJsonToJS("installGameSuccess", Json::Value());
        break;
    }
    case KXTaskEventId::InstallFailed:
        SetGameInt(key, "gameStatus", 2, true);
        SetGameInt(key, "progressType", 0, true);
        UpdateUnzipProgress(key);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        SendJsonToJS("installGameFailed", Json::Value());
        ReportGameBiEvent("KX_GameInstallFail", key);
        break;
    case KXTaskEventId::InstallAborted:
        SetGameInt(key, "gameStatus", 6, false);
        SetGameInt(key, "progressType", 0, false);
        SetGameInt(key, "pause", 1, false);
        UpdateUnzipProgress(key);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameInstallPause", key);
        break;
    default:
        return false;
    }
    return true;
}

bool CKXLauncherDlg::OnUpdateTaskEvent(UINT id, const std::string& key, const Json::Value& json)
{
    if (key.empty())
        return false;
    auto step = [&](int progressType) {
        SetGameInt(key, "progressType", progressType, false);
        SetGameInt(key, "gameStatus", 5, false);
        SendMyGameListToJS();
    };
    switch (id) {
    case KXTaskEventId::UpdateCheckQueued:
    case KXTaskEventId::UpdateCheckStarted:
        SendCachedGameProgressToJS(key);
        SetGameInt(key, "gameStatus", id == KXTaskEventId::UpdateCheckQueued ? 13 : 4, false);
        SendMyGameListToJS();
        break;
    case KXTaskEventId::UpdateCheckResult:
        if (JInt64(json, "needed") != 0)
            SetGameInt(key, "gameStatus", JInt64(json, "autoUpdate") == 1 ? 12 : 8, false);
        else
            SetGameInt(key, "gameStatus", 100, false);
        SendMyGameListToJS();
        break;
    case KXTaskEventId::PatchUpdateStarted:
        SetGameInt(key, "gameStatus", 5, false);
        SetGameInt(key, "progressType", 0, false);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameUpdateing", key);
        break;
    case KXTaskEventId::UpdateVersions: {
        const std::string from = JStr(json, "patchFrom");
        const std::string to = JStr(json, "patchTo");
        if (!from.empty() && !to.empty()) {
            SetGameString(key, "curVersion", from, false);
            SetGameString(key, "newVersion", to, false);
        }
        SendMyGameListToJS();
        break;
    }
    case KXTaskEventId::PatchChecking:
        step(7);
        break;
    case KXTaskEventId::PatchDownloading:
        SetGameInt(key, "progressType", 1, false);
        SendMyGameListToJS();
        break;
    case KXTaskEventId::UpdateDownloadProgress:
        if (JInt64(json, "bytesTotal") > 0)
            SendGameProgressToJS(key, JInt64(json, "bytesDone"), JInt64(json, "bytesTotal"));
        SendDownloadSpeedToJS(key, JInt64(json, "speedBps"));
        break;
    case KXTaskEventId::PatchUnzipping:
    case KXTaskEventId::PatchApplying:
    case KXTaskEventId::PatchCopying:
        step(4 + static_cast<int>(id - KXTaskEventId::PatchUnzipping));
        SendGameProgressToJS(key, 0, 1);
        break;
    case KXTaskEventId::FullUpdateStarted:
        step(8);
        ReportGameBiEvent("KX_GameUpdateing", key);
        break;
    case KXTaskEventId::UpdateFileProgress:
        SendGameProgressToJS(key, JInt64(json, "current"), JInt64(json, "total"));
        break;
    case KXTaskEventId::UpdateDone: {
        const std::string next = GameString(key, "newVersion");
        if (!next.empty() && next != "-")
            SetGameString(key, "curVersion", next, true);
        SetGameInt(key, "gameStatus", 100, false);
        SetGameInt(key, "progressType", 0, false);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameUpdateed", key);
        break;
    }
    case KXTaskEventId::UpdateFailed:
        SetGameInt(key, "gameStatus", 8, false);
        SetGameInt(key, "progressType", 0, false);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameUpdatefail", key);
        ShowPageAlert("game_update_fail");
        break;
    case KXTaskEventId::UpdateAborted:
        SetGameInt(key, "gameStatus", 5, false);
        SetGameInt(key, "progressType", 0, false);
        SetGameInt(key, "pause", 1, false);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameUpdatePause", key);
        break;
    default:
        return false;
    }
    return true;
}

bool CKXLauncherDlg::OnRepairTaskEvent(UINT id, const std::string& key, const Json::Value& json)
{
    if (key.empty())
        return false;
    switch (id) {
    case KXTaskEventId::RepairStarted:
        SetGameInt(key, "gameStatus", 7, false);
        SetGameInt(key, "progressType", 0, false);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameRepairing", key);
        break;
    case KXTaskEventId::RepairVersions: {
        const std::string local = JStr(json, "localVersion");
        const std::string server = JStr(json, "serverVersion");
        if (!local.empty())
            SetGameString(key, "curVersion", local, false);
        if (!server.empty())
            SetGameString(key, "newVersion", server, false);
        SendMyGameListToJS();
        break;
    }
    case KXTaskEventId::RepairFileProgress:
        SendGameProgressToJS(key, JInt64(json, "current"), JInt64(json, "total"));
        break;
    case KXTaskEventId::RepairSpeed:
        SendDownloadSpeedToJS(key, JInt64(json, "speedBps"));
        break;
    case KXTaskEventId::RepairDone: {
        const std::string next = GameString(key, "newVersion");
        if (!next.empty() && next != "-")
            SetGameString(key, "curVersion", next, true);
        SetGameInt(key, "gameStatus", 100, true);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameRepaired", key);
        break;
    }
    case KXTaskEventId::RepairFailed: {
        if (JStr(json, "detail") != "game_running") {
            // The files are still damaged: the game keeps asking for a repair, and the
            // page hears that it failed.
            SetGameInt(key, "gameStatus", 7, true);
            SetGameInt(key, "pause", 1, false);
            SetGameInt(key, "progressType", 0, false);
            SendCachedGameProgressToJS(key);
            SendMyGameListToJS();
            ReportGameBiEvent("KX_GameRepairfail", key);
            ShowPageAlert("game_repair_fail");
            break;
        }
        const bool registered = !Center().IsMultiOpen(W(key)) && RegisterGameRunningIfPresent(key);
        if (!registered) {
            SetGameInt(key, "gameStatus", PreviousStatus(json), false);
            SendMyGameListToJS();
        }
        SendCachedGameProgressToJS(key);
        break;
    }
    case KXTaskEventId::RepairAborted:
        SetGameInt(key, "gameStatus", 7, false);
        SetGameInt(key, "progressType", 0, false);
        SetGameInt(key, "pause", 1, false);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameRepairfail", key);
        break;
    default:
        return false;
    }
    return true;
}

bool CKXLauncherDlg::OnUninstallTaskEvent(UINT id, const std::string& key, const Json::Value& json)
{
    if (key.empty())
        return false;
    switch (id) {
    case KXTaskEventId::UninstallStarted:
        SetGameInt(key, "gameStatus", 9, false);
        SendMyGameListToJS();
        SendGameProgressToJS(key, 0, 1);
        break;
    case KXTaskEventId::UninstallProgress:
        SendGameProgressToJS(key, JInt64(json, "current"), JInt64(json, "total"));
        break;
    case KXTaskEventId::UninstallRefused: {
        SetGameInt(key, "gameStatus", PreviousStatus(json), false);
        SendMyGameListToJS();
        SendCachedGameProgressToJS(key);
        ShowPageAlert("game_running_cannot_uninstall");
        break;
    }
    case KXTaskEventId::UninstallDone: {
        if (JStr(json, "result") == "files_left") {
            // The game's files are still there: it stays in my games as it was.
            SetGameInt(key, "gameStatus", PreviousStatus(json), false);
            SendMyGameListToJS();
            SendCachedGameProgressToJS(key);
            ShowPageAlert("game_uninstall_fail");
            break;
        }
        SendMyGameListToJS();
        SendCachedGameProgressToJS(key);
        Json::Value v(Json::objectValue);
        v["game"] = key;
        SendJsonToJS("uninstallGameSuccess", v);
        break;
    }
    default:
        return false;
    }
    return true;
}

bool CKXLauncherDlg::OnTaskStateEvent(UINT id, const std::string& key, const char* text)
{
    Json::Value json;
    if (text && *text) {
        json = ParseOrNull(text);
        if (json.isNull())
            return false;
    }
    switch (id) {
    case KXTaskEventId::TaskCancelled: {
        if (key.empty())
            return true;
        const std::string event = JStr(json, "eventName");
        SendCachedGameProgressToJS(key);
        if (event == "DoInitGameUpdateAction")
            SetGameInt(key, "gameStatus", 100, false);
        else
            SetGameInt(key, "pause", 1, false);
        SendMyGameListToJS();
        if (event == "installGame")
            ReportGameBiEvent("KX_GameInstallPause", key);
        else if (event == "repairGame")
            ReportGameBiEvent("KX_GameRepairfail", key);
        else if (event == "doUpdateGameByPatch" || event == "doUpdateGameByFull" || event == "patchGame")
            ReportGameBiEvent("KX_GameUpdatePause", key);
        return true;
    }
    case KXTaskEventId::GameRunningPrompt:
        ShowPageAlert("game_is_running");
        return true;
    case KXTaskEventId::ResourcesUpdated:
        Center().ReloadCatalog();
        funcCheckPreorderReleasedAndEnqueueInstall();
        if (HasPage()) {
            PushToPage("gamelist", CVTWebClient::CompactJson(Center().GetGameList()));
            if (m_webview)
                m_webview->Reload();
        }
        PostBiEvent("KX_ResUpdateed", "{\"type\":\"game\"}");
        return true;
    default:
        return false;
    }
}

// ---- work threads and tasks ----

void CKXLauncherDlg::WorkThreadStarted()
{
    std::lock_guard<std::mutex> lock(m_workLock);
    ++m_workThreads;
    m_workIdle->Reset();
}

void CKXLauncherDlg::WorkThreadEnded()
{
    std::lock_guard<std::mutex> lock(m_workLock);
    if (--m_workThreads == 0)
        m_workIdle->Set();
    m_workDone.notify_all();
}

int CKXLauncherDlg::WorkThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_workLock);
    return m_workThreads;
}

bool CKXLauncherDlg::WorkStopping() const
{
    return m_workStop->IsSet();
}

bool CKXLauncherDlg::StopWorkThreads(uint32_t timeoutMs)
{
    m_workStop->Set();
    const KXEventHandle idle = m_workIdle;
    // The window thread keeps handling what the threads send it while it waits.
    const bool ended = KXIsMessageThread() ? KXMsgWaitForEvents({idle.get()}, timeoutMs) == 0 : idle->Wait(timeoutMs);
    return ended && WorkThreadCount() == 0;
}

void CKXLauncherDlg::BeginEWorkThread(const std::string& name, const Json::Value& params)
{
    // A closing window starts no more work.
    if (WorkStopping()) {
        KX_LOG_INFO("work request dropped, the launcher closes name=%s", name.c_str());
        return;
    }
    auto request = std::make_unique<KXEWorkRequest>(this, name, params);
    WorkThreadStarted();
    try {
        std::thread(&CKXLauncherDlg::KXEWorkThread, std::move(request)).detach();
    } catch (...) {
        WorkThreadEnded();
    }
}

int CKXLauncherDlg::KXEWorkThread(std::unique_ptr<KXEWorkRequest> request)
{
    CKXLauncherDlg* owner = request->owner;
    const std::string name = request->name;
    const Json::Value params = request->params;
    request.reset();
    if (!owner->WorkStopping())
        owner->RunWorkRequest(name, params);
    owner->WorkThreadEnded();
    return 0;
}

void CKXLauncherDlg::RunWorkRequest(const std::string& name, const Json::Value& params)
{
    if (name == "installLocateGame" || name == "relocateGame") {
        funcLocateGameInstall(params);
    } else if (name == "preorderGame") {
        funcPreorderGame(params);
    } else if (name == "installGame") {
        funcInstallGame(params);
    } else if (name == "resumeInstallGame") {
        funcResumeInstallGame(params);
    } else if (name == "runStartupGameUpdateCheck") {
        int expected = 0;
        if (!startupUpdateCheckStarted.compare_exchange_strong(expected, 1)) {
            KX_LOG_INFO("startup game update check, already inited, skip");
            return;
        }
        funcRunStartupGameUpdateCheck();
    } else if (name == "onGameMonitorSessionEnded") {
        HandleGameMonitorSessionEnded(JStr(params, "appkey"));
    } else if (name == "uninstallGame") {
        funcUninstallGame(params);
    } else if (name == "startGame") {
        funcStartGame(JStr(params, "game"));
    } else if (name == "changeDefaultInstallPath") {
        funcChangeDefaultInstallPath();
    }
}

std::wstring CKXLauncherDlg::PickFolder()
{
    if (KXIsMessageThread())
        return BrowseForFolder(m_hwnd.value);
    // The picker is a window of the window thread; a work thread waits for it there.
    std::wstring chosen;
    SendMessage(m_hwnd, kWmWorkPickFolder, 0, reinterpret_cast<LPARAM>(&chosen));
    return chosen;
}

void CKXLauncherDlg::HideForGame()
{
    PostMessage(m_hwnd, kWmWorkHide, 0, 0);
}
void CKXLauncherDlg::RestoreAfterGame()
{
    PostMessage(m_hwnd, kWmWorkRestore, 0, 0);
}

void CKXLauncherDlg::funcChangeDefaultInstallPath()
{
    const std::wstring folder = PickFolder();
    if (folder.empty() || WorkStopping())
        return;
    Center().SetLauncherOption(L"defInstallPath", folder);
    SendJsonToJS("launcherOptions", Center().GetLauncherOptions());
}

void CKXLauncherDlg::AddTaskToLayer(const KXTask& task)
{
    Tasks().AddTask(task);
}
bool CKXLauncherDlg::AddInitTaskToLayer(const KXTask& task)
{
    return Tasks().AddInitTask(task);
}
void CKXLauncherDlg::ClearAllTasks()
{
    Tasks().ClearTasks();
}
void CKXLauncherDlg::ClearTasksOf(const std::string& appkey)
{
    Tasks().ClearTasksOf(appkey);
}
int CKXLauncherDlg::CheckNeedUpdateNoLock(const KXTask& task)
{
    // A closing window stops the check instead of waiting for the server.
    return static_cast<int>(KXTaskDispatch::CheckNeedUpdateNoLock(task, m_workStop));
}

bool CKXLauncherDlg::EnqueueTask(const TaskRequest& request)
{
    if (!request.appkey.empty() && !IsKnownAppkey(request.appkey)) {
        KX_LOG_WARN("EnqueueTask refused unknown appkey=%s event=%s", request.appkey.c_str(),
                    request.eventName.c_str());
        return false;
    }
    KXTask task;
    task.eventName = request.eventName;
    task.appkey = request.appkey;
    task.gameName = request.gameName;
    task.installPath = request.installPath;
    task.createShortcut = request.createShortcut;
    task.autoUpdate = request.autoUpdate;
    if (request.previousGameStatus >= 0)
        task.previousGameStatus = request.previousGameStatus;
    if (!task.appkey.empty())
        task.updateType = Center().GetUpdateType(W(task.appkey));
    AddTaskToLayer(task);
    return true;
}

void CKXLauncherDlg::funcRunStartupGameUpdateCheck()
{
    KX_LOG_INFO("startup game update check");
    for (const std::wstring& wkey : Center().GetMyGameAppkeys()) {
        if (WorkStopping())
            return;
        const std::string key = U(wkey);
        if (key.empty() || GameInt(key, "gameStatus", 0) != 100)
            continue;
        std::wstring runBin;
        if (!Center().TryResolveGameRunBin(wkey, runBin, true)) {
            KX_LOG_INFO("startup game update check, resolve runbin failed appkey=%s", key.c_str());
            continue;
        }
        const std::wstring exe = StripCommandArguments(runBin);
        if (!FileExists(exe)) {
            KX_LOG_ERROR("game bin not found: %s", U(exe).c_str());
            SetGameInt(key, "gameStatus", 2, true);
            SetGameString(key, "installPath", "", true);
            SendMyGameListToJS();
            continue;
        }
        KX_LOG_INFO("startup game update check, game appkey=%s, game bin=%s", key.c_str(), U(exe).c_str());
        if (funcTryMonitorGameRunning(key, exe))
            continue;
        KX_LOG_INFO("startup game update check, game appkey=%s, game not running, check game update", key.c_str());
        EnqueueInitGameUpdateTask(key, GameInt(key, "autoUpdate", 0) != 0);
    }
    funcCheckPreorderReleasedAndEnqueueInstall();
}

// ---- install, preorder, locate ----

void CKXLauncherDlg::funcInstallGame(const Json::Value& params)
{
    const std::string key = JStr(params, "game");
    if (!IsKnownAppkey(key)) {
        KX_LOG_WARN("funcInstallGame refused appkey=%s", key.c_str());
        return;
    }
    // The check and the claim are one step: a second request meanwhile is refused.
    const GameClaim claim(*this, key, true);
    if (!claim) {
        KX_LOG_WARN("funcInstallGame refused busy appkey=%s status=%d", key.c_str(), GameInt(key, "gameStatus", 0));
        return;
    }
    const std::string gameName = JStr(params, "gameName");
    std::string installPath;
    if (!NormalizeInstallPath(JStr(params, "installPath"), installPath)) {
        KX_LOG_WARN("funcInstallGame refused installPath appkey=%s installPath=%s", key.c_str(),
                    JStr(params, "installPath").c_str());
        SendJsonToJS("installGameFailed", Json::Value());
        return;
    }
    const std::string icon = JStr(params, "gameIcon");
    const int autoUpdate = JInt(params, "autoUpdate");
    const int createShortcut = JInt(params, "createShortcut");
    for (const wchar_t* folder : {L"temp_game", L"temp_game_install", L"temp_game_patch"}) {
        const std::wstring dir = PathJoin(folder, W(key));
        KX_LOG_INFO("funcInstallGame cleanup temp dir appkey=%s dir=%s", key.c_str(), U(dir).c_str());
        // A folder that is not there (nor its parent) is already clean.
        if (!DeleteDirectoryIfExists(dir) && (FileExists(dir) || DirectoryExists(dir)))
            KX_LOG_WARN("funcInstallGame cleanup temp dir failed appkey=%s dir=%s", key.c_str(), U(dir).c_str());
    }
    Center().AddMyGame(W(key), W(installPath), W(gameName), autoUpdate != 0, createShortcut != 0, 2, W(icon));
    SetGameInt(key, "gameStatus", 10, false);
    SendMyGameListToJS();
    SelectGame(W(key));
    EnqueueTask({"installGame", key, gameName, installPath, createShortcut, autoUpdate, -1});
}

void CKXLauncherDlg::funcResumeInstallGame(const Json::Value& params)
{
    const std::string key = JStr(params, "game");
    if (!IsKnownAppkey(key)) {
        KX_LOG_WARN("funcResumeInstallGame refused appkey=%s", key.c_str());
        return;
    }
    const GameClaim claim(*this, key, true);
    if (!claim) {
        KX_LOG_WARN("funcResumeInstallGame refused busy appkey=%s status=%d", key.c_str(),
                    GameInt(key, "gameStatus", 0));
        return;
    }
    const Json::Value entry = Center().GetMyGameEntry(W(key));
    const std::string installPath = JStr(entry, "installPath");
    const int createShortcut = JInt(entry, "createShortcut");
    const int autoUpdate = JInt(entry, "autoUpdate");
    const std::string gameName = JStr(params, "gameName");
    SetGameInt(key, "gameStatus", 10, false);
    SetGameString(key, "gameName", gameName, true);
    SetGameInt(key, "pause", 0, false);
    SetGameString(key, "gameIcon", JStr(params, "gameIcon"), true);
    SendMyGameListToJS();
    EnqueueTask({"installGame", key, gameName, installPath, createShortcut, autoUpdate, -1});
}

void CKXLauncherDlg::funcPreorderGame(const Json::Value& params)
{
    const std::string key = JStr(params, "game");
    if (!IsKnownAppkey(key))
        return;
    const std::string def = JStr(Center().GetLauncherOptions(), "defInstallPath");
    const std::string folderKey = JStr(params, "gameInstallPathKey");
    const std::string given = JStr(params, "installPath");
    std::string installPath;
    if (!IsSafeFolderKey(folderKey)) {
        // Only a folder the page names itself can stand in for the catalogue's.
        KX_LOG_WARN("funcPreorderGame refused gameInstallPathKey appkey=%s key=%s", key.c_str(), folderKey.c_str());
        installPath = given;
    } else {
        installPath = def + "/" + folderKey;
        if (!given.empty() && given != installPath)
            installPath = given;
    }
    std::string normalized;
    if (!NormalizeInstallPath(installPath, normalized)) {
        KX_LOG_WARN("funcPreorderGame refused installPath appkey=%s installPath=%s", key.c_str(), installPath.c_str());
        SendJsonToJS("installGameFailed", Json::Value());
        return;
    }
    installPath = normalized;
    Center().AddMyGame(W(key), W(installPath), W(JStr(params, "gameName")), JInt(params, "autoUpdate") != 0,
                       JInt(params, "createShortcut") != 0, 1, W(JStr(params, "gameIcon")));
    SendMyGameListToJS();
    SelectGame(W(key));
}

void CKXLauncherDlg::funcLocateGameInstall(const Json::Value& params)
{
    const std::string key = JStr(params, "game");
    const std::string gameBin = JStr(params, "gameBin");
    const Json::Value empty(Json::objectValue);
    if (gameBin.empty() || !IsKnownAppkey(key)) {
        PushToPage("loactgameFailed", "{}");
        return;
    }
    const std::wstring folder = PickFolder();
    if (folder.empty() || WorkStopping())
        return;
    std::wstring command;
    CKXGameDataCenter::JoinRunCommand(folder, W(gameBin), command);
    const std::wstring exe = StripCommandArguments(command);
    if (exe.empty() || !FileExists(exe)) {
        PushToPage("loactgameFailed", "{}");
        return;
    }
    const std::string gameName = JStr(params, "gameName");
    const int autoUpdate = JInt(params, "autoUpdate");
    const int createShortcut = JInt(params, "createShortcut");
    const std::string icon = JStr(params, "gameIcon");
    const Json::Value before = Center().GetMyGameEntry(W(key));
    const bool hadEntry = before.isObject() && !before.empty();
    if (!Center().AddMyGame(W(key), folder, W(gameName), autoUpdate != 0, createShortcut != 0, 100, W(icon))) {
        KX_LOG_ERROR("funcLocateGameInstall AddMyGame failed appkey=%s installPath=%s", key.c_str(), U(folder).c_str());
        PushToPage("loactgameFailed", "{}");
        return;
    }
    if (hadEntry) {
        SetGameString(key, "installPath", U(folder), false);
        SetGameString(key, "gameName", gameName, false);
        SetGameString(key, "gameIcon", icon, false);
        SetGameInt(key, "autoUpdate", autoUpdate, false);
        SetGameInt(key, "createShortcut", createShortcut, false);
        SetGameInt(key, "gameStatus", 100, false);
    }
    MoVersionRepairInfo info;
    if (info.LoadRepairInfoFile(U(PathJoin(folder, L"GameInfo.ini"))) && !info.GetVersion().empty())
        SetGameString(key, "curVersion", info.GetVersion(), true);
    SelectGame(W(key));
    SendMyGameListToJS();
    if (createShortcut != 0)
        CreateGameShortcut(key, gameName, icon);
    PushToPage("loactgameSuccess", "{}");
    ReportGameBiEvent("KX_Gamelocateed", key);
    if (!funcTryMonitorGameRunning(key, exe))
        EnqueueGameUpdateTask(key, GameInt(key, "autoUpdate", 0) != 0);
}

bool CKXLauncherDlg::CreateGameShortcut(const std::string& appkey, const std::string& gameName,
                                        const std::string& gameIcon)
{
    if (!IsDecimalAppKey(appkey))
        return false;
    const std::wstring program = KXTaskEngineHelper::LauncherProgramPath();
    const std::wstring folder = GetParentDirectory(program);
    std::wstring icon;
    if (!gameIcon.empty() && !SafeJoinPath(PathJoin(folder, L"dest/config"), W(gameIcon), icon))
        icon.clear();
    icon = KXEntryIconPath(folder, icon);
    KXShortcutSpec spec;
    spec.m_target = program;
    spec.SetName(W(gameName).c_str());
    spec.SetWorkingDirectory(folder.c_str());
    spec.SetArguments((L"-game=\"" + W(appkey) + L"\"").c_str());
    spec.SetIconLocation(icon.c_str());
    spec.SetDescription(W(gameName).c_str());
    spec.m_onlyIfMissing = 0;
    return spec.CreateAtLocations();
}

void CKXLauncherDlg::funcCheckPreorderReleasedAndEnqueueInstall()
{
    KX_LOG_INFO("preorder-release-check begin");
    const std::vector<std::wstring> keys = Center().GetPreorderedAppkeys();
    bool refreshed = false;
    for (const std::wstring& wkey : keys) {
        const Json::Value entry = Center().GetCatalogEntry(wkey);
        const int statue = entry.isObject() && entry["statue"].isInt() ? entry["statue"].asInt() : -1;
        if (statue != 0)
            continue;
        KX_LOG_INFO("preorder-release-check appkey=%s catalog released statue=0", U(wkey).c_str());
        TryEnqueuePreorderInstall(U(wkey));
        refreshed = true;
    }
    if (refreshed)
        SendMyGameListToJS();
    KX_LOG_INFO("preorder-release-check done preorderCount=%u refreshed=%d", static_cast<unsigned>(keys.size()),
                refreshed ? 1 : 0);
}

bool CKXLauncherDlg::TryEnqueuePreorderInstall(const std::string& appkey)
{
    if (appkey.empty())
        return false;
    const Json::Value entry = Center().GetMyGameEntry(W(appkey));
    const std::string installPath = JStr(entry, "installPath");
    if (installPath.empty()) {
        KX_LOG_INFO("preorder-release-check appkey=%s skip empty installPath", appkey.c_str());
        return false;
    }
    const Json::Value cat = Center().GetCatalogEntry(W(appkey));
    const std::string size = JStr(cat, "size");
    if (!KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(W(installPath), ParseByteSizeText(W(size)), 0)) {
        KX_LOG_INFO("preorder-release-check appkey=%s skip insufficient disk installPath=%s size=%s", appkey.c_str(),
                    installPath.c_str(), size.c_str());
        return false;
    }
    const std::string icon = JStr(entry, "gameIcon");
    SetGameInt(appkey, "gameStatus", 10, false);
    SetGameInt(appkey, "pause", 0, false);
    if (!icon.empty())
        SetGameString(appkey, "gameIcon", icon, true);
    EnqueueTask({"installGame", appkey, JStr(entry, "gameName"), installPath, JInt(entry, "createShortcut"),
                 JInt(entry, "autoUpdate"), -1});
    KX_LOG_INFO("preorder-release-check appkey=%s enqueued installGame path=%s", appkey.c_str(), installPath.c_str());
    return true;
}

// ---- start and running games ----

bool CKXLauncherDlg::FindRunningProcessIds(const std::wstring& exe, std::vector<pid_t>* pids)
{
    if (exe.empty())
        return false;
    std::vector<pid_t> found;
    FindProcessIdsByImagePath(exe, found);
    if (found.empty())
        return false;
    if (pids)
        *pids = std::move(found);
    return true;
}

std::wstring CKXLauncherDlg::ResolveGameBinPath(const std::string& appkey, const std::wstring& bin)
{
    if (!bin.empty())
        return StripCommandArguments(bin);
    std::wstring runBin;
    if (!Center().TryResolveGameRunBin(W(appkey), runBin, false))
        return {};
    return StripCommandArguments(runBin);
}

std::wstring CKXLauncherDlg::ReadRegTextOrDefault(const std::wstring& keyPath, const std::wstring& name,
                                                  const std::wstring& defaultText)
{
    std::wstring text;
    if (ReadRegValue(keyPath, name, REG_SZ, text) || ReadRegValue(keyPath, name, REG_DWORD, text))
        return text;
    return defaultText;
}

bool CKXLauncherDlg::IsDlssOrRayTracingEnabled(const std::wstring& keyPath)
{
    if (keyPath.empty())
        return false;
    return ReadRegTextOrDefault(keyPath, L"UserSettingType_DLSS_h2296658573", L"0") == L"19" ||
           ReadRegTextOrDefault(keyPath, L"UserSettingType_RayTracing_h205829675", L"0") == L"19";
}

std::wstring CKXLauncherDlg::GetArgumentsAfterExe(const std::wstring& command, const std::wstring& exe)
{
    // The run command is joined by the command-line rules, its program quoted when it holds
    // a blank: the program is its first argument, not a prefix of its text.
    const std::vector<std::wstring> argv = KXSplitCommandLine(command);
    if (exe.empty() || argv.size() < 2 || !StrEqualsNoCase(ToNativeSeparators(argv[0]), ToNativeSeparators(exe)))
        return {};
    return KXJoinArguments(std::vector<std::wstring>(argv.begin() + 1, argv.end()));
}

void CKXLauncherDlg::funcStartGame(const std::string& key)
{
    const int status = GameInt(key, "gameStatus", 100);
    if (IsBusyStatus(status, GameInt(key, "pause", 0))) {
        KX_LOG_INFO("startGame blocked by update status appkey=%s status=%d", key.c_str(), status);
        return;
    }
    const bool multiOpen = Center().IsMultiOpen(W(key));
    // A second start of the same game while the first is on its way is the same start; no
    // start goes on beside an install or uninstall request of the game.
    const GameClaim claim(*this, key, !multiOpen);
    if (!claim) {
        KX_LOG_INFO("startGame already starting appkey=%s", key.c_str());
        return;
    }

    const std::wstring runBin = Center().GetGameRunBin(W(key));
    const std::wstring exe = StripCommandArguments(runBin);
    if (exe.empty() || !FileExists(exe)) {
        KX_LOG_INFO("game run bin is not exist %s", U(exe).c_str());
        ShowPageAlert("game_run_not_exist_fail");
        // Only this session forgets it: a drive that is away now may come back.
        SetGameInt(key, "gameStatus", 2, false);
        SendMyGameListToJS();
        return;
    }
    std::vector<pid_t> pids;
    if (!multiOpen && FindRunningProcessIds(exe, &pids)) {
        KX_LOG_INFO("game already running, bring to front. pid=%d", static_cast<int>(pids.front()));
        BringProcessWindowToFront(pids.front());
        SetGameInt(key, "gameStatus", 3, false);
        SendMyGameListToJS();
        CGameMonitor::Instance().RegisterPids(W(key), pids, exe);
        return;
    }
    if (status == 12 || status == 5) {
        KX_LOG_INFO("startGame blocked by update status appkey=%s status=%d", key.c_str(), status);
        return;
    }
    KXTask task;
    if (FillUpdateTaskFromMyGame(key, task)) {
        const int result = CheckNeedUpdateNoLock(task);
        if (WorkStopping()) {
            KX_LOG_INFO("startGame stopped, the launcher closes appkey=%s", key.c_str());
            return;
        }
        if (result == static_cast<int>(KXEngineResult::UpdateNeeded)) {
            KX_LOG_INFO("startGame enqueue update after no-lock check appkey=%s result=%s", key.c_str(),
                        KXEngine::KXEngineResultName(result));
            EnqueueGameUpdateTask(key, GameInt(key, "autoUpdate", 0) != 0);
            return;
        }
    }
    const std::wstring workDir = GetParentDirectory(NormalizePath(exe));
    std::wstring command = runBin;
    if (StrEqualsNoCase(W(key), L"2983570419362") && IsDlssOrRayTracingEnabled(Center().GetRegKey(W(key))))
        command += L" -force-d3d12";
    const std::wstring args = GetArgumentsAfterExe(command, exe);
    KX_LOG_INFO("game run exe=%s args=%s", U(exe).c_str(), U(args).c_str());
    // Packages made elsewhere may lose the execute bit on the way.
    if (access(U(exe).c_str(), X_OK) != 0) {
        const std::wstring root = GameString(key, "installPath").empty() ? workDir : W(GameString(key, "installPath"));
        const bool mended = KXMakeProgramExecutable(root, exe);
        KX_LOG_INFO("startGame program lacked the execute bit appkey=%s exe=%s mended=%d", key.c_str(), U(exe).c_str(),
                    mended ? 1 : 0);
    }
    pid_t pid = 0;
    if (!KXLaunchProcess(exe, args.empty() ? nullptr : args.c_str(), workDir.c_str(), &pid)) {
        KX_LOG_WARN("KXLaunchProcess failed appkey=%s lastError=%lu", key.c_str(), static_cast<unsigned long>(errno));
        ShowPageAlert("game_start_fail");
        SendMyGameListToJS();
        return;
    }
    if (!multiOpen) {
        SetGameInt(key, "gameStatus", 3, false);
        SendMyGameListToJS();
    }
    HideForGame();
    CGameMonitor::Instance().Register(W(key), pid, exe);
    KX_LOG_INFO("game started, monitor pid=%u appkey=%s", static_cast<unsigned>(pid), key.c_str());
}

bool CKXLauncherDlg::funcTryMonitorGameRunning(const std::string& key, const std::wstring& exe)
{
    if (GameInt(key, "gameStatus", 0) != 100) {
        KX_LOG_INFO("game not launch enabled, appkey=%s", key.c_str());
        return false;
    }
    if (exe.empty()) {
        KX_LOG_WARN("monitor exe path empty, appkey=%s", key.c_str());
        return false;
    }
    std::vector<pid_t> pids;
    if (!FindRunningProcessIds(exe, &pids))
        return false;
    KX_LOG_INFO("game running, appkey=%s, pid count=%u, exe=%s", key.c_str(), static_cast<unsigned>(pids.size()),
                U(exe).c_str());
    SetGameInt(key, "gameStatus", 3, false);
    SendMyGameListToJS();
    CGameMonitor::Instance().RegisterPids(W(key), pids, exe);
    return true;
}

bool CKXLauncherDlg::RegisterGameRunningIfPresent(const std::string& key)
{
    if (key.empty() || Center().IsMultiOpen(W(key)))
        return false;
    const std::wstring exe = ResolveGameBinPath(key, L"");
    if (exe.empty()) {
        KX_LOG_WARN("RegisterGameRunningIfPresent monitor exe path empty, appkey=%s", key.c_str());
        return false;
    }
    std::vector<pid_t> pids;
    if (!FindRunningProcessIds(exe, &pids))
        return false;
    KX_LOG_INFO("RegisterGameRunningIfPresent appkey=%s pid count=%u exe=%s", key.c_str(),
                static_cast<unsigned>(pids.size()), U(exe).c_str());
    SetGameInt(key, "gameStatus", 3, false);
    SendMyGameListToJS();
    CGameMonitor::Instance().RegisterPids(W(key), pids, exe);
    return true;
}

void CKXLauncherDlg::OnGameSessionEnded(const std::wstring& appkey)
{
    Json::Value params(Json::objectValue);
    params["appkey"] = U(appkey);
    BeginEWorkThread("onGameMonitorSessionEnded", params);
}

void CKXLauncherDlg::HandleGameMonitorSessionEnded(const std::string& key)
{
    // Only a running game becomes ready again; a game that meanwhile went on to an update
    // or an uninstall keeps that state. A game that may run several times is never marked
    // running: it is ready while it runs, and its session ends the same way.
    const int status = GameInt(key, "gameStatus", 0);
    const bool ended = status == static_cast<int>(KXGameStatus::Running) ||
                       (status == static_cast<int>(KXGameStatus::Ready) && Center().IsMultiOpen(W(key)));
    if (!ended) {
        KX_LOG_INFO("game session ended, status kept appkey=%s status=%d", key.c_str(), status);
        SendMyGameListToJS();
        RestoreAfterGame();
        return;
    }
    SetGameInt(key, "gameStatus", 100, false);
    const std::wstring exe = ResolveGameBinPath(key, L"");
    if (funcTryMonitorGameRunning(key, exe)) {
        KX_LOG_WARN("game still running after session end, appkey=%s", key.c_str());
        return;
    }
    KX_LOG_INFO("game session ended, check update appkey=%s", key.c_str());
    SendMyGameListToJS();
    const int autoUpdate = GameInt(key, "autoUpdate", 0);
    KXTask task;
    const bool built = FillUpdateTaskFromMyGame(key, task);
    int result = static_cast<int>(KXEngineResult::Unknown);
    bool enqueued = false;
    if (built) {
        result = CheckNeedUpdateNoLock(task);
        if (WorkStopping()) {
            KX_LOG_INFO("game session ended, the launcher closes appkey=%s", key.c_str());
            return;
        }
        if (result == static_cast<int>(KXEngineResult::UpdateNeeded)) {
            EnqueueGameUpdateTask(key, autoUpdate != 0);
            enqueued = true;
        }
    }
    KX_LOG_INFO("game session ended check update appkey=%s autoUpdate=%d buildOk=%d checkResult=%s enqueued=%d",
                key.c_str(), autoUpdate, built ? 1 : 0, KXEngine::KXEngineResultName(result), enqueued ? 1 : 0);
    RestoreAfterGame();
}

// ---- update, repair, uninstall, caches ----

void CKXLauncherDlg::EnqueueGameUpdateTask(const std::string& key, bool autoUpdate)
{
    if (key.empty())
        return;
    const Json::Value entry = Center().GetMyGameEntry(W(key));
    if (!EnqueueTask({"DoGameUpdateAction", key, JStr(entry, "gameName"), JStr(entry, "installPath"),
                      JInt(entry, "createShortcut"), autoUpdate ? 1 : 0, -1}))
        return;
    SetGameInt(key, "gameStatus", 12, false);
    SendMyGameListToJS();
}

void CKXLauncherDlg::EnqueueInitGameUpdateTask(const std::string& key, bool autoUpdate)
{
    if (key.empty())
        return;
    const Json::Value entry = Center().GetMyGameEntry(W(key));
    KXTask task;
    task.eventName = "DoInitGameUpdateAction";
    task.appkey = key;
    task.gameName = JStr(entry, "gameName");
    task.installPath = JStr(entry, "installPath");
    task.createShortcut = JInt(entry, "createShortcut");
    task.autoUpdate = autoUpdate ? 1 : 0;
    task.updateType = Center().GetUpdateType(W(key));
    const bool added = AddInitTaskToLayer(task);
    KX_LOG_INFO("EnqueueInitGameUpdateTask appkey=%s autoUpdate=%d added=%d", key.c_str(), autoUpdate ? 1 : 0,
                added ? 1 : 0);
}

void CKXLauncherDlg::EnqueueRepairTask(const std::string& key)
{
    if (!IsKnownAppkey(key))
        return;
    const Json::Value entry = Center().GetMyGameEntry(W(key));
    const int previous = GameInt(key, "gameStatus", 100);
    SetGameInt(key, "pause", 0, false);
    SetGameInt(key, "gameStatus", 11, false);
    SendMyGameListToJS();
    EnqueueTask({"repairGame", key, JStr(entry, "gameName"), JStr(entry, "installPath"), 1, JInt(entry, "autoUpdate"),
                 previous});
}

bool CKXLauncherDlg::FillUpdateTaskFromMyGame(const std::string& key, KXTask& task)
{
    if (key.empty())
        return false;
    const std::string installPath = JStr(Center().GetMyGameEntry(W(key)), "installPath");
    if (installPath.empty())
        return false;
    task.appkey = key;
    task.installPath = installPath;
    task.updateType = Center().GetUpdateType(W(key));
    return true;
}

void CKXLauncherDlg::funcUninstallGame(const Json::Value& params)
{
    const std::string key = JStr(params, "game");
    if (key.empty()) {
        KX_LOG_WARN("funcUninstallGame empty appkey");
        return;
    }
    if (!IsDecimalAppKey(key)) {
        KX_LOG_WARN("funcUninstallGame refused appkey=%s", key.c_str());
        return;
    }
    const GameClaim claim(*this, key, true);
    if (!claim) {
        KX_LOG_WARN("funcUninstallGame refused busy appkey=%s status=%d", key.c_str(), GameInt(key, "gameStatus", 0));
        return;
    }
    ReportGameBiEvent("KX_GameUnInstall", key);
    KXGameUninstallImpl impl;
    impl.appkey = W(key);
    impl.notifyWindow = m_hwnd;
    impl.params = params;
    impl.isGameRunning = [this](const std::wstring& appkey) { return IsGameProcessRunning(appkey); };
    impl.previousGameStatus = GameInt(key, "gameStatus", 100);
    const KXEngineResult result = impl.Run();
    if (result != KXEngineResult::Success)
        KX_LOG_WARN("funcUninstallGame result=%s appkey=%s", KXEngine::KXEngineResultName(result), key.c_str());
}

bool CKXLauncherDlg::IsGameProcessRunning(const std::wstring& appkey)
{
    std::wstring runBin;
    if (!Center().TryResolveGameRunBin(appkey, runBin, false))
        return false;
    return FindRunningProcessIds(StripCommandArguments(runBin));
}

std::wstring CKXLauncherDlg::ResolveCacheDir(const std::wstring& base, const std::string& rest)
{
    if (rest.empty() || (rest[0] != '/' && rest[0] != '\\'))
        return {};
    // One separator joins the text to its base; what follows must name a folder strictly
    // below it, so no component may be empty (that would name the base or climb nowhere).
    const std::wstring root = TrimTrailingSeparators(NormalizePath(base));
    const std::wstring tail = TrimTrailingSeparators(W(rest.substr(1)));
    std::wstring full;
    if (root.empty() || !SafeJoinPath(root, tail, full))
        return {};
    return full;
}

void CKXLauncherDlg::funcClearCache(const std::string& key, const std::string& cacheDir)
{
    if (cacheDir.size() < 4)
        return;
    const std::string prefix = cacheDir.substr(0, 4);
    std::wstring base;
    if (prefix == "temp") {
        base = GetTempDirectory();
    } else if (prefix == "game") {
        if (!IsKnownAppkey(key))
            return;
        base = W(GameString(key, "installPath"));
        if (base.empty())
            return;
    } else {
        return;
    }
    const std::wstring path = ResolveCacheDir(base, cacheDir.substr(4));
    if (path.empty()) {
        KX_LOG_WARN("clearCache refused appkey=%s cacheDir=%s", key.c_str(), cacheDir.c_str());
        return;
    }
    // The OS would follow a link on the way to the folder; every step must be a real folder.
    const std::wstring root = TrimTrailingSeparators(NormalizePath(base));
    const KXFolderWalk walk = WalkRealFolders(root, path.substr(root.size() + 1));
    if (walk == KXFolderWalk::kBlocked) {
        KX_LOG_WARN("clearCache refused link or file on the way appkey=%s cacheDir=%s absPath=%s", key.c_str(),
                    cacheDir.c_str(), U(path).c_str());
        return;
    }
    KX_LOG_INFO("clearCache appkey=%s cacheDir=%s absPath=%s", key.c_str(), cacheDir.c_str(), U(path).c_str());
    if (walk == KXFolderWalk::kFolder && !DeleteDirectoryIfExists(path)) {
        KX_LOG_WARN("clearCache delete failed absPath=%s", U(path).c_str());
        return;
    }
    PushToPage("clearCacheSuccess", "{}");
}

void CKXLauncherDlg::ClearLauncherCache()
{
    if (Tasks().IsBusy()) {
        KX_LOG_WARN("ClearLauncherCache refused while tasks run");
        return;
    }
    // The folders are the engine's work folders (temp_launcher_res the silent resource
    // update's, with its backup): their work locks are held for the whole clear, so no
    // engine work runs while they go and none starts meanwhile.
    std::unique_lock<KXWorkLock> resources(g_resourceWorkLock, std::try_to_lock);
    std::unique_lock<KXWorkLock> launcher(g_launcherCheckLock, std::try_to_lock);
    std::unique_lock<KXWorkLock> games(g_gameWorkLock, std::try_to_lock);
    if (!resources.owns_lock() || !launcher.owns_lock() || !games.owns_lock()) {
        KX_LOG_WARN("ClearLauncherCache refused while engine work runs resources=%d launcher=%d games=%d",
                    resources.owns_lock() ? 0 : 1, launcher.owns_lock() ? 0 : 1, games.owns_lock() ? 0 : 1);
        return;
    }
    for (const wchar_t* dir :
         {L"cache", L"temp_download", L"temp_launcher", L"temp_game_install", L"temp_launcher_res"})
        DeleteDirectoryIfExists(dir);
    PushToPage("clearCacheSuccess", "{}");
}
