/*
 * Runs one child program through posix_spawnp and collects its output over pipes. Start records
 * what the child must do with its descriptors, folder and signals, spawns it, and keeps the
 * process id and the read ends of the capture pipes. Wait first empties those pipes through Drain
 * and then reaps the child, while Detach hands the reaping to a background thread. A positive
 * m_pid means a child is still owed a waitpid, and a descriptor of -1 means no pipe is open.
 * Whoever takes over the reaping sets m_pid back to -1, so that it happens once.
 */
#include "platform/process/KXChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// Owns the posix_spawn set-up objects for one Start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // Each flag is set after its init succeeded, so an early return from Start destroys just the
    // objects that exist.
    bool haveActions = false;
    bool haveAttr = false;

    ~SpawnSetup()
    {
        if (haveActions)
            posix_spawn_file_actions_destroy(&actions);
        if (haveAttr)
            posix_spawnattr_destroy(&attr);
    }
};

// Takes the descriptor by reference and leaves -1 behind, so a second call does nothing and cannot
// close a number the system has since reused.
void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Points one standard stream of the child at /dev/null, the write end of a new pipe, or
// leaves it inherited. readEnd receives the parent's end of a capture pipe.
int SetUpStream(posix_spawn_file_actions_t& actions, KXChildProcess::Stream stream, int childFd, int& readEnd,
                int& writeEnd)
{
    switch (stream) {
    case KXChildProcess::Stream::kInherit:
        return 0;
    case KXChildProcess::Stream::kNull:
        return posix_spawn_file_actions_addopen(&actions, childFd, "/dev/null", O_WRONLY, 0);
    case KXChildProcess::Stream::kCapture: {
        int fds[2];
        // Close-on-exec keeps both ends out of other programs started meanwhile. The copy that
        // dup2 makes in the child does not inherit the flag, so the stream itself survives exec.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return errno;
        // Both ends are handed out before the last step that can fail, so the caller's cleanup
        // closes them on an error too.
        readEnd = fds[0];
        writeEnd = fds[1];
        return posix_spawn_file_actions_adddup2(&actions, writeEnd, childFd);
    }
    }
    return EINVAL;
}

} // namespace

KXChildProcess::~KXChildProcess()
{
    Reset();
}

KXChildProcess::KXChildProcess(KXChildProcess&& other) noexcept
{
    *this = std::move(other);
}

KXChildProcess& KXChildProcess::operator=(KXChildProcess&& other) noexcept
{
    if (this != &other) {
        // Our own child is settled before its id is overwritten, so the assignment blocks until
        // that child ends.
        Reset();
        m_pid = std::exchange(other.m_pid, -1);
        m_outFd = std::exchange(other.m_outFd, -1);
        m_errFd = std::exchange(other.m_errFd, -1);
        m_error = other.m_error;
        m_termSignal = other.m_termSignal;
        m_sinkFailed = other.m_sinkFailed;
        m_outSink = std::move(other.m_outSink);
        m_out = std::move(other.m_out);
        m_err = std::move(other.m_err);
    }
    return *this;
}

void KXChildProcess::Reset()
{
    // Closing our pipe ends first keeps a child that still writes from blocking forever.
    ClosePipes();
    // This wait keeps no exit status. It repeats when a signal interrupts it, since giving up then
    // would leave a zombie.
    if (m_pid > 0) {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
}

void KXChildProcess::ClosePipes()
{
    CloseFd(m_outFd);
    CloseFd(m_errFd);
}

bool KXChildProcess::Start(const std::vector<std::string>& argv, const Options& options)
{
    // Refused before anything is reset, so the running child's pipes and collected output stay as
    // they are.
    if (m_pid > 0) {
        m_error = EBUSY;
        return false;
    }
    m_error = 0;
    m_termSignal = 0;
    m_sinkFailed = false;
    m_outSink = options.outSink;
    m_out.clear();
    m_err.clear();
    if (argv.empty() || argv[0].empty()) {
        m_error = EINVAL;
        return false;
    }

    SpawnSetup setup;
    int rc = posix_spawn_file_actions_init(&setup.actions);
    if (rc != 0) {
        m_error = rc;
        return false;
    }
    setup.haveActions = true;
    rc = posix_spawnattr_init(&setup.attr);
    if (rc != 0) {
        m_error = rc;
        return false;
    }
    setup.haveAttr = true;

    int outWrite = -1;
    int errWrite = -1;
    // Shared exit for failures once pipes may exist: it closes both the child's and our ends,
    // records the error and gives the false that Start returns.
    auto fail = [&](int error) {
        CloseFd(outWrite);
        CloseFd(errWrite);
        ClosePipes();
        m_error = error;
        return false;
    };

    // The child carries out these actions in the order they are added. The dup2 steps must precede
    // the closefrom, which closes the original pipe ends. The folder change comes before exec, so
    // a relative argv[0] containing a '/' is resolved against workingDir.
    rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = SetUpStream(setup.actions, options.out, 1, m_outFd, outWrite);
    if (rc == 0)
        rc = SetUpStream(setup.actions, options.err, 2, m_errFd, errWrite);
    // Nothing of ours beyond the three standard streams reaches the child.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (rc == 0 && !options.workingDir.empty())
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDir.c_str());
    if (rc != 0)
        return fail(rc);

    // A signal mask or an ignored SIGPIPE of one of our threads must not carry over.
    // Handlers end with exec anyway; only what is ignored would carry over.
    sigset_t none;
    sigemptyset(&none);
    sigset_t ignored;
    sigemptyset(&ignored);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current;
        // A null new action makes sigaction a pure query. Signal numbers it rejects are skipped.
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            sigaddset(&ignored, sig);
    }
    rc = posix_spawnattr_setsigmask(&setup.attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&setup.attr, &ignored);
    // The mask and default set stored above take effect only when their flags are set here.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession)
        flags |= POSIX_SPAWN_SETSID;
    if (rc == 0)
        rc = posix_spawnattr_setflags(&setup.attr, flags);
    if (rc != 0)
        return fail(rc);

    // The pointers borrow the strings of argv, which outlive the spawn call. The extra slot holds
    // the null pointer that ends the list.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // The posix_spawn family returns the error number itself instead of setting errno, so rc goes
    // straight to fail.
    rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    if (rc != 0)
        return fail(rc);
    m_pid = pid;
    // Streamed output can be large; a bigger pipe means fewer wake-ups.
    if (m_outSink && m_outFd >= 0)
        fcntl(m_outFd, F_SETPIPE_SZ, 1 << 20);
    // Our copies of the write ends must go: while one stays open, Drain would never see end of
    // file, even after the child has exited.
    CloseFd(outWrite);
    CloseFd(errWrite);
    return true;
}

