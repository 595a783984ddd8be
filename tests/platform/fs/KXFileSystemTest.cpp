/*
 * Checks the file layer on a real temp folder: the error each failure maps to, attributes and
 * links, listing, copying, the fault hook and tree deletion. Paths are relative and name the same
 * files as Root() joined with the name. Many steps build on the state left by the step before, so
 * their order matters. The fault hook and TMPDIR belong to the process, not to one test, and are
 * reset by the tests that set them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/KXDirectoryListing.h"
#include "platform/fs/KXFileSystem.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

using KXFileSystemTest = KXTempDirTest;

TEST_F(KXFileSystemTest, MissingFileVersusMissingFolder)
{
    WriteFile("dir/file.txt", "x");
    // The parent decides the error: if it is a folder, only the file is missing; if it is absent
    // or is itself a file, the path is.
    const struct {
        const char* path;
        KXFsError error;
    } cases[] = {
        {"dir/missing.txt", KXFsError::kFileNotFound},
        {"missing.txt", KXFsError::kFileNotFound},
        {"nodir/missing.txt", KXFsError::kPathNotFound},
        {"dir/file.txt/below", KXFsError::kPathNotFound},
        {"dir/file.txt", KXFsError::kNone},
    };
    for (const auto& c : cases) {
        KXFileAttributes a;
        EXPECT_EQ(KXFileSystem::GetAttributes(c.path, a), c.error) << c.path;
        // The last row really deletes dir/file.txt. It has to stay last because the row before it
        // needs that file as a parent.
        EXPECT_EQ(KXFileSystem::DeleteFile(c.path), c.error) << c.path;
    }
}

TEST_F(KXFileSystemTest, AttributesDoNotFollowLinksUnlessAsked)
{
    WriteFile("file.txt", "abc");
    fs::permissions("file.txt", fs::perms::owner_read, fs::perm_options::replace);
    // The target is absolute because a relative one would be resolved from the folder holding the
    // link.
    fs::create_symlink(Root() / "file.txt", "link");
    KXFileAttributes a;
    ASSERT_EQ(KXFileSystem::GetAttributes("link", a), KXFsError::kNone);
    EXPECT_EQ(a.kind, KXFileKind::kSymlink);
    // This call follows the link, so kind, size and the read-only flag now describe file.txt.
    ASSERT_EQ(KXFileSystem::GetTargetAttributes("link", a), KXFsError::kNone);
    EXPECT_EQ(a.kind, KXFileKind::kFile);
    EXPECT_TRUE(a.readOnly);
    EXPECT_EQ(a.size, 3);
    EXPECT_EQ(KXFileSystem::ClearReadOnly("file.txt"), KXFsError::kNone);
    ASSERT_EQ(KXFileSystem::GetAttributes("file.txt", a), KXFsError::kNone);
    EXPECT_FALSE(a.readOnly);
}

TEST_F(KXFileSystemTest, ListingErrorsAndEnd)
{
    WriteFile("dir/a", "1");
    fs::create_directory("dir/sub");
    fs::create_symlink(Root() / "dir/a", "dir/link");
    fs::create_directory_symlink(Root() / "dir", "dirlink");

    KXDirectoryListing listing;
    // A missing folder is a path error even when its parent exists, unlike GetAttributes, which
    // reports a missing last name as kFileNotFound.
    EXPECT_EQ(listing.Open("missing"), KXFsError::kPathNotFound);
    EXPECT_EQ(listing.Open("nodir/missing"), KXFsError::kPathNotFound);
    EXPECT_EQ(listing.Open("dir/a"), KXFsError::kNotDirectory);
    // A link to a folder is refused unless the second argument asks to follow it.
    EXPECT_EQ(listing.Open("dirlink"), KXFsError::kNotDirectory);
    ASSERT_EQ(listing.Open("dirlink", true), KXFsError::kNone);

    ASSERT_EQ(listing.Open("dir"), KXFsError::kNone);
    std::vector<std::pair<std::string, KXFileKind>> seen;
    KXDirectoryEntry e;
    KXFsError end;
    // Next also stops on errors, so the final code is kept and compared: only kNoMoreFiles means
    // the listing was complete.
    while ((end = listing.Next(e)) == KXFsError::kNone)
        seen.emplace_back(e.name, e.kind);
    EXPECT_EQ(end, KXFsError::kNoMoreFiles);
    // Directory order is not defined, so the entries are sorted before comparing. The expected
    // list also shows that "." and ".." are left out.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, KXFileKind>>{
                        {"a", KXFileKind::kFile}, {"link", KXFileKind::kSymlink}, {"sub", KXFileKind::kDirectory}}));
}

TEST_F(KXFileSystemTest, FolderOperations)
{
    EXPECT_EQ(KXFileSystem::CreateDirectory("d"), KXFsError::kNone);
    EXPECT_EQ(KXFileSystem::CreateDirectory("d"), KXFsError::kAlreadyExists);
    EXPECT_EQ(KXFileSystem::CreateDirectory("no/d"), KXFsError::kPathNotFound);
    WriteFile("d/f", "x");
    EXPECT_EQ(KXFileSystem::RemoveDirectory("d"), KXFsError::kNotEmpty);
    EXPECT_EQ(KXFileSystem::RemoveDirectory("d/f"), KXFsError::kNotDirectory);
    // DeleteFile on a folder reports access denied, while RemoveDirectory on a file reports that
    // it is no directory. Neither removes anything, which the later steps rely on.
    EXPECT_EQ(KXFileSystem::DeleteFile("d"), KXFsError::kAccessDenied);
    EXPECT_EQ(KXFileSystem::DeleteFile("d/f"), KXFsError::kNone);
    EXPECT_EQ(KXFileSystem::RemoveDirectory("d"), KXFsError::kNone);
    EXPECT_EQ(KXFileSystem::RemoveDirectory("d"), KXFsError::kFileNotFound);
}

TEST_F(KXFileSystemTest, CopyReplacesTargetByRename)
{
    WriteFile("src", "new content");
    WriteFile("dst", "old");
    // A reader of the old file keeps the old content: the target is swapped, not rewritten.
    std::FILE* held = std::fopen("dst", "rb");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(KXFileSystem::CopyFile("src", "dst"), KXFsError::kNone);
    char buf[8] = {};
    // The first read comes after the copy, so nothing was buffered earlier. Had the target been
    // rewritten in place, this would return 8 bytes, "new cont", instead of 3.
    EXPECT_EQ(std::fread(buf, 1, sizeof(buf), held), 3u);
    std::fclose(held);
    EXPECT_EQ(std::string(buf, 3), "old");
    EXPECT_EQ(ReadFile("dst"), "new content");

    EXPECT_EQ(KXFileSystem::CopyFile("missing", "dst"), KXFsError::kFileNotFound);
    EXPECT_EQ(KXFileSystem::CopyFile("src", "nodir/dst"), KXFsError::kPathNotFound);
    fs::create_directory("folder");
    // A folder cannot be replaced by a file, and the exact error is left open.
    EXPECT_NE(KXFileSystem::CopyFile("src", "folder"), KXFsError::kNone);
    // A failed copy leaves no temporary file behind.
    for (const auto& entry : fs::directory_iterator(Root()))
        EXPECT_EQ(entry.path().filename().string().rfind(".kxcopy-", 0), std::string::npos) << entry.path();
}

TEST_F(KXFileSystemTest, FaultHookFailsChosenOperations)
{
    WriteFile("a", "x");
    int asked = 0;
    KXFileSystem::SetFaultHook([&](KXFsOperation op, const std::string& path) {
        ++asked;
        // Any result other than kNone fails the operation before it touches the disk; kNone lets
        // it run. File "a" therefore survives the first delete and can be copied.
        return op == KXFsOperation::kDeleteFile && path == "a" ? KXFsError::kAccessDenied : KXFsError::kNone;
    });
    EXPECT_EQ(KXFileSystem::DeleteFile("a"), KXFsError::kAccessDenied);
    EXPECT_EQ(KXFileSystem::CopyFile("a", "b"), KXFsError::kNone);
    // The hook refers to the local counter, so it must be gone before the test returns.
    KXFileSystem::SetFaultHook(nullptr);
    EXPECT_EQ(KXFileSystem::DeleteFile("a"), KXFsError::kNone);
    // One delete and one copy were asked about. The copy asks once for the whole operation, and
    // the last delete ran without a hook.
    EXPECT_EQ(asked, 2);
}

TEST(KXFileSystem, ProgramAndTempFolder)
{
    EXPECT_EQ(KXFileSystem::GetProgramPath(), fs::read_symlink("/proc/self/exe").string());
    setenv("TMPDIR", "/some/where", 1);
    EXPECT_EQ(KXFileSystem::GetTempDirectory(), "/some/where");
    // An empty TMPDIR counts as unset and falls back to /tmp.
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(KXFileSystem::GetTempDirectory(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(KXFileSystem::GetTempDirectory(), "/tmp");
}

TEST_F(KXFileSystemTest, DeleteTreeNeverEntersAFolderSwappedForALink)
{
    WriteFile("tree/a.txt", "a");
    WriteFile("tree/sub/b.txt", "b");
    WriteFile("outside/sub/b.txt", "keep");
    bool swapped = false;
    KXTreeDeleteSteps steps;
    // The callback gets the open folder's descriptor and a name within it. The swap happens at the
    // first entry, after the walk has opened a folder, so any later step that went by path would
    // land in "outside".
    steps.deleteEntry = [&](int dirFd, const std::string& name, const std::string&) {
        if (!swapped) {
            // Someone moves the tree away and leaves a link to another folder in its place.
            swapped = true;
            fs::rename("tree", "moved");
            fs::create_directory_symlink(Root() / "outside", "tree");
        }
        return unlinkat(dirFd, name.c_str(), 0) == 0;
    };
    // AT_REMOVEDIR does not remove a link, so the final removal of "tree", by then a link, returns
    // false.
    steps.removeFolder = [](int dirFd, const std::string& name, const std::string&) {
        return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
    };
    // The top folder went away under its old name, so removing it by that name fails.
    EXPECT_FALSE(KXFileSystem::DeleteTree("tree", steps));
    EXPECT_TRUE(swapped);
    EXPECT_EQ(ReadFile("outside/sub/b.txt"), "keep");
    // The descriptors still point at the moved folder, so its contents are deleted there.
    EXPECT_FALSE(fs::exists("moved/sub"));
    EXPECT_FALSE(fs::exists("moved/a.txt"));

    // This removes only the link left by the swap, not the folder it points to.
    fs::remove("tree");
    WriteFile("plain/x/y.txt", "y");
    // A link inside the tree must be deleted as an entry, never walked into.
    fs::create_directory_symlink(Root() / "outside", "plain/x/link");
    steps.deleteEntry = [](int dirFd, const std::string& name, const std::string&) {
        return unlinkat(dirFd, name.c_str(), 0) == 0;
    };
    EXPECT_TRUE(KXFileSystem::DeleteTree("plain", steps));
    EXPECT_FALSE(fs::exists("plain"));
    EXPECT_EQ(ReadFile("outside/sub/b.txt"), "keep");
    EXPECT_FALSE(KXFileSystem::DeleteTree("missing", steps));
    // A folder that cannot be listed now goes on to removeFolder instead of failing at once.
    steps.removeUnlistable = true;
    EXPECT_FALSE(KXFileSystem::DeleteTree("missing", steps)) << "removeFolder of a missing folder fails";
}
