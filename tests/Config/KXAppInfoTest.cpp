#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "Config/KXAppInfo.h"
#include "Config/KXKeyNames.h"
#include "Config/KXLauncherRegistry.h"
#include "Config/KXRegValue.h"
#include "Config/KXServerSettings.h"
#include "common/KXStringUtil.h"
#include "support/KXTempDir.h"

namespace {

using List = std::vector<std::wstring>;
const std::wstring kDefaultKey = L"SOFTWARE\\KXLauncher";
const std::wstring kSkinKey = L"SOFTWARE\\Olvaris\\Launcher";

int g_builds = 0;
std::wstring FakeDeviceId()
{
    return L"ZEVOZOV\x02"
           L"hw\x02" +
           std::to_wstring(++g_builds);
}

// Looks in the registry directly instead of calling GetDeviceId, because that call would create
// the very value whose absence is being checked. Only the success of the read counts, and the text
// is dropped.
bool HasStoredDeviceId(const std::wstring& key)
{
    std::wstring hex;
    return ReadRegValue(key, KXKeyNames::deviceid, REG_BINARY, hex);
}

class KXAppInfoTest : public KXTempDirTest {
protected:
    CKXAppInfo& info = CKXAppInfo::GetInstance();
};

} // namespace

TEST_F(KXAppInfoTest, Defaults)
{
    EXPECT_EQ(info.GetUninstallRegKey(), L"{2E9C6569-EC16-43B5-A163-65C2D0FC95B3}");
    EXPECT_EQ(info.GetUninstallDisplayName(), L"Olvaris游戏启动器");
    EXPECT_EQ(info.GetLauncherRegPath(), kDefaultKey);
    EXPECT_EQ(info.GetLauncherId(), L"KXLaunchercn");
    EXPECT_EQ(info.GetBiMonitorDomain(), std::wstring(L"http://") + kKXBiMonitorHost + L":9080");
    EXPECT_EQ(info.GetWindowTitle(), L"Olvaris游戏启动器");
    EXPECT_EQ(info.GetPublisher(), L"Olvaris游戏");
    EXPECT_EQ(info.GetBootAutoRunTaskName(), L"KXLauncher_AutoRun_v1.0.0");
    EXPECT_EQ(info.GetSingleInstanceMutexKey(), L"KXLauncher_SingleInstanceMutex_For_Windows");
    EXPECT_EQ(info.GetWorkLanguage(), L"cn");
}

TEST_F(KXAppInfoTest, SettersTrimAndIgnoreBlankValues)
{
    struct Field {
        const char* name;
        bool (*set)(CKXAppInfo&, const std::wstring&);
        std::wstring (*get)(const CKXAppInfo&);
    };
    // Lambdas without captures convert to plain function pointers, which lets one loop put all
    // eight settings through the same checks. A new text setting with the same rules needs only a
    // row here.
    const Field fields[] = {
        {"UninstallRegKey", [](CKXAppInfo& i, const std::wstring& v) { return i.SetUninstallRegKey(v); },
         [](const CKXAppInfo& i) { return i.GetUninstallRegKey(); }},
        {"UninstallDisplayName", [](CKXAppInfo& i, const std::wstring& v) { return i.SetUninstallDisplayName(v); },
         [](const CKXAppInfo& i) { return i.GetUninstallDisplayName(); }},
        {"Publisher", [](CKXAppInfo& i, const std::wstring& v) { return i.SetPublisher(v); },
         [](const CKXAppInfo& i) { return i.GetPublisher(); }},
        {"LauncherRegPath", [](CKXAppInfo& i, const std::wstring& v) { return i.SetLauncherRegPath(v); },
         [](const CKXAppInfo& i) { return i.GetLauncherRegPath(); }},
        {"WindowTitle", [](CKXAppInfo& i, const std::wstring& v) { return i.SetWindowTitle(v); },
         [](const CKXAppInfo& i) { return i.GetWindowTitle(); }},
        {"BiMonitorDomain", [](CKXAppInfo& i, const std::wstring& v) { return i.SetBiMonitorDomain(v); },
         [](const CKXAppInfo& i) { return i.GetBiMonitorDomain(); }},
        {"SingleInstanceMutexKey", [](CKXAppInfo& i, const std::wstring& v) { return i.SetSingleInstanceMutexKey(v); },
         [](const CKXAppInfo& i) { return i.GetSingleInstanceMutexKey(); }},
        {"BootAutoRunTaskName", [](CKXAppInfo& i, const std::wstring& v) { return i.SetBootAutoRunTaskName(v); },
         [](const CKXAppInfo& i) { return i.GetBootAutoRunTaskName(); }},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(f.set(info, L"  \u65B0 value\t"));
        EXPECT_EQ(f.get(info), L"\u65B0 value");
        // A blank value returns true but leaves the earlier one in place, so a true result does
        // not mean that the setting changed.
        EXPECT_TRUE(f.set(info, L""));
        EXPECT_TRUE(f.set(info, L" \t\r\n"));
        EXPECT_EQ(f.get(info), L"\u65B0 value");
    }
}

