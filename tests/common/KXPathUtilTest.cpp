/*
 * Fixes the behaviour of the path and file helpers, first those that work on text alone and then,
 * in a real temporary folder, queries, single-file operations and whole trees. A locked file is
 * simulated with the file system's fault hook, and the retry pauses can be sent to a counter, so
 * such cases need no real waiting. The hook is shared by the whole process and is cleared after
 * each fixture test. Several tests place a file outside the tree and check that links or paths
 * leading out do not touch it. Relative names rely on Root() being the current directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/KXPathUtil.h"
#include "platform/fs/KXFileSystem.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p)
{
    return p.wstring();
}

using Progress = std::vector<std::pair<int, int>>;

// The callback keeps a reference to the vector, which therefore has to outlive it. Entries are
// appended, so a vector used for a second call must be cleared first.
KXFileProgress Recorder(Progress& out)
{
    return [&out](int done, int total) { out.emplace_back(done, total); };
}

// Counts sleeps instead of sleeping.
struct SleepCounter {
    std::vector<uint32_t> calls;
    // The returned function points back to this object, so the counter must stay alive and in
    // place while the function is in use.
    KXSleepFunction Function()
    {
        return [this](uint32_t ms) { calls.push_back(ms); };
    }
};

class KXPathUtilFsTest : public KXTempDirTest {
protected:
    void TearDown() override
    {
        // The hook has to go first: the base tear-down would otherwise run while deletes may still
        // be refused, and the next test would inherit the hook.
        KXFileSystem::SetFaultHook(nullptr);
        KXTempDirTest::TearDown();
    }

    // Fails deletes or copies whose path ends with the suffix, the first `times` times.
    static void FailOperation(KXFsOperation operation, std::string suffix, int times)
    {
        // The lambda's call operator is const and the function object can be copied, so the count
        // sits behind a shared pointer where all copies reduce the same number. A negative count
        // is never reduced and fails for good; at 0 operations succeed again.
        auto left = std::make_shared<int>(times);
        KXFileSystem::SetFaultHook([=](KXFsOperation op, const std::string& path) {
            // The length test must come before compare: both sizes are unsigned, so for a path
            // shorter than the suffix the subtraction would wrap to a huge position and compare
            // would throw.
            const bool match = op == operation && path.size() >= suffix.size() &&
                               path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
            if (match && *left != 0) {
                if (*left > 0)
                    --*left;
                return KXFsError::kAccessDenied;
            }
            return KXFsError::kNone;
        });
    }

    // The order in which a directory yields its entries is unspecified, so lists are compared
    // sorted.
    static std::vector<std::wstring> Sorted(std::vector<std::wstring> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
};

} // namespace

// --- Composition -------------------------------------------------------------------

TEST(KXPathUtil, SeparatorsAndTrimming)
{
    EXPECT_EQ(ToNativeSeparators(L"a\\b/c\\"), L"a/b/c/");
    EXPECT_EQ(TrimTrailingSeparators(L"/a/b\\/\\"), L"/a/b");
    // Trimming takes the root away as well, unlike PathJoin, which keeps it.
    EXPECT_EQ(TrimTrailingSeparators(L"/\\"), L"");
    EXPECT_EQ(TrimLeadingSeparators(L"\\/a/b/"), L"a/b/");
    EXPECT_EQ(NormalizePath(L"C:\\x\\y"), L"C:/x/y");
    EXPECT_EQ(NormalizePathOrModule(L"a\\b"), L"a/b");
}

TEST(KXPathUtil, EmptyPathNormalisesToTheProgram)
{
    const std::wstring self = NormalizePath(L"");
    ASSERT_FALSE(self.empty());
    // An empty path stands for the running program, not for the current folder. The expected value
    // is the real path behind the /proc link.
    EXPECT_EQ(self, fs::canonical("/proc/self/exe").wstring());
    EXPECT_EQ(NormalizePathOrModule(L""), self);
}

TEST(KXPathUtil, PathJoinTable)
{
    // Separators at the end of the folder and the start of the name collapse into one slash. With
    // an empty folder the name still loses its leading slash, so "/x" turns into the relative "x".
    const struct {
        std::wstring dir, name, joined;
    } cases[] = {
        {L"C:\\a\\", L"\\b/c", L"C:/a/b/c"},
        {L"", L"x", L"x"},
        {L"", L"/x", L"x"},
        {L"C:\\a", L"", L"C:/a"},
        {L"/opt/game//", L"", L"/opt/game"},
        {L"a//", L"//b\\c", L"a/b/c"},
        // The root stays the root instead of turning the name relative.
        {L"/", L"x", L"/x"},
        {L"\\\\", L"x", L"/x"},
        {L"/", L"", L"/"},
        {L"", L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathJoin(c.dir, c.name), c.joined) << c.dir << L" + " << c.name;
}

TEST(KXPathUtil, ParentNameAndTitle)
{
    // The cut falls at the last separator of either kind, and the separators in the parent are
    // kept as they were. A separator at the very end counts as part of the name: "a/b/" has the
    // parent "a/b" and the name "b/". The title loses just the last extension, so b.tar.gz gives
    // b.tar, while .hidden is all extension and leaves nothing.
    const struct {
        std::wstring path, parent, name, title;
    } cases[] = {
        {L"/a/b.txt", L"/a", L"b.txt", L"b"},
        {L"/a", L"/", L"a", L"a"},
        {L"/", L"", L"/", L"/"},
        {L"b.tar.gz", L"", L"b.tar.gz", L"b.tar"},
        {L"dir\\sub\\file", L"dir\\sub", L"file", L"file"},
        {L"a.d/noext", L"a.d", L"noext", L"noext"},
        {L"a/b/", L"a/b", L"b/", L"b/"},
        {L".hidden", L"", L".hidden", L""},
        {L"", L"", L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetParentDirectory(c.path), c.parent) << c.path;
        EXPECT_EQ(GetFileNamePart(c.path), c.name) << c.path;
        EXPECT_EQ(GetFileTitlePart(c.path), c.title) << c.path;
    }
}

TEST(KXPathUtil, StripCommandArgumentsTakesTheProgramByCommandLineRules)
{
    // The program ends at the first blank outside quotes, so a path such as /opt/My Games/x
    // survives only when quoted. The result has forward slashes and no quotes.
    const struct {
        std::wstring command, program;
    } cases[] = {
        {L"C:/Games/x.exe -a -b", L"C:/Games/x.exe"},
        {L"C:\\Games\\x.exe", L"C:/Games/x.exe"},
        {L"\"/opt/My Games/x\" -a", L"/opt/My Games/x"},
        // A separator in an argument does not move the cut.
        {L"/opt/x -dir /tmp/y z", L"/opt/x"},
        {L"/opt/x \"-path=C:\\a b\\c\"", L"/opt/x"},
        {L"x -a", L"x"},
        {L"x", L"x"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripCommandArguments(c.command), c.program) << c.command;
}

TEST(KXPathUtil, SafeRelativePathTable)
{
    // Dots count only as a whole component: "..a/b.." passes, but "a/../b" is refused although it
    // would stay inside. Empty components are refused too, which covers leading, doubled and
    // trailing separators, and so are drive prefixes.
    const struct {
        std::wstring item;
        bool safe;
    } cases[] = {
        {L"a", true},
        {L"a/b.pak", true},
        {L"a\\b\\c.pak", true},
        {L"dir/file name.pak", true},
        {L"..a/b..", true},
        {L".hidden/x", true},
        {L"", false},
        {L"/a", false},
        {L"\\a", false},
        {L"C:a", false},
        {L"c:\\a", false},
        {L"a//b", false},
        {L"a\\\\b", false},
        {L"a/", false},
        {L".", false},
        {L"./a", false},
        {L"a/./b", false},
        {L"..", false},
        {L"../a", false},
        {L"a/../b", false},
        {L"a\\..\\..\\b", false},
        {std::wstring(L"a\0b", 3), false},
    };
    // The last item is built with a length of 3, since a plain literal would stop at the NUL and
    // test just "a". System calls see only the part before a NUL, so such a name would mean
    // another file than the one checked.
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeRelativePath(c.item), c.safe) << c.item;
}

TEST(KXPathUtil, SafeJoinStaysInsideTheRoot)
{
    const struct {
        std::wstring root, item, joined;
    } cases[] = {
        {L"/r", L"a/b", L"/r/a/b"},
        {L"\\r\\", L"a\\b", L"/r/a/b"},
        {L"", L"a", L"a"},
        {L"/", L"a", L"/a"},
    };
    for (const auto& c : cases) {
        std::wstring out;
        ASSERT_TRUE(SafeJoinPath(c.root, c.item, out)) << c.item;
        EXPECT_EQ(out, c.joined);
    }
    // One string goes through both refusals, which shows that the output is written only on
    // success.
    std::wstring out = L"unchanged";
    EXPECT_FALSE(SafeJoinPath(L"/r", L"../x", out));
    EXPECT_FALSE(SafeJoinPath(L"/r", L"/etc/passwd", out));
    EXPECT_EQ(out, L"unchanged");
}

TEST(KXPathUtil, IsPathWithinTable)
{
    // The comparison works on text. The root counts as within itself and ASCII letters match in
    // either case. What follows the root must be a separator and something after it, so "/ab" and
    // "/a/" are both outside "/a". An empty path or root never matches.
    const struct {
        std::wstring path, root;
        bool within;
    } cases[] = {
        {L"/a", L"/a", true},
        {L"/A/b", L"/a", true},
        {L"/a\\b", L"/a", true},
        {L"/a/b", L"/A", true},
        {L"/ab", L"/a", false},
        {L"/a/", L"/a", false},
        {L"/b/a", L"/a", false},
        {L"", L"/a", false},
        {L"/a", L"", false},
        // Only ASCII folds.
        {L"/\u00C9/x", L"/\u00E9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPathWithin(c.path, c.root), c.within) << c.path << L" in " << c.root;
}

// --- Queries -----------------------------------------------------------------------

TEST_F(KXPathUtilFsTest, ExistenceQueries)
{
    // WriteFile also makes the missing folder, so dir exists from here on.
    WriteFile("dir/file.txt", "x");
    fs::create_directory("empty");
    fs::create_directory_symlink(Root() / "dir", "dirlink");

    EXPECT_TRUE(FileExists(L"dir/file.txt"));
    EXPECT_TRUE(FileExists(L"dir\\file.txt"));
    EXPECT_FALSE(FileExists(L"dir"));
    EXPECT_FALSE(FileExists(L""));
    EXPECT_TRUE(DirectoryExists(L"dir\\"));
    EXPECT_FALSE(DirectoryExists(L"dir/file.txt"));
    EXPECT_FALSE(DirectoryExists(L""));
    // A link to a folder passes as a folder in this query, while the tree functions refuse one at
    // the top.
    EXPECT_TRUE(IsDirectoryPath(L"dirlink"));

    EXPECT_TRUE(IsDirectoryEmpty(L"empty"));
    EXPECT_FALSE(IsDirectoryEmpty(L"dir"));
    // A missing folder is not reported as empty, so false does not prove that there is any
    // content.
    EXPECT_FALSE(IsDirectoryEmpty(L"missing"));
}

TEST_F(KXPathUtilFsTest, FileSizes)
{
    WriteFile("small.bin", "12345");
    // A sparse file past 4 GiB: the 32-bit size keeps the low bits only.
    {
        // Creates an empty file; the resize then extends it without writing 5 GiB of data.
        std::FILE* f = std::fopen("big.bin", "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        fs::resize_file("big.bin", (5ull << 30) + 7);
    }
    EXPECT_EQ(GetFileSize64(L"small.bin"), 5);
    EXPECT_EQ(GetFileSize32(L"small.bin"), 5u);
    EXPECT_EQ(GetFileSize64(L"big.bin"), static_cast<int64_t>((5ull << 30) + 7));
    // 5 GiB + 7 taken modulo 4 GiB leaves 1 GiB + 7.
    EXPECT_EQ(GetFileSize32(L"big.bin"), static_cast<uint32_t>((1ull << 30) + 7));
    EXPECT_EQ(GetFileSize64(L"missing"), -1);
    // The 32-bit error value is also what a file whose low 32 size bits are all set would give;
    // the -1 of the 64-bit form cannot be mistaken for a size.
    EXPECT_EQ(GetFileSize32(L"missing"), 0xFFFFFFFFu);
    EXPECT_EQ(GetFileSize64(L""), -1);
    fs::create_directory("folder");
    EXPECT_EQ(GetFileSize64(L"folder"), -1);
}

TEST_F(KXPathUtilFsTest, TempDirectory)
{
    EXPECT_EQ(GetTempDirectory(), W(Root() / "tmp"));
    // Blanks around the value are trimmed, backslashes become slashes and trailing separators go.
    setenv("TMPDIR", "  /x\\y//  ", 1);
    EXPECT_EQ(GetTempDirectory(), L"/x/y");
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempDirectory(), L"/tmp");
}

TEST_F(KXPathUtilFsTest, ReadTextFileUtf8)
{
    // The explicit length keeps the NUL and the text after it in the file. Reading stops at that
    // NUL, so only "ab" comes back.
    WriteFile("nul.txt", std::string("ab\0cd", 5));
    WriteFile("bom.txt", "\xEF\xBB\xBFhi \xE4\xB8\xAD");
    // The literal is split because a hex escape takes as many hex digits as follow, and the b
    // would become part of it. The stray byte FF is read as one replacement character.
    WriteFile("bad.txt", "a\xFF"
                         "b");
    WriteFile("empty.txt", "");
    EXPECT_EQ(ReadTextFileUtf8(L"nul.txt"), L"ab");
    // The byte-order mark is not stripped: it stays as the first character of the result.
    EXPECT_EQ(ReadTextFileUtf8(L"bom.txt"), L"\uFEFFhi \u4E2D");
    EXPECT_EQ(ReadTextFileUtf8(L"bad.txt"), L"a\uFFFDb");
    // An empty file, a missing file and an empty path give the same empty text, so a caller who
    // cares has to test for existence separately.
    EXPECT_EQ(ReadTextFileUtf8(L"empty.txt"), L"");
    EXPECT_EQ(ReadTextFileUtf8(L"missing.txt"), L"");
    EXPECT_EQ(ReadTextFileUtf8(L""), L"");
}

// --- Creating folders --------------------------------------------------------------

TEST_F(KXPathUtilFsTest, CreateDirectories)
{
    EXPECT_TRUE(CreateDirectoryChain(W(Root() / "a/b/c")));
    EXPECT_TRUE(fs::is_directory("a/b/c"));
    // A chain that already exists counts as success, and so does the root further down, where
    // there is nothing to create.
    EXPECT_TRUE(CreateDirectoryChain(L"a/b/c"));
    EXPECT_TRUE(CreateDirectoryPath(L"x\\y\\z\\\\"));
    EXPECT_TRUE(fs::is_directory("x/y/z"));
    EXPECT_TRUE(CreateDirectoryPath(L"/"));

    WriteFile("file", "x");
    // A regular file in the way fails both as the last component and in the middle of the chain.
    EXPECT_FALSE(CreateDirectoryChain(L"file"));
    EXPECT_FALSE(CreateDirectoryChain(L"file/sub"));
    EXPECT_FALSE(CreateDirectoryChain(L""));

    EXPECT_TRUE(EnsureParentDirectory(L"p\\q\\r.txt"));
    EXPECT_TRUE(fs::is_directory("p/q"));
    EXPECT_FALSE(fs::exists("p/q/r.txt"));
    // A bare name has no folder part, which counts as failure even though the current folder
    // exists.
    EXPECT_FALSE(EnsureParentDirectory(L"bare.txt"));
    EXPECT_FALSE(EnsureParentDirectory(L""));
}

// --- Single files ------------------------------------------------------------------

TEST_F(KXPathUtilFsTest, DeleteFileMissingFileVersusMissingFolder)
{
    fs::create_directory("dir");
    WriteFile("file", "x");
    SleepCounter sleeps;
    // A file that is already gone counts as deleted as long as its folder exists. If the folder is
    // missing or is itself a file, the answer is false.
    EXPECT_TRUE(DeleteFileWithRetry(L"dir/missing.txt", sleeps.Function()));
    EXPECT_FALSE(DeleteFileWithRetry(L"nodir/missing.txt", sleeps.Function()));
    EXPECT_FALSE(DeleteFileWithRetry(L"file/missing.txt", sleeps.Function()));
    EXPECT_FALSE(DeleteFileWithRetry(L"dir", sleeps.Function()));
    EXPECT_TRUE(fs::is_directory("dir"));
    EXPECT_FALSE(DeleteFileWithRetry(L"", sleeps.Function()));
    // None of these failures may lead to a retry: waiting would not turn a folder into a file or
    // bring a missing folder back.
    EXPECT_TRUE(sleeps.calls.empty());
}

TEST_F(KXPathUtilFsTest, DeleteFileClearsReadOnlyAndRemovesLinksAsLinks)
{
    WriteFile("ro.txt", "x");
    fs::permissions("ro.txt", fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
    EXPECT_TRUE(DeleteFileWithRetry(L"ro.txt"));
    EXPECT_FALSE(fs::exists("ro.txt"));

    WriteFile("outside/target.txt", "keep");
    fs::create_symlink(Root() / "outside/target.txt", "filelink");
    fs::create_directory_symlink(Root() / "outside", "dirlink");
    EXPECT_TRUE(DeleteFileWithRetry(L"filelink"));
    // A link to a folder is deleted like a file, although a real folder is refused by the same
    // function.
    EXPECT_TRUE(DeleteFileWithRetry(L"dirlink"));
    // is_symlink looks at the link itself; exists would follow it and also say no for a link left
    // dangling.
    EXPECT_FALSE(fs::is_symlink("filelink"));
    EXPECT_FALSE(fs::is_symlink("dirlink"));
    EXPECT_EQ(ReadFile("outside/target.txt"), "keep");
}

TEST_F(KXPathUtilFsTest, SingleFileRetriesTwentyTimes)
{
    // Twenty attempts have nineteen pauses between them. After 19 failures the twentieth attempt
    // still succeeds; a lasting failure also ends with 19 pauses, because none follows the last
    // attempt.
    const struct {
        KXFsOperation operation;
        int failures; // -1: always
        bool result;
        size_t sleeps;
    } cases[] = {
        {KXFsOperation::kDeleteFile, 5, true, 5},    {KXFsOperation::kDeleteFile, 19, true, 19},
        {KXFsOperation::kDeleteFile, -1, false, 19}, {KXFsOperation::kCopyFile, 1, true, 1},
        {KXFsOperation::kCopyFile, 19, true, 19},    {KXFsOperation::kCopyFile, -1, false, 19},
    };
    for (const auto& c : cases) {
        // Both files are written anew for each row, since the row before may have deleted or
        // replaced locked.bin.
        WriteFile("src.bin", "data");
        WriteFile("locked.bin", "old");
        FailOperation(c.operation, "locked.bin", c.failures);
        SleepCounter sleeps;
        const bool result = c.operation == KXFsOperation::kDeleteFile
                                ? DeleteFileWithRetry(L"locked.bin", sleeps.Function())
                                : CopyFileWithRetry(L"src.bin", L"locked.bin", sleeps.Function());
        EXPECT_EQ(result, c.result) << c.failures;
        EXPECT_EQ(sleeps.calls.size(), c.sleeps) << c.failures;
        EXPECT_TRUE(std::all_of(sleeps.calls.begin(), sleeps.calls.end(), [](uint32_t ms) { return ms == 100; }));
        // A delete is judged by whether the file is still there, a copy by its content: after
        // twenty failed copies the old data must be whole.
        if (c.operation == KXFsOperation::kDeleteFile)
            EXPECT_EQ(fs::exists("locked.bin"), !c.result);
        else
            EXPECT_EQ(ReadFile("locked.bin"), c.result ? "data" : "old");
        KXFileSystem::SetFaultHook(nullptr);
    }
}

TEST_F(KXPathUtilFsTest, CopyFileReplacesReadOnlyTargetAndKeepsMode)
{
    WriteFile("src.sh", "#!/bin/sh\n");
    fs::permissions("src.sh", fs::perms::owner_all, fs::perm_options::replace);
    WriteFile("out/target.sh", "old");
    fs::permissions("out/target.sh", fs::perms::owner_read, fs::perm_options::replace);

    EXPECT_TRUE(CopyFileWithRetry(L"src.sh", L"out\\target.sh"));
    EXPECT_EQ(ReadFile("out/target.sh"), "#!/bin/sh\n");
    // The copy takes the mode of the source, not the read-only mode of the file it replaces. The
    // mask leaves just the nine permission bits to compare.
    EXPECT_EQ(fs::status("out/target.sh").permissions() & fs::perms::all, fs::perms::owner_all);
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator("out"), fs::directory_iterator()), 1);
}

TEST_F(KXPathUtilFsTest, CopyFileNeverWritesThroughALinkAtTheTarget)
{
    WriteFile("src.txt", "new");
    WriteFile("outside/victim.txt", "keep");
    fs::create_directory("tree");
    fs::create_symlink(Root() / "outside/victim.txt", "tree/file.txt");

    // The link is replaced by a regular file. Opening the target for writing would follow the link
    // and overwrite victim.txt.
    EXPECT_TRUE(CopyFileWithRetry(L"src.txt", L"tree/file.txt"));
    EXPECT_FALSE(fs::is_symlink("tree/file.txt"));
    EXPECT_EQ(ReadFile("tree/file.txt"), "new");
    EXPECT_EQ(ReadFile("outside/victim.txt"), "keep");
}

TEST_F(KXPathUtilFsTest, CopyFileErrors)
{
    fs::create_directory("dir");
    WriteFile("src.txt", "x");
    SleepCounter sleeps;
    EXPECT_FALSE(CopyFileWithRetry(L"missing.txt", L"t.txt", sleeps.Function()));
    EXPECT_FALSE(CopyFileWithRetry(L"dir", L"t.txt", sleeps.Function()));
    EXPECT_FALSE(CopyFileWithRetry(L"", L"t.txt", sleeps.Function()));
    EXPECT_FALSE(CopyFileWithRetry(L"src.txt", L"", sleeps.Function()));
    // A missing source, a folder as source and empty names fail at the first attempt, without any
    // pause.
    EXPECT_TRUE(sleeps.calls.empty());
    EXPECT_FALSE(fs::exists("t.txt"));
}

// --- Trees -------------------------------------------------------------------------

TEST_F(KXPathUtilFsTest, ListFilesRecursive)
{
    WriteFile("tree/a.txt", "1");
    WriteFile("tree/sub/b.txt", "2");
    WriteFile("tree/sub/deep/c.txt", "3");
    fs::create_directories("tree/empty/emptier");
    WriteFile("outside/secret.txt", "s");
    fs::create_directory_symlink(Root() / "outside", "tree/link");

    // The old entry shows that the list is emptied before it is filled.
    std::vector<std::wstring> list{L"stale"};
    ASSERT_TRUE(ListFilesRecursive(L"tree\\", list));
    // Paths are relative to the tree and use forward slashes. Empty folders do not appear, and the
    // link to a folder is listed as one item without being entered, so secret.txt is absent.
    EXPECT_EQ(Sorted(list), (std::vector<std::wstring>{L"a.txt", L"link", L"sub/b.txt", L"sub/deep/c.txt"}));

    // A missing tree is a success with an empty list as long as its parent folder exists. A
    // missing parent, a regular file or a link at the top is a failure.
    EXPECT_TRUE(ListFilesRecursive(L"missing", list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(ListFilesRecursive(L"nodir/missing", list));
    EXPECT_FALSE(ListFilesRecursive(L"tree/a.txt", list));
    EXPECT_FALSE(ListFilesRecursive(L"tree/link", list));
    EXPECT_FALSE(ListFilesRecursive(L"", list));
}

TEST_F(KXPathUtilFsTest, DeleteTreeReportsEachFileAndRemovesTheTree)
{
    WriteFile("tree/a.txt", "1");
    WriteFile("tree/sub/b.txt", "2");
    WriteFile("tree/sub/deep/c.txt", "3");
    fs::create_directories("tree/empty");
    Progress progress;
    EXPECT_TRUE(DeleteTreeWithProgress(L"tree/", Recorder(progress)));
    // Progress counts files only, so the folders add nothing. The total is known before the first
    // call.
    EXPECT_EQ(progress, (Progress{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_FALSE(fs::exists("tree"));
}

TEST_F(KXPathUtilFsTest, DeleteTreeWithoutFiles)
{
    fs::create_directories("tree/a/b");
    Progress progress;
    EXPECT_TRUE(DeleteTreeWithProgress(L"tree", Recorder(progress)));
    // Without files there is no call at all, whereas copying an empty tree reports once.
    EXPECT_TRUE(progress.empty());
    EXPECT_FALSE(fs::exists("tree"));
    // The tree is gone by now, and deleting it again still succeeds.
    EXPECT_TRUE(DeleteTreeWithProgress(L"tree", Recorder(progress)));
    EXPECT_FALSE(DeleteTreeWithProgress(L"", Recorder(progress)));
}

TEST_F(KXPathUtilFsTest, LockedFileKeepsItsFoldersUpToTheRoot)
{
    WriteFile("tree/a.txt", "1");
    WriteFile("tree/x/y/locked.bin", "2");
    WriteFile("tree/x/other.txt", "3");
    WriteFile("tree/z/c.txt", "4");
    FailOperation(KXFsOperation::kDeleteFile, "locked.bin", -1);
    SleepCounter sleeps;
    Progress progress;
    // The result is true although locked.bin stays, so true does not promise that the tree is
    // gone.
    EXPECT_TRUE(DeleteTreeWithProgress(L"tree", Recorder(progress), sleeps.Function()));
    // Progress counts files attempted, so the locked one is included and the count still reaches 4
    // of 4.
    EXPECT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back(), std::make_pair(4, 4));
    // All the pauses come from locked.bin: twenty attempts, nineteen waits.
    EXPECT_EQ(sleeps.calls.size(), 19u);
    EXPECT_TRUE(fs::exists("tree/x/y/locked.bin"));
    EXPECT_FALSE(fs::exists("tree/x/other.txt"));
    EXPECT_FALSE(fs::exists("tree/a.txt"));
    // Folder z has lost its only file and is removed, while x and y stay because they still lead
    // to the locked file.
    EXPECT_FALSE(fs::exists("tree/z"));
}

TEST_F(KXPathUtilFsTest, TreeDeletesRemoveLinksButNotWhatTheyPointAt)
{
    WriteFile("outside/dir/keep.txt", "keep");
    WriteFile("outside/file.txt", "keep");
    // Each of the three delete functions uses up a tree, so each gets one of its own with the same
    // links.
    for (const char* tree : {"t1", "t2", "t3"}) {
        WriteFile(std::string(tree) + "/own.txt", "x");
        fs::create_directories(std::string(tree) + "/sub");
        fs::create_directory_symlink(Root() / "outside/dir", std::string(tree) + "/sub/dirlink");
        fs::create_symlink(Root() / "outside/file.txt", std::string(tree) + "/filelink");
    }
    Progress progress;
    EXPECT_TRUE(DeleteTreeWithProgress(L"t1", Recorder(progress)));
    EXPECT_TRUE(DeleteDirectoryTree(L"t2"));
    EXPECT_TRUE(DeleteDirectoryIfExists(L"t3"));
    for (const char* tree : {"t1", "t2", "t3"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree))) << tree;
    EXPECT_EQ(ReadFile("outside/dir/keep.txt"), "keep");
    EXPECT_EQ(ReadFile("outside/file.txt"), "keep");
}

TEST_F(KXPathUtilFsTest, ALinkAtTheTopIsNotTakenForAFolder)
{
    WriteFile("outside/keep.txt", "keep");
    fs::create_directory_symlink(Root() / "outside", "link");
    Progress progress;
    EXPECT_FALSE(DeleteTreeWithProgress(L"link", Recorder(progress)));
    EXPECT_FALSE(DeleteDirectoryTree(L"link"));
    // With a trailing slash the system resolves the link to the folder behind it, so the slash has
    // to be trimmed before the check for a link.
    EXPECT_FALSE(DeleteDirectoryTree(L"link/"));
    EXPECT_FALSE(DeleteDirectoryIfExists(L"link"));
    EXPECT_FALSE(RemoveEmptyDirectoriesBottomUp(L"link"));
    EXPECT_EQ(ReadFile("outside/keep.txt"), "keep");
}

TEST_F(KXPathUtilFsTest, DeleteDirectoryIfExists)
{
    fs::create_directory("dir");
    WriteFile("tree/sub/f.txt", "x");
    fs::permissions("tree/sub/f.txt", fs::perms::owner_read, fs::perm_options::replace);
    // Without write permission on the folder, POSIX refuses an ordinary user the removal of a file
    // inside it, so the delete has to lift this before it can empty the folder.
    fs::permissions("tree/sub", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    WriteFile("file.txt", "x");

    // The same rule as for single files: a missing folder is fine if its parent exists.
    EXPECT_TRUE(DeleteDirectoryIfExists(L"dir/missing"));
    EXPECT_FALSE(DeleteDirectoryIfExists(L"nodir/missing"));
    EXPECT_FALSE(DeleteDirectoryIfExists(L"file.txt"));
    EXPECT_TRUE(fs::exists("file.txt"));
    EXPECT_FALSE(DeleteDirectoryIfExists(L""));
    EXPECT_TRUE(DeleteDirectoryIfExists(L"tree\\"));
    EXPECT_FALSE(fs::exists("tree"));
}

TEST_F(KXPathUtilFsTest, TreeDeletesRefuseTheHomeFolder)
{
    // HOME has to be set, because building a path from a null pointer is undefined.
    const fs::path home = std::getenv("HOME");
    WriteFile(home / "keep.txt", "keep");
    Progress progress;
    EXPECT_FALSE(DeleteDirectoryTree(W(home)));
    // The added slash must not keep the home folder from being recognised.
    EXPECT_FALSE(DeleteDirectoryIfExists(W(home) + L"/"));
    EXPECT_FALSE(DeleteTreeWithProgress(W(home), Recorder(progress)));
    EXPECT_FALSE(RemoveEmptyDirectoriesBottomUp(W(home)));
    EXPECT_EQ(ReadFile(home / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(home / ".config"));
}

TEST_F(KXPathUtilFsTest, DeleteListedFilesKeepsItemsThatLeaveTheRoot)
{
    WriteFile("outside.txt", "keep");
    WriteFile("tree/a/b.txt", "x");
    WriteFile("tree/a/c.txt", "x");
    WriteFile("tree/d.txt", "x");
    Progress progress;
    // Three of the six items are absolute or climb out of the root. They are skipped, yet still
    // counted in the progress, and they make the result false without stopping the items after
    // them.
    const std::vector<std::wstring> list{L"a\\b.txt", L"../outside.txt",      L"/etc/hostname",
                                         L"a/c.txt",  L"a/../../outside.txt", L"d.txt"};
    EXPECT_FALSE(DeleteListedFiles(W(Root() / "tree"), list, Recorder(progress)));
    EXPECT_EQ(progress, (Progress{{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
    EXPECT_EQ(ReadFile("outside.txt"), "keep");
    // Folder a goes as well once both of its listed files are deleted.
    EXPECT_FALSE(fs::exists("tree/a"));
    EXPECT_FALSE(fs::exists("tree/d.txt"));
    // The root itself is never removed here.
    EXPECT_TRUE(fs::is_directory("tree"));

    progress.clear();
    WriteFile("tree/e.txt", "x");
    // A listed file that is already gone is no failure.
    EXPECT_TRUE(DeleteListedFiles(L"tree", {L"e.txt", L"gone.txt"}, Recorder(progress)));
    EXPECT_EQ(progress, (Progress{{1, 2}, {2, 2}}));
}

TEST_F(KXPathUtilFsTest, RemoveParentDirIfEmpty)
{
    fs::create_directories("root/a/b");
    fs::create_directories("elsewhere/x");
    // The file need not exist; only its path is used. Just the direct parent b is removed, and a
    // stays although it is now empty.
    RemoveParentDirIfEmpty(L"root/a/b/f.txt", L"root");
    EXPECT_FALSE(fs::exists("root/a/b"));
    EXPECT_TRUE(fs::exists("root/a"));
    // Here the parent is the root itself, given with a trailing slash that must not hide the
    // match.
    RemoveParentDirIfEmpty(L"root/f.txt", L"root/");
    EXPECT_TRUE(fs::exists("root"));
    RemoveParentDirIfEmpty(L"elsewhere/x/f.txt", L"root");
    // This path begins with the text of the root but leads out of it through "..", so comparing
    // the beginning alone would let x be removed.
    RemoveParentDirIfEmpty(L"root/../elsewhere/x/f.txt", L"root");
    EXPECT_TRUE(fs::exists("elsewhere/x"));
}

TEST_F(KXPathUtilFsTest, RemoveEmptyDirectoriesBottomUp)
{
    fs::create_directories("tree/a/b/c");
    fs::create_directories("tree/d");
    // The file keeps e and f alive. Folders that stay because they hold something do not turn the
    // result into a failure.
    WriteFile("tree/e/f/keep.txt", "x");
    EXPECT_TRUE(RemoveEmptyDirectoriesBottomUp(L"tree"));
    EXPECT_FALSE(fs::exists("tree/a"));
    EXPECT_FALSE(fs::exists("tree/d"));
    EXPECT_TRUE(fs::exists("tree/e/f/keep.txt"));

    fs::create_directories("only/x/y");
    EXPECT_TRUE(RemoveEmptyDirectoriesBottomUp(L"only\\"));
    // With no file anywhere in it, the top folder is removed too.
    EXPECT_FALSE(fs::exists("only"));
    EXPECT_TRUE(RemoveEmptyDirectoriesBottomUp(L"missing"));
    EXPECT_FALSE(RemoveEmptyDirectoriesBottomUp(L"nodir/missing"));
}

TEST_F(KXPathUtilFsTest, CopyTreeWithProgress)
{
    WriteFile("src/a.txt", "a");
    WriteFile("src/sub/b.txt", "b");
    WriteFile("src/sub/deep/c.txt", "c");
    fs::create_directories("src/emptydir");
    Progress progress;
    // Neither dst nor dst/new exists yet, so the copy has to create both levels. The total is 3
    // because emptydir is not counted.
    EXPECT_TRUE(CopyDirectoryTreeWithProgress(L"src", L"dst\\new", Recorder(progress)));
    EXPECT_EQ(progress, (Progress{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(ReadFile("dst/new/a.txt"), "a");
    EXPECT_EQ(ReadFile("dst/new/sub/b.txt"), "b");
    EXPECT_EQ(ReadFile("dst/new/sub/deep/c.txt"), "c");
    EXPECT_TRUE(CopyDirectoryTree(L"src", L"dst2"));
    EXPECT_EQ(ReadFile("dst2/sub/deep/c.txt"), "c");
}

TEST_F(KXPathUtilFsTest, CopyEmptyTreeReportsOnce)
{
    fs::create_directory("src");
    Progress progress;
    EXPECT_TRUE(CopyDirectoryTreeWithProgress(L"src", L"dst", Recorder(progress)));
    // One call with a total of 0 is made, so a callback that works out a percentage must not
    // divide by it blindly.
    EXPECT_EQ(progress, (Progress{{0, 0}}));
    EXPECT_TRUE(fs::is_directory("dst"));

    EXPECT_FALSE(CopyDirectoryTree(L"missing", L"dst3"));
    // The source is checked before the target is made, so a failed call leaves no empty folder
    // behind.
    EXPECT_FALSE(fs::exists("dst3"));
    EXPECT_FALSE(CopyDirectoryTree(L"src", L""));
}

TEST_F(KXPathUtilFsTest, CopyTreeAttemptsEveryFile)
{
    WriteFile("src/a.txt", "a");
    WriteFile("src/bad.txt", "b");
    WriteFile("src/c.txt", "c");
    FailOperation(KXFsOperation::kCopyFile, "bad.txt", -1);
    SleepCounter sleeps;
    Progress progress;
    // One file that cannot be copied makes the result false, but the others are still tried, and
    // progress reports all three.
    EXPECT_FALSE(CopyDirectoryTreeWithProgress(L"src", L"dst", Recorder(progress), sleeps.Function()));
    EXPECT_EQ(progress.size(), 3u);
    EXPECT_EQ(ReadFile("dst/a.txt"), "a");
    EXPECT_EQ(ReadFile("dst/c.txt"), "c");
    EXPECT_FALSE(fs::exists("dst/bad.txt"));
}

TEST_F(KXPathUtilFsTest, CopyTreeKeepsNamesWithBackslashesInside)
{
    // A name on disk holding "..\" reads as a path that leaves the tree; it is not copied.
    WriteFile("src/..\\escape.txt", "x");
    WriteFile("src/ok.txt", "y");
    fs::create_directory("dst");
    // A backslash is an ordinary character in a POSIX file name, so src really holds one file of
    // that name. Read as a separator it would send the copy out of dst to escape.txt beside it.
    // Skipping it makes the result false, while ok.txt is copied all the same.
    EXPECT_FALSE(CopyDirectoryTree(L"src", L"dst"));
    EXPECT_FALSE(fs::exists("escape.txt"));
    EXPECT_EQ(ReadFile("dst/ok.txt"), "y");
}
