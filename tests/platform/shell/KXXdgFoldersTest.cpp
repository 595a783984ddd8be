/*
 * Checks where the desktop, applications and autostart folders are found. Each desktop case writes
 * its own user-dirs.dirs below the temporary home and asks again, so the lookup must read the file
 * anew on every call. The later checks change environment variables step by step, which makes
 * their order matter.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/shell/KXXdgFolders.h"
#include "support/KXTempDir.h"

class KXXdgFoldersTest : public KXTempDirTest {};

TEST_F(KXXdgFoldersTest, DesktopFromUserDirsWithFallbacks)
{
    const std::string home = (Root() / "home").string();
    // Only an absolute path or one starting with $HOME as a whole word is accepted, so $HOMEX/y
    // falls back to Desktop. A trailing slash is cut, and the last of several assignments wins.
    const struct {
        const char* file; // user-dirs.dirs content; null: no file
        std::string desktop;
    } cases[] = {
        {nullptr, home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", home + "/Bureau"},
        {"  XDG_DESKTOP_DIR = \"/data/desk top/\"\n", "/data/desk top"},
        {"#XDG_DESKTOP_DIR=\"$HOME/x\"\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"relative/path\"\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOMEX/y\"\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", ""}, // no desktop: never $HOME itself
        {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", home + "/b"},
    };
    for (const auto& c : cases) {
        // Removes the file of the previous case, so that a case without a file finds none.
        std::filesystem::remove(Root() / "home/.config/user-dirs.dirs");
        if (c.file)
            WriteFile(Root() / "home/.config/user-dirs.dirs", c.file);
        EXPECT_EQ(KXXdgDesktopDir(), c.desktop) << (c.file ? c.file : "(none)");
    }

    EXPECT_EQ(KXXdgApplicationsDir(), home + "/.local/share/applications");
    EXPECT_EQ(KXXdgAutostartDir(), home + "/.config/autostart");
    // Relative base folders are invalid and fall back to the home defaults.
    setenv("XDG_DATA_HOME", "rel/data", 1);
    // An empty variable falls back to the home default just as a relative one does.
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(KXXdgApplicationsDir(), home + "/.local/share/applications");
    EXPECT_EQ(KXXdgAutostartDir(), home + "/.config/autostart");
    unsetenv("HOME");
    // Without HOME there is no base for a default, and the answer is empty instead of a path such
    // as /Desktop.
    EXPECT_EQ(KXXdgDesktopDir(), "");
    EXPECT_EQ(KXXdgAutostartDir(), "");
}
