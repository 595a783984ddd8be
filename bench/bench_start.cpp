// Starts the real launcher (the stripped programs the setup carries) against a loopback
// resource server and, alternating with it in the same run, a bare WebKitGTK window
// (kx_bare_webview) loading the same dest/index.html. Both do the same work: a recording
// start of the launcher first notes every push its page receives, and the bare window hands
// its page those pushes at the page's handshake, so both render the same library. Both are
// timed from exec to that handshake (the page's first "vueMethodsReady": read from
// Launch.log for ours, from the bare window's stdout for it). After 5 s idle it sums the
// proportional set size over each one's process tree (WebKit's processes included).
// Each round pairs one start of each; start_ratio and idle_memory_ratio are the medians of
// the rounds' ratios, printed with their spread (lowest to highest). Prints start_ratio,
// then idle_memory_ratio last. Starts its own Xvfb when DISPLAY is unset.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/KXLauncherFolder.h"
#include "support/KXLoopbackServer.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 7;
constexpr auto kIdle = 5s;
constexpr auto kStartTimeout = 90s;
// The line the browser host writes when the page's handshake event arrives.
constexpr const char* kReadyLine = "OnProcessMessageReceived name=vueMethodsReady";

pid_t g_xvfb = -1;
pid_t g_bus = -1;
// The bare window's stdout, kept open while it runs so a later print cannot kill it.
int g_bareOut = -1;

// Starts argv with the given working folder, stdin and stderr on /dev/null, stdout on
// outFd (or /dev/null when -1). The child gets extraFd as its fd 3 when it is not -1.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& cwd, int outFd = -1, int extraFd = -1)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(outFd >= 0 ? outFd : null, 1);
    dup2(null, 2);
    if (extraFd >= 0 && extraFd != 3)
        dup2(extraFd, 3);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void ReapZombies()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Parent of every process, from /proc/<pid>/stat.
std::map<pid_t, pid_t> ParentMap()
{
    std::map<pid_t, pid_t> parents;
    DIR* proc = opendir("/proc");
    if (!proc)
        return parents;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        // The name may hold blanks and parentheses; the fields after it are plain.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state != 'Z')
            parents[pid] = ppid;
    }
    closedir(proc);
    return parents;
}

// Every live process below this one except our Xvfb and session bus (and what the bus
// started for its clients, which belongs to the desktop): the program under measure, its
// WebKit processes and whatever of it was orphaned to us (we are a subreaper).
std::vector<pid_t> MeasuredTree()
{
    const std::map<pid_t, pid_t> parents = ParentMap();
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, ppid] : parents)
        children.emplace(ppid, pid);
    std::vector<pid_t> out;
    std::vector<pid_t> todo = {getpid()};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        auto [b, e] = children.equal_range(p);
        for (auto it = b; it != e; ++it) {
            if (it->second == g_xvfb || it->second == g_bus)
                continue;
            out.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return out;
}

long long PssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0)
            return std::atoll(line.c_str() + 4);
    return 0;
}

struct TreeMemory {
    long long pssKb = 0;
    size_t processes = 0;
    std::string names;
};

TreeMemory MeasureTree()
{
    TreeMemory m;
    for (pid_t pid : MeasuredTree()) {
        m.pssKb += PssKb(pid);
        ++m.processes;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        m.names += (m.names.empty() ? "" : " ") + name + "=" + std::to_string(PssKb(pid) / 1024) + "M";
    }
    return m;
}

// Ends everything below us but Xvfb and the bus, and waits until it is gone.
bool EndTree()
{
    if (g_bareOut >= 0) {
        close(g_bareOut);
        g_bareOut = -1;
    }
    for (int sig : {SIGTERM, SIGKILL}) {
        for (pid_t pid : MeasuredTree())
            kill(pid, sig);
        const auto end = Clock::now() + 5s;
        while (Clock::now() < end) {
            ReapZombies();
            if (MeasuredTree().empty())
                return true;
            std::this_thread::sleep_for(20ms);
        }
    }
    return false;
}

