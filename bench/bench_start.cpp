// Start-up of the launcher beside a bare WebKitGTK window: the launcher's time from exec
// to the page's "vueMethodsReady" (its resources current on a loopback server, so every
// check runs and answers "no update"), and the bare window's time from exec to its
// load-finished of the same dest/index.html. Best of alternating rounds; then the
// proportional set size of each one's processes (the program and WebKit's) after 5 s idle.
// Prints start_ratio=<ours / bare> and idle_memory_ratio=<ours / bare>. Runs under its own
// Xvfb when no display is set.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Repair/KXRepairScenario.h"
#include "Shell/KXProcessUtil.h"
#include "support/KXFakeGame.h"
#include "support/KXLoopbackServer.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using KXEngine::KXRepairScenario;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 4;

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process and every process below it, by parent ids.
std::vector<pid_t> ProcessTree(pid_t root)
{
    std::set<pid_t> tree{root};
    for (bool grown = true; grown;) {
        grown = false;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string stat = ReadAll(e.path() / "stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int ppid = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
                continue;
            const pid_t pid = std::stoi(name);
            if (tree.count(ppid) && !tree.count(pid)) {
                tree.insert(pid);
                grown = true;
            }
        }
    }
    return {tree.begin(), tree.end()};
}

long PssKiB(const std::vector<pid_t>& pids)
{
    long total = 0;
    for (pid_t pid : pids) {
        std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Pss:", 0) == 0)
                total += std::atol(line.c_str() + 4);
        }
    }
    return total;
}

void EndTree(pid_t root)
{
    const std::vector<pid_t> tree = ProcessTree(root);
    kill(root, SIGTERM);
    for (pid_t pid : tree)
        KXWaitProcessGone(pid, 5s);
    for (pid_t pid : tree)
        kill(pid, SIGKILL);
}

struct Round {
    double seconds = -1;
    long pssKiB = 0;
};

class StartBench {
public:
    StartBench()
    {
        m_app = m_dir.Root() / "launcher";
        fs::create_directories(m_app);
        fs::copy_file(fs::path(KX_TEST_BINARY_ROOT) / "KXLauncher", m_app / "KXLauncher");
        fs::copy_file(fs::path(KX_TEST_BINARY_ROOT) / "VTWebviewWindow.so", m_app / "VTWebviewWindow.so");
        const fs::path page = fs::path(KX_SOURCE_DIR) / "dest";
        KXFixtureFiles base;
        KXFixtureFiles games;
        for (const auto& e : fs::recursive_directory_iterator(page)) {
            if (e.is_directory())
                continue;
            const std::string rel = fs::relative(e.path(), page).generic_string();
            (rel == "config/games.json" ? games : base).push_back({rel, ReadAll(e.path())});
        }
        const KXFixtureFiles launcher = {{"launcher_notes.txt", "launcher files"}};
        const fs::path server = m_dir.Root() / "server";
        KXWriteServerTree(server, KXRepairScenario::BaseResource, "1.0.5", base);
        KXWriteServerTree(server, KXRepairScenario::GameResource, "2.0.1", games);
        KXWriteServerTree(server, KXRepairScenario::LauncherUpdate, "3.0.0", launcher);
        KXWriteLocalFolder(KXRepairScenario::BaseResource, m_app, m_app, "1.0.5", base);
        KXWriteLocalFolder(KXRepairScenario::GameResource, m_app, m_app, "2.0.1", games);
        KXWriteLocalFolder(KXRepairScenario::LauncherUpdate, m_app, m_app, "3.0.0", launcher);
        m_server.ServeFolder(server);
        std::string ini;
        for (const char* section : {"Launcher", "BaseResource", "GameResource"}) {
            const char* key = std::strcmp(section, "Launcher") == 0 ? "updateUrl" : "resourceUrl";
            ini += std::string("[") + section + "]\n";
            for (int i = 1; i <= 3; ++i)
                ini += std::string(key) + std::to_string(i) + "=" + m_server.MirrorUrl(i) + "\n";
        }
        std::ofstream(m_app / "launcher.ini") << ini;
    }

    Round Launcher(bool measureMemory)
    {
        Round r;
        fs::remove(m_app / "Launch.log");
        // Every round a first start of the last five minutes.
        fs::remove_all(m_app / "temp_launcher_res" / "res_launch.tsv");
        const auto start = Clock::now();
        pid_t first = 0;
        if (!KXLaunchProcess((m_app / "KXLauncher").wstring(), L"", m_app.wstring().c_str(), &first))
            return r;
        const auto deadline = start + 60s;
        while (Clock::now() < deadline) {
            if (ReadAll(m_app / "Launch.log").find("page event vueMethodsReady") != std::string::npos) {
                r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        std::vector<pid_t> copies;
        FindProcessIdsByImagePath((m_app / "KXLauncher.bin").wstring(), copies);
        if (measureMemory && !copies.empty()) {
            std::this_thread::sleep_for(5s);
            r.pssKiB = PssKiB(ProcessTree(copies[0]));
        }
        for (pid_t pid : copies)
            EndTree(pid);
        return r;
    }

    Round Bare(bool measureMemory)
    {
        Round r;
        const fs::path marker = m_dir.Root() / "bare.loaded";
        fs::remove(marker);
        const std::string uri = "file://" + (m_app / "dest" / "index.html").string();
        const std::wstring args = L"\"" + std::wstring(uri.begin(), uri.end()) + L"\" \"" + marker.wstring() + L"\"";
        const auto start = Clock::now();
        pid_t pid = 0;
        if (!KXLaunchProcess((fs::path(KX_BENCH_DIR) / "kx_bare_webview").wstring(), args.c_str(),
                             m_dir.Root().wstring().c_str(), &pid))
            return r;
        const auto deadline = start + 60s;
        while (Clock::now() < deadline) {
            if (fs::exists(marker)) {
                r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        if (measureMemory) {
            std::this_thread::sleep_for(5s);
            r.pssKiB = PssKiB(ProcessTree(pid));
        }
        EndTree(pid);
        return r;
    }

private:
    KXTempDir m_dir;
    fs::path m_app;
    KXLoopbackServer m_server;
};

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("KX_BENCH_START_XVFB")) {
        setenv("KX_BENCH_START_XVFB", "1", 1);
        execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0], static_cast<char*>(nullptr));
        std::perror("xvfb-run");
        return 1;
    }
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    StartBench bench;
    double bestOurs = 1e9;
    double bestBare = 1e9;
    long oursPss = 0;
    long barePss = 0;
    for (int i = 0; i < kRounds; ++i) {
        const bool last = i == kRounds - 1;
        const Round bare = bench.Bare(last);
        const Round ours = bench.Launcher(last);
        std::printf("round %d: launcher %.3f s, bare %.3f s\n", i + 1, ours.seconds, bare.seconds);
        if (ours.seconds < 0 || bare.seconds < 0) {
            std::printf("start failed\n");
            return 1;
        }
        bestOurs = std::min(bestOurs, ours.seconds);
        bestBare = std::min(bestBare, bare.seconds);
        if (last) {
            oursPss = ours.pssKiB;
            barePss = bare.pssKiB;
        }
    }
    std::printf("launcher_start_s=%.3f bare_start_s=%.3f\n", bestOurs, bestBare);
    std::printf("launcher_idle_pss_kib=%ld bare_idle_pss_kib=%ld\n", oursPss, barePss);
    std::printf("idle_memory_ratio=%.3f\n", barePss > 0 ? static_cast<double>(oursPss) / barePss : 0.0);
    std::printf("start_ratio=%.3f\n", bestOurs / bestBare);
    return 0;
}
