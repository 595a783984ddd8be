// Loads INI files of many empty sections, the shape a hostile server can send, with each
// reader that a server's files reach: IniDocument (repair-info copies), KXProfileFile (the
// private-profile reader) and CKXIniSectionReader (install information, looking for a
// section that is absent, so the whole file is read twice). Linear readers take about
// eight times as long for 64000 sections as for 8000 (more once the larger tables leave
// the caches). Each reader's growth is printed; the last line is IniDocument's:
// readers_growth_ratio=<time at 64000 / time at 8000>.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Config/IniDocument.h"
#include "Config/KXIniSectionReader.h"
#include "common/KXLog.h"
#include "platform/fs/KXProfileFile.h"
#include "support/KXBenchWorkDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSmall = 8000;
constexpr int kLarge = 64000;
constexpr int kRuns = 5;

fs::path WriteSections(int count)
{
    const fs::path path = "sections" + std::to_string(count) + ".ini";
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < count; ++i)
        out << "[s" << i << "]\n";
    return path;
}

// Best of a few runs, in seconds.
double Best(const std::function<bool()>& run)
{
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!run()) {
            std::fprintf(stderr, "a reader failed\n");
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

double LoadDocument(const fs::path& path)
{
    return Best([&] {
        IniDocument doc;
        return doc.Load(path.string()) == IniDocument::kOk;
    });
}

double LoadProfile(const fs::path& path)
{
    return Best([&] {
        KXProfileFile profile;
        return profile.Load(path.wstring());
    });
}

double ReadAbsentSection(const fs::path& path)
{
    return Best([&] {
        CKXIniSectionReader::SectionMap map;
        return !CKXIniSectionReader::ReadSection(path.wstring(), L"Packages", map);
    });
}

} // namespace

int main()
{
    KXBenchWorkDir work("bench_readers");
    fs::current_path(work.Path());
    KXLog::InitOnce(KXLog::kWarn, (work.Path() / "bench_readers.log").c_str());
    const fs::path small = WriteSections(kSmall);
    const fs::path large = WriteSections(kLarge);

    struct Reader {
        const char* name;
        double (*time)(const fs::path&);
    };
    const Reader readers[] = {
        {"IniDocument::Load", &LoadDocument},
        {"KXProfileFile::Load", &LoadProfile},
        {"CKXIniSectionReader::ReadSection", &ReadAbsentSection},
    };
    double documentRatio = 0;
    for (const Reader& reader : readers) {
        const double a = reader.time(small);
        const double b = reader.time(large);
        const double ratio = b / std::max(a, 1e-9);
        std::printf("%s: %d sections %.4f s, %d sections %.4f s, growth %.2f\n", reader.name, kSmall, a, kLarge, b,
                    ratio);
        if (&reader == &readers[0])
            documentRatio = ratio;
    }
    std::printf("readers_growth_ratio=%.2f\n", documentRatio);
    return 0;
}
