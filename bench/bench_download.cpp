// One 1 GiB file from the loopback server, fetched by CAutoDownload_CurlEx::PerformDownload
// and by the curl program in alternating rounds (who goes first alternates) after one
// unmeasured run of each. Each round prints both times and the CPU each spent on the
// transfer (ours: the calling thread; curl: the child). Last line:
// download_ratio=<median over the rounds of ours / curl's throughput>.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Download/AutoDownload_CurlEx.h"
#include "support/KXBenchWorkDir.h"
#include "support/KXLoopbackServer.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFileBytes = uint64_t{1} << 30;
constexpr int kRounds = 5;

// CPU seconds (user + system) of the last measured run, for the round lines.
double g_lastCpu = 0;

double CpuSeconds(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
bool WriteSource(const fs::path& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    std::mt19937_64 rng(12345);
    bool ok = true;
    for (uint64_t written = 0; ok && written < kFileBytes; written += block.size() * sizeof(uint64_t)) {
        for (uint64_t& v : block)
            v = rng();
        ok = std::fwrite(block.data(), sizeof(uint64_t), block.size(), f) == block.size();
    }
    ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
    return std::fclose(f) == 0 && ok;
}

// The source in the page cache and no write-back pending before the runs.
void Settle(const fs::path& source)
{
    sync();
    if (FILE* f = std::fopen(source.c_str(), "rb")) {
        std::vector<char> block(1 << 20);
        while (std::fread(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fclose(f);
    }
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

bool RunCurl(const std::string& url, const fs::path& out)
{
    std::vector<std::string> args = {"curl", "-s", "-o", out.string(), url};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    g_lastCpu = CpuSeconds(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HasFullSize(const fs::path& p)
{
    std::error_code ec;
    return fs::file_size(p, ec) == kFileBytes && !ec;
}

bool RunOurs(const std::string& url, const fs::path& out)
{
    const std::string local = out.string();
    const std::string temp = (out.parent_path() / ("~" + out.filename().string())).string();
    CAutoDownload_CurlEx download;
    CurlExDownloadParams params;
    params.url = url.c_str();
    params.localPath = local.c_str();
    params.tempPath = temp.c_str();
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const bool done = download.PerformDownload(params) == CAutoDownload_CurlEx::kDone;
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    g_lastCpu = CpuSeconds(after) - CpuSeconds(before);
    return done;
}

// Seconds of one download into out, which is checked and removed; negative on failure.
template <typename Run>
double Measure(Run run, const std::string& url, const fs::path& out)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ran = run(url, out);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    const bool ok = ran && HasFullSize(out);
    std::error_code ec;
    fs::remove(out, ec);
    return ok ? seconds : -1.0;
}

} // namespace

int main()
{
    std::string tmpl = (KXBenchDataParent() / "kx-bench-download-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "cannot create the data folder\n");
        return 1;
    }
    const fs::path dir(tmpl);
    std::printf("data folder %s\n", dir.c_str());
    // The wrapper's log file goes to the current folder; it is removed with the data.
    const fs::path previousFolder = fs::current_path();
    fs::current_path(dir);
    int rc = 1;
    {
        const fs::path source = dir / "source.bin";
        if (!WriteSource(source)) {
            std::fprintf(stderr, "cannot write %s\n", source.c_str());
        } else {
            KXLoopbackServer server(1);
            server.AddDiskFile("big.bin", source);
            const std::string url = server.MirrorUrl(1) + "/big.bin";

            Settle(source);
            // The first big loopback transfer after a pause runs much slower on a virtual
            // machine than the ones that follow; one unmeasured run of each tool comes first.
            Measure(RunOurs, url, dir / "warm-ours.bin");
            Measure(RunCurl, url, dir / "warm-curl.bin");
            const double mib = static_cast<double>(kFileBytes) / (1024.0 * 1024.0);
            std::vector<double> ratios;
            for (int round = 0; round < kRounds; ++round) {
                double oursSeconds = 0;
                double curlSeconds = 0;
                double oursCpu = 0;
                double curlCpu = 0;
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn == 0) == (round % 2 == 0)) {
                        oursSeconds = Measure(RunOurs, url, dir / "ours.bin");
                        oursCpu = g_lastCpu;
                    } else {
                        curlSeconds = Measure(RunCurl, url, dir / "curl.bin");
                        curlCpu = g_lastCpu;
                    }
                }
                if (oursSeconds <= 0 || curlSeconds <= 0) {
                    std::printf("round %d: %s FAILED\n", round + 1, oursSeconds <= 0 ? "PerformDownload" : "curl");
                    ratios.clear();
                    break;
                }
                std::printf("round %d (%s first): PerformDownload %.3f s %.1f MiB/s cpu %.3f s, "
                            "curl %.3f s %.1f MiB/s cpu %.3f s, ratio %.3f\n",
                            round + 1, round % 2 == 0 ? "ours" : "curl", oursSeconds, mib / oursSeconds, oursCpu,
                            curlSeconds, mib / curlSeconds, curlCpu, curlSeconds / oursSeconds);
                std::fflush(stdout);
                ratios.push_back(curlSeconds / oursSeconds);
            }
            if (!ratios.empty()) {
                std::sort(ratios.begin(), ratios.end());
                std::printf("download_ratio=%.3f\n", ratios[ratios.size() / 2]);
                rc = 0;
            }
        }
    }
    std::error_code ec;
    fs::current_path(previousFolder, ec);
    fs::remove_all(dir, ec);
    return rc;
}
