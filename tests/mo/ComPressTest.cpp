/*
 * Builds zip archives with KXZipFixture, unpacks them through CComPress::UnComPress or
 * MoUnzipToDir, and checks both the result and what is on disk afterwards. UnComPress is expected
 * to return 0 for a complete extraction, 1 for a failure and 2 for a stop through the abort event,
 * while MoUnzipToDir gives only true or false. An archive exists once the fixture's Write() has
 * run, so tests that need a damaged one patch its bytes after that call. Failing writes and
 * closes, and a stop in the middle of an entry, come from CComPress::FileOps hooks that stand in
 * for the system calls.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "mo/ComPress.h"
#include "mo/MoFileLibUtil.h"
#include "platform/sync/KXEvent.h"
#include "support/KXTempDir.h"
#include "support/KXZipFixture.h"

namespace fs = std::filesystem;

namespace {

KXZipEntryOptions Stored()
{
    KXZipEntryOptions options;
    options.method = KXZipMethod::kStore;
    return options;
}

// The same seed gives the same bytes on each run, because the output of mt19937 is fixed by the
// standard. The letters run from 'a' to 'p', so a byte carries 4 bits of information and deflate
// can shrink the data to roughly half.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>('a' + gen() % 16); // compressible, but not trivially
    return s;
}

// 12 MiB, or 12,582,912 bytes. It has to stay above CComPress::kBlockSize, since the cancel test
// expects large.bin to be cut off after exactly one block.
constexpr size_t kLarge = 12u << 20;

// What a folder holds: relative path to contents, folders as "<dir>".
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    // Links to folders are not followed by default, so the walk stays below root. A missing root
    // throws and fails the calling test.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            tree[rel] = "<dir>";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream bytes;
            // For an empty file this inserts nothing and sets the fail bit on the string stream,
            // but str() still returns "", so the entry compares equal to an empty one.
            bytes << in.rdbuf();
            tree[rel] = bytes.str();
        }
    }
    return tree;
}

// Dest() only names the output folder and does not make it. Tests that need it beforehand create
// it, and the cancel test relies on it being absent.
class ComPressTest : public KXTempDirTest {
protected:
    std::string Zip() const { return (Root() / "pkg.zip").string(); }
    std::string Dest() const { return (Root() / "dest").string(); }
};

} // namespace

TEST_F(ComPressTest, ExtractsEveryEntryExactly)
{
    const std::string large = RandomBytes(kLarge, 7);
    KXZipFixture zip(Zip());
    zip.AddFile("top.txt", "top")
        .AddFile("a/b/c/deep.txt", "deep", Stored())
        .AddFile("empty.txt", "")
        .AddFolder("folder/only/")
        .AddFile("Case.txt", "upper")
        .AddFile("case.txt", "lower")
        .AddFile("win\\style\\name.txt", "backslashes")
        .AddFile("big/large.bin", large)
        .AddFile("stored-big.bin", large.substr(0, 3 << 20), Stored())
        .Write();
    // If the old file were overwritten without being cut, 4997 of its 5000 'z' bytes would remain
    // after "top".
    WriteFile(Root() / "dest/top.txt", std::string(5000, 'z')); // longer old file is replaced whole

    CComPress compress;
    ASSERT_EQ(compress.UnComPress(nullptr, Zip(), Dest()), 0);

    // Parent folders are listed although the archive has no entries for them: a, a/b and a/b/c
    // follow from a/b/c/deep.txt alone. Case.txt and case.txt are separate keys, so the test needs
    // a file system that tells them apart.
    const std::map<std::string, std::string> expected = {
        {"top.txt", "top"},
        {"a", "<dir>"},
        {"a/b", "<dir>"},
        {"a/b/c", "<dir>"},
        {"a/b/c/deep.txt", "deep"},
        {"empty.txt", ""},
        {"folder", "<dir>"},
        {"folder/only", "<dir>"},
        {"Case.txt", "upper"},
        {"case.txt", "lower"},
        {"win", "<dir>"},
        {"win/style", "<dir>"},
        {"win/style/name.txt", "backslashes"},
        {"big", "<dir>"},
        {"big/large.bin", large},
        {"stored-big.bin", large.substr(0, 3 << 20)},
    };
    const auto tree = Tree(Dest());
    // The equal count catches extra files, and the loop below catches missing or different ones.
    // Neither check would be enough alone.
    EXPECT_EQ(tree.size(), expected.size());
    for (const auto& [rel, bytes] : expected) {
        auto it = tree.find(rel);
        ASSERT_NE(it, tree.end()) << rel;
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of content; the
        // name and the size are reported instead.
        EXPECT_TRUE(it->second == bytes) << rel << " differs, size " << it->second.size();
    }
    // This must follow the tree comparison, because it unpacks into dest/again and would add
    // entries to that tree.
    EXPECT_TRUE(MoUnzipToDir(Zip(), Dest() + "\\again", nullptr)); // a folder from data may use '\\'
    EXPECT_EQ(ReadFile(Root() / "dest/again/a/b/c/deep.txt"), "deep");
}

// The bad name sits between two good ones, and Dest must still be empty afterwards. Names
// therefore have to be checked for the whole archive before the first entry is written; checking
// them one at a time would leave first.txt behind.
TEST_F(ComPressTest, EntryNamesThatLeaveTheFolderFailTheWholeArchive)
{
    const std::string outside = (Root() / "outside/abs.txt").string();
    // The rule concerns the parts of the name, not where the path ends up: "a//b", "./x" and
    // "dir/.." would stay inside the folder and are refused all the same.
    for (const std::string bad : {"../x", "a/../../b", "/abs" /* placeholder */, "..\\win", "a//b", "C:/x", "dir/..",
                                  "..", "/", "./x", "bad\xe4/../x"}) {
        // The absolute case is swapped for a path below Root(), so an escaping write would land
        // where the check on outside can see it.
        const std::string name = bad == "/abs" ? outside : bad;
        KXZipFixture zip(Zip());
        zip.AddFile("first.txt", "written first?").AddFile(name, "escape").AddFile("last.txt", "x").Write();
        fs::remove_all(Dest());
        fs::create_directories(Dest());

        CComPress compress;
        EXPECT_EQ(compress.UnComPress(nullptr, Zip(), Dest()), 1) << name;
        EXPECT_TRUE(fs::is_empty(Dest())) << name;
        // These are the places the relative names would reach from dest: "../x" gives Root()/x,
        // "a/../../b" gives Root()/b, and "..\win" gives Root()/win once the backslash counts as a
        // separator.
        EXPECT_FALSE(fs::exists(Root() / "x")) << name;
        EXPECT_FALSE(fs::exists(Root() / "b")) << name;
        EXPECT_FALSE(fs::exists(Root() / "win")) << name;
        EXPECT_FALSE(fs::exists(outside)) << name;
    }
}

