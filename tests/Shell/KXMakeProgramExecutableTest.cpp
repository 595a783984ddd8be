/*
 * Checks that KXMakeProgramExecutable adds execute bits to a program file inside the game root and
 * refuses paths that lead elsewhere. The tests write small shell scripts with a chosen mode, call
 * the function and then compare the mode bits and the launch log. The first test also starts its
 * script before and after the call, to show that the added bits are what makes it run.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "Shell/KXMakeProgramExecutable.h"
#include "platform/process/KXChildProcess.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

class KXMakeProgramExecutableTest : public KXTempDirTest {
protected:
    // lstat reads a link itself and does not follow it. The value for a failed call lies outside
    // the 07777 mask, so a missing file can never match an expected mode.
    static unsigned ModeOf(const fs::path& path)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 010000u;
    }
    // The exit code 7 shows that the script itself ran. The mode is set after writing, so the
    // umask has no part in it.
    void WriteProgram(const fs::path& path, unsigned mode)
    {
        WriteFile(path, "#!/bin/sh\nexit 7\n");
        ::chmod(path.c_str(), mode);
    }
    std::wstring Game() const { return (Root() / "game").wstring(); }
    std::string Log() { return ReadFile("Launch.log"); }
};

} // namespace

TEST_F(KXMakeProgramExecutableTest, AProgramThatLostItsBitStartsAfterwards)
{
    const fs::path program = Root() / "game/bin/game.sh";
    WriteProgram(program, 0644);
    KXChildProcess before;
    EXPECT_FALSE(before.Start({program.string()}));
    EXPECT_EQ(before.Error(), EACCES);

    EXPECT_TRUE(KXMakeProgramExecutable(Game(), program.wstring()));
    EXPECT_EQ(ModeOf(program), 0755u);
    EXPECT_NE(Log().find("KXMakeProgramExecutable added execute bits file=" + program.string() + " mode=755"),
              std::string::npos);
    EXPECT_EQ(KXChildProcess::Run({program.string()}), 7);
}

TEST_F(KXMakeProgramExecutableTest, AnExecutableProgramIsLeftAsItIs)
{
    const fs::path program = Root() / "game/run";
    WriteProgram(program, 0700);
    // Mode 0700 already lets the owner run the file, so group and others gain nothing. The
    // trailing slash on the root must not matter either.
    EXPECT_TRUE(KXMakeProgramExecutable(Game() + L"/", L"game/run")); // relative to the current folder
    EXPECT_EQ(ModeOf(program), 0700u);
    EXPECT_EQ(Log().find("added execute bits"), std::string::npos);
}

TEST_F(KXMakeProgramExecutableTest, AnythingOutsideTheRootIsRefused)
{
    WriteProgram(Root() / "outside.sh", 0644);
    WriteProgram(Root() / "game-other/run.sh", 0644); // shares the root's name as a prefix
    fs::create_directories(Root() / "game/folder");
    fs::create_symlink(Root() / "outside.sh", Root() / "game/link.sh");
    const std::wstring game = Game();
    // Refusal goes by where a path really ends up: game/../outside.sh and the link inside the root
    // both lead out. An empty root permits nothing, and the target must be an existing file, not a
    // folder.
    const struct {
        const char* name;
        std::wstring root;
        std::wstring program;
    } cases[] = {
        {"outside", game, (Root() / "outside.sh").wstring()},
        {"up and out", game, game + L"/../outside.sh"},
        {"a sibling with the root as prefix", game, (Root() / "game-other/run.sh").wstring()},
        {"a link inside to a file outside", game, game + L"/link.sh"},
        {"a folder", game, game + L"/folder"},
        {"the root itself", game, game},
        {"missing", game, game + L"/missing.sh"},
        {"no root", L"", (Root() / "outside.sh").wstring()},
        {"no program", game, L""},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(KXMakeProgramExecutable(c.root, c.program)) << c.name;
    // A refusal must also leave the file alone, including the one that was reached through the
    // link.
    EXPECT_EQ(ModeOf(Root() / "outside.sh"), 0644u);
    EXPECT_EQ(ModeOf(Root() / "game-other/run.sh"), 0644u);
    EXPECT_NE(Log().find("KXMakeProgramExecutable refused file="), std::string::npos);
}
