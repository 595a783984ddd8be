/*
 * Checks the helpers that store a game's settings under its registry key and read them back, with
 * their defaults for absent values. The readers with an output argument assign it even when they
 * return false, so the tests fill it beforehand with something else. Where the stored form
 * matters, the raw bytes are read past the helpers.
 */
#include <gtest/gtest.h>

#include "Config/KXGameRegistry.h"
#include "Config/KXKeyNames.h"
#include "Config/KXRegValue.h"
#include "platform/registry/KXRegKey.h"
#include "support/KXTempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto kUser = KXRegRoot::kCurrentUser;
const std::wstring kGame = L"SOFTWARE\\KXGames\\1001";

class KXGameRegistryTest : public KXTempDirTest {
protected:
    // Uses EXPECT because the ASSERT macros need a function that returns void. If a step fails,
    // the test goes on with whatever bytes there are, and the caller's comparison reports them.
    static Bytes Stored(const wchar_t* name)
    {
        KXRegKey key;
        uint32_t type = 0;
        Bytes data;
        EXPECT_EQ(KXRegKey::Open(kUser, kGame, key), KXRegResult::kOk);
        EXPECT_EQ(key.QueryValue(name, type, data), KXRegResult::kOk) << name;
        return data;
    }
};

TEST_F(KXGameRegistryTest, NumbersAndFlagsWithTheirDefaults)
{
    // Runs before anything is written, so a game key with no values and an empty path must both
    // give the same defaults.
    for (const std::wstring& path : {kGame, std::wstring()}) {
        bool on = false;
        // A false result means that nothing was stored, and the flag is still set to its default
        // of true. It starts as false to make that visible.
        EXPECT_FALSE(ReadAutoUpdate(path, on));
        EXPECT_TRUE(on);
        on = false;
        EXPECT_FALSE(ReadCreateShortcut(path, on));
        EXPECT_TRUE(on);
        EXPECT_EQ(ReadGameStatus(path, 42), 42u);
        EXPECT_EQ(ReadProgressType(path), 0u);
        EXPECT_EQ(ReadFirstRunFlag(path), 0u);
    }
    // Reading with an empty path falls back to defaults, but writing with one is refused.
    EXPECT_FALSE(UpdateAutoUpdate(L"", true));
    EXPECT_FALSE(UpdateGameStatus(L"", 1));
    EXPECT_FALSE(SetFirstRunFlag(L""));

    ASSERT_TRUE(UpdateAutoUpdate(kGame, false));
    ASSERT_TRUE(UpdateCreateShortcut(kGame, true));
    ASSERT_TRUE(UpdateGameStatus(kGame, 100));
    ASSERT_TRUE(UpdateProgressType(kGame, 3));
    ASSERT_TRUE(SetFirstRunFlag(kGame));
    bool on = true;
    EXPECT_TRUE(ReadAutoUpdate(kGame, on));
    EXPECT_FALSE(on);
    EXPECT_TRUE(ReadCreateShortcut(kGame, on));
    EXPECT_TRUE(on);
    EXPECT_EQ(ReadGameStatus(kGame, 42), 100u);
    EXPECT_EQ(ReadProgressType(kGame), 3u);
    EXPECT_EQ(ReadFirstRunFlag(kGame), 1u);
    // The number 1 is stored as four bytes with the lowest first.
    EXPECT_EQ(Stored(KXKeyNames::frist), (Bytes{1, 0, 0, 0}));

    // Stored as text, the flag counts as absent.
    ASSERT_TRUE(WriteRegValue(kUser, kGame, KXKeyNames::autoUpdate, REG_SZ, L"0"));
    EXPECT_FALSE(ReadAutoUpdate(kGame, on));
    EXPECT_TRUE(on);
}

TEST_F(KXGameRegistryTest, TextValues)
{
    EXPECT_FALSE(UpdateGameName(kGame, L""));
    EXPECT_FALSE(UpdateGameIcon(L"", L"icon"));
    ASSERT_TRUE(UpdateGameName(kGame, L"游戏"));
    // An empty icon is accepted and stored, unlike the empty name refused above, and has to
    // replace "stale" when it is read back.
    ASSERT_TRUE(UpdateGameIcon(kGame, L""));
    ASSERT_TRUE(UpdateInstallPath(kGame, L"/games/1001"));
    ASSERT_TRUE(UpdateCurVersion(kGame, L"1.0.2"));
    const std::pair<const wchar_t*, std::wstring> expected[] = {
        {KXKeyNames::gameName, L"游戏"},
        {KXKeyNames::gameIcon, L""},
        {KXKeyNames::installPath, L"/games/1001"},
        {KXKeyNames::curVersion, L"1.0.2"},
    };
    for (const auto& [name, text] : expected) {
        std::wstring read = L"stale";
        EXPECT_TRUE(ReadRegValue(kGame, name, REG_SZ, read)) << name;
        EXPECT_EQ(read, text) << name;
    }
}

TEST_F(KXGameRegistryTest, BinaryIds)
{
    EXPECT_FALSE(UpdateCpsID(kGame, L""));
    ASSERT_TRUE(UpdateCpsID(kGame, L"A"));
    // The id is stored as UTF-16 with the low byte first and no terminator, so "A" takes two
    // bytes.
    EXPECT_EQ(Stored(KXKeyNames::CpsID), (Bytes{0x41, 0x00}));

    std::wstring id = L"stale";
    EXPECT_FALSE(ReadGameDeviceId(kGame, id, L"default"));
    EXPECT_EQ(id, L"default");
    EXPECT_FALSE(UpdateDeviceID(kGame, L""));
    EXPECT_FALSE(UpdateDeviceID(L"", L"first"));
    ASSERT_TRUE(UpdateDeviceID(kGame, L"first"));
    // The second update returns true but leaves "first" in place, so an id once stored is not
    // overwritten. Success here does not mean that the given id was written.
    ASSERT_TRUE(UpdateDeviceID(kGame, L"second"));
    // Unlike the id above, this one takes one byte per character here, so the two values cannot
    // share a raw reader.
    EXPECT_EQ(Stored(KXKeyNames::deviceid_h1602965840), (Bytes{'f', 'i', 'r', 's', 't'}));
    EXPECT_TRUE(ReadGameDeviceId(kGame, id));
    EXPECT_EQ(id, L"first");
}

} // namespace
