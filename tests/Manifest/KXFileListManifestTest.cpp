#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Manifest/KXFileListManifest.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using namespace KXEngine;

namespace {

class KXFileListManifestTest : public KXTempDirTest {
protected:
    std::string Log() { return ReadFile("Launch.log"); }
};

// The items are pasted in unchecked, so a test can pass broken elements, and it must do the JSON
// escaping itself.
std::string JsonList(const std::string& items, const std::string& version = "12")
{
    return "{\"version\":\"" + version + "\",\"filelist\":[" + items + "]}";
}

} // namespace

TEST_F(KXFileListManifestTest, LoadsAJsonListInOrderWithSixtyFourBitSizes)
{
    WriteFile("list.json", JsonList("{\"fileName\":\"b\\\\x.js\",\"size\":5000000000,\"md5\":\"ab\"},"
                                    "{\"fileName\":\"a.css\",\"md5\":\"cd\"},"
                                    "{\"fileName\":\"c.png\",\"size\":3.0}"));
    std::vector<KXFileListEntry> e;
    ASSERT_TRUE(KXFileListManifest::LoadFileList(KXManifestKind::JsonFileList, L"list.json", e));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].path, "b\\x.js");
    EXPECT_EQ(e[0].size, 5000000000LL);
    EXPECT_EQ(e[0].md5, "ab");
    EXPECT_EQ(e[0].crc, "");
    EXPECT_EQ(e[1].size, 0); // absent size reads as 0
    EXPECT_EQ(e[2].md5, "");
    EXPECT_EQ(e[2].size, 3);
}

TEST_F(KXFileListManifestTest, JsonEntriesWithUnusableSizesAreSkipped)
{
    // The unusable sizes are a negative number, one far beyond 64 bits, a string, a fraction and
    // 2^64 - 1, which is too large for a signed 64-bit size. Their entries are dropped and the
    // load still succeeds with the remaining one.
    WriteFile("list.json", JsonList("{\"fileName\":\"n\",\"size\":-5},{\"fileName\":\"h\",\"size\":1e30},"
                                    "{\"fileName\":\"t\",\"size\":\"12\"},{\"fileName\":\"f\",\"size\":1.5},"
                                    "{\"fileName\":\"u\",\"size\":18446744073709551615},"
                                    "{\"fileName\":\"ok\",\"size\":1}"));
    std::vector<KXFileListEntry> e;
    ASSERT_TRUE(KXFileListManifest::LoadFileList(KXManifestKind::JsonFileList, L"list.json", e));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].path, "ok");
}

TEST_F(KXFileListManifestTest, EmptyOrMissingFileListLoadsWithNoEntries)
{
    for (const char* text :
         {"{\"version\":\"1\"}", "{\"version\":\"1\",\"filelist\":[]}", "{\"version\":\"1\",\"filelist\":{}}"}) {
        WriteFile("list.json", text);
        std::vector<KXFileListEntry> e(2);
        EXPECT_TRUE(KXFileListManifest::LoadFileList(KXManifestKind::JsonFileList, L"list.json", e)) << text;
        EXPECT_TRUE(e.empty()) << text;
    }
}

TEST_F(KXFileListManifestTest, RefusesListsNamingPathsOutsideTheirFolder)
{
    const char* paths[] = {"../x", "/abs", "a\\\\..\\\\..\\\\b", "", "./a", "a/.", "C:/x"};
    for (const char* p : paths) {
        WriteFile("list.json",
                  JsonList("{\"fileName\":\"ok\",\"size\":1},{\"fileName\":\"" + std::string(p) + "\",\"size\":1}"));
        std::vector<KXFileListEntry> e;
        EXPECT_FALSE(KXFileListManifest::LoadFileList(KXManifestKind::JsonFileList, L"list.json", e)) << p;
        EXPECT_TRUE(e.empty()) << p;
    }
    EXPECT_NE(Log().find("KXFileListManifest::LoadFileList unsafe path=../x list=list.json"), std::string::npos);
}