void KXChildProcess::Drain()
{
    std::vector<char> block(1 << 20);
    char* const buf = block.data();
    // Both pipes are served together. Reading one to its end first could hang, with the child
    // blocked on the other, full pipe while we wait for this one to close.
    while (m_outFd >= 0 || m_errFd >= 0) {
        pollfd fds[2];
        int* owners[2];
        std::string* sinks[2];
        nfds_t n = 0;
        // Open pipes are packed to the front, so with only the error pipe left it sits at index 0.
        // The owners and sinks arrays lead back from an index to the right member.
        if (m_outFd >= 0) {
            fds[n] = {m_outFd, POLLIN, 0};
            owners[n] = &m_outFd;
            sinks[n++] = &m_out;
        }
        if (m_errFd >= 0) {
            fds[n] = {m_errFd, POLLIN, 0};
            owners[n] = &m_errFd;
            sinks[n++] = &m_err;
        }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            ClosePipes();
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Any event leads to a read, a hang-up included: what is still buffered comes out
            // first, then read gives 0 and the pipe is closed. An interrupted read leaves it open
            // for the next round.
            if (fds[i].revents == 0)
                continue;
            const ssize_t got = read(fds[i].fd, buf, block.size());
            if (got > 0 && owners[i] == &m_outFd && m_outSink) {
                if (!m_outSink(buf, static_cast<size_t>(got))) {
                    m_sinkFailed = true;
                    // Only the output pipe closes here. The loop goes on collecting error output
                    // until that pipe ends too.
                    CloseFd(m_outFd);
                }
            } else if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR)
                CloseFd(*owners[i]);
        }
    }
}

int KXChildProcess::Wait()
{
    // With no child to wait for, Error and the collected output keep their earlier values.
    if (m_pid <= 0)
        return -1;
    // Must come before waitpid, because a child blocked on a full pipe would never exit. End of
    // file needs every write end closed, so a grandchild that inherited the pipe prolongs this
    // step.
    Drain();
    int status = 0;
    pid_t r;
    while ((r = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Cleared even when waitpid failed, so the destructor does not wait again for an id that may
    // by then belong to another process.
    m_pid = -1;
    if (r < 0) {
        m_error = errno;
        return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        m_termSignal = WTERMSIG(status);
    // A child killed by signal 9 gives -1 here and 9 from TermSignal, whereas exit code 3 is
    // returned as 3.
    return -1;
}

int KXChildProcess::Run(const std::vector<std::string>& argv, const Options& options)
{
    // Captured text and the error value vanish with this local object, so a caller that needs the
    // output passes an outSink.
    KXChildProcess child;
    if (!child.Start(argv, options))
        return -1;
    return child.Wait();
}

pid_t KXChildProcess::Detach()
{
    if (m_pid <= 0)
        return -1;
    // Nobody will read the pipes any more, so a child with captured streams gets a broken pipe on
    // its next write.
    ClosePipes();
    const pid_t pid = std::exchange(m_pid, -1);
    // One waiting thread per detached child: children started this way are few (games,
    // the updater, the self-copy), and nothing else may reap them by accident.
    try {
        // The thread holds its own copy of the id and touches no member, so this object may be
        // destroyed while it waits.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until we exit; it still runs.
    }
    return pid;
}
