#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mo/MoCryptSettings.h"
#include "mo/MoCrtRandom.h"
#include "mo/MoPtCrypt.h"
#include "platform/text/KXTextCodec.h"
#include "support/KXCipherFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

// Enciphering zero bytes leaves the bare keystream in the output, which lets the tests look at the
// table without access to it. The offset is the position in the file of the first byte.
std::vector<unsigned char> Keystream(const MoPtCrypt& crypt, int offset, int length)
{
    const std::vector<unsigned char> zeros(static_cast<size_t>(length), 0);
    std::vector<unsigned char> out(static_cast<size_t>(length), 0);
    EXPECT_EQ(crypt.Crypt(offset, zeros.data(), length, out.data(), length), length);
    return out;
}

std::string SampleBody()
{
    std::string body = "[Version]\r\nVersion=1.2.3\r\n[FileList]\r\nFileCount=1\r\n";
    body += "File1=bin\\game.bin,900150983CD24FB0D6963F7D28E17F72,352441C2,3,0\r\n";
    // Each line holds a NUL, so code treating the body as a C string would cut it short. The 40
    // lines add 790 bytes, which takes the body round the 128-byte table several times.
    for (int i = 0; i < 40; ++i)
        body += std::string("; padding line ") + std::to_string(i) + '\0' + "\r\n";
    return body;
}

// Pairs a label for failure messages with a pointer to the member to call, so one loop can put
// both file calls through the same checks.
struct Variant {
    const char* name;
    bool (MoPtCrypt::*decrypt)(const std::string&) const;
};

const Variant kVariants[] = {
    {"DecryptDiskFile", &MoPtCrypt::DecryptDiskFile},
    {"DecryptDiskFileUtf8", &MoPtCrypt::DecryptDiskFileUtf8},
};

class MoPtCryptTest : public KXTempDirTest {
protected:
    static bool Decrypt(const Variant& variant, const std::string& path)
    {
        const MoPtCrypt crypt;
        // The inner parentheses are needed because a call binds more tightly than the member
        // pointer operator.
        return (crypt.*variant.decrypt)(path);
    }
};

} // namespace

TEST(MoCrtRandom, FollowsTheMicrosoftRunTimeSequence)
{
    // rand() after srand(1) in the Microsoft C run time.
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    // The very first call to Next() must give 41: no value may be used up while seeding.
    MoCrtRandom random(1);
    for (int value : expected)
        EXPECT_EQ(random.Next(), value);
}

TEST(MoPtCrypt, KeystreamComesFromTheSeededSequence)
{
    const MoPtCrypt crypt;
    const std::vector<unsigned char> table = Keystream(crypt, 0, 128);
    // The table takes one number per byte, in order. The remainder by 255, not 256, limits the
    // bytes to 0 through 254, and changing it would alter the keystream.
    MoCrtRandom random(kMoPtCryptSeed);
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table[i], random.Next() % 255) << i;

    // Pinned: files already enciphered depend on these bytes.
    const unsigned char start[] = {14, 210, 229, 124, 168, 241, 30, 109};
    EXPECT_EQ(std::memcmp(table.data(), start, sizeof(start)), 0);

    // Byte n of a file uses keystream position n modulo 128.
    const std::vector<unsigned char> fromHundred = Keystream(crypt, 100, 60);
    // At i = 28 the position is 128 and wraps to table[0]; the last byte, i = 59, uses table[31].
    for (size_t i = 0; i < fromHundred.size(); ++i)
        EXPECT_EQ(fromHundred[i], table[(100 + i) % 128]) << i;
}

TEST(MoPtCrypt, BuildingTablesLeavesTheProcessRandAlone)
{
    // Seeding twice with the same value makes the next std::rand() repeat the first one. If
    // building a table called std::rand() or std::srand(), the check after the threads would most
    // likely see another number.
    std::srand(7);
    const int first = std::rand();
    std::srand(7);

    std::vector<std::vector<unsigned char>> tables(4);
    std::vector<std::thread> threads;
    // Each thread writes to its own element, and the outer vector is not resized while they run,
    // so the references stay valid without a lock.
    for (auto& table : tables)
        threads.emplace_back([&table] {
            for (int i = 0; i < 50; ++i)
                table = Keystream(MoPtCrypt(), 0, 128);
        });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(std::rand(), first);
    for (const auto& table : tables)
        EXPECT_EQ(table, tables[0]);
}

