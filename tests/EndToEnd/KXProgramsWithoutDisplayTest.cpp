#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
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
    std::ifstream in(errFile, std::ios::binary);
    o.err.assign(std::istreambuf_iterator<char>(in), {});
    return o;
}

class KXProgramsWithoutDisplay : public KXTempDirTest {};

} // namespace

// Started for a person whose display cannot be opened, no program runs on unseen: each says
// why on its standard error and ends with a failure status, before it copies itself or
// takes anything another start would need.
TEST_F(KXProgramsWithoutDisplay, EachProgramSaysWhyAndFails)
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
