/*
 * Finds a zip's central directory from the end of the file, copies it into memory and keeps a
 * record per local header offset. Read calls FindDirectory first, whose limits on size and entry
 * count bound the allocation and the loop that follow, then walks the entries and puts the result
 * in place at the end. Find searches what the last successful Read kept, and ExtractedFileMode
 * turns such a record into permission bits.
 */
#include "mo/MoZipCentralDirectory.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kEntryHeaderSize = 46;

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kEntrySignature = 0x02014b50;

uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const unsigned char* p)
{
    // Each half is widened to 32 bits before the shift, as a uint16_t would be promoted to a
    // signed int. The bytes 50 4b 05 06 give 0x06054b50.
    return static_cast<uint32_t>(Le16(p)) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}

uint64_t Le64(const unsigned char* p)
{
    return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

bool ReadAt(int fd, unsigned char* out, size_t size, uint64_t offset)
{
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from done; an error or the end
    // of the file before size bytes fails the read.
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

struct DirectoryPlace {
    uint64_t entries = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
};

// The directory's place from the end record (and its zip64 form when the end record says
// so); everything it claims must lie before the end record.
bool FindDirectory(int fd, uint64_t fileSize, DirectoryPlace& place)
{
    if (fileSize < kEndRecordSize)
        return false;
    // The archive comment's length is a 16-bit field, so the end record starts within the last 22
    // + 65535 = 65557 bytes.
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndRecordSize + kMaxCommentSize));
    std::vector<unsigned char> tail(tailSize);
    const uint64_t tailStart = fileSize - tailSize;
    if (!ReadAt(fd, tail.data(), tailSize, tailStart))
        return false;

    // One past the last offset where a whole record fits, because the loop condition decrements
    // before the body runs: a 22-byte tail starts at 1 and tests offset 0.
    size_t at = tailSize - kEndRecordSize + 1;
    const unsigned char* end = nullptr;
    while (at-- > 0) {
        const unsigned char* p = tail.data() + at;
        // The signature may also turn up inside the comment, so a match counts only when its own
        // comment length stays within the file.
        if (Le32(p) == kEndSignature && at + kEndRecordSize + Le16(p + 20) <= tailSize) {
            end = p;
            break;
        }
    }
    if (!end)
        return false;
    const uint64_t endOffset = tailStart + at;
    place.entries = Le16(end + 10);
    place.size = Le32(end + 12);
    place.offset = Le32(end + 16);
    uint64_t limit = endOffset;

    // A field at its maximum says that the real value is in the zip64 record. The locator fills
    // the 20 bytes before the end record and holds that record's offset at byte 8.
    if (place.entries == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF) {
        unsigned char locator[kZip64LocatorSize];
        unsigned char record[kZip64EndRecordSize];
        if (endOffset < kZip64LocatorSize || !ReadAt(fd, locator, sizeof locator, endOffset - kZip64LocatorSize) ||
            Le32(locator) != kZip64LocatorSignature)
            return false;
        const uint64_t recordOffset = Le64(locator + 8);
        if (recordOffset > endOffset - kZip64LocatorSize ||
            endOffset - kZip64LocatorSize - recordOffset < kZip64EndRecordSize ||
            !ReadAt(fd, record, sizeof record, recordOffset) || Le32(record) != kZip64EndSignature)
            return false;
        place.entries = Le64(record + 32);
        place.size = Le64(record + 40);
        place.offset = Le64(record + 48);
        limit = recordOffset;
    }
    // The offset is tested first so that the subtraction cannot wrap. An entry takes at least 46
    // bytes, so a directory of 460 bytes may claim 10 entries at most.
    return place.offset <= limit && place.size <= limit - place.offset &&
           place.size <= MoZipCentralDirectory::kMaxDirectoryBytes && place.entries <= place.size / kEntryHeaderSize;
}

} // namespace

bool MoZipCentralDirectory::Read(int fd)
{
    m_records.clear();
    m_entryCount = 0;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    DirectoryPlace place;
    if (!FindDirectory(fd, static_cast<uint64_t>(st.st_size), place))
        return false;

    std::vector<unsigned char> directory(static_cast<size_t>(place.size));
    if (!directory.empty() && !ReadAt(fd, directory.data(), directory.size(), place.offset))
        return false;

    // Records go in only once the whole directory has been read: a damaged one hands out
    // no modes at all.
    std::unordered_map<uint32_t, Record> records;
    size_t pos = 0;
    for (uint64_t i = 0; i < place.entries; ++i) {
        // pos never passes directory.size(), so the difference cannot wrap. The fixed header must
        // fit before its length fields are read.
        if (directory.size() - pos < kEntryHeaderSize)
            return false;
        const unsigned char* p = directory.data() + pos;
        if (Le32(p) != kEntrySignature)
            return false;
        const size_t nameSize = Le16(p + 28);
        const size_t recordSize = kEntryHeaderSize + nameSize + Le16(p + 30) + Le16(p + 32);
        if (directory.size() - pos < recordSize)
            return false;
        const uint32_t localOffset = Le32(p + 42);
        // 0xFFFFFFFF moves the offset into the zip64 extra field: zziplib keeps 32 bits.
        if (localOffset != 0xFFFFFFFF) {
            Record record;
            record.hostSystem = p[5];
            record.externalAttributes = Le32(p + 38);
            record.name.assign(reinterpret_cast<const char*>(p + kEntryHeaderSize), nameSize);
            // When two entries give the same local offset, emplace keeps the first.
            records.emplace(localOffset, std::move(record));
        }
        pos += recordSize;
    }
    // The records fill the directory exactly; anything else was cut or counted wrong.
    if (pos != directory.size())
        return false;
    m_records = std::move(records);
    m_entryCount = place.entries;
    return true;
}

// The pointer leads into m_records: the next Read ends its life.
const MoZipCentralDirectory::Record* MoZipCentralDirectory::Find(uint32_t localHeaderOffset,
                                                                 std::string_view name) const
{
    const auto it = m_records.find(localHeaderOffset);
    return it != m_records.end() && it->second.name == name ? &it->second : nullptr;
}

int MoZipCentralDirectory::ExtractedFileMode(const Record* record)
{
    if (!record || record->hostSystem != kHostUnix)
        return -1;
    // Unix archivers put st_mode in the upper 16 bits: 0x81ED0000 gives 0100755, a regular file
    // with 0755.
    const uint32_t mode = record->externalAttributes >> 16;
    const uint32_t type = mode & S_IFMT;
    if ((mode & 07777) == 0 || (type != 0 && type != S_IFREG))
        return -1;
    // 0777 becomes 0755 and 0444 becomes 0644; set-id and sticky bits are dropped.
    return static_cast<int>(S_IWUSR | (mode & 0555));
}
