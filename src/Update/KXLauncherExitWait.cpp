/*
 * Finds the processes running either launcher program of a folder and waits for them one after
 * another. All waits share one deadline, and a process that outlasts it is logged and makes the
 * result false.
 */
#include "Update/KXLauncherExitWait.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "Shell/KXProcessUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "platform/sync/KXClock.h"

namespace {

// True when the process ended within the time; a pid file descriptor is watched, so a
// reused pid cannot be mistaken for the launcher.
bool WaitPid(pid_t pid, uint64_t deadline)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means the process was gone before it could be opened, which counts as ended; other
    // errors count as still running.
    if (fd < 0)
        return errno == ESRCH;
    bool ended = false;
    for (;;) {
        const uint64_t now = KXMonotonicMs();
        if (now >= deadline)
            break;
        pollfd p{fd, POLLIN, 0};
        // The descriptor turns readable when the process ends. A signal (EINTR) loops back and
        // waits only for the time left.
        const int r = ::poll(&p, 1, static_cast<int>(deadline - now));
        if (r > 0) {
            ended = true;
            break;
        }
        if (r < 0 && errno != EINTR)
            break;
    }
    ::close(fd);
    return ended;
}

} // namespace

bool KXWaitForLauncherExit(const std::wstring& folder, uint32_t timeoutMs)
{
    // If the first process takes 9000 of 15000 ms, the next has 6000 left.
    const uint64_t deadline = KXMonotonicMs() + timeoutMs;
    bool allEnded = true;
    for (const wchar_t* name : {L"KXLauncher", L"KXLauncher.bin"}) {
        std::vector<pid_t> pids;
        FindProcessIdsByImagePath(PathJoin(folder, name), pids);
        for (pid_t pid : pids) {
            // Waiting for itself would use up the whole time.
            if (pid == ::getpid())
                continue;
            KX_LOG_INFO("KXWaitForLauncherExit waiting for pid=%d", static_cast<int>(pid));
            if (WaitPid(pid, deadline)) {
                KX_LOG_INFO("KXWaitForLauncherExit pid=%d ended", static_cast<int>(pid));
            } else {
                KX_LOG_WARN("KXWaitForLauncherExit pid=%d still running after %u ms", static_cast<int>(pid), timeoutMs);
                allEnded = false;
            }
        }
    }
    return allEnded;
}
