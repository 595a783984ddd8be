/*
 * Checks how KXInstallManifest turns a package list into ordered KXInstallPackage entries, and
 * which results and log lines bad input gives. The first two tests hand LoadFromSectionMap a
 * key/value map directly. The last two go through LoadFromFile, where finding the file,
 * deciphering it and reading its section can each fail before the slots are looked at. The failure
 * tests search Launch.log for fragments, so the wording and field order of those messages are part
 * of what is tested.
 */
#include <gtest/gtest.h>

#include "Install/KXInstallManifest.h"
#include "support/KXCipherFixture.h"
#include "support/KXInstallFixture.h"
#include "common/KXStringUtil.h"
#include "support/KXTempDir.h"

using namespace KXEngine;

namespace {

using Section = KXInstallManifest::SectionMap;

class KXInstallManifestTest : public KXTempDirTest {
protected:
    std::string Log() { return ReadFile("Launch.log"); }
};

// Keeps the order of the packages, so comparing the result checks slot order as well as names.
std::vector<std::wstring> Names(const std::vector<KXInstallPackage>& packages)
{
    std::vector<std::wstring> names;
    for (const auto& p : packages)
        names.push_back(p.name);
    return names;
}

} // namespace

// PackageNum 3 asks for slots 0, 1 and 2, filled here by package0, Package01 and Package2: the
// key's case and a leading zero make no difference. Pieces after the fourth are ignored, and so
// are keys such as PackageX1 or Package that have no plain number after the word.
TEST_F(KXInstallManifestTest, SectionMapGivesSlotOrderAndTheFourFields)
{
    // std::map orders Package10 before Package2: the slot number decides, not the order.
    Section section = {
        {L"PackageNum", L"3"},
        {L"Package2", L"c.zip,7,300,cc"},
        {L"Package10", L"late.zip,1,1,x"}, // slot 10 >= 3: well formed, left out
        {L"Package01", L"b.zip,-5,200,BB,extra,pieces"},
        {L"package0", L"a.zip,1,100,AA"},
        {L"PackageX1", L"ignored"},
        {L"Package", L"ignored too"},
        {L"Other", L"x"},
    };
    // The entry put in beforehand must vanish: a load replaces the vector's contents and does not
    // append to them.
    std::vector<KXInstallPackage> packages = {{L"stale", 0, 0, L""}};
    ASSERT_TRUE(KXInstallManifest::LoadFromSectionMap(section, packages));
    EXPECT_EQ(Names(packages), (std::vector<std::wstring>{L"a.zip", L"b.zip", L"c.zip"}));
    // The second field may be negative, whereas a negative third field, the size, makes the whole
    // line fail in the next test.
    EXPECT_EQ(packages[1].number, -5);
    EXPECT_EQ(packages[1].zipBytes, 200);
    EXPECT_EQ(packages[1].md5, L"BB");
    EXPECT_EQ(packages[2].number, 7);
}

TEST_F(KXInstallManifestTest, BadSectionsFailWithTheirWarnings)
{
    struct Case {
        const char* what;
        Section section;
        const char* logged;
    };
    // Lines are parsed before the count is applied: junk in Package5 fails with PackageNum 1,
    // though a well-formed slot above the count is just dropped. In the slot cases filled is the
    // highest slot plus one, not the number of entries, so Package1 alone gives filled=2 with
    // firstMissing=0. An empty piece disappears in splitting: a.zip,,100,md5 is 14 characters long
    // but yields three pieces, one short of the four needed.
    const Case cases[] = {
        {"no PackageNum",
         {{L"Package0", L"a.zip,1,1,m"}},
         "PackageNum missing or zero pairCount=1 packageEntryCount=1"},
        {"PackageNum 0", {{L"PackageNum", L"0"}, {L"Package0", L"a.zip,1,1,m"}}, "PackageNum missing or zero"},
        {"PackageNum negative", {{L"PackageNum", L"-2"}}, "PackageNum missing or zero"},
        {"PackageNum huge", {{L"PackageNum", L"2000000000"}}, "PackageNum out of range"},
        {"slot missing",
         {{L"PackageNum", L"2"}, {L"Package1", L"b.zip,1,1,m"}},
         "incomplete slots packageCount=2 filled=2 firstMissing=0 pairCount=2"},
        {"too few slots",
         {{L"PackageNum", L"3"}, {L"Package0", L"a.zip,1,1,m"}},
         "incomplete slots packageCount=3 filled=1 firstMissing=1"},
        {"empty piece drops a field",
         {{L"PackageNum", L"1"}, {L"Package0", L"a.zip,,100,md5"}},
         "parse line failed key=Package0 valueLen=14 packageCount=1"},
        {"huge slot is a bad line",
         {{L"PackageNum", L"1"}, {L"Package0", L"a.zip,1,1,m"}, {L"Package2000000000", L"b.zip,1,1,m"}},
         "parse line failed key=Package2000000000"},
        {"bad line above the count",
         {{L"PackageNum", L"1"}, {L"Package0", L"a.zip,1,1,m"}, {L"Package5", L"junk"}},
         "parse line failed key=Package5"},
        {"size not a number", {{L"PackageNum", L"1"}, {L"Package0", L"a.zip,1,12x,m"}}, "parse line failed"},
        {"negative size", {{L"PackageNum", L"1"}, {L"Package0", L"a.zip,1,-1,m"}}, "parse line failed"},
        {"name with a slash", {{L"PackageNum", L"1"}, {L"Package0", L"sub/a.zip,1,1,m"}}, "unsafe package name"},
        {"name with a backslash", {{L"PackageNum", L"1"}, {L"Package0", L"..\\a.zip,1,1,m"}}, "unsafe package name"},
        {"name that is ..", {{L"PackageNum", L"1"}, {L"Package0", L"..,1,1,m"}}, "unsafe package name"},
    };
    for (const Case& c : cases) {
        // Starting from a non-empty vector shows that a failed load also clears it, so a caller is
        // not left with old entries.
        std::vector<KXInstallPackage> packages = {{L"stale", 0, 0, L""}};
        EXPECT_FALSE(KXInstallManifest::LoadFromSectionMap(c.section, packages)) << c.what;
        EXPECT_TRUE(packages.empty()) << c.what;
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.what << "\n" << Log();
    }
}

