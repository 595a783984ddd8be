/*
 * Exercises the deletion helpers one at a time on a real directory tree and registry: first the
 * checks that decide whether a folder may be touched, then removal of listed files, whole trees,
 * single files, registry keys and shortcuts. Most tests place something beside or behind a link
 * that has to survive, and look at it after the call. Removing what is already gone counts as
 * success throughout, which is what makes a repeated uninstall possible.
 */
#include "Uninstall/UninstallDeleteOps.h"

#include "UninstallFixture.h"

using namespace UninstallOps;

namespace {

class UninstallDeleteOpsTest : public UninstallFixture {};

} // namespace

TEST_F(UninstallDeleteOpsTest, GameFoldersMustBeAbsoluteAndAwayFromRootsHomeAndTheLauncher)
{
    fs::create_directories(Launcher() / "games/g1");
    fs::create_directories(Root() / "games/g2");
    fs::create_symlink(Root() / "games/g2", Root() / "g2link");
    // Two links of the same kind with opposite verdicts: the one to a game folder passes and this
    // one to the home folder fails, so the target is judged, not the path as written.
    fs::create_symlink(Home(), Root() / "homelink");
    // A folder inside the launcher is allowed, while the launcher itself and the folders above it
    // are not. "/.", "//" and "/tmp/.." all come down to the root. Relative and drive-letter paths
    // are refused because they are not absolute here, and a missing folder is refused too.
    const struct {
        std::wstring path;
        bool ok;
    } cases[] = {
        {W(Root() / "games/g2"), true},
        {W(Launcher() / "games/g1"), true},
        {W(Root() / "g2link"), true},
        {L"", false},
        {L"/", false},
        {L"//", false},
        {L"/.", false},
        {L"/tmp/..", false},
        {W(Home()), false},
        {W(Home()) + L"/", false},
        {W(Root() / "homelink"), false},
        {W(Root()), false},
        {W(Launcher()), false},
        {W(Launcher() / ".."), false},
        {W(Root() / "opt"), false},
        {L"games/g2", false},
        {L"C:\\Games\\g2", false},
        {W(Root() / "games/missing"), false},
    };
    for (const auto& c : cases) {
        std::wstring canonical;
        EXPECT_EQ(ResolveGameFolder(c.path, W(Launcher()), canonical), c.ok) << CStringToUtf8(c.path);
    }
    std::wstring canonical;
    ASSERT_TRUE(ResolveGameFolder(W(Root() / "g2link"), W(Launcher()), canonical));
    // The caller gets the target of the link, so later deletions work on the very folder that was
    // checked.
    EXPECT_EQ(canonical, W(fs::canonical(Root() / "games/g2")));
}

TEST_F(UninstallDeleteOpsTest, LauncherRootNeedsTheSetupMarker)
{
    fs::create_directories(Launcher());
    EXPECT_FALSE(IsValidLauncherInstallRoot(W(Launcher())));
    // Files with the launcher's usual names are not proof of a launcher folder; the check below
    // still fails with all three present.
    for (const char* f : {"KXLauncher.bin", "KXLauncher", "dest/config/games.json"})
        WriteFile(Launcher() / f, "x");
    EXPECT_FALSE(IsValidLauncherInstallRoot(W(Launcher())));
    // The first line has to match exactly. A missing newline, a CRLF ending and further lines are
    // accepted; another number, a leading space or an empty file is not.
    const struct {
        const char* content;
        bool ok;
    } cases[] = {
        {"KXLauncher-Install-Marker 1\n", true},  {"KXLauncher-Install-Marker 1\r\nmore=1\n", true},
        {"KXLauncher-Install-Marker 1", true},    {"", false},
        {"KXLauncher-Install-Marker 2\n", false}, {" KXLauncher-Install-Marker 1\n", false},
    };
    for (const auto& c : cases) {
        WriteFile(Launcher() / "KXLauncher.install", c.content);
        EXPECT_EQ(IsValidLauncherInstallRoot(W(Launcher())), c.ok) << c.content;
    }
    // A marker that is a link, or one in the home folder, does not count.
    fs::remove(Launcher() / "KXLauncher.install");
    // The link's target has valid content, so the refusal below can only come from the marker
    // being a link.
    WriteFile(Root() / "elsewhere/KXLauncher.install", "KXLauncher-Install-Marker 1\n");
    fs::create_symlink(Root() / "elsewhere/KXLauncher.install", Launcher() / "KXLauncher.install");
    EXPECT_FALSE(IsValidLauncherInstallRoot(W(Launcher())));
    // Writing here succeeds, so the refusal that follows is about the location and not about a
    // missing marker.
    ASSERT_TRUE(KXInstallMarker::Write(W(Home())));
    EXPECT_FALSE(IsValidLauncherInstallRoot(W(Home())));
    // Writing replaces the link instead of writing through it.
    ASSERT_TRUE(KXInstallMarker::Write(W(Launcher())));
    EXPECT_FALSE(fs::is_symlink(Launcher() / "KXLauncher.install"));
    EXPECT_TRUE(IsValidLauncherInstallRoot(W(Launcher())));
    EXPECT_EQ(ReadFile(Root() / "elsewhere/KXLauncher.install"), "KXLauncher-Install-Marker 1\n");
}

