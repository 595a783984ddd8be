/*
 * Checks the payload a setup program carries behind its own bytes, from writing and reading it
 * back to refusing damaged ones. The writer appends data, an index and a trailer; KXSetupPayload
 * validates them on Open and finds entries by id and name; CKXSetupResourceHelper turns the file
 * table into install records. Some tests build tables or whole payloads byte by byte to reach
 * cases the writer would not give. The last test runs the separate packer program and reads its
 * result through the same classes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <zlib.h>

#include "Setup/KXSetupPayload.h"
#include "Setup/KXSetupPayloadFormat.h"
#include "Setup/KXSetupPayloadWriter.h"
#include "Setup/KXSetupResourceHelper.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using namespace KXSetupPayloadFormat;

namespace {

// Builds one table record: the id first, the path from byte 4, zeros after it. A path shorter than
// the field is thereby terminated; one that fills the field has no terminator, and a longer one is
// cut.
std::string Record(uint32_t id, const std::string& path)
{
    std::string r(kRecordSize, '\0');
    PutU32(reinterpret_cast<unsigned char*>(r.data()), id);
    std::memcpy(r.data() + 4, path.data(), std::min(path.size(), kRecordPathSize));
    return r;
}

// Each test starts from a fresh program file with known bytes, so the place where the payload
// begins can be computed from kProgramBytes.
class KXSetupPayloadTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        program = (Root() / "KXSetup").string();
        WriteFile(program, kProgramBytes);
        WriteFile(Root() / "src/KXLauncher", "launcher program");
        fs::permissions(Root() / "src/KXLauncher", fs::perms(0755), fs::perm_options::replace);
        WriteFile(Root() / "src/empty.dat", "");
        WriteFile(Root() / "src/zh-CN.pak", std::string(3000, 'z'));
    }

    // A setup with three carried files and two strings.
    void Pack()
    {
        // A new writer is used per call, so nothing carries over from an earlier Pack except what
        // is in the program file. The order of the files sets their ids: 189, 190 and 191.
        KXSetupPayloadWriter writer;
        ASSERT_TRUE(writer.AddCarriedFile("KXLauncher", (Root() / "src/KXLauncher").string()));
        ASSERT_TRUE(writer.AddCarriedFile("empty.dat", (Root() / "src/empty.dat").string()));
        ASSERT_TRUE(writer.AddCarriedFile("locales/zh-CN.pak", (Root() / "src/zh-CN.pak").string()));
        writer.SetString(kAppKeyId, "appkey", "1602965840123");
        writer.SetString(kGameNameId, "gamename", "Kestrune");
        std::string error;
        ASSERT_TRUE(writer.AppendTo(program, error)) << error;
    }

    // The literal is split because a hex escape takes every hex digit that follows, so the E of
    // ELF would become part of \x7f. Uses of its size subtract one for the terminator.
    static constexpr char kProgramBytes[] = "\x7f"
                                            "ELF program bytes";
    std::string program;
};

} // namespace

TEST_F(KXSetupPayloadTest, PackedResourcesReadBackWithTheFileTable)
{
    Pack();
    Pack(); // packing again replaces the payload instead of stacking a second one
    KXSetupPayload payload;
    ASSERT_TRUE(payload.Open(program)) << payload.Error();
    // With a stacked payload, the first one would count as part of the program and this size would
    // be larger.
    EXPECT_EQ(payload.ProgramSize(), sizeof(kProgramBytes) - 1);

    std::string bytes;
    // Lookup ignores the case of the name but needs both id and name to fit: gamename under the
    // app key's id finds nothing.
    ASSERT_NE(payload.Find(kAppKeyId, "APPKEY"), nullptr);
    ASSERT_TRUE(payload.Read(*payload.Find(kAppKeyId, "appKey"), bytes));
    EXPECT_EQ(bytes, "1602965840123");
    EXPECT_EQ(payload.Find(kAppKeyId, "gamename"), nullptr);

    const KXSetupPayload::Entry* launcher = payload.Find(189, "kxlauncher");
    ASSERT_NE(launcher, nullptr);
    // The mask keeps the permission bits, so the check does not depend on whether the stored mode
    // also holds file type bits.
    EXPECT_EQ(launcher->mode & 0777, 0755u);
    ASSERT_TRUE(payload.Read(*launcher, bytes));
    EXPECT_EQ(bytes, "launcher program");

    CKXSetupResourceHelper helper(payload);
    std::vector<InstallFileRecord> records;
    ASSERT_TRUE(helper.doReadInstallFileList(records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].resId, 189u);
    // The file went in as locales/zh-CN.pak and comes back with a backslash, the separator of the
    // table. As the third file it has id 189 + 2 = 191, and its data is found under the same
    // backslash name.
    EXPECT_STREQ(records[2].fileDir, "locales\\zh-CN.pak");
    EXPECT_EQ(records[2].resId, 191u);
    ASSERT_NE(payload.Find(191, "LOCALES\\ZH-CN.PAK"), nullptr);
}

TEST_F(KXSetupPayloadTest, TruncatedCorruptedOrMissingPayloadsCarryNothing)
{
    Pack();
    const std::string good = ReadFile(program);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The last case removes the first 41 payload bytes but keeps the trailer. The trailer's size
    // then reaches 41 bytes back where 18 program bytes are left, so the payload would have to
    // begin before the file does.
    std::vector<Case> cases = {
        {"no payload", kProgramBytes},
        {"last byte cut", good.substr(0, good.size() - 1)},
        {"trailer only half", good.substr(0, good.size() - kTrailerSize / 2)},
        {"head of the payload cut", std::string(kProgramBytes) + good.substr(sizeof(kProgramBytes) + 40)},
    };
    // The flipped bytes lie near the start of the payload, near its end, inside the trailer's
    // magic, and just before the last byte of the file.
    for (size_t at : {sizeof(kProgramBytes) + 3, good.size() - kTrailerSize - 10, good.size() - kTrailerSize + 1,
                      good.size() - 2}) {
        std::string flipped = good;
        // XOR with one bit always changes the byte, and a CRC-32 detects every single-bit change
        // in the data it covers.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
        cases.push_back({"one byte flipped", flipped});
    }
    for (const Case& c : cases) {
        WriteFile(program, c.bytes);
        KXSetupPayload payload;
        EXPECT_FALSE(payload.Open(program)) << c.what;
        // A refused payload must offer no entries at all, so a caller that overlooks the result of
        // Open cannot pick up half-read ones.
        EXPECT_TRUE(payload.Entries().empty()) << c.what;
        EXPECT_EQ(payload.Find(kAppKeyId, "appkey"), nullptr) << c.what;
    }
}

TEST_F(KXSetupPayloadTest, AnIndexThatPointsOutsideItsDataIsRefusedDespiteAGoodChecksum)
{
    // One record claiming 100 bytes of a 4-byte data area.
    std::string data = "abcd";
    // A record has a fixed part with the id at 0, the data offset at 8, the size at 16 and the
    // name's length at 24, followed by the name itself.
    std::string index(kIndexRecordFixedSize, '\0');
    auto* r = reinterpret_cast<unsigned char*>(index.data());
    PutU32(r, 184);
    PutU64(r + 8, 0);
    PutU64(r + 16, 100);
    PutU16(r + 24, 6);
    index += "appkey";
    // The payload is the data followed by the index. The checksum covers these two and not the
    // trailer that holds it.
    const std::string payload = data + index;
    std::string trailer(kTrailerSize, '\0');
    auto* t = reinterpret_cast<unsigned char*>(trailer.data());
    std::memcpy(t, kMagic, sizeof(kMagic));
    // The trailer holds the payload size at 8, the index size at 16, the record count at 24 and
    // the checksum at 28, all of them right here, so the bad size is the one thing left to refuse.
    PutU64(t + 8, payload.size());
    PutU64(t + 16, index.size());
    PutU32(t + 24, 1);
    PutU32(t + 28, static_cast<uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size()))));
    WriteFile(program, std::string(kProgramBytes) + payload + trailer);
    KXSetupPayload reader;
    EXPECT_FALSE(reader.Open(program));
    EXPECT_NE(reader.Error().find("outside"), std::string::npos) << reader.Error();

    // The same with a sound size opens, so the refusal above is the bound check.
    PutU64(reinterpret_cast<unsigned char*>(index.data()) + 16, 4);
    const std::string fixed = data + index;
    PutU32(t + 28, static_cast<uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(fixed.data()), static_cast<uInt>(fixed.size()))));
    WriteFile(program, std::string(kProgramBytes) + fixed + trailer);
    // The reader that refused the first file is used again, so a failed Open must not prevent a
    // later one.
    ASSERT_TRUE(reader.Open(program)) << reader.Error();
    std::string bytes;
    ASSERT_TRUE(reader.Read(*reader.Find(184, "appkey"), bytes));
    EXPECT_EQ(bytes, "abcd");
}

TEST(KXSetupFileTable, RecordSizesAndBadRecords)
{
    std::string table;
    for (uint32_t i = 0; i < 71; ++i)
        table += Record(189 + i, "locales\\f" + std::to_string(i) + ".pak");
    std::vector<InstallFileRecord> list;
    ASSERT_TRUE(CKXSetupResourceHelper::ParseInstallFileTable(table, list));
    ASSERT_EQ(list.size(), 71u);
    // Ids run on from 189, so the record at index 70 has id 259.
    EXPECT_EQ(list[70].resId, 259u);
    std::wstring rel;
    ASSERT_TRUE(CKXSetupResourceHelper::RecordRelativePath(list[5], rel));
    EXPECT_EQ(rel, L"locales/f5.pak");

    EXPECT_FALSE(CKXSetupResourceHelper::ParseInstallFileTable("", list));
    // One extra byte means the length is no longer a whole number of records. The failed call also
    // empties the list that held 71 records.
    EXPECT_FALSE(CKXSetupResourceHelper::ParseInstallFileTable(table + "x", list));
    EXPECT_TRUE(list.empty());

    // Fills the whole path field, so no terminator is left. The longest valid path is one byte
    // shorter and ends at the field's last zero.
    std::string noNul = Record(189, "");
    std::memset(noNul.data() + 4, 'a', kRecordPathSize);
    const std::string longest = std::string(kRecordPathSize - 1, 'a');
    // Refused are paths that are empty or blank, climb with .. at any point, start at a root or a
    // drive, have an empty or . part, or are not valid UTF-8. Both separators are accepted.
    const struct {
        std::string record;
        bool ok;
    } cases[] = {
        {noNul, false},
        {Record(189, longest), true},
        {Record(189, ""), false},
        {Record(189, "  "), false},
        {Record(189, "..\\KXLauncher"), false},
        {Record(189, "dest\\..\\..\\x"), false},
        {Record(189, "/etc/passwd"), false},
        {Record(189, "\\KXLauncher"), false},
        {Record(189, "C:\\KXLauncher"), false},
        {Record(189, "dest\\\\index.html"), false},
        {Record(189, "dest/./index.html"), false},
        {Record(189, "\xff\xfe.bin"), false},
        {Record(189, "dest/index.html"), true},
    };
    for (const auto& c : cases) {
        // A bad record anywhere refuses the whole table, so no file is silently left out.
        EXPECT_EQ(CKXSetupResourceHelper::ParseInstallFileTable(Record(190, "KXLauncher") + c.record, list), c.ok)
            << c.record.substr(4, 40);
        // Two records are the good one put in front and the case itself. The list is passed in
        // again each time, so the parser has to replace its contents and not add to them.
        EXPECT_EQ(list.size(), c.ok ? 2u : 0u);
    }
}

// The build's packer: a manifest with a folder tree and the computed size (the launcher's
// self-copy counted, not carried), then a re-brand of the packed setup that keeps every
// carried file.
TEST_F(KXSetupPayloadTest, PackerCarriesTreesAndRebrandsWithoutARebuild)
{
    const std::string packer = std::string(KX_TEST_BINARY_ROOT) + "/kx_setup_pack";
    ASSERT_TRUE(fs::exists(packer));
    WriteFile(Root() / "page/index.html", "<html>");
    WriteFile(Root() / "page/js/app.js", "js");
    // Manifest fields are separated by tabs, and a line starting with # is a comment.
    const std::string head = "# carried\n"
                             "file\tKXLauncher\t" +
                             (Root() / "src/KXLauncher").string() + "\n";
    // A copy of a file the setup does not carry is refused.
    WriteFile(Root() / "KXSetup.manifest", head + "copy\tKXUpdate.bin\tKXUpdate\n");
    // The shell's status is nonzero when the packer fails. Its error text is expected here and
    // therefore dropped.
    EXPECT_NE(
        std::system((packer + " " + program + " " + (Root() / "KXSetup.manifest").string() + " 2>/dev/null").c_str()),
        0);
    WriteFile(Root() / "KXSetup.manifest", head + "tree\tdest\t" + (Root() / "page").string() +
                                               "\n"
                                               "copy\tKXLauncher.bin\tKXLauncher\n"
                                               "string\t184\tappkey\t1000000000001\n"
                                               "string\t113\tpackagesize\t@carried-size\n");
    ASSERT_EQ(std::system((packer + " " + program + " " + (Root() / "KXSetup.manifest").string()).c_str()), 0);
    // The manifest set no gamename, so --set can also add a known string that the setup lacks. The
    // unknown name in the next call is refused, and the checks below show that the setup keeps the
    // values set here.
    ASSERT_EQ(std::system((packer + " --set " + program + " appkey=2000000000002 gamename=Other").c_str()), 0);
    EXPECT_NE(std::system((packer + " --set " + program + " colour=red 2>/dev/null").c_str()), 0);

    KXSetupPayload payload;
    ASSERT_TRUE(payload.Open(program)) << payload.Error();
    EXPECT_EQ(payload.ProgramSize(), sizeof(kProgramBytes) - 1);
    std::string bytes;
    ASSERT_TRUE(payload.Read(*payload.Find(kAppKeyId, "appkey"), bytes));
    EXPECT_EQ(bytes, "2000000000002");
    ASSERT_TRUE(payload.Read(*payload.Find(kGameNameId, "gamename"), bytes));
    EXPECT_EQ(bytes, "Other");
    ASSERT_TRUE(payload.Read(*payload.Find(kPackageSizeId, "packagesize"), bytes));
    // The carried files have 16 + 6 + 2 = 24 bytes, and the launcher's copy adds another 16, which
    // makes 40.
    EXPECT_EQ(bytes,
              std::to_string(std::string("launcher program<html>js").size() + std::string("launcher program").size()));

    CKXSetupResourceHelper helper(payload);
    std::vector<InstallFileRecord> records;
    ASSERT_TRUE(helper.doReadInstallFileList(records));
    // The copy line adds to the size but gets no record, so there are three records and not four.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_STREQ(records[1].fileDir, "dest\\index.html");
    EXPECT_STREQ(records[2].fileDir, "dest\\js\\app.js");
    // The target folder does not exist yet, so the helper has to create it before writing.
    ASSERT_TRUE(helper.WriteInstallPageToFile((Root() / "out").wstring(), records[0]));
    EXPECT_EQ(ReadFile(Root() / "out/KXLauncher"), "launcher program");
}