TEST_F(KXAppInfoTest, DeviceIdIsMadeUnderTheSkinsKeyOnFirstUse)
{
    SetDeviceIdBuilder(&FakeDeviceId);
    info.SetLauncherRegPath(kSkinKey);
    EXPECT_FALSE(HasStoredDeviceId(kDefaultKey));
    EXPECT_FALSE(HasStoredDeviceId(kSkinKey));
    EXPECT_EQ(g_builds, 0);

    const std::wstring id = info.GetDeviceId();
    EXPECT_EQ(id, L"ZEVOZOV\x02"
                  L"hw\x02"
                  L"1");
    EXPECT_EQ(info.GetDeviceId(), id);
    EXPECT_EQ(g_builds, 1);
    EXPECT_TRUE(HasStoredDeviceId(kSkinKey));
    EXPECT_FALSE(HasStoredDeviceId(kDefaultKey));
}

TEST_F(KXAppInfoTest, ChangingTheLauncherKeyChangesTheDeviceId)
{
    SetDeviceIdBuilder(&FakeDeviceId);
    ASSERT_TRUE(WriteLauncherDeviceId(kSkinKey, L"stored-under-skin-key"));
    EXPECT_EQ(info.GetDeviceId(), L"ZEVOZOV\x02"
                                  L"hw\x02"
                                  L"1")
        << "default key, nothing stored yet";

    info.SetLauncherRegPath(L"   ");
    EXPECT_EQ(info.GetDeviceId(), L"ZEVOZOV\x02"
                                  L"hw\x02"
                                  L"1");
    EXPECT_EQ(g_builds, 1) << "a blank path neither moves the key nor refreshes the id";

    info.SetLauncherRegPath(L" " + kSkinKey + L" ");
    EXPECT_EQ(info.GetDeviceId(), L"stored-under-skin-key");
    EXPECT_EQ(g_builds, 1);

    ASSERT_TRUE(WriteLauncherDeviceId(kSkinKey, L"rewritten"));
    EXPECT_EQ(info.GetDeviceId(), L"stored-under-skin-key") << "kept until refreshed";
    info.RefreshDeviceId();
    EXPECT_EQ(info.GetDeviceId(), L"rewritten");
}

