#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "mo/MoZipCentralDirectory.h"
#include "support/KXTempDir.h"
#include "support/KXZipFixture.h"

namespace fs = std::filesystem;

namespace {

class MoZipCentralDirectoryTest : public KXTempDirTest {
protected:
    bool ReadDirectory(const fs::path& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = directory.Read(fd);
        ::close(fd);
        return ok;
    }

    // A zip of two entries, the second made on Unix with mode 0755, and an archive comment
    // that holds an end-record signature of its own.
    std::string WriteSample()
    {
        KXZipEntryOptions unix;
        unix.unixMode = 0755;
        KXZipFixture("sample.zip").AddFile("a.txt", "alpha").AddFile("bin/game", "program", unix).Write();
        std::string bytes = ReadFile("sample.zip");
        const std::string comment = std::string("PK\x05\x06", 4) + std::string(40, 'c');
        // An end record closes with a two-byte little-endian comment length, so putting 44 in the
        // low byte is enough. A backward search that took the inner signature for the end record
        // would read a comment length of 0x6363, which does not fit the file.
        bytes[bytes.size() - 2] = static_cast<char>(comment.size());
        bytes += comment;
        WriteFile("sample.zip", bytes);
        return bytes;
    }

    MoZipCentralDirectory directory;
};

} // namespace

TEST_F(MoZipCentralDirectoryTest, FindsEachEntryByOffsetAndName)
{
    const std::string bytes = WriteSample();
    ASSERT_TRUE(ReadDirectory("sample.zip"));
    EXPECT_EQ(directory.EntryCount(), 2u);
    const size_t second = bytes.find(std::string("PK\x03\x04", 4), 1);
    ASSERT_NE(second, std::string::npos);

    const MoZipCentralDirectory::Record* game = directory.Find(static_cast<uint32_t>(second), "bin/game");
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->hostSystem, MoZipCentralDirectory::kHostUnix);
    EXPECT_EQ(MoZipCentralDirectory::ExtractedFileMode(game), 0755);
    EXPECT_NE(directory.Find(0, "a.txt"), nullptr);
    EXPECT_EQ(directory.Find(0, "bin/game"), nullptr); // the name must fit the offset
    EXPECT_EQ(directory.Find(7, "a.txt"), nullptr);
}

TEST_F(MoZipCentralDirectoryTest, DamagedArchivesAreRefused)
{
    const std::string good = WriteSample();
    const size_t end = good.rfind(std::string("PK\x05\x06", 4), good.size() - 45);
    const size_t directoryStart = good.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(end, std::string::npos);
    ASSERT_NE(directoryStart, std::string::npos);

    auto withByte = [&](size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"no end record", std::string(300, 'x')},
        {"cut inside the directory", good.substr(0, directoryStart + 30)},
        {"directory beyond the end record", withByte(end + 19, '\x7f')},
        {"directory size beyond the file", withByte(end + 15, '\x10')},
        {"more entries than the directory holds", withByte(end + 10, '\x09')},
        {"a record without its signature", withByte(directoryStart, 'Q')},
        {"a name longer than the directory", withByte(directoryStart + 29, '\x40')},
    };
    for (const auto& c : cases) {
        // A good read first, so that a damaged one is seen to drop what it had.
        ASSERT_TRUE(ReadDirectory("sample.zip"));
        ASSERT_NE(directory.Find(0, "a.txt"), nullptr);
        WriteFile("damaged.zip", c.bytes);
        EXPECT_FALSE(ReadDirectory("damaged.zip")) << c.name;
        EXPECT_EQ(directory.Find(0, "a.txt"), nullptr) << c.name;
        EXPECT_EQ(directory.EntryCount(), 0u) << c.name;
    }
    // Records before a damaged one hand out no mode either.
    const size_t secondRecord = good.find(std::string("PK\x01\x02", 4), directoryStart + 4);
    ASSERT_NE(secondRecord, std::string::npos);
    WriteFile("damaged.zip", withByte(secondRecord, 'Q'));
    EXPECT_FALSE(ReadDirectory("damaged.zip"));
    EXPECT_EQ(directory.Find(0, "a.txt"), nullptr);
    EXPECT_FALSE(directory.Read(-1));
}

TEST_F(MoZipCentralDirectoryTest, OnlyRegularFilesFromUnixGetAMode)
{
    using Record = MoZipCentralDirectory::Record;
    const struct {
        uint8_t host;
        uint32_t mode;
        int expected;
    } cases[] = {
        {3, 0100755, 0755}, {3, 0100644, 0644}, {3, 0104755, 0755}, {3, 0100777, 0755},
        {3, 0100400, 0600}, {3, 0755, 0755},    {3, 0120777, -1},   {3, 0040755, -1},
        {3, 0100000, -1},   {0, 0100755, -1},   {19, 0100755, -1},
    };
    for (const auto& c : cases) {
        Record record;
        record.hostSystem = c.host;
        record.externalAttributes = c.mode << 16;
        EXPECT_EQ(MoZipCentralDirectory::ExtractedFileMode(&record), c.expected) << std::oct << c.mode;
    }
    EXPECT_EQ(MoZipCentralDirectory::ExtractedFileMode(nullptr), -1);
}
