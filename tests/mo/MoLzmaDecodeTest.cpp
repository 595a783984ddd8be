/*
 * Compresses generated data into chunks, decodes them and compares the bytes, then damages single
 * header fields or the data and expects a refusal. The chunks are laid out as a 4-byte magic, the
 * unpacked size, the chunk length and 5 property bytes, 17 bytes in all, followed by the
 * compressed data. Decode wraps the pointer-and-count interface so that the tests can compare
 * strings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "mo/MoLzmaDecode.h"
#include "support/KXLzmaFixture.h"

namespace {

std::string SampleBytes(size_t size)
{
    // The fixed seed makes every run produce the same bytes, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string bytes(size, '\0');
    // Half noise, half repetition, so the encoder has both kinds of input.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = i % 512 < 256 ? static_cast<char>(rng()) : static_cast<char>('a' + i % 7);
    return bytes;
}

// Copies the decoded bytes into a string at once, and empties out on failure so that no earlier
// result can pass for a new one.
bool Decode(const std::string& chunk, std::string& out)
{
    const unsigned char* decoded = nullptr;
    size_t count = 0;
    const bool ok = MoLzmaDecode(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size(), &decoded, &count);
    out = ok ? std::string(reinterpret_cast<const char*>(decoded), count) : std::string();
    return ok;
}

// The chunk with its unpacked-size field replaced.
std::string WithClaim(std::string chunk, uint32_t unpacked)
{
    // Writes the size at offset 4, lowest byte first: 100001 is 0x000186A1 and is stored as A1 86
    // 01 00.
    for (int i = 0; i < 4; ++i)
        chunk[4 + i] = static_cast<char>((unpacked >> (8 * i)) & 0xFF);
    return chunk;
}

} // namespace

TEST(MoLzmaDecode, DecodesChunksOfEverySize)
{
    // Sizes around the buffer's first guess and growth steps.
    for (size_t size : {size_t{1}, size_t{4096}, size_t{1} << 20, (size_t{3} << 20) + 17}) {
        const std::string plain = SampleBytes(size);
        std::string out;
        ASSERT_TRUE(Decode(KXLzmaChunk(plain), out)) << size;
        EXPECT_EQ(out, plain) << size;
    }
}

TEST(MoLzmaDecode, HighlyCompressibleChunkGrowsItsBuffer)
{
    const std::string plain(8u << 20, 'z');
    const std::string chunk = KXLzmaChunk(plain);
    // Makes sure the input really is extreme: 8 MiB must shrink below 83886 bytes, so the
    // compressed size gives little hint of the space needed.
    ASSERT_LT(chunk.size(), plain.size() / 100);
    std::string out;
    ASSERT_TRUE(Decode(chunk, out));
    EXPECT_EQ(out, plain);
}

TEST(MoLzmaDecode, RefusesChunksThatDoNotHoldWhatTheyClaim)
{
    const std::string plain = SampleBytes(100000);
    const std::string good = KXLzmaChunk(plain);
    std::string wrongMagic = good;
    wrongMagic[0] = 'X';
    std::string wrongLength = good;
    // Changes the lowest byte of the length field at offset 8, so it no longer matches the chunk's
    // real size.
    wrongLength[8] = static_cast<char>(wrongLength[8] + 1);
    std::string truncated = good.substr(0, good.size() - 100);
    // The header is rebuilt with the shortened length and the original properties from bytes 12 to
    // 16. The length check therefore passes, and the refusal has to come from the missing data.
    truncated = KXLzmaChunkHeader(100000, static_cast<uint32_t>(truncated.size()), good.substr(12, 5)) +
                truncated.substr(17);

    const struct {
        const char* name;
        std::string chunk;
    } cases[] = {
        {"more than the data holds", WithClaim(good, 100001)},
        {"a 4 GiB claim", WithClaim(good, 0xFFFFFFFFu)},
        {"just above the chunk bound", WithClaim(good, static_cast<uint32_t>(kMoLzmaMaxChunkUnpacked + 1))},
        {"wrong magic", wrongMagic},
        {"length field differs from the chunk", wrongLength},
        {"compressed data cut short", truncated},
        {"header only", good.substr(0, 17)},
        {"shorter than a header", good.substr(0, 10)},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_FALSE(Decode(c.chunk, out)) << c.name;
    }
    // The undamaged chunk still decodes, so the refusals above stem from the changes alone.
    std::string out;
    EXPECT_TRUE(Decode(good, out));
    EXPECT_EQ(out, plain);
}

TEST(MoLzmaDecode, NeedsItsArguments)
{
    const std::string chunk = KXLzmaChunk("abc");
    const auto* data = reinterpret_cast<const unsigned char*>(chunk.data());
    const unsigned char* decoded = nullptr;
    size_t count = 0;
    // Each call nulls one argument and keeps the others valid, so each check is tested by itself.
    EXPECT_FALSE(MoLzmaDecode(nullptr, chunk.size(), &decoded, &count));
    EXPECT_FALSE(MoLzmaDecode(data, chunk.size(), nullptr, &count));
    EXPECT_FALSE(MoLzmaDecode(data, chunk.size(), &decoded, nullptr));
}
