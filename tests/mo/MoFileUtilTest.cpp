/*
 * Checks the helpers for text conversion, paths, copying, deleting, sizes, reading and writing
 * against real files in a temporary folder. Setup and checks mix names relative to the working
 * directory with paths built from Root(), so both have to mean the same folder. A recurring theme
 * is the encoding of names: some helpers take strict UTF-8, while the ANSI ones accept GBK bytes,
 * and on disk the file has its UTF-8 name. Failure cases usually also check that nothing was
 * created, changed or left behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "mo/MoFileUtil.h"
#include "platform/text/KXTextCodec.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

// Gbk() and Utf8() encode the same wide name in two ways, so a test can create a file under one
// form and reach it through the other. The helpers return values, so they use EXPECT: a fatal
// ASSERT works only in functions returning void.
class MoFileUtilTest : public KXTempDirTest {
protected:
    static mode_t ModeOf(const std::string& path)
    {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        // The mask drops the file type and keeps the permission, set-id and sticky bits. If lstat
        // failed, the zeroed struct makes this 0.
        return st.st_mode & 07777;
    }

    static std::string Gbk(const std::wstring& text)
    {
        std::string bytes;
        EXPECT_TRUE(KXEncodeGbk(text, bytes, true));
        return bytes;
    }

    static std::string Utf8(const std::wstring& text)
    {
        std::string bytes;
        EXPECT_TRUE(KXEncodeUtf8(text, bytes, true));
        return bytes;
    }
};

} // namespace

TEST(MoUtf8ToWide, ConvertsStrictly)
{
    // The old content shows that a failing call empties the output instead of leaving it alone.
    std::wstring wide = L"stale";
    EXPECT_FALSE(MoUtf8ToWide("", wide));
    EXPECT_TRUE(wide.empty());
    // E6 B5 8B carries the bits 6, 35 and 0B (hex), which join to U+6D4B.
    EXPECT_TRUE(MoUtf8ToWide("a\xE6\xB5\x8B", wide));
    EXPECT_EQ(wide, L"a\u6D4B");
    // C3 announces a two-byte character, but the text ends there. The valid "a" before it must not
    // be kept either.
    EXPECT_FALSE(MoUtf8ToWide("a\xC3", wide));
    EXPECT_TRUE(wide.empty());
}

TEST(MoBackslashPath, ReplacesEverySlash)
{
    // The double slash has to come out as two backslashes: separators are replaced one for one and
    // not merged.
    std::string path = "a/b\\c//d/";
    MoBackslashPath(path);
    EXPECT_EQ(path, "a\\b\\c\\\\d\\");
}

TEST_F(MoFileUtilTest, CreateDirectoryForPath)
{
    WriteFile("existing.txt", "x");
    struct Case {
        const char* path;
        bool parentOnly;
        bool result;
        const char* madeFolder; // must exist afterwards (null: nothing to check)
        const char* notMade;    // must not exist afterwards
    };
    // With parentOnly the last part is left uncreated. A name without a separator gives false, as
    // "name.txt" and "q" show, unless it already exists like "existing.txt". "C:" is an ordinary
    // folder name here. The cases share one folder and run in order.
    const Case cases[] = {
        {"C:/a/b/c.txt", true, true, "C:/a/b", "C:/a/b/c.txt"},
        {"x\\y\\z", false, true, "x/y/z", nullptr},
        {"p/q/", false, true, "p/q", nullptr},
        {"deep/er/still/file.ini", true, true, "deep/er/still", "deep/er/still/file.ini"},
        {"existing.txt", false, true, nullptr, nullptr},
        {"name.txt", true, false, nullptr, "name.txt"},
        {"q", false, false, nullptr, "q"},
        {"", false, false, nullptr, nullptr},
        {"bad\xC3/file", true, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MoCreateDirectoryForPath(c.path, c.parentOnly), c.result) << c.path;
        if (c.madeFolder) {
            EXPECT_TRUE(fs::is_directory(c.madeFolder)) << c.path;
        }
        if (c.notMade) {
            EXPECT_FALSE(fs::exists(c.notMade)) << c.path;
        }
    }
    EXPECT_TRUE(fs::is_directory("C:/a"));
}

TEST_F(MoFileUtilTest, CreateDirectoryChainFromAnAbsolutePath)
{
    const fs::path target = Root() / "one" / "two" / "three";
    EXPECT_TRUE(MoCreateDirectoryChain(target.wstring()));
    EXPECT_TRUE(fs::is_directory(target));
    // Repeating the call on a finished chain must succeed, so callers need not check for the
    // folder first.
    EXPECT_TRUE(MoCreateDirectoryChain(target.wstring()));
    EXPECT_FALSE(MoCreateDirectoryChain(L""));

    WriteFile("file", "x");
    EXPECT_TRUE(MoCreateDirectoryChain(L"file")); // an existing path of any kind
    // A file cannot act as a parent folder, so the chain breaks at "file".
    EXPECT_FALSE(MoCreateDirectoryChain(L"file/below"));
}

TEST_F(MoFileUtilTest, OpenAndExistence)
{
    WriteFile("f.txt", "hello");
    fs::create_directory("dir");

    EXPECT_FALSE(MoFOpenUtf8("", "rb"));
    EXPECT_FALSE(MoFOpenUtf8("f.txt", ""));
    EXPECT_FALSE(MoFOpenUtf8("f.txt", nullptr));
    // C3 must be followed by a continuation byte, and '.' is not one, so the name is not valid
    // UTF-8.
    EXPECT_FALSE(MoFOpenUtf8("f\xC3.txt", "rb"));
    // The backslash has to work as a separator; otherwise a single file named "dir\g.txt" would
    // appear next to the folder.
    MoFilePtr file = MoFOpenUtf8("dir\\g.txt", "wb");
    ASSERT_TRUE(file);
    file.reset();
    EXPECT_TRUE(fs::exists("dir/g.txt"));

    EXPECT_TRUE(MoOpenFileForRead("f.txt").IsValid());
    // On Linux a plain read-only open of a folder succeeds, so this result needs a check of the
    // file type.
    EXPECT_FALSE(MoOpenFileForRead("dir").IsValid());
    EXPECT_FALSE(MoOpenFileForRead("missing").IsValid());
    EXPECT_FALSE(MoOpenFileForRead("").IsValid());

    EXPECT_TRUE(MoFileExists("f.txt"));
    EXPECT_TRUE(MoFileExists("dir"));
    EXPECT_FALSE(MoFileExists("missing"));
    EXPECT_FALSE(MoFileExists(""));
}

TEST_F(MoFileUtilTest, CopiesOverwriteReadOnlyTargetsAndKeepTheMode)
{
    using CopyFn = bool (*)(const std::string&, const std::string&);
    // The names used here are plain ASCII, which is the same in GBK and UTF-8, so the three
    // functions can share one set of expectations.
    const std::pair<const char*, CopyFn> copies[] = {
        {"MoCopyFile", MoCopyFile},
        {"MoCopyFileToAnsiPath", MoCopyFileToAnsiPath},
        {"MoCopyFileFromAnsiPath", MoCopyFileFromAnsiPath},
    };
    // The length of 11 counts the NUL (3 + 1 + 7), so a copy that treated the content as a C
    // string would stop after "new".
    WriteFile("src.bin", std::string("new\0content", 11));
    chmod("src.bin", 0750);
    for (const auto& [name, copy] : copies) {
        const std::string target = std::string("out/") + name;
        WriteFile(target, "old and longer content");
        // The target starts read-only with a mode unlike the source's, so finding 0750 afterwards
        // shows that the mode came from src.bin.
        chmod(target.c_str(), 0444);
        EXPECT_TRUE(copy("src.bin", target)) << name;
        EXPECT_EQ(ReadFile(target), std::string("new\0content", 11)) << name;
        EXPECT_EQ(ModeOf(target), 0750u) << name;

        EXPECT_FALSE(copy("missing.bin", target + ".2")) << name;
        EXPECT_FALSE(copy("out", target + ".3")) << name;
        EXPECT_FALSE(copy("src.bin", "no/such/folder/x")) << name;
        EXPECT_FALSE(copy("src.bin", "out")) << name;
    }
    // Runs after the failing copies too, so a hidden temporary file left by an error path would
    // also be noticed.
    for (const auto& entry : fs::directory_iterator("out"))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary copy was left: " << entry.path();
}

TEST_F(MoFileUtilTest, CopyReplacesALinkInsteadOfWritingThroughIt)
{
    WriteFile("src.txt", "source");
    WriteFile("victim.txt", "keep me");
    fs::create_symlink("victim.txt", "link.txt");
    // Writing through the link would put "source" into victim.txt. The link itself has to give way
    // to a regular file.
    EXPECT_TRUE(MoCopyFile("src.txt", "link.txt"));
    EXPECT_FALSE(fs::is_symlink("link.txt"));
    EXPECT_EQ(ReadFile("link.txt"), "source");
    EXPECT_EQ(ReadFile("victim.txt"), "keep me");
}

TEST_F(MoFileUtilTest, AnsiCopiesConvertGbkNames)
{
    const std::wstring name = L"\u6E38\u620F.ini";
    WriteFile("src.txt", "data");
    EXPECT_TRUE(MoCopyFileToAnsiPath("src.txt", Gbk(name)));
    // The target was named in GBK bytes but is looked up by its UTF-8 name, which proves the
    // conversion.
    EXPECT_EQ(ReadFile(Utf8(name)), "data");
    EXPECT_TRUE(MoCopyFileFromAnsiPath(Gbk(name), "back.txt"));
    EXPECT_EQ(ReadFile("back.txt"), "data");
    // A UTF-8 name is the ANSI name of the same file.
    EXPECT_TRUE(MoCopyFileFromAnsiPath(Utf8(name), "back2.txt"));
    EXPECT_EQ(ReadFile("back2.txt"), "data");
    // The UTF-8 side stays strict.
    EXPECT_FALSE(MoCopyFile(Gbk(name), "back3.txt"));
}

TEST_F(MoFileUtilTest, DeleteFile)
{
    WriteFile("f.txt", "x");
    WriteFile("target.txt", "x");
    fs::create_symlink("target.txt", "link.txt");
    fs::create_directory("dir");

    EXPECT_TRUE(MoDeleteFile("f.txt"));
    EXPECT_FALSE(fs::exists("f.txt"));
    EXPECT_FALSE(MoDeleteFile("f.txt"));
    EXPECT_FALSE(MoDeleteFile("dir"));
    EXPECT_FALSE(MoDeleteFile(""));
    // Deleting a link removes the link alone, so target.txt has to survive.
    EXPECT_TRUE(MoDeleteFile("link.txt"));
    EXPECT_TRUE(fs::exists("target.txt"));
}

TEST_F(MoFileUtilTest, FileSizes)
{
    WriteFile("empty", "");
    WriteFile("five", "12345");
    fs::create_directory("dir");
    // Failure is -1 rather than 0, which keeps a missing file or a folder apart from an empty
    // file.
    const std::pair<const char*, int64_t> cases[] = {
        {"", -1}, {"missing", -1}, {"dir", -1}, {"empty", 0}, {"five", 5},
    };
    for (const auto& [path, size] : cases) {
        EXPECT_EQ(MoGetFileSize(path), size) << path;
        EXPECT_EQ(MoGetFileSize64(path), size) << path;
    }
}

TEST_F(MoFileUtilTest, SizesOfTwoGibibytesAndMore)
{
    // Sparse files: no real disk space is used.
    const std::pair<int64_t, int> cases[] = {
        {0x80000000LL, static_cast<int>(0x80000000u)},
        {0xC0000000LL, static_cast<int>(0xC0000000u)},
        {0x100000007LL, 7},
    };
    // MoGetFileSize returns the low 32 bits as an int: 0x100000007 gives 7, and 0x80000000 gives
    // -2147483648. Sizes from 2 GiB up therefore need MoGetFileSize64.
    for (const auto& [size, low] : cases) {
        WriteFile("big", "");
        fs::resize_file("big", static_cast<uintmax_t>(size));
        EXPECT_EQ(MoGetFileSize64("big"), size);
        EXPECT_EQ(MoGetFileSize("big"), low) << size;
    }
}

TEST_F(MoFileUtilTest, DeleteDirectoryTree)
{
    WriteFile("tree/a.txt", "a");
    WriteFile("tree/sub/b.txt", "b");
    WriteFile("tree/sub/deeper/c.txt", "c");
    fs::create_directories("tree/empty");
    WriteFile("outside/keep.txt", "keep");
    // Both links lead out of the tree. The deletion has to remove the links themselves, because
    // descending into tree/sub/link would delete outside/keep.txt.
    fs::create_directory_symlink(Root() / "outside", "tree/sub/link");
    fs::create_symlink(Root() / "outside/keep.txt", "tree/filelink");

    EXPECT_TRUE(MoDeleteDirectoryTreeUtf8("tree\\"));
    EXPECT_FALSE(fs::exists("tree"));
    EXPECT_EQ(ReadFile("outside/keep.txt"), "keep");

    WriteFile("wide/x/y.txt", "y");
    EXPECT_TRUE(MoDeleteDirectoryTree(L"wide"));
    EXPECT_FALSE(fs::exists("wide"));

    WriteFile("file.txt", "x");
    EXPECT_FALSE(MoDeleteDirectoryTreeUtf8(""));
    EXPECT_FALSE(MoDeleteDirectoryTree(L""));
    EXPECT_FALSE(MoDeleteDirectoryTreeUtf8("missing"));
    EXPECT_FALSE(MoDeleteDirectoryTreeUtf8("file.txt"));
    EXPECT_TRUE(fs::exists("file.txt"));
}

TEST_F(MoFileUtilTest, DeleteDirectoryTreeRefusesALinkedFolderAndHome)
{
    WriteFile("real/keep.txt", "keep");
    fs::create_directory_symlink(Root() / "real", "alias");
    // A link inside the tree is simply removed, but a link given as the folder to delete is
    // refused.
    EXPECT_FALSE(MoDeleteDirectoryTreeUtf8("alias"));
    EXPECT_EQ(ReadFile("real/keep.txt"), "keep");

    WriteFile("home/keep.txt", "keep");
    // This has to be an ASSERT: if HOME were not the temporary folder, the test stops here and the
    // delete call below is never aimed at a real home folder.
    ASSERT_EQ(fs::path(std::getenv("HOME")), Root() / "home");
    EXPECT_FALSE(MoDeleteDirectoryTreeUtf8(std::getenv("HOME")));
    EXPECT_EQ(ReadFile("home/keep.txt"), "keep");
}

TEST_F(MoFileUtilTest, ReadFileReportsWhetherTheWholeFileFitted)
{
    struct Case {
        size_t fileSize;
        size_t bufferSize;
        bool result;
        size_t count;
    };
    // A file that exactly fills the buffer gives false, just like one that is a byte longer. True
    // therefore means that at least one byte of the buffer was left over.
    const Case cases[] = {
        {99, 100, true, 99},
        {100, 100, false, 100},
        {101, 100, false, 100},
        {0, 100, true, 0},
    };
    for (const Case& c : cases) {
        const std::string content(c.fileSize, 'k');
        WriteFile("in.bin", content);
        std::string buffer(c.bufferSize, '\0');
        // size goes in as the capacity and comes back as the number of bytes read, so it must be
        // set again before each call.
        size_t size = c.bufferSize;
        EXPECT_EQ(MoReadFileUtf8("in.bin", buffer.data(), size), c.result) << c.fileSize;
        EXPECT_EQ(size, c.count) << c.fileSize;
        EXPECT_EQ(buffer.substr(0, size), content.substr(0, size));
    }
    char buffer[8];
    size_t size = sizeof(buffer);
    EXPECT_FALSE(MoReadFileUtf8("missing", buffer, size));
    EXPECT_FALSE(MoReadFileUtf8("in.bin", nullptr, size));
}

TEST_F(MoFileUtilTest, WriteFileUtf8)
{
    WriteFile("existing.txt", "a much longer old content");
    chmod("existing.txt", 0444);
    EXPECT_TRUE(MoWriteFileUtf8("existing.txt", "new", 3));
    EXPECT_EQ(ReadFile("existing.txt"), "new");
    // The file was 0444 before the call, so the write has to leave it writable by its owner.
    EXPECT_TRUE(ModeOf("existing.txt") & S_IWUSR);

    EXPECT_TRUE(MoWriteFileUtf8("created.txt", "", 0));
    EXPECT_TRUE(fs::exists("created.txt"));
    // A negative length and a null pointer, even with length 0, are refused before the file is
    // opened; the last check confirms that x.txt never appeared.
    EXPECT_FALSE(MoWriteFileUtf8("x.txt", "abc", -1));
    EXPECT_FALSE(MoWriteFileUtf8("x.txt", nullptr, 0));
    EXPECT_FALSE(MoWriteFileUtf8("", "abc", 3));
    EXPECT_FALSE(MoWriteFileUtf8("no/folder/x.txt", "abc", 3));
    EXPECT_FALSE(fs::exists("x.txt"));
}

TEST_F(MoFileUtilTest, WriteFileNeedsAnExistingFile)
{
    // Unlike MoWriteFileUtf8, which made created.txt, this function does not create a missing
    // file.
    EXPECT_FALSE(MoWriteFile("missing.txt", "abc", 3));
    EXPECT_FALSE(fs::exists("missing.txt"));

    const std::wstring name = L"\u6E38\u620F.txt";
    WriteFile(Utf8(name), "old content");
    chmod(Utf8(name).c_str(), 0444);
    // The name is passed as GBK bytes while the file was created under its UTF-8 name, so the
    // write succeeds only after conversion.
    EXPECT_TRUE(MoWriteFile(Gbk(name), "new", 3));
    EXPECT_EQ(ReadFile(Utf8(name)), "new");
    EXPECT_TRUE(ModeOf(Utf8(name)) & S_IWUSR);
    EXPECT_FALSE(MoWriteFile(Gbk(name), "abc", -1));
}

TEST(MoWriteFile, FailsWhenTheDataDoesNotReachTheDisk)
{
    // /dev/full accepts the open and fails every write with "no space".
    ASSERT_TRUE(fs::exists("/dev/full"));
    // 100 bytes fit into a typical stdio buffer, so a buffered writer would meet the error only
    // when flushing or closing. The result has to cover those steps as well.
    const std::string data(100, 'x');
    EXPECT_FALSE(MoWriteFileUtf8("/dev/full", data.data(), 100));
    EXPECT_FALSE(MoWriteFile("/dev/full", data.data(), 100));
}

TEST_F(MoFileUtilTest, AbsolutePathForLogLines)
{
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(ToAbsolutePathUtf8(L""), "");
    // The folder "a" does not exist, so the path is worked out from its text alone: the backslash
    // becomes a slash, and "b/.." cancels out.
    EXPECT_EQ(ToAbsolutePathUtf8(L"a\\b/../c.txt"), cwd + "/a/c.txt");
    EXPECT_EQ(ToAbsolutePathUtf8(L"/x/./y/z"), "/x/y/z");
    EXPECT_EQ(ToAbsolutePathUtf8(L"\u6D4B"), cwd + "/\xE6\xB5\x8B");
}
