// Installs a 1 GiB game of 8 packages from a local server with CKXEngine::DoInstall, and in
// the same run fetches the same packages with `curl` and extracts them with `unzip`, one
// after the other. Prints install_ratio=<our time / the sequential time> last.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Engine/KXEngine.h"
#include "common/KXStringUtil.h"
#include "platform/process/KXChildProcess.h"
#include "support/KXBenchWorkDir.h"
#include "support/KXInstallFixture.h"
#include "support/KXLoopbackServer.h"
#include "support/KXZipFixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The game splits into 8 * 16 = 128 files of 1 GiB / 128 = 8 MiB each, so a package unpacks to 128
// MiB. Keep the division exact when changing these: MakeServer rounds the file size down, while
// main prints kGameBytes as it stands.
constexpr int kPackages = 8;
constexpr int kFilesPerPackage = 16;
constexpr uint64_t kGameBytes = 1ull << 30;
constexpr const char* kVersion = "1.0.0";

// Game-like files: words from a small vocabulary with some noise, one file in four
// incompressible (packed assets).
void WriteSourceFile(const fs::path& file, uint64_t size, uint64_t seed, bool packed)
{
    // Xorshift never leaves a state of zero, so the + 1 gives seed 0 a usable start. The same seed
    // yields the same bytes in every run.
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    static const char* const kWords[] = {"the ",     "map ",   "unit ",  "sprite ", "level ", "quest ",
                                         "texture ", "npc ",   "sound ", "shader ", "mesh ",  "anim ",
                                         "item ",    "skill ", "zone ",  "door "};
    std::string bytes;
    // The loop can overshoot size by up to 8 bytes (a word of 8 characters plus a noise byte,
    // begun one byte short). The 16 spare bytes avoid a reallocation, and the resize below cuts
    // the excess.
    bytes.reserve(size + 16);
    while (bytes.size() < size) {
        const uint64_t v = next();
        if (packed) {
            bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        } else {
            // Separate bits of one draw decide each step: the low four pick the word, bits 32 to
            // 34 add noise one time in eight, and bits 40 to 47 are the noise byte.
            bytes += kWords[v % 16];
            if ((v >> 32) % 8 == 0)
                bytes.push_back(static_cast<char>(v >> 40));
        }
    }
    bytes.resize(size);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<KXEngine::KXInstallPackage> MakeServer(const fs::path& work)
{
    const fs::path page = work / "server" / KXInstallFixture::PageFolder(kVersion);
    const uint64_t fileBytes = kGameBytes / (kPackages * kFilesPerPackage);
    std::vector<KXEngine::KXInstallPackage> packages;
    for (int p = 0; p < kPackages; ++p) {
        const fs::path src = work / "src" / std::to_string(p);
        KXZipFixture zip(page / ("pack" + std::to_string(p) + ".zip"));
        KXZipEntryOptions options;
        options.level = 1;
        for (int f = 0; f < kFilesPerPackage; ++f) {
            const std::string rel = "data" + std::to_string(p) + "/file" + std::to_string(f) + ".bin";
            // The seed is unique per file while a package has at most 100 files: file 3 of package
            // 2 gets 203. Files 0, 4, 8 and 12 are the packed ones, 32 MiB of each package.
            WriteSourceFile(src / rel, fileBytes, static_cast<uint64_t>(p * 100 + f), f % 4 == 0);
            zip.AddFileFrom(rel, src / rel, options);
        }
        zip.Write();
        // The sources go only once the zip is written, so the disk holds the loose files of one
        // package at a time.
        fs::remove_all(src);
        packages.push_back(KXInstallFixture::DescribePackage(page / ("pack" + std::to_string(p) + ".zip"), p));
    }
    KXInstallFixture::WriteInstallInfo(page / KXInstallFixture::InstallInfoName(kVersion), packages, true);
    std::ofstream(work / "server" / "InstallVersion" / "version") << kVersion << "\r\n";
    return packages;
}

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Not timed: each run starts without the other's writes pending.
void FlushWrites()
{
    // On Linux sync returns only after the writes are done, so the wait falls before the clock
    // starts.
    sync();
}

} // namespace

