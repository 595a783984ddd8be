#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "mo/MoVersionRepairInfo.h"
#include "support/KXCipherFixture.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

class MoVersionRepairInfoTest : public KXTempDirTest {
protected:
    // Writes the text as GameInfo.ini, enciphered or plain, and returns its path.
    std::string Write(const std::string& text, KXListCipher cipher = KXListCipher::Enciphered)
    {
        // The name is the same on each call, so a later list replaces the earlier one in the same
        // test.
        const fs::path path = Root() / "GameInfo.ini";
        KXWriteRepairInfoFile(path, text, cipher);
        return path.string();
    }

    // The deciphered copies left in the temporary folder.
    static int LeftoverCopies()
    {
        int count = 0;
        // TMPDIR must be set by the time this runs, since the result of getenv goes straight into
        // a path.
        for (const auto& e : fs::directory_iterator(std::getenv("TMPDIR"))) {
            if (e.path().filename().string().rfind("GameInfo.ini.UnMopt_", 0) == 0)
                ++count;
        }
        return count;
    }

    std::string Log() { return ReadFile("Launch.log"); }
};

// The five values are path, MD5, CRC, size and an extra number, in that order.
const char kGoodLine[] = "a.bin,900150983CD24FB0D6963F7D28E17F72,352441C2,3,7";

// The count is passed as text and is independent of the number of lines, so a test can claim too
// few, far too many or a negative number.
std::string ListWith(const std::vector<std::string>& lines, const std::string& fileCount = "1")
{
    std::string text = "[Version]\nVersion=1.0.5\n[FileList]\nFileCount=" + fileCount + "\n";
    // Numbered keys keep the lines apart even when their values are identical.
    for (size_t i = 0; i < lines.size(); ++i)
        text += "F" + std::to_string(i) + "=" + lines[i] + "\n";
    return text;
}

} // namespace

TEST_F(MoVersionRepairInfoTest, EncipheredAndPlainFilesReadAlike)
{
    for (KXListCipher cipher : {KXListCipher::Enciphered, KXListCipher::Plain}) {
        const std::string path = Write(
            ListWith({kGoodLine, "big\\data.pak,AA,BB,6000000000,0", "sub/x.txt,cc,dd,0,-2"}, "3"), cipher);
        MoVersionRepairInfo info;
        ASSERT_TRUE(info.LoadRepairInfoFile(path));
        EXPECT_EQ(info.GetVersion(), "1.0.5");
        const auto& e = info.GetEntries();
        ASSERT_EQ(e.size(), 3u);
        EXPECT_EQ(e[0].path, "a.bin");
        EXPECT_EQ(e[0].md5, "900150983CD24FB0D6963F7D28E17F72");
        EXPECT_EQ(e[0].crc, "352441C2");
        EXPECT_EQ(e[0].size, 3);
        EXPECT_EQ(e[0].extra, 7);
        EXPECT_EQ(e[1].path, "big\\data.pak");
        EXPECT_EQ(e[1].size, 6000000000LL);
        EXPECT_EQ(e[2].size, 0);
        EXPECT_EQ(e[2].extra, -2);
    }
    EXPECT_EQ(LeftoverCopies(), 0);
}

TEST_F(MoVersionRepairInfoTest, CountsEveryLineAndReportsTheClaimedTotal)
{
    const std::string path = Write(ListWith({kGoodLine, kGoodLine, kGoodLine, kGoodLine}, "3"));
    std::vector<std::tuple<int, int, std::string>> calls;
    MoVersionRepairInfo info;
    ASSERT_TRUE(info.InputVerRepairInfoFile(
        path, [&](int i, int total, const std::string& p) { calls.emplace_back(i, total, p); }));
    EXPECT_EQ(info.GetEntries().size(), 4u);
    // There is one opening call with index 0 and an empty path, then one for each entry counted
    // from 1, so four entries make five calls.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], std::make_tuple(0, 3, std::string()));
    // The index can pass the total: this call reports 4 of 3. Code that turns the two into a
    // percentage has to allow for more than 100.
    EXPECT_EQ(calls[4], std::make_tuple(4, 3, std::string("a.bin")));
    EXPECT_NE(Log().find("InputVerRepairInfoFile done path=" + path + " fileCount=3 parsed=4"), std::string::npos);
}

TEST_F(MoVersionRepairInfoTest, SkipsLinesThatAreNotFiveValuesWithASize)
{
    const std::vector<std::string> bad = {
        "a.bin,,352441C2,3,0",                   // empty MD5: four values
        "a.bin,AA,BB,3,0,9",                     // six values
        "a.bin,AA,BB,3",                         // four values
        "a.bin,AA,BB,abc,0",                     // size is no number
        "a.bin,AA,BB,-1,0",                      // negative size
        "a.bin,AA,BB,99999999999999999999999,0", // size does not fit 64 bits
        "a.bin,AA,BB,12x,0",                     // trailing junk
    };
    std::vector<std::string> lines = bad;
    lines.push_back(kGoodLine);
    MoVersionRepairInfo info;
    ASSERT_TRUE(info.LoadRepairInfoFile(Write(ListWith(lines, "8"))));
    ASSERT_EQ(info.GetEntries().size(), 1u);
    EXPECT_EQ(info.GetEntries()[0].size, 3);
}

