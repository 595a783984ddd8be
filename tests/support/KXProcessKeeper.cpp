/*
 * Runs body in a forked child, waits for it while reaping whatever else ends, then kills and reaps
 * the leftovers before passing on the child's exit code or signal. The child's id sits in g_body,
 * where the signal handler finds it to pass signals on. Adoption is switched on before the fork,
 * so no orphan of the child can slip past.
 */
#include "support/KXProcessKeeper.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

pid_t g_body = 0;

// The parent's id from /proc/<pid>/stat; the name in parentheses may hold spaces.
pid_t ParentOf(const char* pid)
{
    std::ifstream in(std::string("/proc/") + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    // In "12 (a b) S 7" the last ')' is followed by a space, the state letter and a space, so the
    // parent's id starts at close + 4.
    if (close == std::string::npos || close + 4 > stat.size())
        return -1;
    return std::atoi(stat.c_str() + close + 4);
}

std::vector<pid_t> Children()
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        if (ParentOf(e->d_name) == getpid())
            found.push_back(std::atoi(e->d_name));
    }
    closedir(proc);
    return found;
}

std::string NameOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Ends what was left running. Killing a process hands its own children to us, so
// this goes on until none is left.
void EndStrays()
{
    std::string ended;
    std::set<pid_t> killed;
    for (;;) {
        for (pid_t pid : Children()) {
            // A killed process stays in /proc until it is reaped, so the set keeps it from being
            // signalled and named twice.
            if (killed.insert(pid).second && kill(pid, SIGKILL) == 0)
                ended += " " + NameOf(pid) + "(" + std::to_string(pid) + ")";
        }
        const pid_t r = waitpid(-1, nullptr, WNOHANG);
        if (r < 0 && errno == ECHILD)
            break;
        if (r == 0)
            usleep(5000);
    }
    if (!ended.empty())
        std::fprintf(stderr, "test harness: ended processes left running:%s\n", ended.c_str());
}

void Forward(int sig)
{
    if (g_body > 0)
        kill(g_body, sig);
}

} // namespace

int KXRunKept(const std::function<int()>& body)
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return body();
    // Text still buffered at the fork would be printed by both processes.
    std::fflush(nullptr);
    g_body = fork();
    if (g_body < 0)
        return body();
    if (g_body == 0)
        std::exit(body()); // a normal exit: the leak checker and the output buffers run as ever

    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal(sig, Forward);
    int status = 0;
    for (;;) {
        int st = 0;
        const pid_t r = waitpid(-1, &st, 0);
        if (r == g_body) {
            status = st;
            break;
        }
        if (r < 0 && errno != EINTR) {
            status = W_EXITCODE(1, 0);
            break;
        }
    }
    EndStrays();
    if (WIFSIGNALED(status)) {
        // Forward may be installed for this signal; without the default action raise would not end
        // this process.
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
