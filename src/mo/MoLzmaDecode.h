#pragma once

#include <cstddef>
#include <cstdint>

// One chunk of the LZMA wrapping of a patch entry: the magic "LZMA", the unpacked size
// and the chunk length (header included), both 32-bit little-endian, the five LZMA
// properties bytes, then the compressed data.
inline constexpr size_t kMoLzmaHeaderSize = 17;
inline constexpr size_t kMoLzmaChunkStartSize = 12;
// No chunk may claim more than this: the whole chunk is decoded in memory.
inline constexpr uint64_t kMoLzmaMaxChunkUnpacked = 256ull * 1024 * 1024;

// Decodes one chunk (header included) into one process-wide buffer and points decoded at
// it; the bytes stay valid until the next call. The decoder must give back exactly the
// unpacked size the header claims. The buffer grows only as decoded bytes arrive, so a
// header that claims more than its data holds costs no memory. Only one patch step runs
// at a time, so the buffer has one user.
bool MoLzmaDecode(const unsigned char* chunk, size_t length, const unsigned char** decoded, size_t* decodedCount);
