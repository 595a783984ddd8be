/*
 * Checks how the web view helper finds the program's folder and sets up the web context. The
 * folder cases are plain string work; the start cases run on a temporary folder, first without the
 * module file, then with it.
 */
#include "cef/CVTWebviewHelper.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "platform/browser/KXWebContext.h"
#include "support/KXDisplay.h"
#include "support/KXTempDir.h"

namespace {

TEST(CVTWebviewHelper, ProgramFolderOfAModuleName)
{
    EXPECT_EQ(CVTWebviewHelper::ProgramFolderOf(L"/opt/kx/KXLauncher"), L"/opt/kx");
    EXPECT_EQ(CVTWebviewHelper::ProgramFolderOf(L"C:\\kx\\KXLauncher.exe"), L"C:\\kx");
    // Either kind of slash separates, and the cut is at the last one, whichever kind it is.
    EXPECT_EQ(CVTWebviewHelper::ProgramFolderOf(L"a/b\\c"), L"a/b");
    EXPECT_EQ(CVTWebviewHelper::ProgramFolderOf(L"KXLauncher"), L"KXLauncher");
    const std::wstring deep = L"/" + std::wstring(300, L'a');
    EXPECT_EQ(CVTWebviewHelper::ProgramFolderOf(deep + L"/KXLauncher"), deep) << "no 260-character cut";
}

class CVTWebviewHelperStart : public KXTempDirTest {};

TEST_F(CVTWebviewHelperStart, WithoutTheModuleNothingStarts)
{
    CVTWebviewHelper::Options options;
    options.programFolder = Root().wstring();
    options.destRoot = (Root() / "dest").wstring();
    EXPECT_FALSE(CVTWebviewHelper::init(options));
    // Holds only if no earlier test in the same process has started the context.
    EXPECT_FALSE(KXWebContext::IsInitialized());
}

TEST_F(CVTWebviewHelperStart, SettingsLieBesideTheProgram)
{
    KX_REQUIRE_DISPLAY();
    gtk_init(nullptr, nullptr);
    // An empty file is enough, as only its presence matters here.
    WriteFile(Root() / "prog" / "VTWebviewWindow.so", "");
    WriteFile(Root() / "dest" / "index.html", "");
    CVTWebviewHelper::Options options;
    options.programFolder = (Root() / "prog").wstring();
    options.destRoot = (Root() / "dest").wstring();
    ASSERT_TRUE(CVTWebviewHelper::init(options));
    const auto& s = KXWebContext::Current();
    EXPECT_EQ(s.cacheDir, (Root() / "prog" / "cache").string());
    EXPECT_EQ(s.extensionDir, (Root() / "prog").string());
    EXPECT_EQ(s.userAgent, "launcher");
    EXPECT_FALSE(s.developerExtras);
    // The last letter of dest: no slash is added at the end.
    EXPECT_EQ(s.destRoot.back(), 't');
    EXPECT_FALSE(CVTWebviewHelper::init(options)) << "once per process";
}

} // namespace
