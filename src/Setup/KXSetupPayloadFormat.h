#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

// The payload the build appends to the setup program, after the program's own bytes:
//
//   data      every resource's bytes, back to back
//   index     one record per resource:
//               u32 id, u32 mode, u64 offset (from the payload's start), u64 size,
//               u16 type length, u16 path length, type bytes, path bytes
//   trailer   kTrailerSize bytes at the very end of the file:
//               8 bytes kMagic, u64 payload size (data + index), u64 index size,
//               u32 record count, u32 CRC-32 (zlib) of data + index
//
// Numbers are little-endian. The type name is what a resource is looked up by (the
// carried files use their install path, as the file table names them); path is the
// install path of a carried file, empty for other resources; mode holds its permission
// bits.
namespace KXSetupPayloadFormat {

inline constexpr char kMagic[8] = {'K', 'X', 'S', 'E', 'T', 'U', 'P', '1'};
inline constexpr size_t kTrailerSize = 32;
inline constexpr size_t kIndexRecordFixedSize = 28;
inline constexpr size_t kMaxNameLength = 1024;

// Ids and type names of the setup's own resources.
inline constexpr uint32_t kFileTableId = 188;
inline constexpr char kFileTableType[] = "INFO";
inline constexpr uint32_t kFirstCarriedFileId = 189;
inline constexpr uint32_t kAppKeyId = 184;
inline constexpr uint32_t kGameRegPathId = 185;
inline constexpr uint32_t kGameNameId = 186;
inline constexpr uint32_t kPackageSizeId = 113;
inline constexpr uint32_t kCpsId = 111;

// The carried-file table: records of a 4-byte id and a 260-byte NUL-terminated path.
inline constexpr size_t kRecordPathSize = 260;
inline constexpr size_t kRecordSize = 4 + kRecordPathSize;

inline void PutU16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutU32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutU64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint16_t GetU16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const unsigned char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
inline uint64_t GetU64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Writes every byte, going on after short writes and EINTR. The reader and the packer
// share it here: the packer is built from these files alone, without the platform library.
inline bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace KXSetupPayloadFormat
