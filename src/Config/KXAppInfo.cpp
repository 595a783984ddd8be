/*
 * Holds one process-wide set of launcher identity values: the constructor fills in defaults,
 * setters overwrite them with non-blank input, and getters copy them out. The launcher key path
 * and the device id belong together under m_deviceIdLock, because the id is read below that path
 * and cached until the path is stored again. The other fields have no lock, so their setters must
 * finish before other threads read. The work language also stands in for a blank language in icon
 * paths.
 */
#include "Config/KXAppInfo.h"

#include "Config/KXLauncherRegistry.h"
#include "Config/KXServerSettings.h"
#include "System/KXDeviceId.h"
#include "System/KXSystemLanguage.h"
#include "common/KXSafeName.h"
#include "common/KXStringUtil.h"
#include "platform/registry/KXRegistry.h"

namespace {

constexpr wchar_t kDefaultLanguage[] = L"cn";

// Blank values never replace a setting.
bool StoreTrimmed(std::wstring& field, const std::wstring& value)
{
    if (IsBlank(value))
        return false;
    field = TrimmedCopy(value);
    return true;
}

std::wstring BuildSystemDeviceId()
{
    return BuildDeviceId();
}

} // namespace

CKXAppInfo& CKXAppInfo::GetInstance()
{
    static CKXAppInfo instance;
    return instance;
}

CKXAppInfo::CKXAppInfo()
    : m_uninstallRegKey(L"{2E9C6569-EC16-43B5-A163-65C2D0FC95B3}"),
      m_uninstallDisplayName(L"Olvaris\u6E38\u620F\u542F\u52A8\u5668"), m_launcherId(L"KXLaunchercn"),
      m_biMonitorDomain(std::wstring(L"http://") + kKXBiMonitorHost + L":" + kKXBiMonitorPort),
      m_windowTitle(L"Olvaris\u6E38\u620F\u542F\u52A8\u5668"), m_publisher(L"Olvaris\u6E38\u620F"),
      m_bootAutoRunTaskName(L"KXLauncher_AutoRun_v1.0.0"),
      m_singleInstanceMutexKey(L"KXLauncher_SingleInstanceMutex_For_Windows"), m_workLanguage(kDefaultLanguage),
      m_launcherRegPath(L"SOFTWARE\\KXLauncher")
{
    // A launcher key without an id gets one built from this machine.
    SetDeviceIdBuilder(&BuildSystemDeviceId);
    // The id is read late, so the key is guarded from tree deletes of its ancestors now.
    KXRegistry::ProtectKey(KXRegRoot::kCurrentUser, m_launcherRegPath);
}

std::wstring CKXAppInfo::GetLauncherRegPath() const
{
    std::lock_guard<std::mutex> lock(m_deviceIdLock);
    return m_launcherRegPath;
}

std::wstring CKXAppInfo::GetDeviceId() const
{
    std::lock_guard<std::mutex> lock(m_deviceIdLock);
    if (m_deviceIdStale)
        RefreshDeviceIdLocked();
    return m_deviceId;
}

void CKXAppInfo::RefreshDeviceId()
{
    std::lock_guard<std::mutex> lock(m_deviceIdLock);
    RefreshDeviceIdLocked();
}

// Needs m_deviceIdLock held and reads m_launcherRegPath directly, since GetLauncherRegPath would
// lock the same non-recursive mutex again. The stale flag is cleared before the lookup, so an
// empty result is kept and GetDeviceId does not try again until a path is stored or
// RefreshDeviceId is called.
void CKXAppInfo::RefreshDeviceIdLocked() const
{
    m_deviceId.clear();
    m_deviceIdStale = false;
    std::wstring id = GetOrCreateLauncherDeviceId(m_launcherRegPath);
    if (!id.empty())
        m_deviceId = std::move(id);
}

bool CKXAppInfo::SetUninstallRegKey(const std::wstring& value)
{
    StoreTrimmed(m_uninstallRegKey, value);
    return true;
}

