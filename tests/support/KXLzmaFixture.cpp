/*
 * Builds LZMA chunks in memory for tests. One function runs the encoder over a string and puts a
 * 17-byte header before the result; the wrapping function cuts its input into parts, sends them
 * through that function in order and joins the chunks. An encoder failure surfaces as
 * std::runtime_error.
 */
#include "support/KXLzmaFixture.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern "C" {
#include "LzmaEnc.h"
}

namespace {

void* Alloc(void*, size_t size)
{
    return std::malloc(size);
}
void Free(void*, void* address)
{
    std::free(address);
}
ISzAlloc g_alloc = {Alloc, Free};

void PutLe32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

std::string KXLzmaChunkHeader(uint32_t unpackedSize, uint32_t chunkLength, const std::string& props)
{
    std::string header = "LZMA";
    PutLe32(header, unpackedSize);
    PutLe32(header, chunkLength);
    header += props.substr(0, 5);
    // Magic, two 32-bit fields and five property bytes make 4 + 4 + 4 + 5 = 17; shorter props are
    // filled up with zero bytes, so the length stays fixed.
    header.resize(17, '\0');
    return header;
}

std::string KXLzmaDefaultProps()
{
    // lc + lp * 9 + pb * 45 = 93, then the dictionary size.
    std::string props(1, static_cast<char>(93));
    // Must equal the dictSize set in KXLzmaChunk; 1 << 20 is stored as the bytes 00 00 10 00.
    PutLe32(props, 1u << 20);
    return props;
}

std::string KXLzmaChunk(const std::string& plain)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.dictSize = 1u << 20;
    props.numThreads = 1;
    // Incompressible input can grow, and empty input still yields some bytes, hence the slack:
    // 1000 bytes get a buffer of 2524.
    std::vector<unsigned char> out(plain.size() + plain.size() / 2 + 1024);
    SizeT outLength = out.size();
    unsigned char encodedProps[5];
    SizeT propsLength = sizeof encodedProps;
    // outLength goes in as the capacity and comes back as the encoded size. The 0 after
    // propsLength asks for no end mark, so a reader depends on the header's unpacked size.
    const SRes res = LzmaEncode(out.data(), &outLength, reinterpret_cast<const unsigned char*>(plain.data()),
                                plain.size(), &props, encodedProps, &propsLength, 0, nullptr, &g_alloc, &g_alloc);
    if (res != SZ_OK || propsLength != 5)
        throw std::runtime_error("LZMA encoding of the fixture failed");
    const std::string propText(reinterpret_cast<const char*>(encodedProps), 5);
    std::string chunk = KXLzmaChunkHeader(static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(17 + outLength),
                                          propText);
    chunk.append(reinterpret_cast<const char*>(out.data()), outLength);
    return chunk;
}

std::string KXLzmaWrap(const std::string& plain, size_t chunkCount)
{
    if (chunkCount == 0)
        chunkCount = 1;
    std::string wrapped;
    // Rounds up so that no tail is left over: 10 bytes in 3 chunks give a step of 4 and lengths 4,
    // 4, 2.
    const size_t step = (plain.size() + chunkCount - 1) / chunkCount;
    size_t offset = 0;
    for (size_t i = 0; i < chunkCount; ++i) {
        // With more chunks than the text fills, the last ones are empty: 5 bytes in 4 chunks
        // become 2, 2, 1, 0.
        const size_t length = std::min(step, plain.size() - offset);
        wrapped += KXLzmaChunk(plain.substr(offset, length));
        offset += length;
    }
    return wrapped;
}
