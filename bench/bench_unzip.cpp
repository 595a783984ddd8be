// Extracts a 1 GiB zip of 2000 files with MoUnzipToDir and with `unzip -q -o`, side by
// side, and prints unzip_ratio=<our time / unzip's> last.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/KXLog.h"
#include "mo/MoFileLibUtil.h"
#include "platform/process/KXChildProcess.h"
#include "support/KXBenchWorkDir.h"
#include "support/KXZipFixture.h"

namespace fs = std::filesystem;

namespace {

// The archive holds this many regular files, and SameTrees expects the same number back, so both
// uses follow this one constant.
constexpr int kFiles = 2000;
constexpr uint64_t kTotalBytes = 1ull << 30;
constexpr int kRounds = 3;

// Game-like data: most files are compressible (words from a small vocabulary with noise),
// one in eight is incompressible and stored, as packed assets would be.
void MakeArchive(const fs::path& work, const fs::path& zipPath)
{
    // The sources live beside the zip in the work folder only while the archive is being built;
    // neither extractor sees them.
    const fs::path src = work / "src";
    // The seed is a constant, so sizes and contents repeat from run to run and timings stay
    // comparable.
    KXXorshift rng{0x9E3779B97F4A7C15ull};
    std::vector<std::string> words;
    for (int i = 0; i < 512; ++i) {
        std::string w;
        // Words have 2 to 11 letters, and the space added below makes them 3 to 12 bytes.
        const int len = 2 + static_cast<int>(rng.Next() % 10);
        for (int j = 0; j < len; ++j)
            w.push_back(static_cast<char>('a' + rng.Next() % 26));
        words.push_back(w + ' ');
    }

    KXZipFixture zip(zipPath);
    const uint64_t mean = kTotalBytes / kFiles;
    uint64_t left = kTotalBytes;
    std::string bytes;
    for (int i = 0; i < kFiles; ++i) {
        // The mean is 536870 bytes, so a draw lies between 134217 and 939521 and averages out near
        // the mean. The last file takes whatever is left, which makes the sizes add up to exactly
        // 1 GiB. If the budget runs out earlier, the min below gives the remaining files size 0.
        uint64_t size = i + 1 == kFiles ? left : mean / 4 + rng.Next() % (mean * 3 / 2);
        size = std::min(size, left);
        left -= size;
        const bool stored = i % 8 == 0;
        bytes.clear();
        // The loop below can pass size by at most 12 bytes (a 12-byte word plus one noise byte,
        // started one byte short), so 16 spare bytes avoid a reallocation.
        bytes.reserve(size + 16);
        while (bytes.size() < size) {
            if (stored) {
                const uint64_t v = rng.Next();
                bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
            } else {
                // One draw serves three choices: its low bits pick the word, the bits from 32 up
                // add noise after one word in 16 on average, and the bits from 40 up are the noise
                // byte.
                const uint64_t v = rng.Next();
                bytes += words[v % words.size()];
                if ((v >> 32) % 16 == 0)
                    bytes.push_back(static_cast<char>(v >> 40));
            }
        }
        // Cuts off the overshoot of the last word or 8-byte block, so the file matches the size
        // taken from the budget.
        bytes.resize(size);
        char rel[64];
        // Spreads the files over many folders: file 85 becomes data05/pack1/file0085.bin.
        std::snprintf(rel, sizeof rel, "data%02d/pack%d/file%04d.bin", i % 40, i % 7, i);
        const fs::path file = src / rel;
        fs::create_directories(file.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before AddFileFrom is given its path.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        KXZipEntryOptions options;
        options.method = stored ? KXZipMethod::kStore : KXZipMethod::kDeflate;
        options.level = 6;
        zip.AddFileFrom(rel, file, options);
    }
    zip.Write();
    fs::remove_all(src);
}

double Seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Compares every regular file below a with the file at the same relative path below b. A file that
// b lacks fails to open and gives false; the count makes sure that a itself is complete.
bool SameTrees(const fs::path& a, const fs::path& b)
{
    size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(a)) {
        if (!e.is_regular_file())
            continue;
        ++count;
        const fs::path other = b / fs::relative(e.path(), a);
        std::ifstream fa(e.path(), std::ios::binary), fb(other, std::ios::binary);
        // The form with both end iterators also returns false when one file is merely a prefix of
        // the other.
        if (!fb || !std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                               std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>()))
            return false;
    }
    return count == static_cast<size_t>(kFiles);
}

} // namespace

int main()
{
    KXBenchWorkDir work("bench_unzip");
    KXLog::InitOnce(KXLog::kInfo, (work.Path() / "bench_unzip.log").c_str()); // not the caller's folder
    const fs::path zipPath = work.Path() / "package.zip";
    std::printf("making %d files, %llu MiB, in %s\n", kFiles, static_cast<unsigned long long>(kTotalBytes >> 20),
                work.Path().c_str());
    std::fflush(stdout);
    MakeArchive(work.Path(), zipPath);
    std::printf("zip size %llu MiB\n", static_cast<unsigned long long>(fs::file_size(zipPath) >> 20));

    const fs::path ours = work.Path() / "ours";
    const fs::path theirs = work.Path() / "unzip";
    double bestOurs = 1e9;
    double bestUnzip = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // Both targets go before the timed part, so each extraction creates its tree afresh and
        // deletion costs neither side time.
        fs::remove_all(ours);
        fs::remove_all(theirs);

        // Alternate who goes first, and start each from clean page cache writeback.
        double a = 0;
        double b = 0;
        int rc = 0;
        for (int turn = 0; turn < 2; ++turn) {
            ::sync();
            const auto t0 = std::chrono::steady_clock::now();
            // Rounds 0 and 2 run MoUnzipToDir first, round 1 runs unzip first.
            if ((turn == 0) == (round % 2 == 0)) {
                if (!MoUnzipToDir(zipPath.string(), ours.string(), nullptr)) {
                    std::fprintf(stderr, "MoUnzipToDir failed\n");
                    return 1;
                }
                a = Seconds(t0);
            } else {
                rc = KXChildProcess::Run({"unzip", "-q", "-o", zipPath.string(), "-d", theirs.string()});
                b = Seconds(t0);
            }
        }
        if (rc != 0) {
            std::fprintf(stderr, "unzip failed with %d\n", rc);
            return 1;
        }
        // Checked once, outside the timed sections, since the input is the same in each round.
        if (round == 0 && !SameTrees(theirs, ours)) {
            std::fprintf(stderr, "MoUnzipToDir and unzip disagree\n");
            return 1;
        }
        std::printf("round %d: MoUnzipToDir %.3f s, unzip %.3f s\n", round + 1, a, b);
        std::fflush(stdout);
        // The fastest round counts, as it is the one least disturbed by other load on the machine.
        bestOurs = std::min(bestOurs, a);
        bestUnzip = std::min(bestUnzip, b);
    }
    std::printf("best: MoUnzipToDir %.3f s, unzip %.3f s\n", bestOurs, bestUnzip);
    // Below 1 means MoUnzipToDir was faster: 2 s against 4 s prints 0.500.
    std::printf("unzip_ratio=%.3f\n", bestOurs / bestUnzip);
    return 0;
}
