// A test program whose cases each leave a detached process behind, for the harness's own
// test (tests/support_selftest): the case writes that process's id to $KX_LEFT_PID_FILE,
// then passes, fails, crashes or hangs.

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A grandchild in a session of its own, whose parent has ended: nobody waits for it.
void LeaveADetachedProcess()
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        setsid();
        if (fork() == 0) {
            const pid_t self = getpid();
            (void)!write(fds[1], &self, sizeof self);
            for (;;)
                pause();
        }
        _exit(0);
    }
    close(fds[1]);
    waitpid(middle, nullptr, 0);
    pid_t left = 0;
    ASSERT_EQ(read(fds[0], &left, sizeof left), static_cast<ssize_t>(sizeof left));
    close(fds[0]);
    const char* file = std::getenv("KX_LEFT_PID_FILE");
    ASSERT_NE(file, nullptr);
    std::ofstream(file) << left << "\n";
}

} // namespace

TEST(Leaving, Passes)
{
    LeaveADetachedProcess();
}

TEST(Leaving, Fails)
{
    LeaveADetachedProcess();
    ADD_FAILURE() << "failing as asked";
}

TEST(Leaving, Crashes)
{
    LeaveADetachedProcess();
    std::abort();
}

TEST(Leaving, Hangs)
{
    LeaveADetachedProcess();
    for (;;)
        pause();
}
