#include "App/KXLauncherShellIdentity.h"

#include "Config/KXAppInfo.h"
#include "Config/KXRegValue.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/registry/KXRegKey.h"
#include "platform/window/KXWindow.h"

namespace {

bool WriteUserString(const std::wstring& subKey, const std::wstring& name, const std::wstring& value)
{
    return WriteRegValue(KXRegRoot::kCurrentUser, subKey, name, REG_SZ, value);
}

} // namespace

std::wstring GetModuleFilePath()
{
    const std::string path = KXFileSystem::GetProgramPath();
    if (path.empty())
        return {};
    return Utf8StringToCString(path);
}

bool WriteAppUserModelFriendlyName(const std::wstring& name)
{
    // An empty name is refused before any write, so it cannot blank a name stored earlier.
    if (name.empty())
        return false;
    const std::wstring key = std::wstring(L"Software\\Classes\\AppUserModelId\\") + kLauncherAppUserModelId;
    if (!WriteUserString(key, L"FriendlyAppName", name))
        return false;
    // The empty value name is the key's default value. Its result is ignored: success depends on
    // FriendlyAppName alone.
    WriteUserString(key, L"", name);
    return true;
}

bool WriteShellMuiCacheFriendlyName(const std::wstring& name)
{
    const std::wstring module = GetModuleFilePath();
    if (module.empty() || name.empty())
        return false;
    // The value name is the full program path plus a suffix, so /opt/kx/run gives
    // "/opt/kx/run.FriendlyAppName". A moved program therefore writes a new value and leaves the
    // old one.
    return WriteUserString(L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\MuiCache",
                           module + L".FriendlyAppName", name);
}

bool WriteApplicationsOpenFriendlyName(const std::wstring& name)
{
    const std::wstring module = GetModuleFilePath();
    if (module.empty() || name.empty())
        return false;
    // Keyed by file name alone, so copies in different folders share this entry.
    return WriteUserString(L"Software\\Classes\\Applications\\" + GetFileNamePart(module) + L"\\shell\\open",
                           L"FriendlyAppName", name);
}

bool ApplyWindowShellPropertyStore(HWND window, const std::wstring& name)
{
    // No per-window property store on X11: the window's title carries the name.
    return IsWindow(window) && !name.empty();
}

void ApplyLauncherProcessShellIdentity(const std::wstring& name)
{
    if (!name.empty()) {
        if (!WriteAppUserModelFriendlyName(name))
            KX_LOG_WARN("WriteAppUserModelFriendlyName failed appId=%s",
                        CStringToUtf8(kLauncherAppUserModelId).c_str());
        if (!WriteShellMuiCacheFriendlyName(name))
            KX_LOG_WARN("WriteShellMuiCacheFriendlyName failed exe=%s", CStringToUtf8(GetModuleFilePath()).c_str());
        if (!WriteApplicationsOpenFriendlyName(name))
            KX_LOG_WARN("WriteApplicationsOpenFriendlyName failed");
    }
    // The process-wide application id has no counterpart here; nothing can fail.
}

void KXLApplyLauncherShellIdentityToWindow(HWND window)
{
    if (!IsWindow(window))
        return;
    const std::wstring title = CKXAppInfo::GetInstance().GetWindowTitle();
    if (!title.empty()) {
        SetWindowText(window, title);
        WriteShellMuiCacheFriendlyName(title);
        WriteApplicationsOpenFriendlyName(title);
    }
    if (!ApplyWindowShellPropertyStore(window, title))
        KX_LOG_WARN("ApplyWindowShellPropertyStore failed hwnd=0x%p",
                    reinterpret_cast<void*>(static_cast<uintptr_t>(window.value)));
}
