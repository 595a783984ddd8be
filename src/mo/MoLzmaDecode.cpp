#include "mo/MoLzmaDecode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include "LzmaDec.h"
}

namespace {

void* SdkAlloc(void*, size_t size)
{
    return std::malloc(size);
}
void SdkFree(void*, void* address)
{
    std::free(address);
}
ISzAlloc g_sdkAlloc = {SdkAlloc, SdkFree};

// The decoded bytes of the last call.
std::vector<unsigned char> g_buffer;

uint32_t ReadLe32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Room for the unpacked size plus one, rounded up to a multiple of four.
size_t FullCapacity(uint64_t unpacked)
{
    return static_cast<size_t>((unpacked + 1 + 3) & ~uint64_t{3});
}

// The SDK's LzmaUncompress with the exact unpacked size: the output buffer is the
// decoder's dictionary and is enlarged while the decoder fills it, so memory follows the
// data instead of the header's claim. True only when exactly unpacked bytes came out.
bool LzmaUncompressExact(const unsigned char* src, size_t srcLength, const unsigned char* props, uint64_t unpacked)
{
    CLzmaDec dec;
    LzmaDec_Construct(&dec);
    if (LzmaDec_AllocateProbs(&dec, props, LZMA_PROPS_SIZE, &g_sdkAlloc) != SZ_OK)
        return false;

    const size_t full = FullCapacity(unpacked);
    // A compressed byte rarely stands for more than a few dozen output bytes.
    const uint64_t firstGuess = std::max<uint64_t>(uint64_t{1} << 20, uint64_t{32} * srcLength);
    size_t capacity = static_cast<size_t>(std::min<uint64_t>(full, firstGuess));
    if (g_buffer.size() < capacity)
        g_buffer.resize(capacity);
    capacity = std::min(g_buffer.size(), full);

    dec.dic = g_buffer.data();
    dec.dicBufSize = capacity;
    LzmaDec_Init(&dec);

    bool ok = false;
    size_t consumed = 0;
    for (;;) {
        const size_t limit = static_cast<size_t>(std::min<uint64_t>(unpacked, capacity));
        SizeT inLength = srcLength - consumed;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const SRes res = LzmaDec_DecodeToDic(&dec, limit, src + consumed, &inLength, LZMA_FINISH_ANY, &status);
        consumed += inLength;
        if (res != SZ_OK)
            break;
        if (dec.dicPos == unpacked) {
            ok = true;
            break;
        }
        // Stopped short of the buffer's end: the stream ended or ran out of input early.
        if (dec.dicPos < limit || capacity >= full)
            break;
        const size_t grown = std::min(full, capacity * 2);
        if (g_buffer.size() < grown)
            g_buffer.resize(grown);
        capacity = grown;
        dec.dic = g_buffer.data();
        dec.dicBufSize = capacity;
    }
    LzmaDec_FreeProbs(&dec, &g_sdkAlloc);
    return ok;
}

} // namespace

bool MoLzmaDecode(const unsigned char* chunk, size_t length, const unsigned char** decoded, size_t* decodedCount)
{
    if (!chunk || !decoded || !decodedCount || length < kMoLzmaHeaderSize)
        return false;
    *decoded = nullptr;
    *decodedCount = 0;
    if (std::memcmp(chunk, "LZMA", 4) != 0)
        return false;
    const uint64_t unpacked = ReadLe32(chunk + 4);
    const uint64_t chunkLength = ReadLe32(chunk + 8);
    if (chunkLength != length || unpacked > kMoLzmaMaxChunkUnpacked)
        return false;
    if (unpacked == 0) {
        if (g_buffer.empty())
            g_buffer.resize(4);
        *decoded = g_buffer.data();
        return true;
    }
    if (!LzmaUncompressExact(chunk + kMoLzmaHeaderSize, length - kMoLzmaHeaderSize, chunk + kMoLzmaChunkStartSize,
                             unpacked))
        return false;
    *decoded = g_buffer.data();
    *decodedCount = static_cast<size_t>(unpacked);
    return true;
}
