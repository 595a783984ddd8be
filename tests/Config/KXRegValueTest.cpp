#include <gtest/gtest.h>

#include "Config/KXRegValue.h"
#include "platform/registry/KXRegKey.h"
#include "support/KXTempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto kUser = KXRegRoot::kCurrentUser;
const std::wstring kKey = L"SOFTWARE\\KXLauncher";

class KXRegValueTest : public KXTempDirTest {
protected:
    // Fetches the raw bytes through KXRegKey and not through ReadRegValue, so a mistake made alike
    // in writing and reading can't cancel itself out. It uses EXPECT because gtest's ASSERT macros
    // can't be used in a function that returns a value.
    static Bytes Stored(KXRegRoot root, const std::wstring& name, uint32_t expectedType)
    {
        KXRegKey key;
        uint32_t type = 0;
        Bytes data;
        EXPECT_EQ(KXRegKey::Open(root, kKey, key), KXRegResult::kOk);
        EXPECT_EQ(key.QueryValue(name, type, data), KXRegResult::kOk) << name;
        EXPECT_EQ(type, expectedType) << name;
        return data;
    }
};

TEST_F(KXRegValueTest, EveryTypeWritesItsBytesAndReadsBackAsText)
{
    struct Case {
        const wchar_t* name;
        uint32_t type;
        std::wstring written;
        Bytes stored;
        std::wstring read;
    };
    // Strings are stored as UTF-8 with one closing NUL, so even an empty string takes one byte.
    // Numbers are stored low byte first: 258 is 0x0102 and becomes 2, 1 and six zeros. Binary text
    // may hold blanks, tabs and line breaks between bytes, and reads back as upper-case hex
    // without them. %HOME% stays unexpanded in both directions.
    const Case cases[] = {
        {L"sz", REG_SZ, L"游戏", {0xE6, 0xB8, 0xB8, 0xE6, 0x88, 0x8F, 0}, L"游戏"},
        {L"emptySz", REG_SZ, L"", {0}, L""},
        {L"expand", REG_EXPAND_SZ, L"%HOME%\\g", {'%', 'H', 'O', 'M', 'E', '%', '\\', 'g', 0}, L"%HOME%\\g"},
        {L"bin", REG_BINARY, L"0a ff\r\n00\t7B", {0x0A, 0xFF, 0x00, 0x7B}, L"0AFF007B"},
        {L"emptyBin", REG_BINARY, L"", {}, L""},
        {L"dword", REG_DWORD, L"4294967295", {0xFF, 0xFF, 0xFF, 0xFF}, L"4294967295"},
        {L"dwordZeros", REG_DWORD, L"007", {7, 0, 0, 0}, L"7"},
        // Written and read unsigned: the largest value comes back as written.
        {L"qword", REG_QWORD, L"18446744073709551615", Bytes(8, 0xFF), L"18446744073709551615"},
        {L"qwordSmall", REG_QWORD, L"258", {2, 1, 0, 0, 0, 0, 0, 0}, L"258"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteRegValue(kUser, kKey, c.name, c.type, c.written)) << c.name;
        EXPECT_EQ(Stored(kUser, c.name, c.type), c.stored) << c.name;
        // A wrong start value shows that the reader really assigns the text.
        std::wstring text = L"stale";
        EXPECT_TRUE(ReadRegValue(kKey, c.name, c.type, text, L"default")) << c.name;
        EXPECT_EQ(text, c.read) << c.name;
    }

    // The local machine is written too, but reads look under the current user only.
    ASSERT_TRUE(WriteRegValue(KXRegRoot::kLocalMachine, kKey, L"machineOnly", REG_SZ, L"m"));
    EXPECT_EQ(Stored(KXRegRoot::kLocalMachine, L"machineOnly", REG_SZ), (Bytes{'m', 0}));
    std::wstring text;
    EXPECT_FALSE(ReadRegValue(kKey, L"machineOnly", REG_SZ, text, L"default"));
    EXPECT_EQ(text, L"default");
}

TEST_F(KXRegValueTest, TextThatDoesNotConvertWritesNothing)
{
    struct Case {
        uint32_t type;
        std::wstring text;
    };
    const Case cases[] = {
        {REG_DWORD, L"12x"}, {REG_DWORD, L""},
        {REG_DWORD, L"-1"},  {REG_DWORD, L"4294967296"},
        {REG_QWORD, L"-1"},  {REG_QWORD, L"18446744073709551616"},
        {REG_QWORD, L"1 "},  {REG_BINARY, L"ABC"},
        {REG_BINARY, L"0G"}, {REG_SZ, std::wstring(1, static_cast<wchar_t>(0xD800))},
        {7, L"x"}, // REG_MULTI_SZ is not supported
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(WriteRegValue(kUser, kKey, L"v", c.type, c.text)) << c.type;
        KXRegKey key;
        EXPECT_EQ(KXRegKey::Open(kUser, kKey, key), KXRegResult::kNotFound) << c.type;
    }

    // Into an open key: the old value stays.
    KXRegKey key;
    ASSERT_EQ(KXRegKey::Create(kUser, kKey, key), KXRegResult::kOk);
    ASSERT_TRUE(SetRegValueFromText(key, L"n", REG_DWORD, L"5"));
    EXPECT_FALSE(SetRegValueFromText(key, L"n", REG_DWORD, L"12x"));
    EXPECT_EQ(Stored(kUser, L"n", REG_DWORD), (Bytes{5, 0, 0, 0}));
}

