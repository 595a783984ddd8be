/*
 * Gathers resources in memory and writes them behind a program as data, index and trailer.
 * Resources given as bytes are held whole, while a carried file is held as its source path, size
 * and mode and is read only in AppendTo, so the source must still be there with at least the
 * recorded length. AppendTo builds the complete result in a temporary file, with one running
 * checksum over data and index, and renames it over the program at the end. It works on a copy of
 * the item list and leaves the writer unchanged.
 */
#include "Setup/KXSetupPayloadWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "Setup/KXSetupPayload.h"
#include "Setup/KXSetupPayloadFormat.h"

using namespace KXSetupPayloadFormat;

namespace {

// Owns a descriptor and closes it at the end of the scope. A negative value from a failed open is
// held but not closed, and copying is barred because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Writes bytes and folds them into the running checksum.
bool Emit(int fd, const void* data, size_t size, uLong& crc)
{
    crc = crc32(crc, static_cast<const unsigned char*>(data), static_cast<uInt>(size));
    return WriteAll(fd, data, size);
}

// Copies exactly size bytes from the current position. A source that ends early is a failure, and
// whatever lies beyond size is ignored, which is how AppendTo drops an old payload. A null crc
// means the bytes are not checksummed.
bool CopyRange(int from, int to, uint64_t size, uLong* crc)
{
    std::vector<unsigned char> buf(1u << 20);
    uint64_t done = 0;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
        const ssize_t n = read(from, buf.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        uLong ignored = 0;
        if (!Emit(to, buf.data(), static_cast<size_t>(n), crc ? *crc : ignored))
            return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace

void KXSetupPayloadWriter::AddBytes(uint32_t id, const std::string& type, std::string bytes, const std::string& path,
                                    uint32_t mode)
{
    Item item;
    item.id = id;
    item.type = type;
    item.path = path;
    item.mode = mode;
    item.size = bytes.size();
    item.bytes = std::move(bytes);
    m_items.push_back(std::move(item));
}

void KXSetupPayloadWriter::SetString(uint32_t id, const std::string& type, const std::string& value)
{
    // Matches by id alone and skips carried files, so a call with another type renames the item.
    // Its place in the list, path and mode stay.
    for (Item& item : m_items) {
        if (item.id == id && item.source.empty()) {
            item.type = type;
            item.bytes = value;
            item.size = value.size();
            return;
        }
    }
    AddBytes(id, type, value);
}

bool KXSetupPayloadWriter::AddCarriedFile(const std::string& installPath, const std::string& source)
{
    struct stat st;
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::string recordPath = installPath;
    for (char& c : recordPath) {
        if (c == '/')
            c = '\\';
    }
    // The longest path is 259 bytes, which leaves one byte for the NUL.
    if (recordPath.empty() || recordPath.size() >= kRecordPathSize)
        return false;
    Item item;
    // Taken only after the checks, so a refused file uses up no id.
    item.id = m_nextCarriedId++;
    item.type = recordPath;
    item.path = recordPath;
    item.mode = static_cast<uint32_t>(st.st_mode & 0777);
    item.source = source;
    item.size = static_cast<uint64_t>(st.st_size);
    // Zero filling supplies the NUL after the path and the padding behind it.
    unsigned char record[kRecordSize] = {};
    PutU32(record, item.id);
    std::memcpy(record + 4, recordPath.data(), recordPath.size());
    m_fileTable.append(reinterpret_cast<const char*>(record), sizeof(record));
    m_items.push_back(std::move(item));
    return true;
}

uint64_t KXSetupPayloadWriter::CarriedBytes() const
{
    uint64_t total = 0;
    for (const Item& item : m_items) {
        if (!item.source.empty())
            total += item.size;
    }
    return total;
}

bool KXSetupPayloadWriter::AppendTo(const std::string& program, std::string& error) const
{
    const int64_t programSize = KXSetupPayload::ProgramSizeOf(program);
    struct stat st;
    if (programSize < 0 || ::stat(program.c_str(), &st) != 0) {
        error = "cannot read " + program;
        return false;
    }
    std::vector<Item> items = m_items;
    if (!m_fileTable.empty()) {
        Item table;
        table.id = kFileTableId;
        table.type = kFileTableType;
        table.bytes = m_fileTable;
        table.size = m_fileTable.size();
        // Inserted into the copy, so a second AppendTo does not gain a second table.
        items.insert(items.begin(), std::move(table));
    }

    // A leftover from an interrupted run is removed first, since O_EXCL would refuse an existing
    // name. Staying in the program's folder lets the rename replace it in one step.
    const std::string temp = program + ".payload-tmp";
    ::unlink(temp.c_str());
    bool ok = false;
    {
        // Both descriptors close at the end of this block, before the rename.
        Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
        Fd in(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
        if (out.get() < 0 || in.get() < 0) {
            error = "cannot open " + program + " or " + temp;
        } else if (!CopyRange(in.get(), out.get(), static_cast<uint64_t>(programSize), nullptr)) {
            error = "cannot copy the program";
        } else {
            ok = true;
            uLong crc = crc32(0L, Z_NULL, 0);
            std::string index;
            uint64_t offset = 0;
            for (const Item& item : items) {
                if (!ok)
                    break;
                if (item.source.empty()) {
                    ok = Emit(out.get(), item.bytes.data(), item.bytes.size(), crc);
                } else {
                    Fd src(::open(item.source.c_str(), O_RDONLY | O_CLOEXEC));
                    ok = src.get() >= 0 && CopyRange(src.get(), out.get(), item.size, &crc);
                }
                if (!ok) {
                    error = "cannot write " + (item.source.empty() ? item.type : item.source);
                    break;
                }
                unsigned char fixed[kIndexRecordFixedSize];
                PutU32(fixed, item.id);
                PutU32(fixed + 4, item.mode);
                PutU64(fixed + 8, offset);
                PutU64(fixed + 16, item.size);
                PutU16(fixed + 24, static_cast<uint16_t>(item.type.size()));
                PutU16(fixed + 26, static_cast<uint16_t>(item.path.size()));
                index.append(reinterpret_cast<const char*>(fixed), sizeof(fixed));
                index += item.type;
                index += item.path;
                // Offsets count from the start of the data. Items of 10 and 5 bytes get offsets 0
                // and 10; with 4-byte types and no paths the index is 2 * 32 = 64 bytes, so the
                // payload size is 15 + 64 = 79.
                offset += item.size;
            }
            if (ok) {
                unsigned char trailer[kTrailerSize];
                std::memcpy(trailer, kMagic, sizeof(kMagic));
                PutU64(trailer + 8, offset + index.size());
                PutU64(trailer + 16, index.size());
                PutU32(trailer + 24, static_cast<uint32_t>(items.size()));
                ok = Emit(out.get(), index.data(), index.size(), crc);
                // The checksum is stored only now because the index had to be folded in first. The
                // trailer itself is not covered, hence the throwaway value below.
                PutU32(trailer + 28, static_cast<uint32_t>(crc));
                uLong ignored = 0;
                // Flushed before the rename, so the program's name does not come to point at data
                // that is not yet on disk.
                ok = ok && Emit(out.get(), trailer, sizeof(trailer), ignored) && ::fsync(out.get()) == 0;
                if (!ok)
                    error = "cannot write the index";
            }
        }
    }
    if (ok && ::rename(temp.c_str(), program.c_str()) != 0) {
        error = "cannot rename over " + program;
        ok = false;
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}