TEST(MoPtCrypt, CryptIsItsOwnInverseAndChecksItsArguments)
{
    const MoPtCrypt crypt;
    const std::string text = "The same call enciphers and deciphers, across the 128-byte wrap ..........";
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const int n = static_cast<int>(text.size());
    std::vector<unsigned char> once(text.size()), twice(text.size());
    // From offset 90 the table wraps at byte 38 of the text, so both sides of the wrap are
    // covered.
    EXPECT_EQ(crypt.Crypt(90, in, n, once.data(), n), n);
    EXPECT_NE(std::memcmp(once.data(), in, text.size()), 0);
    // The offset must be the one used for enciphering; another would pick different keystream
    // bytes and not restore the text.
    EXPECT_EQ(crypt.Crypt(90, once.data(), n, twice.data(), n), n);
    EXPECT_EQ(std::string(twice.begin(), twice.end()), text);

    // The result is the number of bytes handled, or -1 when the arguments are refused. An output
    // one byte too small is refused outright rather than filled in part.
    EXPECT_EQ(crypt.Crypt(0, in, n, once.data(), n - 1), -1);
    EXPECT_EQ(crypt.Crypt(0, in, -1, once.data(), n), -1);
    EXPECT_EQ(crypt.Crypt(-1, in, n, once.data(), n), -1);
    EXPECT_EQ(crypt.Crypt(0, nullptr, n, once.data(), n), -1);
    EXPECT_EQ(crypt.Crypt(0, in, n, nullptr, n), -1);
    // Null pointers are accepted when there is nothing to read or write, which lets an empty body
    // pass.
    EXPECT_EQ(crypt.Crypt(0, nullptr, 0, nullptr, 0), 0);
}

TEST(MoPtCrypt, CheckHeader)
{
    const MoPtCrypt crypt;
    const std::string enciphered = KXEncipherBytes("body");
    const auto* data = reinterpret_cast<const unsigned char*>(enciphered.data());
    unsigned char header[100];
    ASSERT_TRUE(crypt.CheckHeader(data, static_cast<int>(enciphered.size()), header));
    // The 16 bytes are 15 characters and a NUL. The spelling is part of the file format and must
    // stay as it is.
    EXPECT_EQ(std::memcmp(header, "SEPCIAL_FILE_HD\0", 16), 0);
    // The checksum is stored as eight characters of text from offset 24, so it is read by length
    // and not up to a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 24, 8), KXCipherCrcText("body"));
    // Exactly 100 bytes are enough, and a null header buffer means that only the answer is wanted.
    EXPECT_TRUE(crypt.CheckHeader(data, 100, nullptr));

    EXPECT_FALSE(crypt.CheckHeader(data, 99, header));
    EXPECT_FALSE(crypt.CheckHeader(nullptr, 200, header));
    const std::string plain(200, 'x');
    EXPECT_FALSE(crypt.CheckHeader(reinterpret_cast<const unsigned char*>(plain.data()), 200, header));
}

TEST_F(MoPtCryptTest, DeciphersInPlace)
{
    for (const Variant& v : kVariants) {
        const std::string body = SampleBody();
        KXWriteEncipheredFile("info.ini", body);
        // Makes sure the fixture really enciphered the file; otherwise the check below would pass
        // without any deciphering.
        ASSERT_NE(ReadFile("info.ini"), body);
        EXPECT_TRUE(Decrypt(v, "info.ini")) << v.name;
        EXPECT_EQ(ReadFile("info.ini"), body) << v.name;

        // A second call sees no header and leaves the text alone.
        EXPECT_TRUE(Decrypt(v, "info.ini")) << v.name;
        EXPECT_EQ(ReadFile("info.ini"), body) << v.name;

        KXWriteEncipheredFile("header-only.ini", "");
        EXPECT_TRUE(Decrypt(v, "header-only.ini")) << v.name;
        EXPECT_EQ(fs::file_size("header-only.ini"), 0u) << v.name;
    }
}