TEST_F(KXRegValueTest, ReadGivesTheDefaultUnlessTheTypeMatchesExactly)
{
    ASSERT_TRUE(WriteRegValue(kUser, kKey, L"expand", REG_EXPAND_SZ, L"x"));
    ASSERT_TRUE(WriteRegValue(kUser, kKey, L"number", REG_DWORD, L"1"));

    struct Case {
        std::wstring subKey;
        std::wstring name;
        uint32_t expected;
    };
    // The wanted type has to equal the stored one, even between kinds that look alike:
    // REG_EXPAND_SZ is not given out as REG_SZ, nor a DWORD as a QWORD. A missing value and a
    // missing key end the same way, with the default in place of the stale text.
    const Case cases[] = {
        {kKey, L"expand", REG_SZ},
        {kKey, L"number", REG_SZ},
        {kKey, L"number", REG_QWORD},
        {kKey, L"missing", REG_SZ},
        {L"SOFTWARE\\Missing", L"expand", REG_EXPAND_SZ},
    };
    for (const Case& c : cases) {
        std::wstring text = L"stale";
        EXPECT_FALSE(ReadRegValue(c.subKey, c.name, c.expected, text, L"default")) << c.name;
        EXPECT_EQ(text, L"default") << c.name;
    }
}

TEST_F(KXRegValueTest, RawDataReadsWithinItsSize)
{
    struct Case {
        uint32_t type;
        Bytes data;
        bool ok;
        std::wstring text;
    };
    // A string ends at its first NUL or at the end of the data, whichever comes first. A number
    // needs its full width, so three bytes fail for a DWORD, while a fifth byte is ignored. The
    // QWORD with 0x80 in its top byte is 2^63 and must not turn negative.
    const Case cases[] = {
        {REG_SZ, {'a', 'b', 'c'}, true, L"abc"}, // no NUL ends it
        {REG_SZ, {'a', 'b', 0, 'c', 0}, true, L"ab"},
        {REG_EXPAND_SZ, {}, true, L""},
        {REG_BINARY, {0x00, 0xAB}, true, L"00AB"},
        {REG_DWORD, {1, 0, 0}, false, L""},
        {REG_DWORD, {1, 0, 0, 0, 9}, true, L"1"},
        {REG_QWORD, {1, 0, 0, 0, 0, 0, 0}, false, L""},
        {REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0x80}, true, L"9223372036854775808"},
        {7, {'a', 0, 0}, false, L""},
    };
    for (const Case& c : cases) {
        std::wstring text;
        EXPECT_EQ(RegValueToText(c.type, c.data, text), c.ok) << c.type;
        EXPECT_EQ(text, c.text) << c.type;
    }

    // Stored without a terminator, through the key layer.
    KXRegKey key;
    ASSERT_EQ(KXRegKey::Create(kUser, kKey, key), KXRegResult::kOk);
    // SetValue stores the two bytes as given, whereas the text writer would have added a NUL.
    ASSERT_EQ(key.SetValue(L"bare", REG_SZ, {'x', 'y'}), KXRegResult::kOk);
    std::wstring text;
    EXPECT_TRUE(ReadRegValue(kKey, L"bare", REG_SZ, text));
    EXPECT_EQ(text, L"xy");
}

TEST(KXRegValueHexTest, HexDecodesToBytesAndText)
{
    // Starting with a byte in place shows that decoding replaces the old content and doesn't
    // append to it. The odd digit count further down empties the array again.
    Bytes bytes{1};
    EXPECT_TRUE(HexTextToByteArray(L"41 42\n43", bytes));
    EXPECT_EQ(bytes, (Bytes{0x41, 0x42, 0x43}));
    EXPECT_FALSE(HexTextToByteArray(L"414", bytes));
    EXPECT_TRUE(bytes.empty());

    // The text stops at the 00 byte, so the FF after it doesn't matter.
    EXPECT_EQ(HexTextToString(L"41424300FF"), L"ABC");
    EXPECT_EQ(HexTextToString(L"E6B8B8E6888F"), L"游戏"); // UTF-8
    // These bytes are not valid UTF-8, since CE can't follow D3 there, and so they are read as
    // GBK.
    EXPECT_EQ(HexTextToString(L"D3CECFB7"), L"游戏");     // GBK
    EXPECT_EQ(HexTextToString(L"00"), L"");
    EXPECT_EQ(HexTextToString(L"4"), L"");
}

} // namespace
