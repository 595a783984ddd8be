#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

// The bytes of a file; empty when it cannot be read.
std::string KXReadFileBytes(const std::filesystem::path& path);

// A private folder for one test: it becomes the current folder, and $HOME, $TMPDIR,
// $XDG_* and $KX_REGISTRY_DIR point below it, so nothing touches the real user.
class KXTempDir {
public:
    KXTempDir();
    ~KXTempDir();
    KXTempDir(const KXTempDir&) = delete;
    KXTempDir& operator=(const KXTempDir&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_root / rel; }

private:
    std::filesystem::path m_root;
    std::filesystem::path m_previousCwd;
};

class KXTempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& Root() const { return m_dir->Root(); }

    // Writes bytes to a file below the root, creating its folders.
    static void WriteFile(const std::filesystem::path& path, const std::string& bytes);
    static std::string ReadFile(const std::filesystem::path& path);

private:
    std::unique_ptr<KXTempDir> m_dir;
};