TEST_F(KXInstallManifestTest, LoadsPlainAndEncipheredFiles)
{
    const std::vector<KXInstallPackage> listed = {
        {L"p1.zip", 1, 1234, L"0123456789ABCDEF0123456789ABCDEF"},
        {L"p2.zip", 2, 99, L"abc"},
    };
    // Both files are written from the same list, one plain and one enciphered, so they can be
    // compared byte for byte after the loop.
    for (bool enciphered : {false, true}) {
        const std::wstring path = enciphered ? L"enc/intallinfo_1.0.ini" : L"plain/intallinfo_1.0.ini";
        KXInstallFixture::WriteInstallInfo(CStringToUtf8(path), listed, enciphered);
        std::vector<KXInstallPackage> packages;
        ASSERT_TRUE(KXInstallManifest::LoadFromFile(path, packages)) << enciphered;
        ASSERT_EQ(packages.size(), 2u);
        EXPECT_EQ(packages[0].md5, listed[0].md5);
        EXPECT_EQ(packages[0].zipBytes, 1234);
        EXPECT_EQ(packages[1].name, L"p2.zip");
        // The digest is passed through as text: abc is not a 32-digit MD5, yet the loader accepts
        // it.
        EXPECT_EQ(packages[1].md5, L"abc");
    }
    // The enciphered file was deciphered in place.
    EXPECT_EQ(ReadFile("enc/intallinfo_1.0.ini"), ReadFile("plain/intallinfo_1.0.ini"));
    EXPECT_NE(Log().find("decrypt changed size before="), std::string::npos);
}

// Each file gets one stage further than the one before it: not found, failed deciphering, no
// Packages section, incomplete slots. The log fragment expected for each names the stage that
// stopped it.
TEST_F(KXInstallManifestTest, UnusableFilesFailAndAreProbed)
{
    std::vector<KXInstallPackage> packages;
    EXPECT_FALSE(KXInstallManifest::LoadFromFile(L"missing.ini", packages));
    EXPECT_NE(Log().find("KXInstallManifest::LoadFromFile file not found path=missing.ini"), std::string::npos);

    // A damaged enciphered file: the header's CRC does not match the body.
    WriteFile("damaged.ini", KXEncipherBytes("[Packages]\r\nPackageNum=1\r\n", "DEADBEEF"));
    EXPECT_FALSE(KXInstallManifest::LoadFromFile(L"damaged.ini", packages));
    EXPECT_NE(Log().find("LoadFromFile decrypt failed path=damaged.ini"), std::string::npos);
    EXPECT_NE(Log().find("probe stage=DecryptFailed path=damaged.ini"), std::string::npos);

    WriteFile("nosection.ini", "[Other]\r\nkey=1\r\n");
    EXPECT_FALSE(KXInstallManifest::LoadFromFile(L"nosection.ini", packages));
    EXPECT_NE(Log().find("LoadPackagesFromPlainIni ReadSection failed path=nosection.ini"), std::string::npos);
    // Size and the first 16 bytes as hex: "[Other]\r\nkey=1\r\n" is exactly 16 bytes.
    EXPECT_NE(Log().find("probe stage=ReadSectionFailed path=nosection.ini abs="), std::string::npos);
    EXPECT_NE(Log().find("size=16 head16=5B4F746865725D0D0A6B65793D310D0A"), std::string::npos);

    // PackageNum, Package1 and Package7 make three pairs, two of them package entries. Package7
    // lies above the count of 2 but still adds to packageEntries, and slot 0 has no entry, so the
    // load fails.
    WriteFile("incomplete.ini", "[Packages]\r\nPackageNum=2\r\nPackage1=b.zip,1,1,m\r\nPackage7=x,1,1,m\r\n");
    EXPECT_FALSE(KXInstallManifest::LoadFromFile(L"incomplete.ini", packages));
    EXPECT_NE(Log().find("LoadFromSectionMap failed path=incomplete.ini pairCount=3 packageNum=2 packageEntries=2"),
              std::string::npos);
    EXPECT_NE(Log().find("load Packages section failed path=incomplete.ini"), std::string::npos);
}