TEST_F(MoPtCryptTest, PlainFilesPassThroughUnchanged)
{
    const std::string enciphered = KXEncipherBytes(SampleBody());
    const std::string cases[] = {
        "[Version]\nVersion=1.0\n",
        std::string(300, 'p'),
        enciphered.substr(0, 99), // the header's marker, but too short to be a header
        "",
    };
    for (const Variant& v : kVariants) {
        for (const std::string& plain : cases) {
            WriteFile("plain.ini", plain);
            EXPECT_TRUE(Decrypt(v, "plain.ini")) << v.name << " size " << plain.size();
            EXPECT_EQ(ReadFile("plain.ini"), plain) << v.name << " size " << plain.size();
        }
    }
}

TEST_F(MoPtCryptTest, CrcMismatchFailsAndLeavesTheDecipheredBody)
{
    const std::string body = SampleBody();
    for (const Variant& v : kVariants) {
        // The second argument is stored as the checksum in place of the real one, while the body
        // stays intact.
        WriteFile("damaged.ini", KXEncipherBytes(body, "0BADC0DE"));
        EXPECT_FALSE(Decrypt(v, "damaged.ini")) << v.name;
        // The checksum is that of the deciphered body, and the file has been rewritten even though
        // the call fails. A false result therefore does not mean that the file is unchanged.
        EXPECT_EQ(ReadFile("damaged.ini"), body) << v.name;
    }
    const std::string log = ReadFile("Launch.log");
    const std::string line = "memcmp Error strCrc = " + KXCipherCrcText(body) + " cryptHead =0BADC0DE";
    EXPECT_NE(log.find("[MoPtCrypt::DecryptDiskFile] " + line), std::string::npos) << log;
    EXPECT_NE(log.find("[MoPtCrypt::DecryptDiskFileUtf8] " + line), std::string::npos) << log;
}

TEST_F(MoPtCryptTest, MissingAndOversizedFilesFail)
{
    WriteFile("huge.bin", "");
    // The limit itself is already too large: a file must be smaller than kMaxFileSize. Resizing
    // reaches that size without writing the contents by hand.
    fs::resize_file("huge.bin", MoPtCrypt::kMaxFileSize);
    for (const Variant& v : kVariants) {
        EXPECT_FALSE(Decrypt(v, "missing.ini")) << v.name;
        EXPECT_FALSE(Decrypt(v, "")) << v.name;
        EXPECT_FALSE(Decrypt(v, "huge.bin")) << v.name;
        EXPECT_EQ(fs::file_size("huge.bin"), MoPtCrypt::kMaxFileSize);
    }
}

TEST_F(MoPtCryptTest, PathsInTheirOwnEncoding)
{
    const std::wstring name = L"\u6E38\u620F\u4FE1\u606F.ini";
    std::string utf8Name, gbkName;
    ASSERT_TRUE(KXEncodeUtf8(name, utf8Name, true));
    ASSERT_TRUE(KXEncodeGbk(name, gbkName, true));
    const std::string body = SampleBody();

    KXWriteEncipheredFile(utf8Name, body);
    // The file is stored under its UTF-8 name, so this call has to convert the GBK path to find
    // it.
    EXPECT_TRUE(MoPtCrypt().DecryptDiskFile(gbkName));
    EXPECT_EQ(ReadFile(utf8Name), body);

    // The call above left plain text, which the next one would pass through without deciphering,
    // so the file is enciphered again.
    KXWriteEncipheredFile(utf8Name, body);
    EXPECT_TRUE(MoPtCrypt().DecryptDiskFileUtf8(utf8Name));
    EXPECT_EQ(ReadFile(utf8Name), body);
    EXPECT_FALSE(MoPtCrypt().DecryptDiskFileUtf8(gbkName));
}