TEST_F(UninstallDeleteOpsTest, ListedFilesGoButFoldersLinksAndPathsOutsideStay)
{
    const fs::path root = Root() / "g";
    for (const char* f : {"a.txt", "sub/b.txt", "ro.txt", "dir/keep.txt"})
        WriteFile(root / f, "x");
    // On POSIX systems, removing a file needs write permission on its folder, not on the file, so
    // a read-only file still goes.
    fs::permissions(root / "ro.txt", fs::perms::owner_read, fs::perm_options::replace);
    WriteFile(Root() / "outside/secret.txt", "keep");
    fs::create_symlink(Root() / "outside", root / "link");
    fs::create_symlink(Root() / "outside/secret.txt", root / "filelink");
    std::vector<std::pair<int, int>> steps;
    // Nine entries: a.txt, sub/b.txt, ro.txt and filelink are removed. The folder, the missing
    // file, the path through a linked folder and the two paths that climb out count as skipped,
    // not failed. "/sub\b.txt" shows that a leading slash and backslashes are accepted as a path
    // below the root.
    const DeleteStats stats = DeleteFilesFromListLogged("test", W(root),
                                                        {L"a.txt", L"/sub\\b.txt", L"ro.txt", L"dir", L"missing.txt",
                                                         L"link/secret.txt", L"filelink", L"../outside/secret.txt",
                                                         L"sub/../../outside/secret.txt"},
                                                        [&](int done, int total) {
                                                            steps.push_back({done, total});
                                                        });
    EXPECT_EQ(stats.total, 9);
    EXPECT_EQ(stats.ok, 4);
    EXPECT_EQ(stats.failed, 0);
    EXPECT_EQ(stats.skippedMissing, 5);
    // Progress is reported once per entry, skipped ones included, so the last step reaches the
    // total.
    EXPECT_EQ(steps.size(), 9u);
    EXPECT_EQ(steps.back(), std::make_pair(9, 9));
    // symlink_status looks at the link itself, so filelink counts as gone only when the link has
    // been removed; its target must still be there.
    for (const char* gone : {"a.txt", "sub/b.txt", "ro.txt", "filelink"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / gone))) << gone;
    EXPECT_TRUE(fs::exists(root / "dir/keep.txt"));
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_EQ(ReadFile(Root() / "outside/secret.txt"), "keep");
    EXPECT_EQ(DeleteFilesFromListLogged("test", W(root), {}, {}).total, 0);
}

TEST_F(UninstallDeleteOpsTest, TreeWithALockedFileKeepsTheRestGone)
{
    const fs::path dir = Root() / "l/cache";
    for (const char* f : {"a", "sub/b", "sub/deep/c", "locked/d"})
        WriteFile(dir / f, "x");
    fs::create_directories(dir / "empty/inner");
    WriteFile(Root() / "outside/keep", "keep");
    fs::create_symlink(Root() / "outside", dir / "sub/link");
    const std::string locked = (dir / "locked/d").string();
    // Returning kNone lets an operation through; only deleting this one path fails. The path is
    // captured by value so that the hook owns its copy, and the hook stays active until it is
    // reset below.
    KXFileSystem::SetFaultHook([locked](KXFsOperation op, const std::string& path) {
        return op == KXFsOperation::kDeleteFile && path == locked ? KXFsError::kAccessDenied : KXFsError::kNone;
    });
    DeleteStats stats;
    EXPECT_FALSE(DeleteDirectoryTreeLogged("test", W(dir), {}, &stats));
    EXPECT_EQ(stats.failed, 1);
    // The four are a, sub/b, sub/deep/c and the link sub/link. Removed folders are not counted,
    // and the folders that must stay because of locked/d add no failures.
    EXPECT_EQ(stats.ok, 4);
    EXPECT_TRUE(fs::exists(dir / "locked/d"));
    for (const char* gone : {"a", "sub", "empty"})
        EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    EXPECT_EQ(ReadFile(Root() / "outside/keep"), "keep");

    KXFileSystem::SetFaultHook(nullptr);
    EXPECT_TRUE(DeleteDirectoryTreeLogged("test", W(dir), {}, &stats));
    EXPECT_FALSE(fs::exists(dir));
    // Only the tree itself goes; its parent stays even when it is left empty.
    EXPECT_TRUE(fs::is_directory(Root() / "l"));
    // The tree no longer exists at this point, and that is success too.
    EXPECT_TRUE(DeleteDirectoryTreeLogged("test", W(dir), {}, &stats));
    // A tree that is a link: only the link goes.
    fs::create_symlink(Root() / "outside", dir);
    EXPECT_TRUE(DeleteDirectoryTreeLogged("test", W(dir), {}, &stats));
    // Checked without following the link, because its target exists and has to go on existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
    EXPECT_EQ(ReadFile(Root() / "outside/keep"), "keep");
    // Never the home folder.
    WriteFile(Home() / "keep", "keep");
    EXPECT_FALSE(DeleteDirectoryTreeLogged("test", W(Home()), {}, &stats));
    EXPECT_TRUE(fs::exists(Home() / "keep"));
}

