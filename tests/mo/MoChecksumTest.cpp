/*
 * Checks the digests of the MoChecksum objects handed out by MoGetChecksum, where type 1 is
 * CRC-32, 3 is MD5 and 4 is SHA-1. The same input goes in as a buffer, a string or a file, and the
 * results are compared with fixed values or with each other. Other tests cover refused input, the
 * exact number of bytes written, files longer than one read block, and paths in GBK. The objects
 * are shared and are not deleted by the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mo/MoChecksum.h"
#include "mo/MoChecksum_CRC.h"
#include "mo/MoChecksum_MD5.h"
#include "mo/MoChecksum_SHA1.h"
#include "platform/text/KXTextCodec.h"
#include "support/KXTempDir.h"

namespace {

using namespace std::string_literals;

// Names the method that HexOf calls. The routes can differ in more than their source: a SHA-1 from
// StringHex is in lower case, from the other two in upper case.
enum class Route { BufferHex, StringHex, FileHex };

struct Vector {
    int type;
    Route route;
    // A std::string, so that an input may contain a NUL.
    std::string input;
    const char* hex;
};

// Size of the raw digest in bytes; the hex form is twice as long. Type 4 falls under default, so a
// newly added type would silently get the SHA-1 size until it has a case here.
size_t DigestSize(int type)
{
    switch (type) {
    case 1:
        return MoChecksum_CRC::kDigestSize;
    case 3:
        return MoChecksum_MD5::kDigestSize;
    default:
        return MoChecksum_SHA1::kDigestSize;
    }
}

class MoChecksumTest : public KXTempDirTest {
protected:
    static std::string HexOf(const MoChecksum& checksum, Route route, const std::string& input)
    {
        std::string hex;
        bool ok = false;
        switch (route) {
        case Route::BufferHex:
            ok = checksum.HashBufferHex(reinterpret_cast<const unsigned char*>(input.data()), input.size(), hex);
            break;
        case Route::StringHex:
            ok = checksum.HashStringHex(input, hex);
            break;
        case Route::FileHex:
            WriteFile("input.bin", input);
            ok = checksum.HashFileHex("input.bin", hex);
            break;
        }
        // "(failed)" is not hex, so a refused call can't match an expected digest and shows up
        // readably in the test output.
        return ok ? hex : "(failed)";
    }
};

} // namespace

TEST(MoGetChecksum, GivesOneObjectPerKnownTypeAndNullOtherwise)
{
    // 2 and 5 lie right beside the known types, so a range check in place of an exact match would
    // be caught.
    for (int type : {-1, 0, 2, 5, 100})
        EXPECT_EQ(MoGetChecksum(type), nullptr) << type;
    for (int type : {1, 3, 4}) {
        const MoChecksum* checksum = MoGetChecksum(type);
        ASSERT_NE(checksum, nullptr) << type;
        EXPECT_EQ(checksum->GetType(), type);
        // Asking twice must give the same address, so callers may keep the pointer and compare it.
        EXPECT_EQ(MoGetChecksum(type), checksum);
    }
}

TEST(MoGetChecksum, FirstRequestsFromManyThreadsShareTheObject)
{
    std::vector<const MoChecksum*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that no longer grows, so the writes need no
    // lock. The index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = MoGetChecksum(3); });
    // All threads must be joined before seen is read, or the reads would race with the writes.
    for (auto& t : threads)
        t.join();
    for (const MoChecksum* checksum : seen)
        EXPECT_EQ(checksum, seen[0]);
}

TEST_F(MoChecksumTest, KnownVectors)
{
    // CRC digests are printed low byte first: the usual CRC-32 of "123456789" is CBF43926 and
    // appears here as 2639F4CB. The comparison is case-sensitive, so the table also fixes the
    // letter case of each route. An empty file has a digest, although an empty string or buffer is
    // refused. The s suffix keeps all three bytes of "a\0b".
    const Vector vectors[] = {
        {1, Route::StringHex, "123456789", "2639F4CB"},
        {1, Route::BufferHex, "123456789", "2639F4CB"},
        {1, Route::FileHex, "123456789", "2639F4CB"},
        {1, Route::FileHex, "", "00000000"},
        {3, Route::StringHex, "abc", "900150983CD24FB0D6963F7D28E17F72"},
        {3, Route::FileHex, "abc", "900150983CD24FB0D6963F7D28E17F72"},
        {3, Route::StringHex, "a b", "0CC9CD4DD26C5137B675A0D819CB9AB0"},
        {3, Route::StringHex, "a\0b"s, "70350F6027BCE3713F6B76473084309B"},
        {3, Route::FileHex, "", "D41D8CD98F00B204E9800998ECF8427E"},
        {4, Route::StringHex, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {4, Route::BufferHex, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {4, Route::FileHex, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {4, Route::FileHex, "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    };
    for (const Vector& v : vectors) {
        const MoChecksum* checksum = MoGetChecksum(v.type);
        EXPECT_EQ(HexOf(*checksum, v.route, v.input), v.hex)
            << "type " << v.type << " route " << static_cast<int>(v.route) << " input '" << v.input << "'";
    }
}

// The file route reads 256 KiB blocks; the CRC must carry across them.
TEST_F(MoChecksumTest, Crc32OfAFileOfSeveralBlocksMatchesTheWholeBuffer)
{
    // 700000 bytes make two full blocks of 262144 and a rest of 175712. A CRC that started afresh
    // at a block edge would cover just that rest. The fixed result also catches a mistake that
    // both routes share.
    std::string bytes(700000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    EXPECT_EQ(HexOf(*MoGetChecksum(1), Route::FileHex, bytes), "BB2FD8BA");
    EXPECT_EQ(HexOf(*MoGetChecksum(1), Route::BufferHex, bytes), "BB2FD8BA");
}

TEST_F(MoChecksumTest, RejectsEmptyAndNullInputs)
{
    std::filesystem::create_directory("folder");
    // One valid byte, so that each call below has a single thing wrong with it.
    const unsigned char byte = 'x';
    for (int type : {1, 3, 4}) {
        const MoChecksum* checksum = MoGetChecksum(type);
        // 20 bytes hold a SHA-1, the longest of the three digests.
        unsigned char digest[20];
        std::string hex;
        EXPECT_FALSE(checksum->HashBuffer(nullptr, 1, digest)) << type;
        EXPECT_FALSE(checksum->HashBuffer(&byte, 0, digest)) << type;
        EXPECT_FALSE(checksum->HashBuffer(&byte, 1, nullptr)) << type;
        EXPECT_FALSE(checksum->HashBufferHex(nullptr, 1, hex)) << type;
        EXPECT_FALSE(checksum->HashBufferHex(&byte, 0, hex)) << type;
        EXPECT_FALSE(checksum->HashString("", digest)) << type;
        EXPECT_FALSE(checksum->HashString("x", nullptr)) << type;
        EXPECT_FALSE(checksum->HashStringHex("", hex)) << type;
        for (const char* path : {"", "folder", "missing.bin", "folder/missing.bin"}) {
            EXPECT_FALSE(checksum->HashFileHex(path, hex)) << type << " " << path;
            EXPECT_FALSE(checksum->HashFile(path, digest)) << type << " " << path;
        }
        // One string goes through all the failing calls, so a single check shows that none of them
        // left text in it.
        EXPECT_TRUE(hex.empty()) << type;
    }
}

TEST_F(MoChecksumTest, HashFileWritesExactlyTheDecodedHexDigest)
{
    WriteFile("data.bin", "some file content\n");
    for (int type : {1, 3, 4}) {
        const MoChecksum* checksum = MoGetChecksum(type);
        const size_t size = DigestSize(type);
        std::string hex;
        ASSERT_TRUE(checksum->HashFileHex("data.bin", hex));
        ASSERT_EQ(hex.size(), size * 2);

        // Larger than the longest digest, so that guard bytes remain behind it: 28 for CRC-32, 16
        // for MD5 and 12 for SHA-1. They keep the 0xA5 fill unless HashFile writes too far.
        unsigned char digest[32];
        std::memset(digest, 0xA5, sizeof(digest));
        ASSERT_TRUE(checksum->HashFile("data.bin", digest));
        // Two hex digits make one byte, in the order they are printed, so the raw CRC is low byte
        // first too. stoi takes either letter case.
        for (size_t i = 0; i < size; ++i)
            EXPECT_EQ(std::stoi(hex.substr(i * 2, 2), nullptr, 16), digest[i]) << type << " byte " << i;
        for (size_t i = size; i < sizeof(digest); ++i)
            EXPECT_EQ(digest[i], 0xA5) << type << " wrote past the digest at " << i;

        unsigned char fromString[32];
        ASSERT_TRUE(checksum->HashString("some file content\n", fromString));
        EXPECT_EQ(std::memcmp(fromString, digest, size), 0) << type;
    }
}

TEST_F(MoChecksumTest, LargeFileDigestMatchesTheBufferAcrossBlockEdges)
{
    // Two full blocks of 256 KiB and 123 bytes more, so the last read is a short one. No fixed
    // digest is needed, as the buffer route sees the whole content at once and serves as the
    // reference.
    std::string content(0x40000 * 2 + 123, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131) >> 3);
    WriteFile("large.bin", content);
    for (int type : {1, 3, 4}) {
        const MoChecksum* checksum = MoGetChecksum(type);
        std::string fromFile, fromBuffer;
        ASSERT_TRUE(checksum->HashFileHex("large.bin", fromFile));
        ASSERT_TRUE(checksum->HashBufferHex(reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                                            fromBuffer));
        EXPECT_EQ(fromFile, fromBuffer) << type;
    }
}

TEST_F(MoChecksumTest, GbkPathStillHashes)
{
    const std::wstring name = L"\u6D4B\u8BD5.txt";
    std::string utf8Name, gbkName;
    ASSERT_TRUE(KXEncodeUtf8(name, utf8Name, true));
    ASSERT_TRUE(KXEncodeGbk(name, gbkName, true));
    // Makes sure the path can't pass as UTF-8, or the GBK handling would not be reached. The name
    // starts with 0xB2 in GBK, which can't begin a UTF-8 character.
    ASSERT_FALSE(KXIsValidUtf8(gbkName));
    // The file exists only under its UTF-8 name, so hashing through the GBK bytes works only if
    // the path is converted before opening.
    WriteFile(utf8Name, "abc");

    std::string md5, crc, sha1;
    EXPECT_TRUE(MoGetChecksum(3)->HashFileHex(gbkName, md5));
    EXPECT_EQ(md5, "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_TRUE(MoGetChecksum(1)->HashFileHex(gbkName, crc));
    // The CRC-32 of "abc" is 352441C2, again printed low byte first.
    EXPECT_EQ(crc, "C2412435");
    EXPECT_TRUE(MoGetChecksum(4)->HashFileHex(gbkName, sha1));
    EXPECT_EQ(sha1, "A9993E364706816ABA3E25717850C26C9CD0D89D");

    std::string viaUtf8;
    EXPECT_TRUE(MoGetChecksum(3)->HashFileHex(utf8Name, viaUtf8));
    EXPECT_EQ(viaUtf8, md5);
}