TEST_F(KXAppInfoTest, TheLauncherKeyIsKeptFromTreeDeletesBeforeItsFirstRead)
{
    // A game key named by data may be an ancestor of the launcher key; deleting it must
    // fail even when nothing has read the launcher key yet.
    ASSERT_TRUE(WriteRegValue(KXRegRoot::kCurrentUser, kDefaultKey, L"x", REG_SZ, L"1"));
    // Both keys are given a value so that they exist. Otherwise a refused delete could not be told
    // from a key that was never there.
    ASSERT_TRUE(WriteRegValue(KXRegRoot::kCurrentUser, kSkinKey, L"x", REG_SZ, L"1"));
    info.SetLauncherRegPath(kSkinKey);
    // Both paths are ancestors of the launcher key. The value read afterwards must still be there,
    // so the refusal has to come before the protected key is touched.
    EXPECT_EQ(KXRegistry::DeleteTree(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris"), KXRegResult::kAccessDenied);
    EXPECT_EQ(KXRegistry::DeleteTree(KXRegRoot::kCurrentUser, L"SOFTWARE"), KXRegResult::kAccessDenied);
    std::wstring value;
    EXPECT_TRUE(ReadRegValue(kSkinKey, L"x", REG_SZ, value));
    // No id was built, which shows that the protection does not depend on a device id read.
    EXPECT_EQ(g_builds, 0);
}

TEST_F(KXAppInfoTest, TheMachinesDeviceIdIsBuiltByDefault)
{
    // No builder is set here, so the default one runs. Its id has three parts separated by \x02,
    // and the middle one may be empty while both separators remain.
    const std::string id = CStringToUtf8(info.GetDeviceId());
    EXPECT_TRUE(std::regex_match(id, std::regex("ZEVOZOV\x02([0-9a-f]{40})?\x02[0-9a-f-]{36}"))) << id;
    EXPECT_TRUE(HasStoredDeviceId(kDefaultKey));
}

TEST_F(KXAppInfoTest, SetWorkLanguage)
{
    struct Case {
        const char* name;
        List supported;
        std::wstring fallback;
        std::wstring requested;
        std::wstring expected;
        bool differs;
    };
    // The result tells whether the chosen language differs from the requested one. "EN" matches
    // "en" without regard to case and is kept as "EN", so it returns false. A blank request ends
    // as "en" from the system and returns true, although "en" is supported. The fallback " kr " is
    // trimmed but not checked against the supported list, and a blank fallback gives "cn".
    const Case cases[] = {
        {"unsupported request, blank fallback", {L"cn", L"en"}, L" ", L"tw", L"cn", true},
        {"supported request keeps its spelling", {L"cn", L"en"}, L"", L"EN", L"EN", false},
        {"trimmed request and entries", {L" cn ", L" en\t"}, L"", L"  en ", L"en", false},
        {"fallback used as given", {L"cn"}, L" kr ", L"ja", L"kr", true},
        {"blank entries never match", {L"", L"  "}, L"", L"en", L"cn", true},
        {"blank request takes the system language", {L"cn", L"en"}, L"", L"", L"en", true},
        {"unsupported system language", {L"cn", L"tw"}, L"tw", L"", L"tw", true},
    };
    // The system language is English for this test.
    setenv("LANGUAGE", "en_US", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(info.SetWorkLanguage(c.supported, c.fallback, c.requested), c.differs);
        EXPECT_EQ(info.GetWorkLanguage(), c.expected);
    }
}

TEST_F(KXAppInfoTest, LanguageHelpers)
{
    EXPECT_EQ(CKXAppInfo::LanguageOrDefault(L" \t"), L"cn");
    EXPECT_EQ(CKXAppInfo::LanguageOrDefault(L" en "), L"en");
    EXPECT_TRUE(CKXAppInfo::IsLanguageSupported({L"cn", L" En "}, L"eN"));
    // An empty language is not supported even when the list holds an empty entry.
    EXPECT_FALSE(CKXAppInfo::IsLanguageSupported({L"cn", L""}, L""));
    EXPECT_FALSE(CKXAppInfo::IsLanguageSupported({}, L"cn"));
}

TEST_F(KXAppInfoTest, BuildGameIconPath)
{
    // Makes "en" the work language, which the first row below relies on because its own language
    // is blank.
    info.SetWorkLanguage({L"cn", L"en"}, L"cn", L"en");
    struct Case {
        std::wstring id;
        std::wstring language;
        std::wstring expected;
    };
    // Both the id and the language become parts of the path, so "..\\..\\x" in either one gives an
    // empty result instead of a path that climbs out of the config folder. Surrounding blanks are
    // trimmed first: " 123 " and " tw " give icon_123_tw.ico under 123.
    const Case cases[] = {
        {L"123", L"", L"\\dest\\config\\123\\icon_123_en.ico"},
        {L" 123 ", L" tw ", L"\\dest\\config\\123\\icon_123_tw.ico"},
        {L"  ", L"cn", L""},
        {L"..\\..\\x", L"cn", L""},
        {L"123", L"..\\..\\x", L""},
        {L"123", L"zh-CN_1", L"\\dest\\config\\123\\icon_123_zh-CN_1.ico"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CStringToUtf8(c.id + L"|" + c.language));
        EXPECT_EQ(info.BuildGameIconPath(c.id, c.language), c.expected);
    }
}
