/*
 * Runs the xdelta3 patcher over real files in a scratch folder, checking both directions, making a
 * delta and applying it, by result code and by file contents. The patcher is one shared instance,
 * so a program path set by one test would reach the next unless it is put back. A delta as made
 * starts with a five-byte mark, which the tests cut off before handing the rest to the patch
 * calls. Failure tests also check that an existing output survives and that no working file is
 * left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/stat.h>

#include "mo/MoChecksum.h"
#include "mo/MoPatcher_xdelta.h"
#include "platform/text/KXTextCodec.h"
#include "support/KXTempDir.h"
#include "support/KXTestData.h"

namespace fs = std::filesystem;

namespace {

class MoPatcherXdeltaTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        // Fixed seeds give the same bytes on each run. The edits cover a replacement that changes
        // length, an insertion and a cut at the end: 3145728 + 2000 + 100000 - 4096 makes m_new
        // 3243632 bytes.
        m_old = KXRandomBytes(3 << 20, 1);
        m_new = m_old;
        m_new.replace(1000, 5000, KXRandomBytes(7000, 2));
        m_new.insert(2 << 20, KXRandomBytes(100000, 3));
        m_new.erase(m_new.size() - 4096);
        WriteFile("old.bin", m_old);
        WriteFile("new.bin", m_new);
    }
    void TearDown() override
    {
        // The path lives in the shared instance and outlasts the fixture object. Without this
        // reset, a test that sets /bin/false would make later tests fail.
        Patcher().SetProgramPath(MoPatcher_xdelta::kDefaultProgram);
        KXTempDirTest::TearDown();
    }

    static MoPatcher_xdelta& Patcher() { return MoPatcher_xdelta::GetInstance(); }

    // Makes a delta and writes its raw VCDIFF part (without "MOXD" + NUL) to raw.
    void MakeRawDelta(const std::string& raw)
    {
        // A failed ASSERT leaves only this helper; the calling test runs on, and its later use of
        // the raw file then fails as well.
        ASSERT_EQ(Patcher().MakeDiffFile("old.bin", "new.bin", "delta.mxd"), 0);
        const std::string delta = ReadFile("delta.mxd");
        ASSERT_GT(delta.size(), 5u);
        WriteFile(raw, delta.substr(5));
    }

    // Files below the folder whose names show a leftover temporary or sidecar.
    static std::vector<std::string> Leftovers(const fs::path& folder)
    {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            // The first test matches only at the start of the name, the second anywhere in it.
            if (name.rfind("MoXd", 0) == 0 || name.find(".mptxdtmp") != std::string::npos)
                found.push_back(e.path().string());
        }
        return found;
    }

    std::string m_old;
    std::string m_new;
};

} // namespace

TEST_F(MoPatcherXdeltaTest, OneInstanceOfTypeTwo)
{
    EXPECT_EQ(&MoPatcher_xdelta::GetInstance(), &MoPatcher_xdelta::GetInstance());
    MoPatcher& base = MoPatcher_xdelta::GetInstance();
    EXPECT_EQ(base.GetType(), 2);
}

TEST_F(MoPatcherXdeltaTest, DeltaRoundTripRebuildsTheNewFile)
{
    // At 10 MiB this file is far larger than the delta, so a tail left from it would break the
    // size bound below.
    WriteFile("delta.mxd", std::string(10 << 20, 'x')); // an older output is replaced
    ASSERT_EQ(Patcher().MakeDiffFile("old.bin", "new.bin", "delta.mxd"), 0);
    const std::string delta = ReadFile("delta.mxd");
    ASSERT_GT(delta.size(), 5u);
    // The explicit length keeps the NUL; built from the literal alone, the string would stop after
    // four characters.
    EXPECT_EQ(delta.substr(0, 5), std::string("MOXD\0", 5));
    // The limit is 3243632 / 4 = 810908 bytes. About 107000 bytes of the new file are fresh random
    // data, so a delta that really reuses the old file fits easily, while a near copy of the new
    // file does not.
    EXPECT_LT(delta.size(), m_new.size() / 4);
    WriteFile("raw.vcdiff", delta.substr(5));

    ::chmod("old.bin", 0750);
    WriteFile("game/data/new.bin", "older contents");
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "raw.vcdiff", "game/data/new.bin"), 0);
    EXPECT_EQ(ReadFile("game/data/new.bin"), m_new);
    struct stat st;
    ASSERT_EQ(::stat("game/data/new.bin", &st), 0);
    // The output takes its permissions from the old file, not from the output it replaces. The
    // mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    // Into a folder that does not exist yet, and over the old file itself.
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "raw.vcdiff", "fresh/sub/out.bin"), 0);
    EXPECT_EQ(ReadFile("fresh/sub/out.bin"), m_new);

    // The digest taken on the way is the new file's.
    std::string md5, expected;
    ASSERT_EQ(Patcher().DoPatchFileWithMd5("old.bin", "raw.vcdiff", "hashed.bin", md5), 0);
    // The strings are compared as they are, so both sides must use the same letter case for the
    // hex digits.
    ASSERT_TRUE(MoGetChecksum(3)->HashFileHex("hashed.bin", expected));
    EXPECT_EQ(md5, expected);

    // This has to be the last patch of the test: afterwards old.bin holds the new contents and no
    // longer fits the delta as its source.
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "raw.vcdiff", "old.bin"), 0);
    EXPECT_EQ(ReadFile("old.bin"), m_new);

    EXPECT_TRUE(Leftovers(Root()).empty());
}

TEST_F(MoPatcherXdeltaTest, AnsiAndBackslashPaths)
{
    std::string gbkOut;
    ASSERT_TRUE(KXEncodeGbk(L"patch\\\u8865\u4e01.mxd", gbkOut, true));
    fs::create_directories("patch");
    ASSERT_EQ(Patcher().MakeDiffFile("old.bin", "new.bin", gbkOut), 0);
    // The GBK name with a backslash given to MakeDiffFile ends up on disk as a UTF-8 name inside
    // the folder patch.
    const std::string delta = ReadFile("patch/\u8865\u4e01.mxd");
    ASSERT_GT(delta.size(), 5u);
    WriteFile("\u8865\u4e01.vcdiff", delta.substr(5));
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "\u8865\u4e01.vcdiff", "game\\bin\\new.bin"), 0);
    EXPECT_EQ(ReadFile("game/bin/new.bin"), m_new);
    // DoPatchFile takes UTF-8 paths only, unlike MakeDiffFile above, and reports this one with the
    // code it uses for other unusable paths.
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "\u8865\u4e01.vcdiff", "bad\xff.bin"), 4); // not UTF-8
}

TEST_F(MoPatcherXdeltaTest, PathsThatLookLikeOptionsStayPaths)
{
    // These names are also xdelta3 switches, such as -d for decoding and -s for the source. Passed
    // on unchanged in the wrong place, they would alter the command instead of naming files.
    fs::rename("old.bin", "-s");
    fs::rename("new.bin", "-e");
    ASSERT_EQ(Patcher().MakeDiffFile("-s", "-e", "-d"), 0);
    WriteFile("-f", ReadFile("-d").substr(5));
    EXPECT_EQ(Patcher().DoPatchFile("-s", "-f", "-v"), 0);
    EXPECT_EQ(ReadFile("-v"), m_new);
}

TEST_F(MoPatcherXdeltaTest, ACorruptDeltaFailsAndLeavesTheOutput)
{
    MakeRawDelta("raw.vcdiff");
    std::string raw = ReadFile("raw.vcdiff");
    // Inverting the bits changes each of the 64 bytes for certain, whereas writing a fixed value
    // could hit a byte that already held it.
    for (size_t i = raw.size() / 2; i < raw.size() / 2 + 64 && i < raw.size(); ++i)
        raw[i] = static_cast<char>(~raw[i]);
    WriteFile("corrupt.vcdiff", raw);
    WriteFile("garbage.vcdiff", "this is no vcdiff at all");
    // The first third lies before the inverted bytes, so this delta starts correctly and fails
    // only because it ends too early.
    WriteFile("truncated.vcdiff", ReadFile("raw.vcdiff").substr(0, raw.size() / 3));
    WriteFile("game/out.bin", "keep me");

    for (const char* delta : {"corrupt.vcdiff", "garbage.vcdiff", "truncated.vcdiff"}) {
        EXPECT_EQ(Patcher().DoPatchFile("old.bin", delta, "game/out.bin"), 2) << delta;
        // The old contents can survive only if the result is built elsewhere and moved into place
        // after the program has succeeded.
        EXPECT_EQ(ReadFile("game/out.bin"), "keep me") << delta;
    }
    EXPECT_TRUE(Leftovers(Root()).empty());
}

TEST_F(MoPatcherXdeltaTest, MakeDiffFileErrors)
{
    EXPECT_EQ(Patcher().MakeDiffFile("", "new.bin", "d"), 3);
    EXPECT_EQ(Patcher().MakeDiffFile("old.bin", "", "d"), 3);
    EXPECT_EQ(Patcher().MakeDiffFile("old.bin", "new.bin", ""), 3);
    EXPECT_EQ(Patcher().MakeDiffFile("old.bin", "new.bin", "\xff\xfe"), 3); // neither UTF-8 nor GBK
    // A missing input gives 2, the code also seen when the program itself fails, while an unusable
    // path gives 3. DoPatchFile reports a missing input as 4 instead.
    EXPECT_EQ(Patcher().MakeDiffFile("missing.bin", "new.bin", "d"), 2);
    EXPECT_EQ(Patcher().MakeDiffFile("old.bin", "missing.bin", "d"), 2);
    EXPECT_FALSE(fs::exists("d.mptxdtmp"));
}

TEST_F(MoPatcherXdeltaTest, DoPatchFileErrors)
{
    MakeRawDelta("raw.vcdiff");
    WriteFile("game/out.bin", "keep me");
    EXPECT_EQ(Patcher().DoPatchFile("missing.bin", "raw.vcdiff", "game/out.bin"), 4);
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "missing.vcdiff", "game/out.bin"), 4);
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "raw.vcdiff", ""), 4);
    WriteFile("plainfile", "x");
    // A regular file stands where the parent folder would have to be, so the folder cannot be
    // created.
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "raw.vcdiff", "plainfile/out.bin"), 4);
    // The output is a folder: the result cannot be put in its place.
    fs::create_directories("game/folder/inside");
    // Here the inputs are good and only the last step fails, hence a code of its own. The
    // subfolder makes sure the target is not an empty folder.
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "raw.vcdiff", "game/folder"), 7);
    EXPECT_EQ(ReadFile("game/out.bin"), "keep me");
    EXPECT_TRUE(Leftovers(Root()).empty());
}

TEST_F(MoPatcherXdeltaTest, TheProgramSetting)
{
    // A missing program is looked up on PATH.
    Patcher().SetProgramPath("/nonexistent/xdelta3");
    // The setting reads back as given, even though the calls below succeed through the fallback.
    EXPECT_EQ(Patcher().ProgramPath(), "/nonexistent/xdelta3");
    MakeRawDelta("raw.vcdiff");
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "raw.vcdiff", "out.bin"), 0);

    // xdelta3 reads the old file and the delta in place and streams the result, which
    // lands beside the output; an existing output is overwritten.
    WriteFile("record.sh", "#!/bin/sh\necho \"$@\" >> \"$KX_ARGS_FILE\"\nexec /usr/bin/xdelta3 \"$@\"\n");
    // The script must be executable to stand in for the program. It appends its arguments to a
    // file and then becomes the real xdelta3, so the patch still works while being recorded.
    fs::permissions("record.sh", fs::perms::owner_all);
    setenv("KX_ARGS_FILE", (Root() / "args.txt").c_str(), 1);
    Patcher().SetProgramPath((Root() / "record.sh").string());
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "raw.vcdiff", "game/sub/out.bin"), 0);
    EXPECT_EQ(ReadFile("game/sub/out.bin"), m_new);
    const std::string args = ReadFile("args.txt");
    // A substring search is used because the script appends, and so that further arguments around
    // this part do not matter.
    EXPECT_NE(args.find("-d -c -s old.bin raw.vcdiff"), std::string::npos) << args;

    // This program exists and starts, so there is no fallback to PATH; it simply exits with a
    // failure, which both directions report as 2.
    Patcher().SetProgramPath("/bin/false");
    EXPECT_EQ(Patcher().MakeDiffFile("old.bin", "new.bin", "delta2.mxd"), 2);
    EXPECT_EQ(Patcher().DoPatchFile("old.bin", "raw.vcdiff", "out2.bin"), 2);
    EXPECT_FALSE(fs::exists("out2.bin"));
    EXPECT_TRUE(Leftovers(Root()).empty());
}
