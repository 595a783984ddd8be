#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds the setup's payload (KXSetupPayloadFormat.h) and appends it to a program file.
// Used by the build's packer and by tests that make setups of their own.
class KXSetupPayloadWriter {
public:
    // A resource whose bytes are given.
    void AddBytes(uint32_t id, const std::string& type, std::string bytes, const std::string& path = {},
                  uint32_t mode = 0644);
    // A string resource (UTF-8, no terminator); an earlier one of the same id is replaced.
    void SetString(uint32_t id, const std::string& type, const std::string& value);
    // A file to install at installPath ('/' or '\' separators) with the source's bytes and
    // permission bits. It gets the next carried-file id and a record in the file table
    // (id 188, "INFO"), which is written with the payload. False when the source is not a
    // regular file or the path does not fit a record.
    bool AddCarriedFile(const std::string& installPath, const std::string& source);

    // Replaces any payload the program already carries with this one. The new file is
    // written beside the program and renamed over it, keeping its permission bits.
    // The bytes of every carried file so far.
    uint64_t CarriedBytes() const;

    bool AppendTo(const std::string& program, std::string& error) const;

private:
    struct Item {
        uint32_t id = 0;
        std::string type;
        std::string path;
        uint32_t mode = 0644;
        std::string bytes;
        std::string source; // read at write time when set
        uint64_t size = 0;
    };
    std::vector<Item> m_items;
    std::string m_fileTable;
    uint32_t m_nextCarriedId = 189;
};
