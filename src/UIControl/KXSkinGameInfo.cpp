#include "UIControl/KXSkinGameInfo.h"

#include <cstring>

#include "Config/KXAppInfo.h"
#include "Config/KXLauncherIniConfig.h"
#include "UIControl/KXSkinNode.h"

namespace {

const struct {
    const char* element;
    bool (CKXAppInfo::*set)(const std::wstring&);
} kIdentityKeys[] = {
    {"UninstallRegKey", &CKXAppInfo::SetUninstallRegKey},
    {"UninstallDisplayName", &CKXAppInfo::SetUninstallDisplayName},
    {"Publisher", &CKXAppInfo::SetPublisher},
    {"LauncherRegPath", &CKXAppInfo::SetLauncherRegPath},
    {"WindowTitle", &CKXAppInfo::SetWindowTitle},
    {"BiMonitorDomain", &CKXAppInfo::SetBiMonitorDomain},
    {"SingleInstanceMutexKey", &CKXAppInfo::SetSingleInstanceMutexKey},
    {"BootAutoRunTaskName", &CKXAppInfo::SetBootAutoRunTaskName},
    {"AppKey", &CKXAppInfo::SetLauncherId},
};

const struct {
    const char* element;
    const wchar_t* section;
    const wchar_t* key;
} kUrlKeys[] = {
    {"UpdateUrl1", L"Launcher", L"updateUrl1"},
    {"UpdateUrl2", L"Launcher", L"updateUrl2"},
    {"UpdateUrl3", L"Launcher", L"updateUrl3"},
    {"BaseResourceUrl1", L"BaseResource", L"resourceUrl1"},
    {"BaseResourceUrl2", L"BaseResource", L"resourceUrl2"},
    {"BaseResourceUrl3", L"BaseResource", L"resourceUrl3"},
    {"GameResourceUrl1", L"GameResource", L"resourceUrl1"},
    {"GameResourceUrl2", L"GameResource", L"resourceUrl2"},
    {"GameResourceUrl3", L"GameResource", L"resourceUrl3"},
};

} // namespace

void KXApplySkinGameInfo(const KXSkinNode& gameInfo, std::initializer_list<const char*> keys)
{
    CKXAppInfo& identity = CKXAppInfo::GetInstance();
    for (const char* name : keys) {
        // The node trims; the setters ignore a blank value.
        const std::wstring value = gameInfo.GetChildText(name, std::wstring());
        for (const auto& k : kIdentityKeys) {
            if (std::strcmp(k.element, name) == 0)
                (identity.*k.set)(value);
        }
        for (const auto& k : kUrlKeys) {
            if (std::strcmp(k.element, name) == 0)
                CKXLauncherIniConfig::GetInstance().SetOverride(k.section, k.key, value);
        }
    }
}