// An element that is no object, or an unsafe path behind an unusable size, refuses the list.
TEST_F(KXFileListManifestTest, RefusesListsWithElementsThatAreNoEntries)
{
    const char* elements[] = {"\"not an object\"",
                              "7",
                              "null",
                              "[]",
                              "{\"fileName\":\"../x\",\"size\":-1}",
                              "{\"fileName\":\"../x\",\"size\":\"12\"}"};
    for (const char* element : elements) {
        WriteFile("list.json", JsonList("{\"fileName\":\"ok\",\"size\":1}," + std::string(element)));
        std::vector<KXFileListEntry> e;
        EXPECT_FALSE(KXFileListManifest::LoadFileList(KXManifestKind::JsonFileList, L"list.json", e)) << element;
        EXPECT_TRUE(e.empty()) << element;
        KXLocalBundle bundle;
        KXFileListManifest::ReadLocalBundle(KXManifestKind::JsonFileList, L"list.json", bundle);
        EXPECT_TRUE(bundle.entries.empty()) << element;
    }
    EXPECT_NE(Log().find("KXFileListManifest::LoadFileList bad entry index=1 list=list.json"), std::string::npos);
}

TEST_F(KXFileListManifestTest, LoadFailuresAreLoggedByKind)
{
    std::vector<KXFileListEntry> e;
    EXPECT_FALSE(KXFileListManifest::LoadFileList(KXManifestKind::JsonFileList, L"none.json", e));
    // The text stops inside the array, so it is not valid JSON.
    WriteFile("bad.json", "{\"filelist\":[");
    EXPECT_FALSE(KXFileListManifest::LoadFileList(KXManifestKind::JsonFileList, L"bad.json", e));
    WriteFile("bad.ini", "[Version]\nVersion=\n");
    EXPECT_FALSE(KXFileListManifest::LoadFileList(KXManifestKind::GameInfoIni, L"bad.ini", e));
    // All the failures return the same false; the log is what tells a missing file from a JSON or
    // an ini parse error.
    const std::string log = Log();
    EXPECT_NE(log.find("KXFileListManifest::LoadFileList file not exist path=none.json"), std::string::npos);
    EXPECT_NE(log.find("KXFileListManifest::LoadFileList json parse failed path=bad.json"), std::string::npos);
    EXPECT_NE(log.find("KXFileListManifest::LoadFileList ini parse failed path=bad.ini"), std::string::npos);
}

TEST_F(KXFileListManifestTest, ReadsBundlesOfBothKinds)
{
    const KXFixtureFiles files = {{"a.txt", "abc"}, {"d/e.bin", "xyz!"}};
    const auto entries = KXFixtureEntries(files);
    // The ini list is written enciphered and the JSON list as plain text, so the reader has to
    // decipher according to the kind it is given.
    KXWriteRepairInfoFile("GameInfo.ini", KXRepairInfoText("2.0.1", entries), KXListCipher::Enciphered);
    WriteFile("list.json", KXJsonFileListText("13", entries));

    KXLocalBundle ini;
    KXFileListManifest::ReadLocalBundle(KXManifestKind::GameInfoIni, L"GameInfo.ini", ini);
    EXPECT_EQ(ini.version, L"2.0.1");
    ASSERT_EQ(ini.entries.size(), 2u);
    // The ini list is checked by its crc and the JSON list by its md5, the checksum that
    // CheckLocalFileAgainstEntry uses for each format.
    EXPECT_EQ(ini.entries[1].crc, entries[1].crc);

    KXLocalBundle json;
    KXFileListManifest::ReadLocalBundle(KXManifestKind::JsonFileList, L"list.json", json);
    EXPECT_EQ(json.version, L"13");
    ASSERT_EQ(json.entries.size(), 2u);
    EXPECT_EQ(json.entries[1].md5, entries[1].md5);

    KXLocalBundle missing;
    // An old version is left in the bundle to show that a missing file resets it and does not
    // leave stale data.
    missing.version = L"old";
    KXFileListManifest::ReadLocalBundle(KXManifestKind::JsonFileList, L"none.json", missing);
    EXPECT_TRUE(missing.version.empty());
    EXPECT_TRUE(missing.entries.empty());

    const std::string log = Log();
    EXPECT_NE(log.find("ReadLocalBundle done path=GameInfo.ini kind=GameInfoIni fileCount=2"), std::string::npos);
    EXPECT_NE(log.find("ReadLocalBundle done path=list.json kind=JsonFileList fileCount=2"), std::string::npos);
    EXPECT_NE(log.find("ReadLocalBundle file not exist path=none.json"), std::string::npos);
}

