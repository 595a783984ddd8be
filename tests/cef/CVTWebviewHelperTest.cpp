/*
 * Checks how the program folder is cut from a module name, and how the web runtime is started with
 * its settings beside the program. The runtime belongs to the whole process and init succeeds
 * once, so the start tests each need a fresh process: one expects no runtime at all, the others
 * expect their first init to succeed. A runtime can also be readied ahead with prepare, which
 * finishes while the GTK main loop turns.
 */
#include "cef/CVTWebviewHelper.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/browser/KXWebContext.h"
#include "support/KXDisplay.h"
#include "support/KXTempDir.h"

namespace {

TEST(CVTWebviewHelper, ProgramFolderOfAModuleName)
{
    // The cut is at the last separator of either kind, so a/b\c gives a/b. A name without a
    // separator comes back whole.
    EXPECT_EQ(CVTWebviewHelper::ProgramFolderOf(L"/opt/kx/KXLauncher"), L"/opt/kx");
    EXPECT_EQ(CVTWebviewHelper::ProgramFolderOf(L"C:\\kx\\KXLauncher.exe"), L"C:\\kx");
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
    EXPECT_FALSE(KXWebContext::IsInitialized());
}

TEST_F(CVTWebviewHelperStart, SettingsLieBesideTheProgram)
{
    KX_REQUIRE_DISPLAY();
    // gtk_init ends the whole process when it cannot open a display, hence the check before it.
    gtk_init(nullptr, nullptr);
    // An empty file is enough here: init wants the module to be present beside the program.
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
    // The path still ends in the t of dest, so no separator was added.
    EXPECT_EQ(s.destRoot.back(), 't');
    EXPECT_FALSE(CVTWebviewHelper::init(options)) << "once per process";
}

// Readied beside the loading dialog, the runtime is the one init then starts, once.
TEST_F(CVTWebviewHelperStart, APreparedRuntimeIsTheOneInitStarts)
{
    KX_REQUIRE_DISPLAY();
    gtk_init(nullptr, nullptr);
    WriteFile(Root() / "prog" / "VTWebviewWindow.so", "");
    CVTWebviewHelper::Options options;
    options.programFolder = (Root() / "prog").wstring();
    options.destRoot = (Root() / "dest").wstring();
    CVTWebviewHelper::prepare(options);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The preparation needs the main loop to finish. FALSE keeps each turn from blocking, so the
    // deadline is looked at even when no event arrives.
    while (!KXWebContext::IsInitialized() && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(KXWebContext::IsInitialized());
    WebKitWebContext* prepared = KXWebContext::Get();
    EXPECT_EQ(KXWebContext::Current().cacheDir, (Root() / "prog" / "cache").string());

    ASSERT_TRUE(CVTWebviewHelper::init(options));
    // The same pointer shows that init took over the prepared context and did not make a second
    // one.
    EXPECT_EQ(KXWebContext::Get(), prepared);
    EXPECT_FALSE(CVTWebviewHelper::init(options)) << "once per process";
}

} // namespace
