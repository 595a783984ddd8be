#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

enum class KXZipMethod { kStore, kDeflate, kBzip2 };

struct KXZipEntryOptions {
    KXZipMethod method = KXZipMethod::kDeflate;
    int level = 0;        // 0: libzip's default; 1 fastest .. 9 smallest
    std::string password; // non-empty: traditional PKWARE encryption
    // Set: the entry is marked as made on Unix with this mode (type and permission bits,
    // a regular file or folder when no type is given). Unset: libzip's own attributes.
    std::optional<uint32_t> unixMode;
    // The entry is marked as made on MS-DOS with only the archive attribute.
    bool dosHost = false;
};

// Builds zip archives for tests and benchmarks (libzip). Entries are written in the
// order they were added, names exactly as given.
class KXZipFixture {
public:
    using Method = KXZipMethod;
    using EntryOptions = KXZipEntryOptions;

    explicit KXZipFixture(std::filesystem::path zipPath);

    KXZipFixture& AddFile(const std::string& name, std::string bytes, const EntryOptions& options = {});
    // Takes the bytes from a file when the archive is written (large entries).
    KXZipFixture& AddFileFrom(const std::string& name, const std::filesystem::path& source,
                              const EntryOptions& options = {});
    KXZipFixture& AddFolder(const std::string& name, const EntryOptions& options = {});

    // Writes the archive, replacing an existing one; throws std::runtime_error on failure.
    void Write() const;

    // Replaces every occurrence of from with to (same length) in a written archive, for
    // names libzip would not store (a NUL inside). Throws when from does not occur.
    static void ReplaceBytes(const std::filesystem::path& zipPath, const std::string& from, const std::string& to);

private:
    struct Entry {
        std::string name;
        std::string bytes;
        std::filesystem::path source;
        bool folder = false;
        EntryOptions options;
    };

    std::filesystem::path m_path;
    std::vector<Entry> m_entries;
};
