/*
 * Exercises registry keys against real database files and checks what is stored, found, listed and
 * refused. Tests create keys under a root, write values through one handle and read them back
 * through that handle or a second one opened on the same path. The KXTempDirTest fixture supplies
 * the folder, Root(), under which the database files appear. Output variables often start with
 * stale content, so that a call which fails or finds nothing must be seen to clear them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/registry/KXRegKey.h"
#include "support/KXTempDir.h"
#include "KXRegTestPrint.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto kUser = KXRegRoot::kCurrentUser;
constexpr auto kMachine = KXRegRoot::kLocalMachine;

class KXRegKeyTest : public KXTempDirTest {};

// Writes raw bytes with SetValue and reads them through a separately opened handle, then compares
// the typed helpers with the raw calls in both directions. The user key must stay invisible from
// the machine root.
TEST_F(KXRegKeyTest, EveryTypeRoundTripsAndRootsAreSeparateFiles)
{
    KXRegKey key;
    ASSERT_EQ(KXRegKey::Create(kUser, L"SOFTWARE\\KXLauncher\\Game", key), KXRegResult::kOk);

    struct Case {
        const wchar_t* name;
        uint32_t type;
        Bytes data;
    };
    // The empty name addresses the key's default value. Numbers are stored with the lowest byte
    // first, so EF BE AD DE must read back as 0xDEADBEEF.
    const Case cases[] = {
        {L"", REG_SZ, KXRegKey::EncodeString(L"default")},
        {L"text", REG_SZ, KXRegKey::EncodeString(L"游戏 \u00fc\U0001F600")},
        {L"expand", REG_EXPAND_SZ, KXRegKey::EncodeString(L"%HOME%\\games")},
        {L"blob", REG_BINARY, {0x00, 0xFF, 0x41, 0x00}},
        {L"empty", REG_BINARY, {}},
        {L"dword", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}},
        {L"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
    };
    for (const Case& c : cases)
        ASSERT_EQ(key.SetValue(c.name, c.type, c.data), KXRegResult::kOk) << c.type;

    KXRegKey again;
    ASSERT_EQ(KXRegKey::Open(kUser, L"SOFTWARE\\KXLauncher\\Game", again), KXRegResult::kOk);
    for (const Case& c : cases) {
        uint32_t type = 0;
        // The one stale byte matters for the "empty" case: a zero-length value matches only if
        // QueryValue clears the buffer.
        Bytes data{9};
        EXPECT_EQ(again.QueryValue(c.name, type, data), KXRegResult::kOk);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }

    std::wstring text;
    EXPECT_EQ(again.GetString(L"text", text), KXRegResult::kOk);
    EXPECT_EQ(text, L"游戏 \u00fc\U0001F600");
    // GetString accepts REG_EXPAND_SZ as well as REG_SZ and leaves %HOME% unexpanded.
    EXPECT_EQ(again.GetString(L"expand", text), KXRegResult::kOk);
    EXPECT_EQ(text, L"%HOME%\\games");
    uint32_t dword = 0;
    EXPECT_EQ(again.GetDword(L"dword", dword), KXRegResult::kOk);
    EXPECT_EQ(dword, 0xDEADBEEFu);
    uint64_t qword = 0;
    EXPECT_EQ(again.GetQword(L"qword", qword), KXRegResult::kOk);
    // The bytes 1 to 7 and 0x80 have the top bit set, so a 32-bit truncation on the way would show
    // here.
    EXPECT_EQ(qword, 0x8007060504030201ull);

    // The helpers write what the raw calls read.
    ASSERT_EQ(key.SetDword(L"d2", 7), KXRegResult::kOk);
    ASSERT_EQ(key.SetQword(L"q2", ~0ull), KXRegResult::kOk);
    ASSERT_EQ(key.SetString(L"s2", L"A"), KXRegResult::kOk);
    uint32_t type = 0;
    Bytes data;
    EXPECT_EQ(key.QueryValue(L"d2", type, data), KXRegResult::kOk);
    EXPECT_EQ(data, (Bytes{7, 0, 0, 0}));
    EXPECT_EQ(key.GetQword(L"q2", qword), KXRegResult::kOk);
    EXPECT_EQ(qword, ~0ull);
    EXPECT_EQ(key.QueryValue(L"s2", type, data), KXRegResult::kOk);
    EXPECT_EQ(type, REG_SZ);
    // The stored form includes the terminating NUL: "A" becomes two bytes, not one.
    EXPECT_EQ(data, (Bytes{'A', 0}));

    // The local machine is another database: the user's key is not there.
    KXRegKey machine;
    EXPECT_EQ(KXRegKey::Open(kMachine, L"SOFTWARE\\KXLauncher\\Game", machine), KXRegResult::kNotFound);
    ASSERT_EQ(KXRegKey::Create(kMachine, L"SOFTWARE\\Uninstall", machine), KXRegResult::kOk);
    // Each root has its own file in the same folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(Root() / "registry" / "user.db"));
    EXPECT_TRUE(std::filesystem::is_regular_file(Root() / "registry" / "machine.db"));
}

TEST_F(KXRegKeyTest, StringDecodingStopsAtNulAndToleratesBadBytes)
{
    // Decoding ends at the first NUL, so the 'c' behind it is dropped.
    EXPECT_EQ(KXRegKey::DecodeString({'a', 'b', 0, 'c', 0}), L"ab");
    EXPECT_EQ(KXRegKey::DecodeString({}), L"");
    // 0xFF cannot occur in UTF-8. It turns into one replacement character instead of failing the
    // whole string.
    EXPECT_EQ(KXRegKey::DecodeString({'a', 0xFF}), L"a\uFFFD");
}

// Separates three kinds of refusal: a value that is absent, a value of another type, and an
// argument that can never be stored.
TEST_F(KXRegKeyTest, MissingValuesTypeMismatchesAndBadArguments)
{
    KXRegKey key;
    ASSERT_EQ(KXRegKey::Create(kUser, L"Game", key), KXRegResult::kOk);
    ASSERT_EQ(key.SetString(L"name", L"x"), KXRegResult::kOk);
    ASSERT_EQ(key.SetDword(L"flag", 1), KXRegResult::kOk);

    // Starts at 5, and the text below at "old", so the later checks for 0 and an empty string
    // prove that a failed read resets its output.
    uint32_t dword = 5;
    std::wstring text = L"old";
    uint64_t qword = 0;
    EXPECT_EQ(key.GetDword(L"name", dword), KXRegResult::kBadType);
    EXPECT_EQ(key.GetString(L"flag", text), KXRegResult::kBadType);
    EXPECT_EQ(key.GetQword(L"flag", qword), KXRegResult::kBadType);
    EXPECT_EQ(key.GetDword(L"absent", dword), KXRegResult::kNotFound);
    EXPECT_EQ(dword, 0u);
    EXPECT_EQ(key.GetString(L"absent", text), KXRegResult::kNotFound);
    EXPECT_EQ(text, L"");
    EXPECT_EQ(key.DeleteValue(L"absent"), KXRegResult::kNotFound);
    // Value names match without regard to case, so NAME removes the value written as "name".
    EXPECT_EQ(key.DeleteValue(L"NAME"), KXRegResult::kOk);
    EXPECT_EQ(key.GetString(L"name", text), KXRegResult::kNotFound);

    // The size must fit the type: a DWORD takes four bytes and a QWORD eight, so three and four
    // are refused.
    EXPECT_EQ(key.SetValue(L"d", REG_DWORD, {1, 2, 3}), KXRegResult::kInvalidParameter);
    EXPECT_EQ(key.SetValue(L"q", REG_QWORD, {1, 2, 3, 4}), KXRegResult::kInvalidParameter);
    EXPECT_EQ(key.SetValue(L"m", 7, {0, 0}), KXRegResult::kInvalidParameter);
    // SetString takes string types only. The next line passes a lone surrogate, which has no UTF-8
    // form, and the one after it a name with a NUL inside.
    EXPECT_EQ(key.SetString(L"s", L"x", REG_BINARY), KXRegResult::kInvalidParameter);
    EXPECT_EQ(key.SetString(L"s", std::wstring(1, wchar_t(0xD800))), KXRegResult::kInvalidParameter);
    EXPECT_EQ(key.SetDword(std::wstring(L"a\0b", 3), 1), KXRegResult::kInvalidParameter);

    KXRegKey other;
    // A leading, trailing or doubled backslash would give a key with an empty name. The rest are
    // an embedded NUL, a lone surrogate and a name of 256 characters, one more than the limit
    // accepted below.
    const std::wstring badPaths[] = {
        L"\\Game",
        L"Game\\",
        L"A\\\\B",
        std::wstring(L"A\0B", 3),
        std::wstring(1, wchar_t(0xDC00)),
        std::wstring(256, L'k'),
    };
    for (const std::wstring& path : badPaths) {
        EXPECT_EQ(KXRegKey::Create(kUser, path, other), KXRegResult::kInvalidParameter) << path.size();
        EXPECT_FALSE(other.IsOpen());
    }
    EXPECT_EQ(KXRegKey::Create(kUser, std::wstring(255, L'k'), other), KXRegResult::kOk);
    EXPECT_EQ(KXRegKey::Open(kUser, L"Game\\Missing", other), KXRegResult::kNotFound);
    // The handle was open on the 255-character key, so the failed Open must have closed it.
    EXPECT_FALSE(other.IsOpen());
    // Writing through a closed handle is a bad parameter, not a missing key.
    EXPECT_EQ(other.SetDword(L"x", 1), KXRegResult::kInvalidParameter);

    // '/' is part of a name, not a separator.
    EXPECT_EQ(KXRegKey::Create(kUser, L"Game/Sub", other), KXRegResult::kOk);
    std::vector<std::wstring> names;
    ASSERT_EQ(key.EnumSubKeys(names), KXRegResult::kOk);
    // "Game/Sub" became a sibling of "Game", so "Game" itself still has no subkeys.
    EXPECT_TRUE(names.empty());
}

// Lookups fold case, while enumeration returns the spelling used when the key or value was first
// created.
TEST_F(KXRegKeyTest, KeysAndNamesIgnoreAsciiCaseAndKeepFirstSpelling)
{
    KXRegKey key;
    ASSERT_EQ(KXRegKey::Create(kUser, L"Software\\KXLauncher", key), KXRegResult::kOk);
    ASSERT_EQ(key.SetDword(L"RunOnBoot", 1), KXRegResult::kOk);

    KXRegKey same;
    // Reuses the existing Software and KXLauncher keys despite the other spelling and adds only
    // Sub below them.
    ASSERT_EQ(KXRegKey::Create(kUser, L"SOFTWARE\\kxlauncher\\Sub", same), KXRegResult::kOk);
    ASSERT_EQ(KXRegKey::Open(kUser, L"software\\KXLAUNCHER", same), KXRegResult::kOk);
    uint32_t value = 0;
    EXPECT_EQ(same.GetDword(L"RUNONBOOT", value), KXRegResult::kOk);
    EXPECT_EQ(value, 1u);
    // Overwrites the existing value: the list below must still hold one entry, with the new data
    // under the old name.
    ASSERT_EQ(same.SetDword(L"runonboot", 0), KXRegResult::kOk);

    std::vector<KXRegKey::Value> values;
    ASSERT_EQ(key.EnumValues(values), KXRegResult::kOk);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, L"RunOnBoot");
    EXPECT_EQ(values[0].data, (Bytes{0, 0, 0, 0}));

    KXRegKey root;
    // An empty path opens the root itself, which exists without having been created by name.
    ASSERT_EQ(KXRegKey::Open(kUser, L"", root), KXRegResult::kOk);
    std::vector<std::wstring> names;
    ASSERT_EQ(root.EnumSubKeys(names), KXRegResult::kOk);
    EXPECT_EQ(names, std::vector<std::wstring>{L"Software"});
    ASSERT_EQ(key.EnumSubKeys(names), KXRegResult::kOk);
    EXPECT_EQ(names, std::vector<std::wstring>{L"Sub"});

    // Only ASCII folds.
    KXRegKey upper;
    ASSERT_EQ(KXRegKey::Create(kUser, L"\u00c4", upper), KXRegResult::kOk);
    EXPECT_EQ(KXRegKey::Open(kUser, L"\u00e4", upper), KXRegResult::kNotFound);
}

TEST_F(KXRegKeyTest, EnumerationListsDirectChildrenInFoldedOrder)
{
    // P\c comes into being only as the parent of "deep" and must still be listed, while "deep" and
    // "deeper" are grandchildren of P and must not be.
    for (const wchar_t* path : {L"P\\b", L"P\\_x", L"P\\A", L"P\\c\\deep", L"P\\b\\deeper"}) {
        KXRegKey k;
        ASSERT_EQ(KXRegKey::Create(kUser, path, k), KXRegResult::kOk);
    }
    KXRegKey parent;
    ASSERT_EQ(KXRegKey::Open(kUser, L"P", parent), KXRegResult::kOk);
    ASSERT_EQ(parent.SetString(L"zeta", L"z"), KXRegResult::kOk);
    ASSERT_EQ(parent.SetDword(L"Alpha", 1), KXRegResult::kOk);
    ASSERT_EQ(parent.SetValue(L"", REG_BINARY, {1}), KXRegResult::kOk);

    // Upper-case folding puts '_' after the letters, as Windows lists them.
    std::vector<std::wstring> names;
    ASSERT_EQ(parent.EnumSubKeys(names), KXRegResult::kOk);
    // Folded to upper case, the letters are 0x41 to 0x43 and '_' is 0x5F, so it comes last.
    // Folding to lower case would put it before 'a', 0x61.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"b", L"c", L"_x"}));

    std::vector<KXRegKey::Value> values;
    ASSERT_EQ(parent.EnumValues(values), KXRegResult::kOk);
    ASSERT_EQ(values.size(), 3u);
    // The default value has an empty name, which sorts before any other.
    EXPECT_EQ(values[0].name, L"");
    EXPECT_EQ(values[0].type, REG_BINARY);
    EXPECT_EQ(values[1].name, L"Alpha");
    EXPECT_EQ(values[1].type, REG_DWORD);
    EXPECT_EQ(values[2].name, L"zeta");
    EXPECT_EQ(KXRegKey::DecodeString(values[2].data), L"z");

    KXRegKey leaf;
    ASSERT_EQ(KXRegKey::Open(kUser, L"P\\A", leaf), KXRegResult::kOk);
    // Both lists still hold the results for P, so the empty checks also show that enumeration
    // clears its output.
    EXPECT_EQ(leaf.EnumSubKeys(names), KXRegResult::kOk);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(leaf.EnumValues(values), KXRegResult::kOk);
    EXPECT_TRUE(values.empty());
}

TEST_F(KXRegKeyTest, DefaultFolderIsCreatedPrivate)
{
    // Without this override the folder is derived from the user's configuration directory, and
    // Create has to make the missing folders itself.
    unsetenv("KX_REGISTRY_DIR");
    KXRegKey key;
    ASSERT_EQ(KXRegKey::Create(kUser, L"A", key), KXRegResult::kOk);
    const auto dir = Root() / "home/.config/kxlauncher/registry";
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. The folder is open to its owner
    // only, and so is the database file below.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir / "user.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
