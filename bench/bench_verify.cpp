// Verifies a 2 GiB tree of 5000 files against its JSON list with the engine
// (VerifyLocalResources, the MD5 path) and hashes the same files with `md5sum`, side by
// side, and prints verify_ratio=<our time / md5sum's> last. The CRC-32 path over the
// repair-info list of the same tree is timed as well, and the pool's thread count printed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Engine/KXEngine.h"
#include "Manifest/KXFileListCheckPool.h"
#include "common/KXLog.h"
#include "mo/MoChecksum.h"
#include "platform/process/KXChildProcess.h"
#include "support/KXBenchWorkDir.h"
#include "support/KXServerFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 5000;
constexpr uint64_t kTotalBytes = 2ull << 30;
constexpr int kRounds = 3;

// Writes the files below dest/ and returns their list entries (paths relative to dest/).
std::vector<KXFileListEntry> MakeTree(const fs::path& dest)
{
    // A constant seed makes the tree, and with it both lists, the same in each run.
    KXXorshift rng{0x2545F4914F6CDD1Dull};
    const uint64_t mean = kTotalBytes / kFiles;
    uint64_t left = kTotalBytes;
    std::vector<KXFileListEntry> entries;
    std::string bytes;
    const MoChecksum* md5 = MoGetChecksum(3);
    const MoChecksum* crc = MoGetChecksum(1);
    for (int i = 0; i < kFiles; ++i) {
        // With a mean of 429496 bytes a draw lies between 107374 and 751617. The last file takes
        // the rest of the budget, so the tree adds up to exactly 2 GiB.
        uint64_t size = i + 1 == kFiles ? left : mean / 4 + rng.Next() % (mean * 3 / 2);
        size = std::min(size, left);
        left -= size;
        // Rounded up to whole 8-byte blocks so the loop can write full draws: 13 bytes become 16,
        // and the resize after the loop cuts them back to 13.
        bytes.resize((size + 7) / 8 * 8);
        for (size_t at = 0; at < bytes.size(); at += 8) {
            const uint64_t v = rng.Next();
            std::copy_n(reinterpret_cast<const char*>(&v), 8, bytes.data() + at);
        }
        bytes.resize(size);
        char rel[64];
        std::snprintf(rel, sizeof rel, "assets%02d/pack%d/file%04d.bin", i % 50, i % 9, i);
        KXWriteFixtureBytes(dest / rel, bytes);

        KXFileListEntry e;
        e.path = rel;
        e.size = static_cast<int64_t>(size);
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        // Both digests are computed from the buffer just written, so the list does not depend on
        // reading the files back. An empty file skips hashing and keeps the digests its entry was
        // constructed with.
        if (size > 0 && (!md5->HashBufferHex(data, size, e.md5) || !crc->HashBufferHex(data, size, e.crc))) {
            std::fprintf(stderr, "hashing the fixture failed\n");
            std::exit(1);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

double Seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs in dest because the entry paths are relative to it. Returns the exit code, or -1 when the
// process could not be started. With a null out the output is discarded, as in the timed rounds;
// otherwise it is handed over after the process has ended.
int RunMd5sum(const std::vector<std::string>& argv, std::string* out)
{
    KXChildProcess::Options options;
    options.workingDir = "dest";
    options.out = out ? KXChildProcess::Stream::kCapture : KXChildProcess::Stream::kNull;
    KXChildProcess child;
    if (!child.Start(argv, options))
        return -1;
    const int rc = child.Wait();
    if (out)
        *out = child.CapturedOut();
    return rc;
}

// Each call builds and destroys its own engine, so no state held in the object carries over
// between rounds, and both costs are part of the measured time.
KXEngine::KXEngineResult Verify(int kind)
{
    KXEngine::CKXEngine engine;
    return engine.VerifyLocalResources(kind);
}

} // namespace

int main()
{
    KXBenchWorkDir work("bench_verify");
    // The relative names used from here on, such as dest and GameInfo.ini, resolve against the
    // work folder, so this has to come before the tree is made.
    fs::current_path(work.Path());
    KXLog::InitOnce(KXLog::kInfo, (work.Path() / "bench_verify.log").c_str());
    std::printf("making %d files, %llu MiB, in %s\n", kFiles, static_cast<unsigned long long>(kTotalBytes >> 20),
                work.Path().c_str());
    std::fflush(stdout);

    std::vector<KXFileListEntry> entries = MakeTree("dest");
    KXWriteFixtureBytes("dest/baseFileList.json", KXJsonFileListText("1", entries));
    // The repair-info list names files from the folder above dest, so it gets a prefixed copy, for
    // example dest\assets05/pack5/file0005.bin. The original entries stay as they are for md5sum.
    std::vector<KXFileListEntry> launcherEntries = entries;
    for (KXFileListEntry& e : launcherEntries)
        e.path = "dest\\" + e.path;
    KXWriteRepairInfoFile("GameInfo.ini", KXRepairInfoText("1", launcherEntries), KXListCipher::Enciphered);

    // The double dash ends md5sum's options; all files go to a single process.
    std::vector<std::string> md5sumArgv = {"md5sum", "--"};
    for (const KXFileListEntry& e : entries)
        md5sumArgv.push_back(e.path);

    // Warm the page cache for both, and check that md5sum agrees with the list.
    std::string listing;
    if (RunMd5sum(md5sumArgv, &listing) != 0) {
        std::fprintf(stderr, "md5sum failed\n");
        return 1;
    }
    // md5sum prints lower-case hex at the start of each line and keeps the argument order, so the
    // first line belongs to the first entry. Comparing in lower case makes the list's letter case
    // irrelevant.
    std::string lower = entries.front().md5;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (listing.compare(0, lower.size(), lower) != 0) {
        std::fprintf(stderr, "md5sum and the list disagree\n");
        return 1;
    }

    double bestOurs = 1e9;
    double bestMd5sum = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        double a = 0;
        double b = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto t0 = std::chrono::steady_clock::now();
            // The order alternates: the engine goes first in rounds 0 and 2, md5sum in round 1.
            if ((turn == 0) == (round % 2 == 0)) {
                if (Verify(2) != KXEngine::KXEngineResult::Success) {
                    std::fprintf(stderr, "VerifyLocalResources failed\n");
                    return 1;
                }
                a = Seconds(t0);
            } else {
                if (RunMd5sum(md5sumArgv, nullptr) != 0) {
                    std::fprintf(stderr, "md5sum failed\n");
                    return 1;
                }
                b = Seconds(t0);
            }
        }
        std::printf("round %d: VerifyLocalResources %.3f s, md5sum %.3f s\n", round + 1, a, b);
        std::fflush(stdout);
        bestOurs = std::min(bestOurs, a);
        bestMd5sum = std::min(bestMd5sum, b);
    }

    // Timed once, after the rounds and with the files already read several times; it does not
    // enter the ratio.
    const auto t0 = std::chrono::steady_clock::now();
    if (Verify(1) != KXEngine::KXEngineResult::Success) {
        std::fprintf(stderr, "VerifyLocalResources over the repair-info list failed\n");
        return 1;
    }
    std::printf("crc path (repair-info list): %.3f s\n", Seconds(t0));
    // hardware_concurrency may return 0 when the core count is unknown, so the second number is
    // only informative.
    std::printf("threads: %d of %u cores\n", KXEngine::KXFileListCheckPool::DefaultThreadCount(),
                std::thread::hardware_concurrency());
    std::printf("best: VerifyLocalResources %.3f s, md5sum %.3f s\n", bestOurs, bestMd5sum);
    // Below 1 means the engine was faster: 3 s against 4 s prints 0.750.
    std::printf("verify_ratio=%.3f\n", bestOurs / bestMd5sum);
    return 0;
}