// Reads the launcher's log from offset, as it grows, until the ready line shows.
bool WaitForReadyLine(const fs::path& log, uintmax_t offset, Clock::time_point deadline)
{
    std::string tail;
    while (Clock::now() < deadline) {
        struct stat st {};
        if (stat(log.c_str(), &st) == 0) {
            const auto size = static_cast<uintmax_t>(st.st_size);
            if (size < offset) { // rolled over: the new file holds only this start
                offset = 0;
                tail.clear();
            }
            if (size > offset) {
                std::ifstream in(log, std::ios::binary);
                in.seekg(static_cast<std::streamoff>(offset));
                std::string chunk(size - offset, '\0');
                in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                chunk.resize(static_cast<size_t>(in.gcount()));
                offset += chunk.size();
                tail += chunk;
                if (tail.find(kReadyLine) != std::string::npos)
                    return true;
                if (tail.size() > 4096)
                    tail.erase(0, tail.size() - 4096);
            }
        }
        ReapZombies();
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// Milliseconds since the epoch of a log line's local time stamp ("YYYY-MM-DD HH:MM:SS.mmm").
std::optional<long long> LogLineMs(const std::string& line)
{
    std::tm tm{};
    int ms = 0;
    // The file's first line starts with a byte-order mark.
    const size_t start = line.find_first_of("0123456789");
    if (start == std::string::npos || std::sscanf(line.c_str() + start, "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon,
                                                  &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm)) * 1000 + ms;
}

// Where a start spent its time, from the two logs the hand-off leaves (the first process's
// lines end Launch.log.bak, the copy's make Launch.log), as milliseconds after exec.
std::string StartPhases(const fs::path& app, long long execMs)
{
    struct Mark {
        const char* name;
        const char* text;
        bool copy;
    };
    static const Mark kMarks[] = {
        {"first-log", "SetWorkLanguage Done", false}, {"copy-started", "runbin child launched", false},
        {"copy-log", "SetWorkLanguage Done", true},   {"loading-shown", "loading worker started", true},
        {"loading-done", "DoModal Done", true},       {"browser-ready", "CefInitialize ok", true},
        {"page-opened", "open page url", true},       {"ready", kReadyLine, true},
    };
    std::string out;
    for (const Mark& m : kMarks) {
        std::ifstream in(app / (m.copy ? "Launch.log" : "Launch.log.bak"));
        std::string line;
        std::optional<long long> at;
        while (std::getline(in, line))
            if (line.find(m.text) != std::string::npos)
                at = LogLineMs(line); // the last one: the files may hold earlier starts
        out += std::string(out.empty() ? "" : " ") + m.name + "=" + (at ? std::to_string(*at - execMs) : "?");
    }
    return out;
}

// Exec to ready, in seconds; nothing on failure. The phases of the start go to phases.
std::optional<double> StartLauncher(const fs::path& app, const fs::path& cwd, std::string* phases = nullptr)
{
    const fs::path log = app / "Launch.log";
    std::error_code ec;
    const uintmax_t offset = fs::exists(log, ec) ? fs::file_size(log, ec) : 0;
    const long long execMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const Clock::time_point t0 = Clock::now();
    if (Spawn({(app / "KXLauncher").string()}, cwd) < 0)
        return std::nullopt;
    if (!WaitForReadyLine(log, ec ? 0 : offset, t0 + kStartTimeout))
        return std::nullopt;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (phases)
        *phases = StartPhases(app, execMs);
    return seconds;
}

// The launcher's page area, "WxH" from its log, so the bare view renders as much.
std::string LauncherViewSize(const fs::path& log)
{
    std::ifstream in(log);
    std::string line, size = "1024x573";
    while (std::getline(in, line))
        if (const size_t at = line.find("OnAfterCreated browserHwnd="); at != std::string::npos)
            if (const size_t c = line.find(" client=", at); c != std::string::npos)
                size = line.substr(c + 8, line.find(' ', c + 8) - (c + 8));
    return size;
}

std::optional<double> StartBare(const fs::path& page, const std::string& size, const fs::path& pushes,
                                const fs::path& cwd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = Spawn({KX_BARE_WEBVIEW, page.string(), size, pushes.string()}, cwd, fds[1]);
    close(fds[1]);
    std::string out;
    bool ready = false;
    const Clock::time_point deadline = t0 + kStartTimeout;
    while (pid > 0 && !ready && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        ready = out.find("handshake\n") != std::string::npos;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    g_bareOut = fds[0];
    if (!ready)
        return std::nullopt;
    return seconds;
}

// Starts argv with a pipe on its fd 3 and reads the first line it writes there.
pid_t SpawnReadingLine(const std::vector<std::string>& argv, std::string& line)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = Spawn(argv, {}, -1, fds[1]);
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    close(fds[0]);
    return line.empty() ? -1 : pid;
}

// A private X server when none is given, and a session bus when none is given, so that
// neither program autolaunches one of its own into the measured tree; DISPLAY and the
// GTK switches for their clients.
bool EnsureDisplayAndBus()
{
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (const char* d = std::getenv("DISPLAY"); !d || !*d) {
        std::string number;
        g_xvfb = SpawnReadingLine({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                                  number);
        if (g_xvfb < 0)
            return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        std::printf("Xvfb on :%s\n", number.c_str());
    }
    if (const char* b = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !b || !*b) {
        // No service folders: what a desktop would start on demand (the accessibility bus)
        // stays out, for both programs alike.
        const fs::path config = fs::path(std::getenv("HOME")) / "session-bus.conf";
        std::ofstream(config)
            << "<busconfig><type>session</type><listen>unix:tmpdir=" << std::getenv("TMPDIR")
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        std::string address;
        g_bus = SpawnReadingLine({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"},
                                 address);
        if (g_bus < 0)
            return false;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    return true;
}

void EndHelpers()
{
    for (pid_t* pid : {&g_bus, &g_xvfb})
        if (*pid > 0) {
            kill(*pid, SIGTERM);
            waitpid(*pid, nullptr, 0);
            *pid = -1;
        }
    // What the bus started for its clients was orphaned to us.
    for (pid_t pid : MeasuredTree())
        kill(pid, SIGTERM);
    ReapZombies();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median (lowest-highest)"
std::string MedianAndSpread(const std::vector<double>& values, const char* format)
{
    char text[128];
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const std::string f = std::string(format) + " (" + format + "-" + format + ")";
    std::snprintf(text, sizeof text, f.c_str(), Median(values), *low, *high);
    return text;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "bench_start: %s\n", what);
    EndTree();
    EndHelpers();
    return 1;
}

} // namespace

int main()
{
    // The launcher hands over to its self-copy and ends; the copy, orphaned, must stay ours.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::signal(SIGPIPE, SIG_IGN);
    KXTempDir dir; // $HOME, $XDG_* and the registry below it, so the real user stays untouched
    std::printf("work folder %s\n", dir.Root().c_str());
    if (!EnsureDisplayAndBus())
        return Fail("cannot start Xvfb or a session bus");

    const fs::path app = dir / "launcher";
    KXWriteLauncherServerTree(dir / "server");
    KXLoopbackServer server;
    server.ServeFolder(dir / "server");
    KXWriteLauncherFolder(app, server, KX_CARRIED_DIR);
    std::printf("load average at start %s\n", LoadAverage().c_str());

    // A first start brings the resources down, as after an install; the measured starts
    // are the player's usual ones, with dest current.
    if (!StartLauncher(app, dir.Root()))
        return Fail("the launcher never reported its page ready on the first start");
    if (!EndTree())
        return Fail("the launcher did not end");
    // The recording start: what the page receives until it has idled as long as a measured
    // start does. It also warms the file cache, as the bare window's untimed start does.
    const fs::path pushes = dir / "pushes.txt";
    const fs::path recorder = app / fs::path(KX_BENCH_PUSH_RECORDER).filename();
    fs::copy_file(KX_BENCH_PUSH_RECORDER, recorder, fs::copy_options::overwrite_existing);
    setenv("KX_BENCH_PUSH_RECORD", pushes.c_str(), 1);
    const bool recorded = StartLauncher(app, dir.Root()).has_value();
    if (recorded)
        std::this_thread::sleep_for(kIdle);
    unsetenv("KX_BENCH_PUSH_RECORD");
    fs::remove(recorder);
    if (!recorded)
        return Fail("the launcher never got ready on the recording start");
    if (!EndTree())
        return Fail("the launcher did not end");
    size_t pushCount = 0, pushBytes = 0;
    std::string pushTypes;
    {
        std::ifstream in(pushes);
        for (std::string line; std::getline(in, line); ++pushCount) {
            pushBytes += line.size();
            pushTypes += (pushTypes.empty() ? "" : " ") + line.substr(0, line.find('\t'));
        }
    }
    if (pushTypes.find("gamelist") == std::string::npos)
        return Fail("the recording start recorded no game list");
    std::printf("recorded %zu pushes (%zu bytes): %s\n", pushCount, pushBytes, pushTypes.c_str());

    const fs::path page = app / "dest" / "index.html";
    const std::string size = LauncherViewSize(app / "Launch.log");
    std::printf("page view %s\n", size.c_str());
    if (!StartBare(page, size, pushes, dir.Root()))
        return Fail("the bare window never reached the handshake");
    if (!EndTree())
        return Fail("the bare window did not end");

    std::vector<double> startRatios, memoryRatios, oursStarts, bareStarts;
    for (int round = 0; round < kRounds; ++round) {
        const bool bareFirst = round % 2 == 0;
        double start[2] = {0, 0};
        long long pss[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            const bool bare = (side == 0) == bareFirst;
            std::string phases;
            const std::optional<double> t = bare ? StartBare(page, size, pushes, dir.Root())
                                                 : StartLauncher(app, dir.Root(), &phases);
            if (!t)
                return Fail(bare ? "the bare window never reached the handshake" : "the launcher never got ready");
            std::this_thread::sleep_for(kIdle);
            const TreeMemory m = MeasureTree();
            std::printf("round %d %s: start %.3f s, idle pss %lld KiB over %zu processes\n", round + 1,
                        bare ? "bare" : "launcher", *t, m.pssKb, m.processes);
            if (!bare)
                std::printf("  ms after exec: %s\n", phases.c_str());
            if (round == 0)
                std::printf("  %s\n", m.names.c_str());
            std::fflush(stdout);
            start[bare] = *t;
            pss[bare] = m.pssKb;
            if (!EndTree())
                return Fail("a measured program did not end");
        }
        oursStarts.push_back(start[0]);
        bareStarts.push_back(start[1]);
        startRatios.push_back(start[0] / start[1]);
        memoryRatios.push_back(static_cast<double>(pss[0]) / static_cast<double>(std::max(pss[1], 1ll)));
        std::printf("round %d: start ratio %.3f, idle memory ratio %.3f (load %s)\n", round + 1, startRatios.back(),
                    memoryRatios.back(), LoadAverage().c_str());
    }
    EndHelpers();

    std::printf("launcher start %s s, bare window start %s s (median, lowest-highest)\n",
                MedianAndSpread(oursStarts, "%.3f").c_str(), MedianAndSpread(bareStarts, "%.3f").c_str());
    std::printf("load average at end %s\n", LoadAverage().c_str());
    std::printf("start ratio over %d rounds: %s\n", kRounds, MedianAndSpread(startRatios, "%.3f").c_str());
    std::printf("idle memory ratio over %d rounds: %s\n", kRounds, MedianAndSpread(memoryRatios, "%.3f").c_str());
    std::printf("start_ratio=%.3f\n", Median(startRatios));
    std::printf("idle_memory_ratio=%.3f\n", Median(memoryRatios));
    return 0;
}
