/*
 * Chooses a folder for benchmark data by testing candidates in order for being a directory, not
 * RAM-backed and writable, then creates a uniquely named folder there that lives as long as its
 * object.
 */
#include "support/KXBenchWorkDir.h"

#include <cstdio>
#include <cstdlib>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool IsRamBacked(const fs::path& p)
{
    struct statfs st;
    return statfs(p.c_str(), &st) == 0 && (st.f_type == TMPFS_MAGIC || st.f_type == RAMFS_MAGIC);
}

} // namespace

fs::path KXBenchDataParent()
{
    std::vector<fs::path> candidates;
    if (const char* t = std::getenv("TMPDIR"); t && *t)
        candidates.emplace_back(t);
    candidates.emplace_back("/var/tmp");
    candidates.emplace_back("/tmp");
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (fs::is_directory(c, ec) && !IsRamBacked(c) && access(c.c_str(), W_OK) == 0)
            return c;
    }
    return fs::read_symlink("/proc/self/exe").parent_path();
}

KXBenchWorkDir::KXBenchWorkDir(const std::string& name) : m_previous(fs::current_path())
{
    std::string tmpl = (KXBenchDataParent() / (name + "-XXXXXX")).string();
    // mkdtemp replaces the six X's inside tmpl itself, so afterwards tmpl holds the real path.
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    m_path = tmpl;
}

KXBenchWorkDir::~KXBenchWorkDir()
{
    std::error_code ec;
    // The current folder is left before it may be deleted. The error codes keep the destructor
    // from throwing.
    fs::current_path(m_previous, ec);
    fs::remove_all(m_path, ec);
}
