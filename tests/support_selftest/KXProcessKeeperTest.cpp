// The process keeper behind the test programs' main and kx_keeper: whatever a test or a
// command leaves running ends with it, whether it passes, fails, crashes or is killed by
// CTest on its time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kLeavingTest = std::string(KX_TEST_HELPER_DIR) + "/kx_leaving_test";
const std::string kKeeper = std::string(KX_TEST_HELPER_DIR) + "/kx_keeper";

// A shell command for kx_keeper that leaves behind a process in a session of its own whose
// parent has ended (its id in $KX_LEFT_PID_FILE), then does what the rest says.
std::vector<std::string> KeptShell(const std::string& then)
{
    return {kKeeper, "sh", "-c",
            "(setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! >\"$KX_LEFT_PID_FILE\"); " + then};
}

class KXProcessKeeperTest : public KXTempDirTest {
protected:
    fs::path PidFile() const { return Root() / "left.pid"; }
    pid_t LeftPid() const
    {
        pid_t pid = 0;
        std::ifstream(PidFile()) >> pid;
        return pid;
    }
    // A process that still runs (a zombie has ended).
    static bool Running(pid_t pid) { return pid > 0 && !KXWaitProcessGone(pid, 0ms); }
    int Run(const std::vector<std::string>& command)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("KX_LEFT_PID_FILE", PidFile().c_str(), 1);
            std::vector<char*> argv;
            for (const std::string& a : command)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
    }
};

TEST_F(KXProcessKeeperTest, WhatIsLeftRunningEndsWithTheProgram)
{
    struct Case {
        const char* name;
        std::vector<std::string> command;
        bool exited;
        int code; // exit code, or the signal that ended the program
    } cases[] = {
        {"a case that passes", {kLeavingTest, "--gtest_filter=Leaving.Passes"}, true, 0},
        {"a case that fails", {kLeavingTest, "--gtest_filter=Leaving.Fails"}, true, 1},
        {"a case that crashes", {kLeavingTest, "--gtest_filter=Leaving.Crashes"}, false, SIGABRT},
        {"a kept command that succeeds", KeptShell("exit 0"), true, 0},
        {"a kept command that fails", KeptShell("exit 3"), true, 3},
        {"a kept command that is killed", KeptShell("kill -9 $$"), false, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(PidFile());
        const int status = Run(c.command);
        if (c.exited) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.code);
        }
        const pid_t left = LeftPid();
        ASSERT_GT(left, 0) << "no process id written";
        EXPECT_FALSE(Running(left)) << "process " << left << " outlived the program";
        if (Running(left))
            kill(left, SIGKILL);
    }
}

TEST_F(KXProcessKeeperTest, WhatIsLeftRunningEndsWithAProgramKilledOnItsTimeOut)
{
    struct Case {
        const char* name;
        std::vector<std::string> command;
    } cases[] = {
        {"a case that hangs", {kLeavingTest, "--gtest_filter=Leaving.Hangs"}},
        {"a kept command that hangs", KeptShell("exec sleep 600")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(PidFile());
        // A test project of that one command, run by CTest with a short time-out.
        const fs::path project = Root() / "project";
        fs::remove_all(project);
        fs::create_directories(project);
        std::ofstream testfile(project / "CTestTestfile.cmake");
        testfile << "add_test(hangs";
        for (const std::string& a : c.command)
            testfile << " [==[" << a << "]==]";
        testfile << ")\nset_tests_properties(hangs PROPERTIES TIMEOUT 3 ENVIRONMENT [==[KX_LEFT_PID_FILE="
                 << PidFile().string() << "]==])\n";
        testfile.close();
        const fs::path out = Root() / "ctest.out";
        const std::string command = std::string(KX_CTEST_COMMAND) + " --test-dir '" + project.string() + "' >'" +
                                    out.string() + "' 2>&1";
        EXPECT_NE(std::system(command.c_str()), 0);
        EXPECT_NE(ReadFile(out).find("Timeout"), std::string::npos) << ReadFile(out);
        const pid_t left = LeftPid();
        ASSERT_GT(left, 0) << "no process id written";
        EXPECT_TRUE(KXWaitProcessGone(left, 10s)) << "process " << left << " outlived the timed-out program";
        if (Running(left))
            kill(left, SIGKILL);
    }
}

} // namespace
