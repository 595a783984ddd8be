#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// LZMA chunks as patch entries carry them: "LZMA", the unpacked size and the chunk
// length (both 32-bit little-endian, the length counting the 17-byte header), the five
// LZMA properties bytes and the compressed data. Encoded with the LZMA SDK encoder.

// One chunk holding plain.
std::string KXLzmaChunk(const std::string& plain);

// plain cut into chunkCount nearly equal parts (at least one), one chunk each, back to back.
std::string KXLzmaWrap(const std::string& plain, size_t chunkCount);

// A chunk header with the given fields, for damaged or hostile chunks.
std::string KXLzmaChunkHeader(uint32_t unpackedSize, uint32_t chunkLength, const std::string& props);

// The properties bytes the encoder writes (lc 3, lp 0, pb 2, 1 MiB dictionary).
std::string KXLzmaDefaultProps();