TEST_F(ComPressTest, ANulInsideAnEntryNameFails)
{
    KXZipFixture zip(Zip());
    zip.AddFile("ok.txt", "ok").AddFile("nul#here.txt", "x").Write();
    // The replacement has the same eight bytes in length, so the sizes and offsets stored in the
    // archive stay right. The explicit 8 is needed because a string built from the literal alone
    // would end at the NUL.
    KXZipFixture::ReplaceBytes(Zip(), "nul#here", std::string("nul\0here", 8));
    CComPress compress;
    EXPECT_EQ(compress.UnComPress(nullptr, Zip(), Dest()), 1);
    EXPECT_FALSE(fs::exists(Root() / "dest/ok.txt"));
    // This is the file that would appear if the name were cut at the NUL like a C string.
    EXPECT_FALSE(fs::exists(Root() / "dest/nul"));
}

TEST_F(ComPressTest, EntriesThatCannotBeReadFail)
{
    struct Case {
        const char* what;
        KXZipEntryOptions options;
    };
    KXZipEntryOptions bzip2;
    bzip2.method = KXZipMethod::kBzip2;
    KXZipEntryOptions encrypted;
    encrypted.password = "secret";
    // The copy keeps the password and changes only the method, so encryption is also tested
    // without compression.
    KXZipEntryOptions storedEncrypted = encrypted;
    storedEncrypted.method = KXZipMethod::kStore;
    for (const Case& c :
         {Case{"bzip2", bzip2}, Case{"encrypted", encrypted}, Case{"stored encrypted", storedEncrypted}}) {
        KXZipFixture zip(Zip());
        zip.AddFile("before.txt", "b").AddFile("locked.bin", RandomBytes(5000, 3), c.options).Write();
        CComPress compress;
        EXPECT_EQ(compress.UnComPress(nullptr, Zip(), Dest()), 1) << c.what;
        // An entry that cannot be opened must not leave even an empty file. A cancelled entry
        // differs: its partial file stays.
        EXPECT_FALSE(fs::exists(Root() / "dest/locked.bin")) << c.what;
    }
}

