#include "App/CKXLauncherDlg.h"

#include <glib.h>
#include <unistd.h>

#include "App/CKXLauncherApp.h"
#include "App/KXLauncherShellIdentity.h"
#include "Config/KXAppInfo.h"
#include "Shell/KXCommandLineManager.h"
#include "UIControl/KXSkinConfig.h"
#include "cef/CVTWebClient.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/window/KXWindow.h"

namespace {

bool IsPlainLanguageCode(const std::wstring& code)
{
    if (code.empty() || code.size() > 32)
        return false;
    for (wchar_t c : code) {
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                        c == L'-' || c == L'_';
        if (!ok)
            return false;
    }
    return true;
}

std::string CurrentFolder()
{
    char buffer[4096] = {};
    return getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string(".");
}

} // namespace

CKXLauncherDlg::CKXLauncherDlg() : CKXSkinDialog(102, HWND{}) {}

CKXLauncherDlg::~CKXLauncherDlg() = default;

std::string CKXLauncherDlg::BuildPageUrl(const std::wstring& folder, const std::wstring& language,
                                         const std::wstring& fallbackLanguage, bool debugUI)
{
    std::string base = CStringToUtf8(folder);
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string page = base + "/dest/index.html";
    gchar* uri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
    if (!uri)
        return {};
    std::string url = uri;
    g_free(uri);
    const std::wstring lang = IsPlainLanguageCode(language) ? language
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
    KXLApplyLauncherShellIdentityToWindow(m_hwnd);
    ShowAsAppWindow();

    const std::string url =
        BuildPageUrl(Utf8StringToCString(CurrentFolder()), CKXAppInfo::GetInstance().GetWorkLanguage(),
                     KXSkinConfig::Instance().GetCurrentLocale(), CKXLauncherApp::IsDebugUIMode());
    KX_LOG_INFO("CKXLauncherDlg open page url=%s", url.c_str());
    m_webClient = std::make_unique<CVTWebClient>();
    m_webClient->SetEmbedParent(static_cast<GtkWidget*>(KXGetNativeContainer(m_hwnd)));
    m_webClient->SetCornerRadius(GetSkinNode().GetIntAttr("webCornerRadius", 0));
    LayoutBrowser();
    m_webClient->OpenUrl(url, CVTWebClient::NotifyWindow(m_hwnd));
    return true;
}

void CKXLauncherDlg::LayoutBrowser()
{
    KXRect client{};
    if (m_webClient && GetClientRect(m_hwnd, &client))
        m_webClient->SetBrowserRect(0, 0, client.width, client.height);
}

void CKXLauncherDlg::OnDestroy()
{
    if (m_webClient) {
        m_webClient->CloseBrowser();
        m_webClient.reset();
    }
    CKXSkinDialog::OnDestroy();
}

LRESULT CKXLauncherDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case CVTWebClient::kWmKxJsEvent: {
        // The buffers are the receiver's.
        std::unique_ptr<char[]> name(reinterpret_cast<char*>(wParam));
        std::unique_ptr<char[]> argument(reinterpret_cast<char*>(lParam));
        const std::string event = name ? name.get() : "";
        KX_LOG_INFO("CKXLauncherDlg page event %s", event.c_str());
        if (event == "close")
            EndDialog(IDOK);
        return 0;
    }
    case CVTWebClient::kWmKxWebLoadEnd:
        if (!m_pageLoaded) {
            m_pageLoaded = true;
            KXLApplyLauncherShellIdentityToWindow(m_hwnd);
        }
        return 0;
    case WM_SIZE:
        LayoutBrowser();
        break;
    default:
        break;
    }
    return CKXSkinDialog::WindowProc(message, wParam, lParam);
}
