/*
 * Builds shortcut specs, lets them write and delete .desktop entries below a temporary home
 * folder, and checks what is left on disk. A sample spec with awkward arguments feeds nearly all
 * the tests; small helpers then pull raw values and permission bits out of the written files. An
 * entry has two homes, the desktop folder and the applications folder, and the second may add a
 * group subfolder. The later tests centre on ownership: an entry is removed by its content and
 * kind, not just because its file name matches.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "Shell/KXShortcutSpec.h"
#include "common/KXStringUtil.h"
#include "platform/shell/KXDesktopEntry.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

class KXShortcutSpecTest : public KXTempDirTest {
protected:
    fs::path Desktop() const { return Root() / "home/Desktop"; }
    fs::path Apps() const { return Root() / "home/.local/share/applications"; }

    KXShortcutSpec GameSpec(const wchar_t* name = L"Star Game", const wchar_t* target = L"/opt/kx launcher/KXLauncher")
    {
        KXShortcutSpec spec;
        spec.m_target = target;
        spec.SetName(name);
        spec.SetWorkingDirectory(L"/opt/kx launcher");
        // Each part of this string meets a different Exec rule: a quoted argument with a space, a
        // percent sign that must be doubled, and a backslash that must be escaped.
        spec.SetArguments(L"-game=123 \"a b\" 100% C:\\x");
        spec.SetIconLocation(L"/opt/kx launcher/dest/config/star.png");
        spec.SetDescription(L"Star Game\nby Olvaris");
        return spec;
    }

    // Returns the value as it stands in the file, escapes included. The leading newline in the
    // search ties the key to a line start, so "Name" cannot match inside another key; a key on the
    // very first line is not found, but the group header stands there. An absent key and an empty
    // value both give an empty string.
    static std::string Line(const std::string& text, const std::string& key)
    {
        const size_t at = text.find("\n" + key + "=");
        if (at == std::string::npos)
            return {};
        // Skips the newline, the key and the equals sign: with the header's newline at 15, "Type"
        // gives 15 + 4 + 2 = 21, the first character of the value. If no newline follows, substr
        // stops at the end of the text.
        const size_t start = at + key.size() + 2;
        return text.substr(start, text.find('\n', start) - start);
    }

    // Gives 0 when the file cannot be read by stat, so a missing file fails a mode comparison
    // instead of passing unnoticed.
    static unsigned Mode(const fs::path& p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }

    // An entry someone else put there under the same name.
    void WriteForeign(const fs::path& p)
    {
        // Has the name of our entry but no X-KXLauncher-Target line, which the entries written by
        // the spec carry.
        WriteFile(p, "[Desktop Entry]\nType=Application\nName=Star Game\nExec=/usr/bin/other\n");
    }
};

} // namespace

TEST_F(KXShortcutSpecTest, CreatesDesktopAndMenuEntriesWithQuotedExec)
{
    KXShortcutSpec spec = GameSpec();
    spec.SetGroup(L"Olvaris: Games");
    ASSERT_TRUE(spec.CreateAtLocations()) << CStringToUtf8(spec.LastError());
    EXPECT_TRUE(spec.LastError().empty());

    const fs::path onDesktop = Desktop() / "Star Game.desktop";
    const fs::path inMenu = Apps() / "Olvaris_ Games/Star Game.desktop";
    ASSERT_TRUE(fs::exists(onDesktop));
    ASSERT_TRUE(fs::exists(inMenu));
    EXPECT_EQ(ReadFile(onDesktop), ReadFile(inMenu));
    // The contents are equal but the modes differ: the desktop copy needs the execute bits,
    // because common desktops want them before launching an entry from there, while a menu entry
    // works without them.
    EXPECT_EQ(Mode(onDesktop), 0755u);
    EXPECT_EQ(Mode(inMenu), 0644u);

    const std::string text = ReadFile(onDesktop);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_EQ(Line(text, "Type"), "Application");
    EXPECT_EQ(Line(text, "Name"), "Star Game");
    EXPECT_EQ(Line(text, "Comment"), "Star Game\\nby Olvaris");
    // Exec quoting, then the string escape of every backslash.
    EXPECT_EQ(Line(text, "Exec"), "\"/opt/kx launcher/KXLauncher\" -game=123 \"a b\" 100%% \"C:\\\\\\\\x\"");
    EXPECT_EQ(Line(text, "Path"), "/opt/kx launcher");
    EXPECT_EQ(Line(text, "Icon"), "/opt/kx launcher/dest/config/star.png");
    EXPECT_EQ(Line(text, "X-KXLauncher-Target"), "/opt/kx launcher/KXLauncher");

    KXDesktopEntry entry;
    ASSERT_TRUE(entry.Load(onDesktop.string()));
    EXPECT_EQ(entry.Get("Comment"), "Star Game\nby Olvaris");
    // Loading undoes only the string escape. The single backslash of the argument is doubled by
    // Exec quoting and doubled again in the file, so four become two here; the quotes and the
    // doubled percent sign belong to Exec and remain.
    EXPECT_EQ(entry.Get("Exec"), "\"/opt/kx launcher/KXLauncher\" -game=123 \"a b\" 100%% \"C:\\\\x\"");
}

TEST_F(KXShortcutSpecTest, DesktopFolderComesFromUserDirs)
{
    WriteFile(
        Root() / "home/.config/user-dirs.dirs",
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    KXShortcutSpec spec = GameSpec();
    ASSERT_TRUE(spec.CreateAtLocations());
    EXPECT_TRUE(fs::exists(Root() / "home/Schreibtisch/Star Game.desktop"));
    EXPECT_FALSE(fs::exists(Desktop()));

    // A desktop set to the home folder itself means there is none: nothing lands in $HOME.
    WriteFile(Root() / "home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/\"\n");
    KXShortcutSpec other = GameSpec(L"Other");
    // One failing location makes the whole call false, yet the menu entry is still written. False
    // therefore doesn't mean that nothing was created.
    EXPECT_FALSE(other.CreateAtLocations());
    EXPECT_EQ(other.LastError(), L"Desktop: failed to resolve folder path");
    EXPECT_TRUE(fs::exists(Apps() / "Other.desktop"));
    EXPECT_FALSE(fs::exists(Root() / "home/Other.desktop"));
}

TEST_F(KXShortcutSpecTest, NamesAndGroupsAreSanitisedAndTraversalIsRefused)
{
    // Separators turn into underscores before the path is built, so "../evil" becomes the harmless
    // single name ".._evil". Outer spaces are trimmed first, which is why " . " is refused just
    // like a bare dot name.
    const struct {
        const wchar_t* name;
        const wchar_t* group;
        const char* menuEntry; // below applications; null: refused
    } cases[] = {
        {L"a/b:c", L"", "a_b_c.desktop"},
        {L"../evil", L"", ".._evil.desktop"},
        {L"ok", L"../up", ".._up/ok.desktop"},
        {L"  spaced  ", L"  G  ", "G/spaced.desktop"},
        {L"..", L"", nullptr},
        {L" . ", L"", nullptr},
        {L"ok2", L"..", nullptr},
        {L"/", L"", "_.desktop"},
    };
    for (const auto& c : cases) {
        KXShortcutSpec spec = GameSpec(c.name);
        spec.SetGroup(c.group);
        const bool ok = spec.CreateAtLocations();
        if (c.menuEntry) {
            EXPECT_TRUE(fs::exists(Apps() / c.menuEntry)) << c.menuEntry;
        } else {
            EXPECT_FALSE(ok) << CStringToUtf8(c.name);
            EXPECT_EQ(spec.LastError(), L"StartMenu: failed to resolve folder path") << CStringToUtf8(c.name);
        }
    }
    // Nothing was written beside or above the two folders.
    for (const auto& p : fs::recursive_directory_iterator(Root() / "home")) {
        if (p.is_regular_file()) {
            const std::string s = p.path().string();
            EXPECT_TRUE(s.rfind(Desktop().string() + "/", 0) == 0 || s.rfind(Apps().string() + "/", 0) == 0) << s;
        }
    }

    KXShortcutSpec refused;
    refused.SetName(L"..");
    EXPECT_FALSE(refused.DeleteAtLocations());
    KXShortcutSpec empty;
    EXPECT_FALSE(empty.DeleteAtLocations());
    EXPECT_FALSE(empty.CreateAtLocations());
    EXPECT_EQ(empty.LastError(), L"CreateAtLocations: target path is empty");
    // With both fields empty the target is reported first; only once it is set does the missing
    // name come up.
    empty.m_target = L"/x";
    EXPECT_FALSE(empty.CreateAtLocations());
    EXPECT_EQ(empty.LastError(), L"CreateAtLocations: shortcut name is empty");
}

TEST_F(KXShortcutSpecTest, OnlyIfMissingKeepsAnExistingEntryOtherwiseItIsReplaced)
{
    // The text is not even a valid entry: with the flag set, mere existence protects it, and the
    // call still succeeds and fills the other location.
    WriteFile(Desktop() / "Star Game.desktop", "old");
    KXShortcutSpec spec = GameSpec();
    spec.m_onlyIfMissing = 1;
    ASSERT_TRUE(spec.CreateAtLocations());
    EXPECT_EQ(ReadFile(Desktop() / "Star Game.desktop"), "old");
    EXPECT_TRUE(fs::exists(Apps() / "Star Game.desktop"));

    spec.m_onlyIfMissing = 0;
    ASSERT_TRUE(spec.CreateAtLocations());
    EXPECT_EQ(Line(ReadFile(Desktop() / "Star Game.desktop"), "Name"), "Star Game");

    // Moving the menu entry into a group removes our entry at the old place.
    spec.SetGroup(L"Olvaris");
    ASSERT_TRUE(spec.CreateAtLocations());
    EXPECT_FALSE(fs::exists(Apps() / "Star Game.desktop"));
    EXPECT_TRUE(fs::exists(Apps() / "Olvaris/Star Game.desktop"));
}

TEST_F(KXShortcutSpecTest, DeleteByNameRemovesOnlyOurEntries)
{
    KXShortcutSpec spec = GameSpec();
    spec.SetGroup(L"Olvaris");
    ASSERT_TRUE(spec.CreateAtLocations());
    KXShortcutSpec plain = GameSpec();
    // Has to come after the grouped entry, because creating that one clears our ungrouped entry of
    // the same name.
    ASSERT_TRUE(plain.CreateAtLocation(KXShortcutSpec::kStartMenu, L"StartMenu"));
    ASSERT_TRUE(fs::exists(Apps() / "Star Game.desktop"));

    // Only the name and the group set, as the uninstallers do.
    KXShortcutSpec byName;
    byName.SetName(L"Star Game");
    byName.SetGroup(L"Olvaris");
    // No target is set, so entries match whatever their target. The ungrouped menu entry goes too,
    // although this spec names a group.
    ASSERT_TRUE(byName.DeleteAtLocations());
    EXPECT_FALSE(fs::exists(Desktop() / "Star Game.desktop"));
    EXPECT_FALSE(fs::exists(Apps() / "Olvaris/Star Game.desktop"));
    EXPECT_FALSE(fs::exists(Apps() / "Star Game.desktop"));

    // Same names, not ours: a foreign entry, an entry of another target, a link.
    WriteForeign(Desktop() / "Star Game.desktop");
    KXShortcutSpec otherTarget = GameSpec(L"Star Game", L"/opt/other/KXLauncher");
    otherTarget.SetGroup(L"Olvaris");
    ASSERT_TRUE(otherTarget.CreateAtLocation(KXShortcutSpec::kStartMenu, L"StartMenu"));
    fs::create_directories(Root() / "elsewhere");
    ASSERT_TRUE(GameSpec().CreateLinkFile((Root() / "elsewhere/Star Game.desktop").wstring()));
    // The file behind the link carries our own target, so only its being a link can keep it from
    // deletion.
    fs::create_symlink(Root() / "elsewhere/Star Game.desktop", Apps() / "Star Game.desktop");

    KXShortcutSpec mine = GameSpec();
    mine.SetGroup(L"Olvaris");
    // Succeeds although nothing is removed: leaving entries that belong to others is not a
    // failure.
    ASSERT_TRUE(mine.DeleteAtLocations());
    EXPECT_TRUE(fs::exists(Desktop() / "Star Game.desktop"));
    EXPECT_TRUE(fs::exists(Apps() / "Olvaris/Star Game.desktop"));
    EXPECT_TRUE(fs::is_symlink(Apps() / "Star Game.desktop"));
    EXPECT_TRUE(fs::exists(Root() / "elsewhere/Star Game.desktop"));

    // By name only, ours of any target go; the foreign one stays.
    ASSERT_TRUE(byName.DeleteAtLocations());
    EXPECT_TRUE(fs::exists(Desktop() / "Star Game.desktop"));
    EXPECT_FALSE(fs::exists(Apps() / "Olvaris/Star Game.desktop"));
}

// The group's menu folder goes only once it is empty; a link or a file at its name, or
// anything someone left in it, keeps it.
TEST_F(KXShortcutSpecTest, TheGroupFolderGoesOnlyWhenEmpty)
{
    WriteFile(Root() / "elsewhere/keep.txt", "not ours");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        // Serves as both the expected return value and the expected absence of the folder, so a
        // folder that never existed counts as success.
        bool gone;
    } cases[] = {
        {"empty", [](const fs::path& g) { fs::create_directories(g); }, true},
        {"missing", [](const fs::path&) {}, true},
        {"holds another entry", [this](const fs::path& g) { WriteForeign(g / "Other.desktop"); }, false},
        {"a link to a folder",
         [this](const fs::path& g) {
             fs::create_directories(g.parent_path());
             fs::create_directory_symlink(Root() / "elsewhere", g);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KXShortcutSpec spec = GameSpec();
        spec.SetGroup(L"Olvaris Games");
        std::wstring folder;
        ASSERT_TRUE(spec.GetGroupFolderPath(folder));
        const fs::path group(CStringToUtf8(folder));
        EXPECT_EQ(group, Apps() / "Olvaris Games");
        c.make(group);
        EXPECT_EQ(spec.RemoveEmptyGroupFolder(), c.gone);
        // Looks at the name itself without following a link, so a link left in place counts as
        // present whatever it points to.
        EXPECT_EQ(!fs::exists(fs::symlink_status(group)), c.gone);
        EXPECT_TRUE(fs::exists(Root() / "elsewhere/keep.txt"));
        // Clears the name for the next case; for the link this removes only the link, so keep.txt
        // outlives the loop.
        fs::remove_all(group);
    }
    KXShortcutSpec ungrouped = GameSpec();
    std::wstring folder;
    // Without a group there is no folder path to give, but removal still reports success since
    // nothing is left to remove.
    EXPECT_FALSE(ungrouped.GetGroupFolderPath(folder));
    EXPECT_TRUE(ungrouped.RemoveEmptyGroupFolder());
}