TEST_F(ComPressTest, ACorruptStreamFails)
{
    KXZipFixture zip(Zip());
    zip.AddFile("data.bin", RandomBytes(200000, 5)).Write();
    // The compressed data follows the 30-byte local header, the name and the extra field.
    std::string bytes = ReadFile(Zip());
    // Bytes 26 and 28 are the low bytes of the two lengths, which is enough while both are below
    // 256. The name "data.bin" has 8 bytes, so without an extra field the data starts at 38. The
    // casts stop a byte of 0x80 or more from counting as negative.
    const size_t dataAt = 30 + static_cast<unsigned char>(bytes[26]) + static_cast<unsigned char>(bytes[28]);
    // The low three bits of 0xFF are 111: the last-block flag is 1 and the block type is 3, which
    // deflate does not define.
    bytes[dataAt] = static_cast<char>(0xFF); // a block of the reserved type
    WriteFile(Zip(), bytes);
    CComPress compress;
    EXPECT_EQ(compress.UnComPress(nullptr, Zip(), Dest()), 1);
}

TEST_F(ComPressTest, BadArgumentsAndArchivesFail)
{
    WriteFile("notzip.zip", "PK but not really a zip archive");
    KXZipFixture zip(Zip());
    zip.AddFile("a.txt", "a").Write();
    const std::string good = ReadFile(Zip());
    // Without an archive comment the end record is the last 22 bytes, so only 12 of them are left
    // here.
    WriteFile("truncated.zip", good.substr(0, good.size() - 10));
    CComPress compress;
    EXPECT_EQ(compress.UnComPress(nullptr, "", Dest()), 1);
    EXPECT_EQ(compress.UnComPress(nullptr, Zip(), ""), 1);
    EXPECT_EQ(compress.UnComPress(nullptr, "missing.zip", Dest()), 1);
    EXPECT_EQ(compress.UnComPress(nullptr, Zip(), Dest() + "\xff"), 1); // not UTF-8
    EXPECT_EQ(compress.UnComPress(nullptr, "notzip.zip", Dest()), 1);
    EXPECT_EQ(compress.UnComPress(nullptr, "truncated.zip", Dest()), 1);
    EXPECT_FALSE(MoUnzipToDir("missing.zip", Dest(), nullptr));
    // This case comes last because dest is a plain file from here on, and the earlier cases would
    // then fail for that reason alone.
    WriteFile("dest", "a file where the folder should be");
    EXPECT_EQ(compress.UnComPress(nullptr, Zip(), Dest()), 1);
}

TEST_F(ComPressTest, CancelBeforeStartAndDuringALargeEntry)
{
    KXZipFixture zip(Zip());
    zip.AddFile("first.txt", "1").AddFile("large.bin", RandomBytes(kLarge, 9)).AddFile("after.txt", "a").Write();

    // The event starts out set, so the first extraction must stop before Dest is even created. It
    // has to be Reset() before the second half, or that would stop just as early.
    KXEvent abort(true, true);
    CComPress compress;
    EXPECT_EQ(compress.UnComPress(&abort, Zip(), Dest()), 2);
    EXPECT_FALSE(fs::exists(Dest()));
    EXPECT_FALSE(MoUnzipToDir(Zip(), Dest(), &abort));

    abort.Reset();
    size_t largeWrites = 0;
    CComPress::FileOps ops;
    ops.write = [&](int fd, const void* data, size_t size) {
        // first.txt is a single byte, so a size above 1 singles out the writes of large.bin. The
        // first of them sets the event while its block is still being written.
        if (size > 1)
            ++largeWrites, abort.Set();
        return ::write(fd, data, size);
    };
    CComPress watched(ops);
    EXPECT_EQ(watched.UnComPress(&abort, Zip(), Dest()), 2);
    // The event is set during the first slice, yet the remaining slices of that block are still
    // written. The stop takes effect between blocks, not between slices.
    EXPECT_EQ(largeWrites, CComPress::kBlockSize / CComPress::kWriteSlice); // one block, then the stop
    EXPECT_EQ(ReadFile(Root() / "dest/first.txt"), "1");
    EXPECT_EQ(fs::file_size(Root() / "dest/large.bin"), CComPress::kBlockSize); // the partial file stays
    EXPECT_FALSE(fs::exists(Root() / "dest/after.txt"));
}

