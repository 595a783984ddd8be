#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

// A display name no X server answers on.
std::string DeadDisplay()
{
    for (int n = 4097; n < 4200; ++n) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return ":" + std::to_string(n);
    }
    return ":4199";
}

struct Outcome {
    bool ended = false;
    int status = 0;
    std::string err;
};

// Runs the program with its standard error in a file; a program still running after the
// bound is killed and counts as not ended.
Outcome RunProgram(const fs::path& program, const fs::path& errFile)
{
    Outcome o;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return o;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &o.status, WNOHANG) == pid) {
            o.ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!o.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    o.err = KXReadFileBytes(errFile);
    return o;
}

class KXProgramStarts : public KXTempDirTest {};

} // namespace

// Started for a person whose display cannot be opened, no program runs on unseen: each says
// why on its standard error and ends with a failure status, before it copies itself or
// takes anything another start would need.
TEST_F(KXProgramStarts, WithoutADisplayEachProgramSaysWhyAndFails)
{
    const std::string display = DeadDisplay();
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("KX_HEADLESS");
    const fs::path folder = Root() / "launcher";
    fs::create_directories(folder);
    const struct {
        const char* program;
        const char* selfCopy;
    } programs[] = {
        {"KXLauncher", "KXLauncher.bin"},
        {"KXUpdate", "KXUpdate.bin"},
        {"KXUninstall", nullptr},
        {"KXSetup", nullptr},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        const fs::path copy = folder / p.program;
        fs::copy_file(fs::path(KX_TEST_BINARY_ROOT) / p.program, copy);
        const Outcome o = RunProgram(copy, Root() / (std::string(p.program) + ".err"));
        ASSERT_TRUE(o.ended) << "still running without a display";
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) != 0) << o.status;
        EXPECT_NE(o.err.find(std::string(p.program) + ": cannot open the X display \"" + display + "\""),
                  std::string::npos)
            << o.err;
        if (p.selfCopy) {
            EXPECT_FALSE(fs::exists(folder / p.selfCopy));
        }
        fs::remove(copy);
    }
    // The uninstaller's copy would live in a private folder of the launcher folder.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.is_directory()) << entry.path();
}

// The setup and the uninstaller log into a folder of the temporary folder that only the
// user can use. One that another user made there (or a link, or one others can enter) is
// left untouched, and a fresh private folder beside it takes the log, which says so.
TEST_F(KXProgramStarts, SetupAndUninstallerLogOnlyIntoAPrivateFolder)
{
    setenv("DISPLAY", DeadDisplay().c_str(), 1); // each ends right after its log is set up
    unsetenv("KX_HEADLESS");
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path tmp = Root() / "tmp";
    WriteFile(Root() / "victim.txt", "not a log");
    fs::create_directories(Root() / "elsewhere");
    const struct {
        const char* program;
        const char* folder;
        const char* log;
    } programs[] = {{"KXSetup", "kxsetup", "KXSetup.log"}, {"KXUninstall", "kxuninstall", "KXUninstall.log"}};
    enum class Planted { kNothing, kOtherUsersFolder, kLink, kOwnOpenFolder };
    for (const auto& p : programs) {
        for (const Planted planted :
             {Planted::kNothing, Planted::kOtherUsersFolder, Planted::kLink, Planted::kOwnOpenFolder}) {
            SCOPED_TRACE(std::string(p.program) + " case " + std::to_string(static_cast<int>(planted)));
            fs::remove_all(tmp);
            fs::create_directories(tmp);
            const fs::path wanted = tmp / p.folder;
            if (planted == Planted::kOtherUsersFolder) {
                // Another user's folder that lets anyone in, with the log name leading elsewhere.
                fs::create_directory(wanted);
                fs::create_symlink(Root() / "victim.txt", wanted / p.log);
                chmod(wanted.c_str(), 0777);
                ASSERT_EQ(lchown(wanted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            } else if (planted == Planted::kLink) {
                fs::create_directory_symlink(Root() / "elsewhere", wanted);
            } else if (planted == Planted::kOwnOpenFolder) {
                fs::create_directory(wanted);
                chmod(wanted.c_str(), 0755);
            }
            const Outcome o = RunProgram(fs::path(KX_TEST_BINARY_ROOT) / p.program, Root() / "err.txt");
            ASSERT_TRUE(o.ended);

            std::vector<fs::path> folders;
            for (const auto& e : fs::directory_iterator(tmp))
                if (e.path().filename().string().rfind(p.folder, 0) == 0)
                    folders.push_back(e.path());
            const fs::path* used = nullptr;
            for (const fs::path& f : folders)
                if (!fs::is_symlink(f) && fs::is_regular_file(fs::symlink_status(f / p.log)))
                    used = &f;
            ASSERT_NE(used, nullptr);
            struct stat st;
            ASSERT_EQ(lstat(used->c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, getuid());
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            const std::string log = ReadFile(*used / p.log);
            const bool replaced = planted != Planted::kNothing;
            EXPECT_EQ(*used == wanted, !replaced);
            EXPECT_EQ(log.find("log dir not private, using a new one dir=" + used->string()) != std::string::npos,
                      replaced)
                << log;
            EXPECT_EQ(folders.size(), replaced ? 2u : 1u);
            if (planted == Planted::kOtherUsersFolder) {
                EXPECT_TRUE(fs::is_symlink(wanted / p.log)) << "the other user's folder is left as it was";
            }
        }
    }
    EXPECT_EQ(ReadFile(Root() / "victim.txt"), "not a log");
    EXPECT_TRUE(fs::is_empty(Root() / "elsewhere"));
}
