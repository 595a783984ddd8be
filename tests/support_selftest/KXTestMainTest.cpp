// The harness's main: whatever a test leaves running ends with the test, whether the test
// passes, fails, crashes or is killed by CTest on its time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kProgram = std::string(KX_TEST_HELPER_DIR) + "/kx_leaving_test";

class KXTestMainTest : public KXTempDirTest {
protected:
    fs::path PidFile() const { return Root() / "left.pid"; }
    pid_t LeftPid() const
    {
        pid_t pid = 0;
        std::ifstream(PidFile()) >> pid;
        return pid;
    }
    // A process that still runs (a zombie has ended).
    static bool Running(pid_t pid)
    {
        return pid > 0 && !KXWaitProcessGone(pid, 0ms);
    }
};

TEST_F(KXTestMainTest, WhatACaseLeavesRunningEndsWithTheProgram)
{
    struct Case {
        const char* name;
        bool exited;
        int code; // exit code, or the signal that ended the program
    } cases[] = {
        {"Leaving.Passes", true, 0},
        {"Leaving.Fails", true, 1},
        {"Leaving.Crashes", false, SIGABRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(PidFile());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("KX_LEFT_PID_FILE", PidFile().c_str(), 1);
            const std::string filter = std::string("--gtest_filter=") + c.name;
            execl(kProgram.c_str(), kProgram.c_str(), filter.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.exited) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.code);
        }
        const pid_t left = LeftPid();
        ASSERT_GT(left, 0) << "the case wrote no process id";
        EXPECT_FALSE(Running(left)) << "process " << left << " outlived the program";
        if (Running(left))
            kill(left, SIGKILL);
    }
}

TEST_F(KXTestMainTest, ACaseKilledOnItsTimeOutTakesWhatItLeftAlong)
{
    // A test project of one case that hangs, run by CTest with a short time-out.
    const fs::path project = Root() / "project";
    fs::create_directories(project);
    std::ofstream(project / "CTestTestfile.cmake")
        << "add_test(hangs \"" << kProgram << "\" --gtest_filter=Leaving.Hangs)\n"
        << "set_tests_properties(hangs PROPERTIES TIMEOUT 3 ENVIRONMENT \"KX_LEFT_PID_FILE=" << PidFile().string()
        << "\")\n";
    const std::string command = std::string(KX_CTEST_COMMAND) + " --test-dir '" + project.string() + "' >'" +
                                (Root() / "ctest.out").string() + "' 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0) << "the case timed out";
    EXPECT_NE(ReadFile(Root() / "ctest.out").find("Timeout"), std::string::npos) << ReadFile(Root() / "ctest.out");
    const pid_t left = LeftPid();
    ASSERT_GT(left, 0) << "the case wrote no process id";
    EXPECT_TRUE(KXWaitProcessGone(left, 10s)) << "process " << left << " outlived the timed-out case";
    if (Running(left))
        kill(left, SIGKILL);
}

} // namespace