TEST_F(ComPressTest, AFailedWriteOrCloseFails)
{
    KXZipFixture zip(Zip());
    zip.AddFile("a.bin", RandomBytes(300000, 4)).AddFile("b.txt", "b").Write();

    int calls = 0;
    CComPress::FileOps shortWrite;
    // The first call writes half and reports the shorter count, so the extractor has to come back
    // for the rest. The second call fails, and a total of exactly 2 shows that an error is not
    // retried.
    shortWrite.write = [&](int fd, const void* data, size_t size) -> ssize_t {
        if (++calls == 1)
            return ::write(fd, data, size / 2); // a partial write is continued ...
        errno = ENOSPC;                         // ... a failing one is not
        return -1;
    };
    EXPECT_EQ(CComPress(shortWrite).UnComPress(nullptr, Zip(), Dest()), 1);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(fs::exists(Root() / "dest/b.txt"));

    CComPress::FileOps zeroWrite;
    // A write that returns 0 makes no progress. It has to count as a failure, because a loop that
    // merely continued would never end.
    zeroWrite.write = [](int, const void*, size_t) -> ssize_t { return 0; };
    EXPECT_EQ(CComPress(zeroWrite).UnComPress(nullptr, Zip(), Dest()), 1);

    CComPress::FileOps badClose;
    // The descriptor is really closed before the error is reported, so the test leaks none.
    badClose.close = [](int fd) {
        ::close(fd);
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(CComPress(badClose).UnComPress(nullptr, Zip(), Dest()), 1);
    // Dest is not cleared between the three parts, so this also shows that none of them went on to
    // b.txt after a.bin failed.
    EXPECT_FALSE(fs::exists(Root() / "dest/b.txt"));
}

TEST_F(ComPressTest, ALinkAtTheOutputIsReplacedNotWrittenThrough)
{
    KXZipFixture zip(Zip());
    zip.AddFile("linked.txt", "new").Write();
    WriteFile("target.txt", "must stay");
    fs::create_directories(Dest());
    // Opening linked.txt for writing would follow the link and put "new" into target.txt.
    fs::create_symlink(Root() / "target.txt", Root() / "dest/linked.txt");
    CComPress compress;
    EXPECT_EQ(compress.UnComPress(nullptr, Zip(), Dest()), 0);
    EXPECT_EQ(ReadFile("target.txt"), "must stay");
    EXPECT_FALSE(fs::is_symlink(Root() / "dest/linked.txt"));
    EXPECT_EQ(ReadFile(Root() / "dest/linked.txt"), "new");
}

namespace {

// Uses lstat, so a link reports its own mode. A missing path gives 010000, which lies outside the
// 07777 mask and so can never equal a real mode.
unsigned ModeOf(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 010000;
}

// The mode may include file type bits, as 0120777 does for a symbolic link.
KXZipEntryOptions Unix(uint32_t mode)
{
    KXZipEntryOptions options;
    options.unixMode = mode;
    return options;
}

} // namespace

TEST_F(ComPressTest, FilesMadeOnUnixGetTheirReadAndExecuteBits)
{
    ::umask(022);
    // With the umask at 022, a file created with 0666 gets 0644 and a folder created with 0777
    // gets 0755, the defaults that the table below expects.
    KXZipEntryOptions dos;
    dos.dosHost = true;
    KXZipFixture zip(Zip());
    // If the 0500 of "locked/" were applied to the folder, an ordinary user could not create
    // locked/inner.bin in it.
    zip.AddFile("game.bin", "program", Unix(0755))
        .AddFile("data.pak", "data", Unix(0644))
        .AddFile("setuid.bin", "program", Unix(04755))
        .AddFile("open.bin", "program", Unix(0777))
        .AddFile("readonly.txt", "text", Unix(0444))
        .AddFile("windows.exe", "program", dos)
        .AddFile("libzip-default.txt", "text")
        .AddFile("link", "game.bin", Unix(0120777))
        .AddFolder("locked/", Unix(0500))
        .AddFile("locked/inner.bin", "inner", Unix(0750))
        .AddFile("over.bin", "new program", Unix(0755))
        .AddFile("over-dos.bin", "new program", dos)
        .Write();
    WriteFile(Root() / "dest/over.bin", "old");
    ::chmod((Root() / "dest/over.bin").c_str(), 0600);
    WriteFile(Root() / "dest/over-dos.bin", "old");
    ::chmod((Root() / "dest/over-dos.bin").c_str(), 0700);

    CComPress compress;
    ASSERT_EQ(compress.UnComPress(nullptr, Zip(), Dest()), 0);

    // For regular files with Unix modes the expected value equals (mode & 0755) | 0200: 0777
    // becomes 0755, 0444 becomes 0644 and 04755 becomes 0755. The link entry is the exception,
    // since the same sum would give it 0755.
    const struct {
        const char* name;
        unsigned mode;
    } expected[] = {
        {"game.bin", 0755},
        {"data.pak", 0644},
        {"setuid.bin", 0755},         // never set-user-id
        {"open.bin", 0755},           // group and others never get write
        {"readonly.txt", 0644},       // the owner can always replace it
        {"windows.exe", 0644},        // another host: as before
        {"libzip-default.txt", 0644}, // libzip's own 0666
        {"link", 0644},               // a link entry is a plain file with no mode of its own
        {"locked", 0755},             // folders keep what they are made with
        {"locked/inner.bin", 0750},
        {"over.bin", 0755},
        {"over-dos.bin", 0700}, // an existing file keeps its mode as before
    };
    for (const auto& e : expected) {
        EXPECT_EQ(ModeOf(Root() / "dest" / e.name), e.mode) << e.name;
        EXPECT_FALSE(fs::is_symlink(Root() / "dest" / e.name)) << e.name;
    }
    EXPECT_EQ(ReadFile(Root() / "dest/link"), "game.bin");
    EXPECT_EQ(ReadFile(Root() / "dest/locked/inner.bin"), "inner");
    EXPECT_EQ(ModeOf(Root() / "dest"), 0755u);
}

TEST_F(ComPressTest, AnArchiveWhoseDirectoryCannotBeReadWholeFailsWithNothingWritten)
{
    KXZipEntryOptions unix;
    unix.unixMode = 0755;
    KXZipFixture zip(Zip());
    zip.AddFile("a.txt", "alpha").AddFile("bin/game", "program", unix).AddFile("c.txt", "gamma").Write();
    const std::string good = ReadFile(Zip());
    const std::string record("PK\x01\x02", 4);
    // The three matches are the central directory records in the order the files were added. Each
    // search starts 4 bytes further on, past the signature just found.
    const size_t first = good.find(record);
    const size_t second = good.find(record, first + 4);
    const size_t third = good.find(record, second + 4);
    const size_t end = good.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(third, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // Works on a fresh copy of good, so a case differs from the valid archive in exactly one byte.
    auto withByte = [&](size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // Byte 29 of a record is the high byte of the name length, so 0x40 turns the 5 of "c.txt" into
    // 0x4005, or 16389. Byte 10 of the end record is the low byte of the total entry count, which
    // is really 3.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"second record without its signature", withByte(second, 'Q')},
        {"third record without its signature", withByte(third + 1, 'Q')},
        {"a name running past the directory", withByte(third + 29, '\x40')},
        {"the end record counts fewer entries", withByte(end + 10, '\x02')},
        {"the end record counts more entries", withByte(end + 10, '\x04')},
    };
    for (const auto& c : cases) {
        fs::remove_all(Dest());
        WriteFile(Zip(), c.bytes);
        CComPress compress;
        EXPECT_EQ(compress.UnComPress(nullptr, Zip(), Dest()), 1) << c.name;
        EXPECT_TRUE(!fs::exists(Dest()) || fs::is_empty(Dest())) << c.name;
    }
    // The whole archive still extracts.
    fs::remove_all(Dest());
    WriteFile(Zip(), good);
    CComPress compress;
    // Success with the unpatched bytes shows that the failures above come from the single changed
    // byte and not from the archive itself.
    ASSERT_EQ(compress.UnComPress(nullptr, Zip(), Dest()), 0);
    EXPECT_EQ(ReadFile(Root() / "dest/c.txt"), "gamma");
}