TEST_F(MoVersionRepairInfoTest, HugeFileCountIsOnlyAClaim)
{
    for (const char* count : {"2147483647", "99999999999999999999"}) {
        MoVersionRepairInfo info;
        int claimed = 0;
        ASSERT_TRUE(info.InputVerRepairInfoFile(Write(ListWith({kGoodLine}, count)), [&](int, int total,
                                                                                         const std::string&) {
            claimed = total;
        })) << count;
        EXPECT_EQ(info.GetEntries().size(), 1u);
        EXPECT_EQ(claimed, 2147483647);
    }
}

TEST_F(MoVersionRepairInfoTest, RefusesAListWithAPathOutsideItsFolder)
{
    // Backslashes count as separators, so a\..\..\b climbs out of the folder just as ../x does.
    // Some of these would stay inside, such as a/./b and a//b, but they are refused too, as is a
    // path ending in a separator.
    const char* paths[] = {"../x", "/abs", "a\\..\\..\\b", "a/./b", ".", "a//b", "C:\\win.ini", "sub\\"};
    for (const char* p : paths) {
        MoVersionRepairInfo info;
        const std::string line = std::string(p) + ",AA,BB,1,0";
        EXPECT_FALSE(info.LoadRepairInfoFile(Write(ListWith({kGoodLine, line}, "2")))) << p;
        // The good line stands before the bad one, so an entry that had already been read must be
        // dropped when the load fails.
        EXPECT_TRUE(info.GetEntries().empty()) << p;
    }
    EXPECT_NE(Log().find("unsafe path=../x"), std::string::npos);
    EXPECT_EQ(LeftoverCopies(), 0);
}

TEST_F(MoVersionRepairInfoTest, EmptyVersionFailsTheDocumentReadersOnly)
{
    const std::string path = Write("[Version]\nVersion=\n[FileList]\nFileCount=0\n");
    MoVersionRepairInfo info;
    EXPECT_FALSE(info.LoadRepairInfoFile(path));
    EXPECT_FALSE(info.InputVersionFromIniDocument(path));
    // This reader succeeds even though the version is empty, so its callers must check
    // GetVersion() themselves.
    EXPECT_TRUE(info.InputVersionFromProfile(path));
    EXPECT_EQ(info.GetVersion(), "");
    EXPECT_EQ(LeftoverCopies(), 0);
}

TEST_F(MoVersionRepairInfoTest, VersionReadersAgreeOnAGoodFile)
{
    const std::string path = Write(ListWith({kGoodLine}));
    MoVersionRepairInfo a;
    MoVersionRepairInfo b;
    ASSERT_TRUE(a.InputVersionFromProfile(path));
    ASSERT_TRUE(b.InputVersionFromIniDocument(path));
    EXPECT_EQ(a.GetVersion(), "1.0.5");
    EXPECT_EQ(b.GetVersion(), "1.0.5");
    // The file does list an entry, but a version reader leaves the list untouched.
    EXPECT_TRUE(a.GetEntries().empty());
}

TEST_F(MoVersionRepairInfoTest, BrokenFilesFailAndLeaveNoCopy)
{
    // Holds the exact bytes of the file, because the damaged cipher case cannot be made from text
    // through Write().
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string good = ListWith({kGoodLine});
    // Apart from the damaged cipher, these fail on structure. The last three add one bad line
    // after a complete, valid list, so a good beginning does not save the document.
    const Case cases[] = {
        {"damaged cipher", KXEncipherBytes(good, "00000000")},
        {"no FileCount", "[Version]\nVersion=1\n[FileList]\nF=" + std::string(kGoodLine) + "\n"},
        {"negative FileCount", ListWith({kGoodLine}, "-1")},
        {"no FileList", "[Version]\nVersion=1\n"},
        {"key line without =", good + "garbage\n"},
        {"section twice", good + "[Version]\n"},
        {"unclosed section", good + "[Other\n"},
    };
    for (const Case& c : cases) {
        WriteFile("GameInfo.ini", c.bytes);
        // A fresh object for each case keeps one result from affecting the next.
        MoVersionRepairInfo info;
        EXPECT_FALSE(info.LoadRepairInfoFile((Root() / "GameInfo.ini").string())) << c.name;
    }
    // The document reader also refuses what IniDocument::Load reports as an error.
    WriteFile("GameInfo.ini", good + "garbage\n");
    MoVersionRepairInfo info;
    // The bad line comes after the version and in another section, yet the call fails: this reader
    // judges the document as a whole.
    EXPECT_FALSE(info.InputVersionFromIniDocument((Root() / "GameInfo.ini").string()));
    EXPECT_FALSE(info.LoadRepairInfoFile((Root() / "missing.ini").string()));
    // Covers the failing loads too, including the one whose checksum does not match, so the copy
    // has to be removed on the error paths as well.
    EXPECT_EQ(LeftoverCopies(), 0);
}