TEST_F(UninstallDeleteOpsTest, SingleFilesJoinsAndKeys)
{
    // An empty path and a missing file leave nothing to do and report success; a null tag is
    // accepted as well.
    EXPECT_TRUE(DeleteSingleFileLogged(nullptr, L""));
    EXPECT_TRUE(DeleteSingleFileLogged(nullptr, W(Root() / "missing")));
    fs::create_directories(Root() / "dir");
    // A folder is refused even when it is empty, so this helper cannot stand in for the tree
    // deletion.
    EXPECT_FALSE(DeleteSingleFileLogged(nullptr, W(Root() / "dir")));
    EXPECT_TRUE(fs::is_directory(Root() / "dir"));

    // The leading slash is dropped and backslashes become slashes. With either side empty, the
    // other comes back unchanged.
    EXPECT_EQ(JoinLauncherRelativePath(L"/dest\\a/b", L"/opt/l"), L"/opt/l/dest/a/b");
    EXPECT_EQ(JoinLauncherRelativePath(L"a", L""), L"a");
    EXPECT_EQ(JoinLauncherRelativePath(L"", L"/opt/l"), L"/opt/l");

    EXPECT_EQ(GameProgramPath(L"/g", L"bin/game"), L"/g/bin/game");
    // An empty result stands for "no usable program path", both for a path that climbs out and for
    // a game without a folder.
    EXPECT_EQ(GameProgramPath(L"/g", L"../x"), L"");
    EXPECT_EQ(GameProgramPath(L"", L"bin/game"), L"");

    // The two checks want different shapes: the launcher key has a parent, while an entry is a
    // single name. No row passes both, and a path with an empty component, such as the last one,
    // passes neither.
    const struct {
        const wchar_t* key;
        bool launcher;
        bool entry;
    } keys[] = {{L"SOFTWARE\\KXLauncher", true, false},
                {L"SOFTWARE", false, true},
                {L"", false, false},
                {L"\\", false, false},
                {L"{2E9C}", false, true},
                {L"a\\\\b", false, false}};
    for (const auto& k : keys) {
        EXPECT_EQ(IsDeletableLauncherKey(k.key), k.launcher) << CStringToUtf8(k.key);
        EXPECT_EQ(!UninstallEntryKeyPath(k.key).empty(), k.entry) << CStringToUtf8(k.key);
    }
    SetValue(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\G\\Sub", L"v", L"1");
    // The subkey goes along with its key, while the parent key remains. Deleting it again, or
    // deleting an empty key, is a success.
    EXPECT_TRUE(DeleteRegistryKeyLogged(nullptr, L"SOFTWARE\\Olvaris\\G"));
    EXPECT_FALSE(KeyExists(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\G"));
    EXPECT_TRUE(KeyExists(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris"));
    EXPECT_TRUE(DeleteRegistryKeyLogged(nullptr, L"SOFTWARE\\Olvaris\\G"));
    EXPECT_TRUE(DeleteRegistryKeyLogged(nullptr, L""));
}

TEST_F(UninstallDeleteOpsTest, KnownShortcutsGoOnlyWhenTheyStartOurLauncher)
{
    const std::string launcher = (Launcher() / "KXLauncher").string();
    // The file names show the expected sanitising: "Star/Game" becomes Star_Game and
    // "Olvaris:Games" becomes Olvaris_Games.
    WriteEntry(Desktop() / "Star_Game.desktop", launcher);
    WriteEntry(Apps() / "Olvaris_Games/Star_Game.desktop", launcher);
    // Same file name as the others but another program behind it, so the name alone must not
    // decide.
    WriteEntry(Apps() / "Star_Game.desktop", "/usr/bin/someone-else");
    WriteFile(Root() / "Star_Game.desktop", "outside");
    // A name with separators is sanitised, so it cannot reach out of the folders.
    DeleteKnownShortcuts(L"Star/Game", L"Olvaris:Games", Utf8StringToCString(launcher));
    EXPECT_FALSE(fs::exists(Desktop() / "Star_Game.desktop"));
    EXPECT_FALSE(fs::exists(Apps() / "Olvaris_Games/Star_Game.desktop"));
    EXPECT_TRUE(fs::exists(Apps() / "Star_Game.desktop"));
    EXPECT_TRUE(fs::exists(Root() / "Star_Game.desktop"));
    WriteEntry(Desktop() / "...desktop", launcher);
    DeleteKnownShortcuts(L"../..", L"", Utf8StringToCString(launcher));
    DeleteKnownShortcuts(L"", L"", Utf8StringToCString(launcher));
    EXPECT_TRUE(fs::exists(Root() / "Star_Game.desktop"));
}
