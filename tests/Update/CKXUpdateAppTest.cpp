#include <gtest/gtest.h>

#include "Config/KXAppInfo.h"
#include "Config/KXLauncherIniConfig.h"
#include "Config/KXLauncherRegistry.h"
#include "Shell/KXCommandLineManager.h"
#include "UIControl/KXSkinConfig.h"
#include "Update/CKXUpdateApp.h"
#include "support/KXTempDir.h"

namespace {

class CKXUpdateAppSetUp : public KXTempDirTest {};

// The launcher's choice of language is kept when the skin offers it; anything else falls
// back to the skin's default, which is written back for the launcher.
TEST_F(CKXUpdateAppSetUp, SkinIdentityUrlsAndLanguage)
{
    WriteFile("launcher.ini", "[Launcher]\nupdateUrl2=http://127.0.0.1:1/mirror2\n");
    ASSERT_TRUE(UpdateLanguage(L"SOFTWARE\\KXLauncher", L"fr"));
    CKXUpdateApp app;
    ASSERT_TRUE(app.InitializeSkinAndApp());

    CKXAppInfo& info = CKXAppInfo::GetInstance();
    EXPECT_EQ(info.GetLauncherId(), L"KXLaunchercn"); // the skin's AppKey is blank
    EXPECT_EQ(info.GetLauncherRegPath(), L"SOFTWARE\\KXLauncher");
    EXPECT_EQ(info.GetWindowTitle(), L"KXLauncher");
    EXPECT_EQ(info.GetWorkLanguage(), L"cn");
    EXPECT_EQ(ReadLanguage(L"SOFTWARE\\KXLauncher"), L"cn");
    EXPECT_EQ(KXSkinConfig::Instance().GetCurrentLocale(), L"cn");
    EXPECT_FALSE(info.GetDeviceId().empty());

    KXUrlTriple urls;
    CKXLauncherIniConfig::GetInstance().GetLauncherUpdateUrls(urls);
    EXPECT_EQ(urls.url2, L"http://127.0.0.1:1/mirror2");
    EXPECT_FALSE(urls.url1.empty());
}

TEST_F(CKXUpdateAppSetUp, RunningCopyGoesOnWithoutCopying)
{
    CKXCommandLineManager::GetInstance().ParseFromArgv(std::vector<std::wstring>{L"KXUpdate.bin", L"-runbin"});
    CKXUpdateApp app;
    EXPECT_EQ(app.DoLaunchBin(), 0);
}

} // namespace
