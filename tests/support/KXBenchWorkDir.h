#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Where a benchmark keeps its data: a real disk, because a RAM-backed folder would
// measure memory copies. $TMPDIR, /var/tmp, /tmp, else the folder of the program.
std::filesystem::path KXBenchDataParent();

// A fresh data folder below KXBenchDataParent(); removed, and the previous current
// folder restored, when it goes.
class KXBenchWorkDir {
public:
    explicit KXBenchWorkDir(const std::string& name);
    ~KXBenchWorkDir();
    KXBenchWorkDir(const KXBenchWorkDir&) = delete;
    KXBenchWorkDir& operator=(const KXBenchWorkDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_previous;
};

// A cheap repeatable generator for benchmark data.
struct KXXorshift {
    uint64_t s;
    uint64_t Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};
