#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>

// What zziplib reads from a zip's central directory but does not hand out: the host
// system of "version made by" and the external attributes of each entry. Read from the
// archive's own descriptor, bounded by the file and validated record by record.
class MoZipCentralDirectory {
public:
    // The host system value of archives made on Unix.
    static constexpr uint8_t kHostUnix = 3;
    // A directory larger than this is not read (no game package comes near it).
    static constexpr uint64_t kMaxDirectoryBytes = 256ull << 20;

    struct Record {
        uint8_t hostSystem = 0;
        uint32_t externalAttributes = 0;
        std::string name;
    };

    // Reads the directory of the zip open as fd (the file offset is left alone); false,
    // with no record kept, when no end record is found or the directory is malformed.
    // Entries whose local header lies beyond 4 GiB are left out of the records.
    bool Read(int fd);

    // How many entries the directory holds, those beyond 4 GiB too; 0 before a Read.
    uint64_t EntryCount() const { return m_entryCount; }

    // The record of the entry whose local header starts at offset and whose name is
    // name; null when there is none.
    const Record* Find(uint32_t localHeaderOffset, std::string_view name) const;

    // The permission bits an extracted file gets from its record: for an entry made on
    // Unix whose attributes hold a regular file's mode, the owner's write bit plus the
    // read and execute bits of owner, group and others; -1 otherwise (links, other
    // hosts, no mode), so the file keeps what it gets today.
    static int ExtractedFileMode(const Record* record);

private:
    std::unordered_map<uint32_t, Record> m_records;
    uint64_t m_entryCount = 0;
};
