/*
 * Checks deletion of registry keys, protection against it, and how the database folder is chosen.
 * The deletion tests build small trees with Make, delete through KXRegistry and look at the
 * survivors with Exists, which opens a key without creating it. The folder test stands apart from
 * the fixture and sets the environment itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/registry/KXRegDatabase.h"
#include "platform/registry/KXRegKey.h"
#include "platform/registry/KXRegistry.h"
#include "support/KXTempDir.h"
#include "KXRegTestPrint.h"

namespace {

constexpr auto kUser = KXRegRoot::kCurrentUser;
constexpr auto kMachine = KXRegRoot::kLocalMachine;

class KXRegistryTest : public KXTempDirTest {
protected:
    // Stores the path as value "v", so a key that survives or is recreated can be told from a
    // fresh one. A failed ASSERT leaves only this helper; the calling test goes on with the
    // failure recorded.
    static void Make(KXRegRoot root, const wchar_t* path)
    {
        KXRegKey key;
        ASSERT_EQ(KXRegKey::Create(root, path, key), KXRegResult::kOk);
        ASSERT_EQ(key.SetString(L"v", path), KXRegResult::kOk);
    }
    static bool Exists(KXRegRoot root, const wchar_t* path)
    {
        KXRegKey key;
        return KXRegKey::Open(root, path, key) == KXRegResult::kOk;
    }
};

// Deletes A\B under another spelling and checks that its descendants go, while its parent,
// similarly named siblings and the same path in the other root stay.
TEST_F(KXRegistryTest, DeleteTreeRemovesTheKeyAndEverythingBelowOnly)
{
    // The siblings share the prefix A\B but are not below it. ']' is 0x5D, directly after the
    // backslash at 0x5C, so a range of names that ends one character too far would take A\B]x
    // along.
    for (const wchar_t* path : {L"A\\B\\C\\D", L"A\\B\\E", L"A\\BC", L"A\\B]x", L"A\\B/x", L"A\\Keep"})
        Make(kUser, path);
    Make(kMachine, L"A\\B");

    EXPECT_EQ(KXRegistry::DeleteTree(kUser, L"a\\b"), KXRegResult::kOk);
    for (const wchar_t* gone : {L"A\\B", L"A\\B\\C", L"A\\B\\C\\D", L"A\\B\\E"})
        EXPECT_FALSE(Exists(kUser, gone)) << gone;
    for (const wchar_t* kept : {L"A", L"A\\BC", L"A\\B]x", L"A\\B/x", L"A\\Keep"})
        EXPECT_TRUE(Exists(kUser, kept)) << kept;
    EXPECT_TRUE(Exists(kMachine, L"A\\B"));

    // Recreated keys start without the old values.
    KXRegKey again;
    ASSERT_EQ(KXRegKey::Create(kUser, L"A\\B\\C\\D", again), KXRegResult::kOk);
    std::vector<KXRegKey::Value> values;
    ASSERT_EQ(again.EnumValues(values), KXRegResult::kOk);
    EXPECT_TRUE(values.empty());

    EXPECT_EQ(KXRegistry::DeleteTree(kUser, L"Missing"), KXRegResult::kNotFound);
}

// A protected key bars the deletion of the keys above it. The root cannot be deleted even where
// nothing is protected.
TEST_F(KXRegistryTest, DeleteTreeRefusesRootAndAncestorsOfProtectedKeys)
{
    Make(kUser, L"SOFTWARE\\KXLauncher\\Games");
    Make(kUser, L"SOFTWARE\\KXLauncherOld");
    Make(kMachine, L"SOFTWARE\\Other");
    ASSERT_EQ(KXRegistry::ProtectKey(kUser, L"Software\\kxlauncher"), KXRegResult::kOk);

    struct Case {
        KXRegRoot root;
        const wchar_t* path;
        KXRegResult expected;
    };
    // The cases run in order on the same trees. Games has to go before KXLauncher, because
    // deleting the parent first would take it along and give kNotFound.
    const Case cases[] = {
        {kUser, L"", KXRegResult::kAccessDenied},
        {kMachine, L"", KXRegResult::kAccessDenied},
        {kUser, L"software", KXRegResult::kAccessDenied},
        {kUser, L"\\", KXRegResult::kInvalidParameter},
        {kUser, L"SOFTWARE\\KXLauncherOld", KXRegResult::kOk},
        {kUser, L"SOFTWARE\\KXLauncher\\Games", KXRegResult::kOk},
        {kUser, L"SOFTWARE\\KXLauncher", KXRegResult::kOk}, // the key itself may go
        {kMachine, L"SOFTWARE", KXRegResult::kOk},          // protection is per root
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXRegistry::DeleteTree(c.root, c.path), c.expected) << static_cast<int>(c.root);
    // The refused deletion of "software" left the key in place, although everything below it was
    // later deleted by name.
    EXPECT_TRUE(Exists(kUser, L"SOFTWARE"));
    EXPECT_FALSE(Exists(kUser, L"SOFTWARE\\KXLauncher"));
    EXPECT_FALSE(Exists(kMachine, L"SOFTWARE"));
    EXPECT_TRUE(Exists(kUser, L""));
}

TEST_F(KXRegistryTest, DeleteKeyRemovesOnlyAKeyWithoutSubKeys)
{
    Make(kUser, L"Parent\\Child");
    EXPECT_EQ(KXRegistry::DeleteKey(kUser, L"Parent"), KXRegResult::kAccessDenied);
    EXPECT_EQ(KXRegistry::DeleteKey(kUser, L""), KXRegResult::kAccessDenied);
    EXPECT_EQ(KXRegistry::DeleteKey(kUser, L"Parent\\None"), KXRegResult::kNotFound);

    KXRegKey child;
    // Opened before the deletion, so the handle outlives its key.
    ASSERT_EQ(KXRegKey::Open(kUser, L"PARENT\\CHILD", child), KXRegResult::kOk);
    EXPECT_EQ(KXRegistry::DeleteKey(kUser, L"parent\\child"), KXRegResult::kOk);
    EXPECT_TRUE(Exists(kUser, L"Parent"));

    // A handle to a deleted key neither reads nor brings the key back.
    std::wstring text;
    EXPECT_EQ(child.GetString(L"v", text), KXRegResult::kNotFound);
    EXPECT_EQ(child.SetString(L"v", L"again"), KXRegResult::kNotFound);
    std::vector<std::wstring> names;
    EXPECT_EQ(child.EnumSubKeys(names), KXRegResult::kNotFound);
    EXPECT_FALSE(Exists(kUser, L"Parent\\Child"));

    ASSERT_EQ(KXRegKey::Create(kUser, L"Parent\\Child", child), KXRegResult::kOk);
    // The new key has the same path but does not get back the old value "v".
    EXPECT_EQ(child.GetString(L"v", text), KXRegResult::kNotFound);
}

TEST(KXRegistryDir, FollowsTheEnvironment)
{
    struct Case {
        const char* registry;
        const char* config;
        const char* home;
        const char* expected;
    };
    // An empty variable counts as unset, and a relative XDG_CONFIG_HOME is passed over in favour
    // of HOME. With nothing set the result is an empty path.
    const Case cases[] = {
        {"/r", "/c", "/h", "/r"},
        {nullptr, "/c", "/h", "/c/kxlauncher/registry"},
        {"", "/c", "/h", "/c/kxlauncher/registry"},
        {nullptr, nullptr, "/h", "/h/.config/kxlauncher/registry"},
        {nullptr, "relative", "/h", "/h/.config/kxlauncher/registry"},
        {nullptr, nullptr, nullptr, ""},
    };
    // A null value removes the variable, which setenv cannot express. The final 1 makes setenv
    // replace what an earlier case left.
    auto put = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const Case& c : cases) {
        put("KX_REGISTRY_DIR", c.registry);
        put("XDG_CONFIG_HOME", c.config);
        put("HOME", c.home);
        EXPECT_EQ(KXRegDatabase::RegistryDir(), c.expected);
    }
}

} // namespace
