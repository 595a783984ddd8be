#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads the payload the build appended to the setup program (KXSetupPayloadFormat.h):
// the setup opens its own file through /proc/self/exe. Open checks the trailer, the
// checksum over data and index, and every record's bounds before anything is used, so a
// truncated or corrupted setup carries nothing. Not copyable; reads are safe from any
// thread once it is open.
class KXSetupPayload {
public:
    struct Entry {
        uint32_t id = 0;
        uint32_t mode = 0;
        uint64_t offset = 0; // from the start of the file
        uint64_t size = 0;
        std::string type;
        std::string path;
    };

    KXSetupPayload() = default;
    ~KXSetupPayload();
    KXSetupPayload(const KXSetupPayload&) = delete;
    KXSetupPayload& operator=(const KXSetupPayload&) = delete;

    // False (with Error()) when the file has no sound payload.
    bool Open(const std::string& file);
    bool OpenSelf() { return Open("/proc/self/exe"); }
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }
    const std::vector<Entry>& Entries() const { return m_entries; }
    // Bytes of the program before the payload.
    uint64_t ProgramSize() const { return m_programSize; }

    // The first resource of that id and type name (ASCII case ignored); null when none.
    const Entry* Find(uint32_t id, std::string_view type) const;

    // The resource's bytes; false for one larger than maxBytes or a failed read.
    bool Read(const Entry& entry, std::string& bytes, uint64_t maxBytes = 64u << 20) const;
    // Writes the resource's bytes to fd at its current position; false on a failed read or write.
    bool CopyTo(const Entry& entry, int fd) const;

    // Size of the program before a payload in the file (the whole file when it has none
    // or its trailer does not check out); -1 when the file cannot be read. The packer uses
    // it to replace an old payload.
    static int64_t ProgramSizeOf(const std::string& file);

private:
    bool Fail(std::string text);

    int m_fd = -1;
    uint64_t m_programSize = 0;
    std::vector<Entry> m_entries;
    std::string m_error;
};
