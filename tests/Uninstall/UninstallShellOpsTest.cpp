/*
 * Checks the helpers that find shortcuts, compare paths and look up running processes, using real
 * files, links and processes below the temporary root. The cases pair things that must match with
 * close neighbours that must not, such as the same file name in another folder. The fixture's
 * WriteEntry and StartProgram supply the shortcuts and the process.
 */
#include "Uninstall/UninstallShellOps.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "UninstallFixture.h"

namespace {

class UninstallShellOpsTest : public UninstallFixture {};

} // namespace

TEST_F(UninstallShellOpsTest, DesktopEntriesGoByTargetWhateverTheirName)
{
    // The space in the folder name makes sure that the target is read as a whole and not cut at
    // the first blank.
    const std::string launcher = (Root() / "opt/KX Launcher/KXLauncher").string();
    WriteFile(launcher, "program");
    // Has the same file name as the launcher, so matching by name alone would wrongly remove its
    // entry.
    const std::string other = (Root() / "opt/Other/KXLauncher").string();
    // Removed: any name on the desktop, nested menu folders.
    WriteEntry(Desktop() / "Star Game.desktop", launcher);
    WriteEntry(Desktop() / "Renamed by user.desktop", launcher);
    WriteEntry(Apps() / "Olvaris/Games/Moon.desktop", launcher);
    WriteEntry(Apps() / "top.desktop", launcher);
    // Kept: other targets, no target key, a desktop sub-folder, not an entry, links.
    WriteEntry(Desktop() / "Other.desktop", other);
    // Exec names the launcher, but without the launcher's own target key the entry counts as
    // foreign.
    WriteFile(Desktop() / "Foreign.desktop", "[Desktop Entry]\nType=Application\nExec=" + launcher + "\n");
    // The desktop is searched at its top level only, while the menu folders above are searched in
    // depth.
    WriteEntry(Desktop() / "folder/Nested.desktop", launcher);
    WriteEntry(Desktop() / "notes.txt", launcher);
    WriteEntry(Root() / "elsewhere/Real.desktop", launcher);
    // The entry behind the link would match, so this shows that links are neither followed nor
    // removed.
    fs::create_symlink(Root() / "elsewhere/Real.desktop", Desktop() / "Link.desktop");
    fs::create_directories(Root() / "elsewhere/menu");
    WriteEntry(Root() / "elsewhere/menu/InLinkedFolder.desktop", launcher);
    fs::create_symlink(Root() / "elsewhere/menu", Apps() / "linked");

    // A relative form of the same target matches after resolution.
    fs::current_path(Root() / "opt");
    // From opt, the path resolves to the launcher written above. Four entries match: two on the
    // desktop and two in the menu.
    EXPECT_EQ(DeleteLinksByTargetAtKnownFolders(L"KX Launcher/../KX Launcher/KXLauncher"), 4);

    for (const char* gone : {"Star Game.desktop", "Renamed by user.desktop"})
        EXPECT_FALSE(fs::exists(Desktop() / gone)) << gone;
    EXPECT_FALSE(fs::exists(Apps() / "Olvaris/Games/Moon.desktop"));
    EXPECT_FALSE(fs::exists(Apps() / "top.desktop"));
    for (const char* kept : {"Other.desktop", "Foreign.desktop", "folder/Nested.desktop", "notes.txt"})
        EXPECT_TRUE(fs::exists(Desktop() / kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(Desktop() / "Link.desktop"));
    EXPECT_TRUE(fs::exists(Root() / "elsewhere/Real.desktop"));
    EXPECT_TRUE(fs::exists(Root() / "elsewhere/menu/InLinkedFolder.desktop"));
    // An empty target matches nothing, so nothing is deleted.
    EXPECT_EQ(DeleteLinksByTargetAtKnownFolders(L""), 0);
}

TEST_F(UninstallShellOpsTest, LinkTargetsAndPathIdentity)
{
    std::wstring target;
    WriteEntry(Root() / "a.desktop", "/opt/x/KXLauncher");
    // The target does not have to exist; it is returned as written in the entry.
    EXPECT_TRUE(GetLinkTargetPath(W(Root() / "a.desktop"), target));
    EXPECT_EQ(target, L"/opt/x/KXLauncher");
    WriteFile(Root() / "broken.desktop", "[Desktop Entry]\nX-KXLauncher-Target=\n");
    EXPECT_FALSE(GetLinkTargetPath(W(Root() / "broken.desktop"), target));
    // An entry without a usable target matches no path, not even the root folder, and so is never
    // deleted.
    EXPECT_FALSE(DeleteLinkIfTargetMatches(W(Root() / "broken.desktop"), L"/"));
    EXPECT_TRUE(fs::exists(Root() / "broken.desktop"));
    EXPECT_FALSE(GetLinkTargetPath(W(Root() / "missing.desktop"), target));

    WriteFile(Root() / "real/KXLauncher", "x");
    // Gives one file two different paths, for the third case below.
    fs::create_symlink(Root() / "real", Root() / "alias");
    // The first two cases name files that need not exist, so dots are resolved in the text and
    // letter case counts. The third is equal only once the link is resolved. Two empty paths are
    // not the same path.
    const struct {
        std::wstring a;
        std::wstring b;
        bool same;
    } cases[] = {
        {L"/opt/x/KXLauncher", L"/opt/x/./y/../KXLauncher", true},
        {L"/opt/x/KXLauncher", L"/opt/X/KXLauncher", false},
        {W(Root() / "real/KXLauncher"), W(Root() / "alias/KXLauncher"), true},
        {L"", L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSamePath(c.a, c.b), c.same) << CStringToUtf8(c.a) << " / " << CStringToUtf8(c.b);
}

TEST_F(UninstallShellOpsTest, ProcessesAreFoundByProgramAndByLoadedModule)
{
    const fs::path program = Root() / "opt/KXLauncher/KXUpdate";
    // Nothing runs from this path yet, which gives -1 and shows that the later hit comes from the
    // started program.
    EXPECT_EQ(FindFirstProcessIdByPath(W(program)), -1);
    const pid_t pid = StartProgram(program);
    EXPECT_EQ(FindFirstProcessIdByPath(W(program)), pid);

    const fs::path module = Root() / "opt/KXLauncher/VTWebviewWindow.so";
    WriteFile(module, "module");
    // The file exists but no process has mapped it, so existence alone is not a hit.
    EXPECT_EQ(FindFirstProcessIdMappingFile(W(module)), -1);
    const int fd = open(module.c_str(), O_RDONLY);
    // Six bytes is the whole content written above.
    void* mapping = mmap(nullptr, 6, PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    // The search includes the calling process itself.
    EXPECT_EQ(FindFirstProcessIdMappingFile(W(module)), getpid());
    // Once the mapping and the descriptor are gone the module counts as unused again, as checked
    // below.
    munmap(mapping, 6);
    close(fd);
    EXPECT_EQ(FindFirstProcessIdMappingFile(W(module)), -1);
    EXPECT_EQ(FindFirstProcessIdMappingFile(L""), -1);
}
