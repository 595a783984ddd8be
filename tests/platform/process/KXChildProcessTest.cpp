/*
 * Starts real programs, mostly short shell scripts, and checks what the holder reports about them:
 * exit code, captured or streamed output, start errors, ending by signal and reaping. A test fills
 * in the options, calls Start, then Wait, and looks at the captured text only after that. Wait
 * answers -1 whenever there is no exit code to give, so Error and TermSignal tell the reasons
 * apart.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/KXChildProcess.h"
#include "support/KXTempDir.h"

using Stream = KXChildProcess::Stream;

TEST(KXChildProcess, ExitCodesComeBackAndArgumentsReachTheChildUnsplit)
{
    EXPECT_EQ(KXChildProcess::Run({"/bin/true"}), 0);
    EXPECT_EQ(KXChildProcess::Run({"false"}), 1); // looked up on PATH
    EXPECT_EQ(KXChildProcess::Run({"sh", "-c", "exit 7"}), 7);

    KXChildProcess child;
    KXChildProcess::Options options;
    options.out = Stream::kCapture;
    // No shell is involved, so the blank, semicolon and substitution must arrive as plain text.
    // printf repeats its format for extra arguments, so a split at the blank would show as a
    // second pair of brackets.
    ASSERT_TRUE(child.Start({"printf", "[%s]", "a b;$(rm -rf x)*"}, options));
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.CapturedOut(), "[a b;$(rm -rf x)*]");
}

TEST(KXChildProcess, CapturesBothStreamsBeyondThePipeBuffer)
{
    KXChildProcess child;
    KXChildProcess::Options options;
    options.out = Stream::kCapture;
    options.err = Stream::kCapture;
    // Both amounts far exceed what a pipe holds, so the two streams must be drained side by side.
    // Reading stdout to its end first would hang: the shell keeps it open while the stderr writer
    // is blocked. The stderr total is 700000 plus the 4 bytes of "end" and its newline.
    ASSERT_TRUE(
        child.Start({"sh", "-c", "head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2; echo end >&2"}, options));
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.CapturedOut().size(), 1000000u);
    EXPECT_EQ(child.CapturedErr().size(), 700004u);
    EXPECT_EQ(child.CapturedErr().substr(700000), "end\n");
}

TEST(KXChildProcess, StreamedOutputReachesTheSinkAndARefusalStopsIt)
{
    std::string got;
    KXChildProcess::Options options;
    options.out = Stream::kCapture;
    // Chunk sizes are not fixed, so only the total is checked. Bytes given to the sink are not
    // kept in CapturedOut as well.
    options.outSink = [&](const char* data, size_t size) {
        got.append(data, size);
        return true;
    };
    KXChildProcess child;
    ASSERT_TRUE(child.Start({"sh", "-c", "head -c 3000000 /dev/zero; echo end"}, options));
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(got.size(), 3000004u);
    EXPECT_TRUE(child.CapturedOut().empty());
    EXPECT_FALSE(child.SinkFailed());

    // A refusing sink ends the reading; the writer then meets a broken pipe, never a hang.
    options.outSink = [](const char*, size_t) { return false; };
    ASSERT_TRUE(child.Start({"sh", "-c", "head -c 30000000 /dev/zero"}, options));
    // Only non-zero is certain: a shell that outlives head reports 128 + 13 = 141 for SIGPIPE,
    // while one that replaced itself with head dies by the signal and gives -1.
    EXPECT_NE(child.Wait(), 0);
    EXPECT_TRUE(child.SinkFailed());
}

TEST(KXChildProcess, NullStreamsAndNoInput)
{
    KXChildProcess child;
    KXChildProcess::Options options;
    options.out = Stream::kCapture;
    // stdin is /dev/null, so cat ends at once; stderr went to /dev/null.
    ASSERT_TRUE(child.Start({"sh", "-c", "cat; echo gone >&2; echo done"}, options));
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.CapturedOut(), "done\n");
    EXPECT_TRUE(child.CapturedErr().empty());
}

class KXChildProcessDirTest : public KXTempDirTest {};

TEST_F(KXChildProcessDirTest, RunsInTheWorkingFolder)
{
    std::filesystem::create_directories(Root() / "work dir");
    KXChildProcess child;
    KXChildProcess::Options options;
    options.workingDir = (Root() / "work dir").string();
    options.out = Stream::kCapture;
    // With -P the path has its symbolic links resolved, which is why the result is compared with
    // the canonical form of the folder.
    ASSERT_TRUE(child.Start({"/bin/pwd", "-P"}, options));
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.CapturedOut(), std::filesystem::canonical(Root() / "work dir").string() + "\n");

    options.workingDir = (Root() / "missing").string();
    // The program exists, so ENOENT is about the folder here; Error alone does not tell this from
    // a missing program.
    EXPECT_FALSE(child.Start({"/bin/pwd"}, options));
    EXPECT_EQ(child.Error(), ENOENT);
    EXPECT_FALSE(child.Running());
}

TEST(KXChildProcess, AMissingProgramDoesNotStart)
{
    KXChildProcess child;
    EXPECT_FALSE(child.Start({"/nonexistent/program"}));
    EXPECT_EQ(child.Error(), ENOENT);
    EXPECT_FALSE(child.Start({"kx-no-such-program-on-path"}));
    EXPECT_EQ(child.Error(), ENOENT);
    // An empty argument list names no program at all and gives EINVAL, not ENOENT. Wait after a
    // failed Start returns -1.
    EXPECT_FALSE(child.Start({}));
    EXPECT_EQ(child.Error(), EINVAL);
    EXPECT_EQ(child.Wait(), -1);
    EXPECT_EQ(KXChildProcess::Run({"/nonexistent/program"}), -1);
}

TEST(KXChildProcess, ASignalEndIsNotAnExitCode)
{
    KXChildProcess child;
    // $$ is the shell's own process id, so the shell ends itself.
    ASSERT_TRUE(child.Start({"sh", "-c", "kill -TERM $$"}));
    EXPECT_EQ(child.Wait(), -1);
    EXPECT_EQ(child.TermSignal(), SIGTERM);
}

TEST(KXChildProcess, OurDescriptorsAndIgnoredSignalsDoNotReachTheChild)
{
    const int fd = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 0);
    // A copy made by dup2 never has close-on-exec set, so a plain exec would hand 50 on; the fixed
    // number lets the script look for it.
    ASSERT_GE(::dup2(fd, 50), 0);
    // An ignored signal stays ignored across exec, unlike one with a handler, so it has to be put
    // back to its default for the child.
    std::signal(SIGPIPE, SIG_IGN);
    KXChildProcess child;
    KXChildProcess::Options options;
    options.out = Stream::kCapture;
    ASSERT_TRUE(
        child.Start({"sh", "-c", "[ -e /proc/$$/fd/50 ] && echo leaked; grep SigIgn /proc/$$/status"}, options));
    EXPECT_EQ(child.Wait(), 0);
    const std::string out = child.CapturedOut();
    EXPECT_EQ(out.find("leaked"), std::string::npos);
    const size_t at = out.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << out;
    // The label and its tab are 8 characters long, and the hexadecimal mask follows. Signal n is
    // bit n - 1, so SIGPIPE, 13, is bit 12 or 0x1000.
    const unsigned long long ignoredMask = std::stoull(out.substr(at + 8), nullptr, 16);
    EXPECT_EQ(ignoredMask & (1ull << (SIGPIPE - 1)), 0u) << out;
    ::close(50);
    ::close(fd);
}

TEST(KXChildProcess, AChildNobodyWaitedForIsReaped)
{
    pid_t pid = -1;
    {
        KXChildProcess child;
        KXChildProcess::Options options;
        options.out = Stream::kCapture; // still open when the holder goes
        ASSERT_TRUE(child.Start({"sh", "-c", "sleep 0.2; head -c 200000 /dev/zero"}, options));
        pid = child.Pid();
        // The move takes the child along, so it is the destructor of moved that has to deal with
        // it while it sleeps or writes.
        KXChildProcess moved(std::move(child));
        EXPECT_FALSE(child.Running());
        EXPECT_EQ(moved.Pid(), pid);
    }
    errno = 0;
    // -1 with ECHILD means the child was already collected; 0 would mean it still runs, and its
    // pid that it was left as a zombie.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(KXChildProcess, DetachedChildrenAreReapedAndCanLeadTheirOwnSession)
{
    KXChildProcess child;
    EXPECT_EQ(child.Detach(), -1);
    KXChildProcess::Options options;
    options.newSession = true;
    ASSERT_TRUE(child.Start({"sh", "-c", "sleep 0.3"}, options));
    const pid_t pid = child.Detach();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(child.Running());
    // A session leader's session id is its own pid. The child's 0.3 s sleep keeps it alive for
    // this check.
    EXPECT_EQ(getsid(pid), pid);
    EXPECT_EQ(child.Wait(), -1); // no longer ours to wait for
    // Once it ends it is reaped in the background: no zombie is left behind.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        // Signal 0 only probes. It still succeeds on a zombie, so ESRCH comes only after reaping;
        // the loop allows about 5 s.
        gone = kill(pid, 0) != 0 && errno == ESRCH;
        usleep(10000);
    }
    EXPECT_TRUE(gone);
}
