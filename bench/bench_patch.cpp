// Patches a 512 MiB file with a 5% change through the patch step runner and with
// `xdelta3 -d` directly, side by side, and prints patch_ratio=<our time / xdelta3's> last.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "mo/MoFileLibUtil.h"
#include "mo/MoPatchUser.h"
#include "platform/process/KXChildProcess.h"
#include "support/KXBenchWorkDir.h"
#include "support/KXPatchFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFileBytes = 512ull << 20;
// 512 MiB in 64 KiB blocks makes 8192 blocks; at 5 percent about 410 of them change, some 26 MiB
// of new data.
constexpr uint64_t kBlock = 64 << 10;
constexpr int kChangedPercent = 5;

// Incompressible old content; the new file replaces one 64 KiB block in twenty.
bool MakeFiles(const fs::path& oldFile, const fs::path& newFile)
{
    // The fixed seed gives the same two files, and so the same changed blocks, on every run.
    KXXorshift rng{0x9E3779B97F4A7C15ull};
    std::vector<uint64_t> block(kBlock / 8);
    std::ofstream oldOut(oldFile, std::ios::binary);
    std::ofstream newOut(newFile, std::ios::binary);
    for (uint64_t b = 0; b < kFileBytes / kBlock; ++b) {
        for (auto& word : block)
            word = rng.Next();
        // The old file must get the block before the draw below may refill it. Both files share
        // this one buffer, so a block that is not refilled goes into the new file unchanged.
        oldOut.write(reinterpret_cast<const char*>(block.data()), kBlock);
        // Draws of 0 to 4 out of 0 to 99 select the block, so the share is close to 5 percent but
        // not exact.
        if (rng.Next() % 100 < kChangedPercent) {
            for (auto& word : block)
                word = rng.Next();
        }
        newOut.write(reinterpret_cast<const char*>(block.data()), kBlock);
    }
    return oldOut.good() && newOut.good();
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    KXBenchWorkDir work("bench_patch");
    const fs::path dir = work.Path();
    fs::current_path(dir);
    const fs::path oldFile = dir / "old.bin";
    const fs::path newFile = dir / "new.bin";
    if (!MakeFiles(oldFile, newFile)) {
        std::fprintf(stderr, "cannot write the benchmark files\n");
        return 1;
    }

    // The step: one package holding the delta of the file, as the servers keep it.
    KXPatchStepBuilder step("1.0", "1.1");
    step.UpdateDeltaFromFiles("data/big.bin", oldFile, newFile);
    const std::vector<MoPatchPackage> packages = step.WritePackages(dir / "step");
    // The builder's hash of the new file is the reference that both results are checked against.
    // The indexes are valid because the step holds one package with one file.
    const std::string md5New = packages[0].files[0].md5New;

    // The same delta without its "MOXD" header, for xdelta3 itself.
    const fs::path rawDelta = dir / "raw.vcdiff";
    if (!MoUnzipToDir((dir / "step" / packages[0].name).string(), (dir / "extract").string(), nullptr)) {
        std::fprintf(stderr, "cannot extract the delta\n");
        return 1;
    }
    {
        // The inner scope closes the streams, so raw.vcdiff is completely written before its size
        // is printed and xdelta3 reads it.
        std::ifstream in(dir / "extract/data/big.bin", std::ios::binary);
        // The header takes five bytes, the four letters and one more; the VCDIFF data starts right
        // after it.
        in.seekg(5);
        std::ofstream out(rawDelta, std::ios::binary);
        out << in.rdbuf();
    }
    fs::remove_all(dir / "extract");

    KXWriteGameInfo(dir / "game", "1.0");
    fs::create_directories(dir / "game/data");
    // The runner patches this copy inside the game folder, which leaves old.bin as the untouched
    // source for xdelta3.
    fs::copy_file(oldFile, dir / "game/data/big.bin");

    std::printf("file=%llu MiB changed=%d%% delta=%llu bytes\n", static_cast<unsigned long long>(kFileBytes >> 20),
                kChangedPercent, static_cast<unsigned long long>(fs::file_size(rawDelta)));

    auto start = std::chrono::steady_clock::now();
    const int xdelta = KXChildProcess::Run(
        {"/usr/bin/xdelta3", "-d", "-f", "-s", oldFile.string(), rawDelta.string(), (dir / "xdelta.out").string()});
    // The clock stops before the MD5 check, so hashing 512 MiB is not charged to xdelta3. The
    // runner's time is taken the same way.
    const double xdeltaSeconds = Seconds(start);
    if (xdelta != 0 || KXMd5HexOfFile(dir / "xdelta.out") != md5New) {
        std::fprintf(stderr, "xdelta3 -d failed (%d)\n", xdelta);
        return 1;
    }
    // Frees 512 MiB before the runner needs room for its own output.
    fs::remove(dir / "xdelta.out");

    MoPatchUser runner;
    runner.SetPaths("1001", (dir / "game").string(), step.InfoName(), (dir / "step").string());
    runner.SetWorkDir((dir / "TempUpdata").string());
    // The versions must agree with those given to the step builder, and "1.0" also with the game
    // information written above.
    runner.SetPatchInfo(packages, "1.0", "1.1");
    start = std::chrono::steady_clock::now();
    const int moRet = runner.UpdatePatchFile();
    const double runnerSeconds = Seconds(start);
    // A return of 0 is not enough: the hash proves that the file in the game folder really became
    // the new one.
    if (moRet != 0 || KXMd5HexOfFile(dir / "game/data/big.bin") != md5New) {
        std::fprintf(stderr, "the patch step failed (moRet=%d)\n", moRet);
        return 1;
    }

    std::printf("xdelta3 -d: %.3f s\n", xdeltaSeconds);
    std::printf("MoPatchUser::UpdatePatchFile: %.3f s\n", runnerSeconds);
    // A value of 1.200 means that the step took 20 percent longer than xdelta3 alone.
    std::printf("patch_ratio=%.3f\n", runnerSeconds / xdeltaSeconds);
    return 0;
}