bool CKXAppInfo::SetUninstallDisplayName(const std::wstring& value)
{
    StoreTrimmed(m_uninstallDisplayName, value);
    return true;
}

bool CKXAppInfo::SetLauncherId(const std::wstring& value)
{
    StoreTrimmed(m_launcherId, value);
    return true;
}

bool CKXAppInfo::SetLauncherRegPath(const std::wstring& value)
{
    std::lock_guard<std::mutex> lock(m_deviceIdLock);
    // Path and cached id change under one lock, so GetDeviceId cannot return the old id for the
    // new path. Storing an identical path drops the cached id too.
    if (StoreTrimmed(m_launcherRegPath, value)) {
        KXRegistry::ProtectKey(KXRegRoot::kCurrentUser, m_launcherRegPath);
        m_deviceId.clear();
        m_deviceIdStale = true;
    }
    return true;
}

bool CKXAppInfo::SetBiMonitorDomain(const std::wstring& value)
{
    StoreTrimmed(m_biMonitorDomain, value);
    return true;
}

bool CKXAppInfo::SetWindowTitle(const std::wstring& value)
{
    StoreTrimmed(m_windowTitle, value);
    return true;
}

bool CKXAppInfo::SetPublisher(const std::wstring& value)
{
    StoreTrimmed(m_publisher, value);
    return true;
}

bool CKXAppInfo::SetBootAutoRunTaskName(const std::wstring& value)
{
    StoreTrimmed(m_bootAutoRunTaskName, value);
    return true;
}

bool CKXAppInfo::SetSingleInstanceMutexKey(const std::wstring& value)
{
    StoreTrimmed(m_singleInstanceMutexKey, value);
    return true;
}

std::wstring CKXAppInfo::LanguageOrDefault(const std::wstring& fallback)
{
    const std::wstring trimmed = TrimmedCopy(fallback);
    return trimmed.empty() ? std::wstring(kDefaultLanguage) : trimmed;
}

bool CKXAppInfo::IsLanguageSupported(const std::vector<std::wstring>& supported, const std::wstring& candidate)
{
    // Entries are trimmed here but the candidate is not, so callers trim it first, as
    // SetWorkLanguage does. An empty list supports nothing.
    if (IsBlank(candidate))
        return false;
    for (const auto& entry : supported) {
        const std::wstring code = TrimmedCopy(entry);
        if (!code.empty() && StrEqualsNoCase(code, candidate))
            return true;
    }
    return false;
}

// With supported "cn" and "en" and a blank fallback, a request for "EN" stores "EN" and gives
// false, while "fr" stores "cn" and gives true. A blank request gives true whatever is stored,
// because the stored language is never empty.
bool CKXAppInfo::SetWorkLanguage(const std::vector<std::wstring>& supported, const std::wstring& fallback,
                                 const std::wstring& requested)
{
    const std::wstring request = TrimmedCopy(requested);
    const std::wstring fb = LanguageOrDefault(fallback);
    const std::wstring candidate = request.empty() ? TrimmedCopy(GetSystemLanguage()) : request;
    m_workLanguage = IsLanguageSupported(supported, candidate) ? candidate : fb;
    return !StrEqualsNoCase(m_workLanguage, request);
}

std::wstring CKXAppInfo::BuildGameIconPath(const std::wstring& id, const std::wstring& language) const
{
    const std::wstring appKey = TrimmedCopy(id);
    std::wstring lang = TrimmedCopy(language);
    if (lang.empty())
        lang = m_workLanguage;
    // Checked after the work language is filled in, since SetWorkLanguage takes a fallback of any
    // spelling. Id "12" with a blank language and work language "cn" gives
    // "\dest\config\12\icon_12_cn.ico".
    if (!IsDecimalAppKey(appKey) || !IsLanguageCode(lang))
        return {};
    return L"\\dest\\config\\" + appKey + L"\\icon_" + appKey + L"_" + lang + L".ico";
}
