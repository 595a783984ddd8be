#include "Setup/KXSetupPayload.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "Setup/KXSetupPayloadFormat.h"

using namespace KXSetupPayloadFormat;

namespace {

// One MiB per step bounds the memory used for checksumming and copying, and keeps each length
// within the uInt that crc32 takes.
constexpr size_t kChunk = 1u << 20;

// Either fills the whole buffer or fails: short reads continue where they stopped, EINTR retries,
// and reaching the end of the file early counts as failure.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Folds only A to Z; other bytes, such as those of UTF-8 letters, must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

struct Trailer {
    uint64_t payloadSize = 0;
    uint64_t indexSize = 0;
    uint32_t count = 0;
    uint32_t crc = 0;
};

// The trailer when the file ends with one whose sizes fit the file.
bool ReadTrailer(int fd, uint64_t fileSize, Trailer& t)
{
    // The sizes are unsigned, so without this test the subtraction below would wrap for a short
    // file.
    if (fileSize < kTrailerSize)
        return false;
    unsigned char raw[kTrailerSize];
    if (!ReadAt(fd, raw, sizeof(raw), fileSize - kTrailerSize))
        return false;
    for (size_t i = 0; i < sizeof(kMagic); ++i) {
        if (raw[i] != static_cast<unsigned char>(kMagic[i]))
            return false;
    }
    t.payloadSize = GetU64(raw + 8);
    t.indexSize = GetU64(raw + 16);
    t.count = GetU32(raw + 24);
    t.crc = GetU32(raw + 28);
    // The first test keeps the payload start from going below zero, the second does the same for
    // the data size.
    return t.payloadSize <= fileSize - kTrailerSize && t.indexSize <= t.payloadSize;
}

} // namespace

KXSetupPayload::~KXSetupPayload()
{
    Close();
}

void KXSetupPayload::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_entries.clear();
    m_programSize = 0;
}

// Close leaves m_error alone, so the text survives. The fixed false result lets Open fail in one
// return statement.
bool KXSetupPayload::Fail(std::string text)
{
    Close();
    m_error = std::move(text);
    return false;
}

bool KXSetupPayload::Open(const std::string& file)
{
    Close();
    m_error.clear();
    m_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return Fail("cannot open " + file);
    struct stat st;
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail("not a regular file");
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    Trailer t;
    if (!ReadTrailer(m_fd, fileSize, t))
        return Fail("no payload trailer");
    // A 1000-byte file with a 300-byte payload and an 80-byte index gives start = 1000 - 32 - 300
    // = 668 and dataSize = 220.
    const uint64_t start = fileSize - kTrailerSize - t.payloadSize;
    const uint64_t dataSize = t.payloadSize - t.indexSize;
    // Dividing avoids an overflowing product: an 80-byte index has room for at most 80 / 28 = 2
    // records.
    if (t.count > t.indexSize / kIndexRecordFixedSize)
        return Fail("record count does not fit the index");

    // The checksum covers everything the records point into.
    std::vector<unsigned char> chunk(kChunk);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint64_t done = 0; done < t.payloadSize;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, t.payloadSize - done));
        if (!ReadAt(m_fd, chunk.data(), n, start + done))
            return Fail("payload cut short");
        crc = crc32(crc, chunk.data(), static_cast<uInt>(n));
        done += n;
    }
    if (static_cast<uint32_t>(crc) != t.crc)
        return Fail("payload checksum mismatch");

    std::vector<unsigned char> index(static_cast<size_t>(t.indexSize));
    if (!index.empty() && !ReadAt(m_fd, index.data(), index.size(), start + dataSize))
        return Fail("index cut short");
    size_t at = 0;
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < t.count; ++i) {
        // at never passes index.size(), so this subtraction cannot wrap.
        if (index.size() - at < kIndexRecordFixedSize)
            return Fail("index record cut short");
        const unsigned char* r = index.data() + at;
        Entry e;
        e.id = GetU32(r);
        e.mode = GetU32(r + 4);
        const uint64_t offset = GetU64(r + 8);
        e.size = GetU64(r + 16);
        const size_t typeLen = GetU16(r + 24);
        const size_t pathLen = GetU16(r + 26);
        at += kIndexRecordFixedSize;
        if (typeLen == 0 || typeLen > kMaxNameLength || pathLen > kMaxNameLength ||
            index.size() - at < typeLen + pathLen)
            return Fail("index record names out of bounds");
        e.type.assign(reinterpret_cast<const char*>(index.data() + at), typeLen);
        e.path.assign(reinterpret_cast<const char*>(index.data() + at + typeLen), pathLen);
        at += typeLen + pathLen;
        // Tested in two steps because offset + size could overflow. With dataSize 220, an offset
        // of 200 allows a size of up to 20.
        if (offset > dataSize || e.size > dataSize - offset)
            return Fail("index record points outside the data");
        // Turned into a position in the file, so that readers can pass it straight to pread.
        e.offset = start + offset;
        entries.push_back(std::move(e));
    }
    if (at != index.size())
        return Fail("index has trailing bytes");
    m_entries = std::move(entries);
    m_programSize = start;
    return true;
}

// The pointer leads into m_entries and is good only until Close or another Open.
const KXSetupPayload::Entry* KXSetupPayload::Find(uint32_t id, std::string_view type) const
{
    for (const Entry& e : m_entries) {
        if (e.id == id && EqualsNoCase(e.type, type))
            return &e;
    }
    return nullptr;
}

// The limit is tested before the string is resized, so an oversized entry costs no memory.
bool KXSetupPayload::Read(const Entry& entry, std::string& bytes, uint64_t maxBytes) const
{
    bytes.clear();
    if (m_fd < 0 || entry.size > maxBytes)
        return false;
    bytes.resize(static_cast<size_t>(entry.size));
    if (!bytes.empty() && !ReadAt(m_fd, bytes.data(), bytes.size(), entry.offset)) {
        bytes.clear();
        return false;
    }
    return true;
}

bool KXSetupPayload::CopyTo(const Entry& entry, int fd) const
{
    if (m_fd < 0)
        return false;
    std::vector<unsigned char> chunk(
        static_cast<size_t>(std::min<uint64_t>(kChunk, std::max<uint64_t>(entry.size, 1))));
    for (uint64_t done = 0; done < entry.size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), entry.size - done));
        if (!ReadAt(m_fd, chunk.data(), n, entry.offset + done) || !WriteAll(fd, chunk.data(), n))
            return false;
        done += n;
    }
    return true;
}

int64_t KXSetupPayload::ProgramSizeOf(const std::string& file)
{
    KXSetupPayload payload;
    if (payload.Open(file))
        return static_cast<int64_t>(payload.ProgramSize());
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}