TEST_F(KXFileListManifestTest, ReadsVersionsFromEachSource)
{
    KXWriteRepairInfoFile("GameInfo.ini", KXRepairInfoText("1.0.5", {}), KXListCipher::Enciphered);
    WriteFile("list.json", JsonList("", "12"));
    WriteFile("v1", "1.2.3\r\n");
    WriteFile("v2", "1.2.3\r\n\r\n");
    WriteFile("AutoPatch.ini", "[PatchHistory]\r\nVersionNow=3.1\r\n");
    WriteFile("empty", "");
    struct Case {
        KXVersionSource source;
        const wchar_t* path;
        bool ok;
        std::wstring version;
    };
    const Case cases[] = {
        {KXVersionSource::RepairInfo, L"GameInfo.ini", true, L"1.0.5"},
        {KXVersionSource::JsonList, L"list.json", true, L"12"},
        {KXVersionSource::VersionFile, L"v1", true, L"1.2.3"},
        {KXVersionSource::VersionFile, L"v2", true, L"1.2.3\r\n"}, // only the first CR and LF go
        {KXVersionSource::PatchHistory, L"AutoPatch.ini", true, L"3.1"},
        {KXVersionSource::VersionFile, L"empty", false, L""},
        {KXVersionSource::VersionFile, L"none", false, L""},
        {KXVersionSource::JsonList, L"v1", false, L""},
    };
    for (const Case& c : cases) {
        std::wstring v = L"stale";
        EXPECT_EQ(KXFileListManifest::ReadLocalVersion(c.source, c.path, v), c.ok) << c.path;
        EXPECT_EQ(v, c.version) << c.path;
    }
}

TEST_F(KXFileListManifestTest, ChecksOneFileAgainstItsEntry)
{
    WriteFile("f.txt", "abc");
    WriteFile("zero", "");
    KXFileListEntry abc = KXFixtureEntry({"f.txt", "abc"});
    KXFileListEntry lowerMd5 = abc;
    for (char& c : lowerMd5.md5)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    KXFileListEntry lowerCrc = abc;
    for (char& c : lowerCrc.crc)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    KXFileListEntry wrongSize = abc;
    wrongSize.size = 4;
    KXFileListEntry hugeSize = abc;
    hugeSize.size = 3 + (1LL << 32); // the same low 32 bits
    KXFileListEntry wrongMd5 = abc;
    wrongMd5.md5 = "00000000000000000000000000000000";
    KXFileListEntry zero{"zero", 0, "whatever", "whatever", 0};

    struct Case {
        const char* name;
        const char* path;
        const KXFileListEntry& entry;
        bool json;
        bool ok;
    };
    const Case cases[] = {
        {"md5", "f.txt", abc, true, true},
        {"lower-case md5", "f.txt", lowerMd5, true, true},
        {"crc", "f.txt", abc, false, true},
        {"lower-case crc", "f.txt", lowerCrc, false, true},
        {"wrong size", "f.txt", wrongSize, true, false},
        {"size beyond 32 bits", "f.txt", hugeSize, true, false},
        {"wrong md5", "f.txt", wrongMd5, true, false},
        {"wrong md5 under crc", "f.txt", wrongMd5, false, true},
        {"size 0 is not hashed", "zero", zero, true, true},
        {"missing", "none", abc, true, false},
        {"folder", "home", zero, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckLocalFileAgainstEntry(c.path, c.entry, c.json), c.ok) << c.name;
}
