/*
 * Gives a test its own folder by creating a unique one, pointing the environment and the current
 * folder into it, and removing it at the end. Both are state of the whole process, so two such
 * folders must not be in use at once. The variables keep their values after the removal, until the
 * next KXTempDir sets them anew.
 */
#include "support/KXTempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

KXTempDir::KXTempDir()
{
    const char* base = std::getenv("KX_TEST_TMP_BASE");
    // An empty variable counts as unset. mkdtemp writes the final name over the X's, so the
    // template must be a writable string.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kxtest-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_root = fs::path(tmpl);
    m_previousCwd = fs::current_path();

    const std::pair<const char*, const char*> dirs[] = {
        {"HOME", "home"},
        {"TMPDIR", "tmp"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "run"},
        {"KX_REGISTRY_DIR", "registry"},
    };
    for (const auto& [var, rel] : dirs) {
        fs::path p = m_root / rel;
        fs::create_directories(p);
        setenv(var, p.c_str(), 1);
    }
    // The runtime folder has to be private to its user, whatever the umask left.
    fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::current_path(m_root);
}

KXTempDir::~KXTempDir()
{
    std::error_code ec;
    // Steps out of the folder before removing it; the error code keeps the destructor from
    // throwing.
    fs::current_path(m_previousCwd, ec);
    if (!std::getenv("KX_KEEP_TEST_DIRS"))
        fs::remove_all(m_root, ec);
}

void KXTempDirTest::SetUp()
{
    // Root() dereferences this pointer, so it must not be called before SetUp or after TearDown.
    m_dir = std::make_unique<KXTempDir>();
}

void KXTempDirTest::TearDown()
{
    m_dir.reset();
}

void KXTempDirTest::WriteFile(const fs::path& path, const std::string& bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string KXReadFileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string KXTempDirTest::ReadFile(const fs::path& path)
{
    return KXReadFileBytes(path);
}
