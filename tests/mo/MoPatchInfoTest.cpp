/*
 * Loads patch information from INI-like text, enciphered or plain, and checks the versions,
 * packages and file entries that come out. The loader's return value and its content are separate
 * signals: it returns 0 for a missing or damaged file and simply holds nothing, while an empty
 * path or an impossible count gives -1. After loads that worked and loads that found nothing, the
 * tests also look for temporary copies left behind. A separate table checks which package and
 * entry names are accepted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mo/MoPatchInfo.h"
#include "support/KXCipherFixture.h"
#include "support/KXPatchFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

class MoPatchInfoTest : public KXTempDirTest {
protected:
    // Covers complete lines, a line with trailing values left out and lines with empty pieces.
    // Package1 ends in a comma and so has no MD5, and its only file line has gaps between the
    // commas.
    static std::string SampleText()
    {
        return "[PatchVersion]\r\nVersionOld=1.0\r\nVersionNew=1.1\r\n"
               "[Packages]\r\nPackageNum=2\r\n"
               "Package0=a.zip,2,1234,0123456789ABCDEF0123456789ABCDEF\r\n"
               "Package1=b.zip,1,99,\r\n"
               "[Package0]\r\n"
               "File0=bin\\game.bin,2,7,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\r\n"
               "File1=data/new.pak,1\r\n"
               "[Package1]\r\n"
               "File0=old.txt,,3,,5,CCCC\r\n";
    }

    static int CountTempCopies()
    {
        int count = 0;
        // Searches the folder that temp_directory_path() names, so a matching file left there by
        // another process would be counted too. rfind with position 0 tests only for a prefix.
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
            count += e.path().filename().string().rfind("PatchInfo.UnMopt_", 0) == 0;
        return count;
    }
};

} // namespace

TEST_F(MoPatchInfoTest, ReadsEncipheredAndPlainFilesAlike)
{
    for (const bool enciphered : {true, false}) {
        KXWriteInfoFile("patchinfo.ini", SampleText(), enciphered);
        MoPatchInfo info;
        // Asserted, since the indexing below relies on the packages having been read.
        ASSERT_EQ(info.InputPatchInfoFile("patchinfo.ini"), 0);
        EXPECT_EQ(info.GetVersionOld(), "1.0");
        EXPECT_EQ(info.GetVersionNew(), "1.1");
        const auto packages = info.GetPackages();
        ASSERT_EQ(packages.size(), 2u);
        EXPECT_EQ(packages[0].name, "a.zip");
        EXPECT_EQ(packages[0].fileCount, 2);
        EXPECT_EQ(packages[0].size, 1234);
        EXPECT_EQ(packages[0].md5, "0123456789ABCDEF0123456789ABCDEF");
        ASSERT_EQ(packages[0].files.size(), 2u);
        const MoPatchFileEntry& update = packages[0].files[0];
        EXPECT_EQ(update.path, "bin\\game.bin");
        EXPECT_EQ(update.kind, 2);
        EXPECT_EQ(update.number, 7);
        EXPECT_EQ(update.md5New, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        EXPECT_EQ(update.md5Old, "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB");
        // Only path and kind: empty MD5 values and number 0.
        const MoPatchFileEntry& add = packages[0].files[1];
        EXPECT_EQ(add.path, "data/new.pak");
        EXPECT_EQ(add.kind, 1);
        EXPECT_EQ(add.number, 0);
        EXPECT_TRUE(add.md5New.empty());
        EXPECT_TRUE(add.md5Old.empty());
        // Empty pieces are dropped, so the later ones move forward.
        EXPECT_TRUE(packages[1].md5.empty());
        // "old.txt,,3,,5,CCCC" shrinks to old.txt, 3, 5, CCCC, which puts 3 in kind, 5 in number
        // and CCCC in md5New.
        ASSERT_EQ(packages[1].files.size(), 1u);
        EXPECT_EQ(packages[1].files[0].kind, 3);
        EXPECT_EQ(packages[1].files[0].number, 5);
        EXPECT_EQ(packages[1].files[0].md5New, "CCCC");
        EXPECT_EQ(CountTempCopies(), 0) << enciphered;
    }
}

TEST_F(MoPatchInfoTest, UnreadableFilesGiveNothing)
{
    MoPatchInfo info;
    EXPECT_EQ(info.InputPatchInfoFile(""), -1);

    // A body that does not match its header's CRC fails to decipher: no versions.
    WriteFile("damaged.ini", KXEncipherBytes(SampleText(), "00000000"));
    // Returns 0 although nothing was deciphered, so a caller must check the versions or packages
    // and not only the result.
    EXPECT_EQ(info.InputPatchInfoFile("damaged.ini"), 0);
    EXPECT_TRUE(info.GetVersionOld().empty());
    EXPECT_TRUE(info.GetVersionNew().empty());
    EXPECT_TRUE(info.GetPackages().empty());

    // The same object is used again and a missing file also gives 0, with no packages held.
    EXPECT_EQ(info.InputPatchInfoFile("missing.ini"), 0);
    EXPECT_TRUE(info.GetPackages().empty());
    EXPECT_EQ(CountTempCopies(), 0);
}

TEST_F(MoPatchInfoTest, CountsBeyondTheirSectionAreRefused)
{
    const std::string head = "[PatchVersion]\r\nVersionOld=1.0\r\nVersionNew=1.1\r\n";
    // The first count is the largest int beside a single package line, the second does not fit in
    // 64 bits, and the third asks for 4000000000 files from a section with one. Trusting any of
    // them would mean an enormous loop or allocation, or a wrapped number.
    const std::string cases[] = {
        head + "[Packages]\r\nPackageNum=2147483647\r\nPackage0=a.zip,0,1,\r\n",
        head + "[Packages]\r\nPackageNum=99999999999999999999\r\nPackage0=a.zip,0,1,\r\n",
        head + "[Packages]\r\nPackageNum=1\r\nPackage0=a.zip,4000000000,1,\r\n[Package0]\r\nFile0=x,1\r\n",
    };
    for (const std::string& text : cases) {
        KXWriteInfoFile("patchinfo.ini", text, true);
        MoPatchInfo info;
        EXPECT_EQ(info.InputPatchInfoFile("patchinfo.ini"), -1) << text;
        // A refused file leaves no partly filled list, not even the valid package before the bad
        // count.
        EXPECT_TRUE(info.GetPackages().empty());
    }
}

TEST(MoPatchInfoNames, EveryNameMustStayInsideItsFolder)
{
    const struct {
        std::string package;
        std::string entry;
        bool safe;
    } cases[] = {
        {"a.zip", "bin/game.bin", true},
        {"a.zip", "bin\\game.bin", true},
        {"a.zip", "../x", false},
        {"a.zip", "/etc/passwd", false},
        {"a.zip", "bin//x", false},
        {"a.zip", "bin/./x", false},
        {"a.zip", "C:x", false},
        {"a.zip", "", false},
        {"../a.zip", "x", false},
        {"/tmp/a.zip", "x", false},
        {"", "x", false},
    };
    for (const auto& c : cases) {
        MoPatchPackage package;
        package.name = c.package;
        package.files.push_back(MoPatchFileEntry{c.entry, 1, 0, "", ""});
        // Receives the offending name. Either name may be reported, since the check below accepts
        // the package or the entry.
        std::string bad;
        EXPECT_EQ(MoPatchInfo::CheckNamesSafe({package}, bad), c.safe) << c.package << " " << c.entry;
        if (!c.safe) {
            EXPECT_TRUE(bad == c.package || bad == c.entry);
        }
    }
}