int main()
{
    KXBenchWorkDir work("bench_install");
    // The engine's log goes to the current folder: keep it with the data.
    fs::current_path(work.Path());
    std::printf("work folder %s\n", work.Path().c_str());
    std::fflush(stdout);
    const auto packages = MakeServer(work.Path());
    uint64_t zipBytes = 0;
    for (const auto& p : packages)
        zipBytes += static_cast<uint64_t>(p.zipBytes);
    std::printf("packages=%d zipBytes=%llu gameBytes=%llu\n", kPackages, static_cast<unsigned long long>(zipBytes),
                static_cast<unsigned long long>(kGameBytes));

    KXLoopbackServer server(1);
    server.ServeFolder(work.Path() / "server");
    const std::string page = server.MirrorUrl(1) + "/" + KXInstallFixture::PageFolder(kVersion);

    // Warm the page cache of the server's files for both runs alike.
    for (const auto& p : packages) {
        std::ifstream in(work.Path() / "server" / KXInstallFixture::PageFolder(kVersion) / CStringToUtf8(p.name),
                         std::ios::binary);
        std::vector<char> buffer(1 << 20);
        // The last, short read fails the stream but still has a count, so the loop runs once more
        // and ends on a count of zero.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }

    // The sequential reference: curl one package, unzip it, next.
    FlushWrites();
    const fs::path refZips = work.Path() / "ref_zips";
    const fs::path refGame = work.Path() / "ref_game";
    fs::create_directories(refZips);
    fs::create_directories(refGame);
    const auto refStart = Clock::now();
    for (const auto& p : packages) {
        const std::string name = CStringToUtf8(p.name);
        const std::string zip = (refZips / name).string();
        // With -f an HTTP error becomes a failing exit code instead of a saved error page, and
        // unzip is then skipped. Its -o overwrites without asking, so it cannot wait for an
        // answer.
        if (KXChildProcess::Run({"curl", "-s", "-f", "-o", zip, page + "/" + name}) != 0 ||
            KXChildProcess::Run({"unzip", "-q", "-o", zip, "-d", refGame.string()}) != 0) {
            std::fprintf(stderr, "reference run failed at %s\n", name.c_str());
            return 1;
        }
        fs::remove(zip);
    }
    const double refSeconds = Seconds(refStart);
    std::printf("curl+unzip sequential: %.3f s\n", refSeconds);
    // Removed after the clock has stopped, and before the flush, so that DoInstall does not start
    // with these deletions pending.
    fs::remove_all(refGame);
    fs::remove_all(refZips);

    FlushWrites();
    KXEngine::KXEngineRequest request;
    request.appkey = L"1001";
    request.installPath = Utf8StringToCString((work.Path() / "game").string());
    request.tempDir = Utf8StringToCString((work.Path() / "work").string());
    request.baseUrl1 = Utf8StringToCString(server.MirrorUrl(1));
    KXEngine::CKXEngine engine;
    engine.SetRequest(request);
    // Filling the request and building the engine stay outside the clock; whatever DoInstall does
    // itself counts.
    const auto ourStart = Clock::now();
    const KXEngine::KXEngineResult result = engine.DoInstall();
    const double ourSeconds = Seconds(ourStart);
    if (result != KXEngine::KXEngineResult::Success) {
        std::fprintf(stderr, "DoInstall failed: %s\n", KXEngine::KXEngineResultName(result));
        return 1;
    }
    std::printf("DoInstall: %.3f s\n", ourSeconds);
    // Reached only when both runs succeeded. Below 1 the engine is faster: 6 s against 8 s gives
    // 0.750.
    std::printf("install_ratio=%.3f\n", ourSeconds / refSeconds);
    return 0;
}
