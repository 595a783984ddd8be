#include <gtest/gtest.h>

#include <string>

#include "platform/fs/KXPrivateProfile.h"
#include "platform/text/KXTextCodec.h"
#include "support/KXTempDir.h"

using namespace std::string_literals;

namespace {

// Mixed line ends on purpose: CR LF, LF and CR only.
const std::string kFixture = "orphan=before any section\r\n"
                             "; a comment\r\n"
                             "[General]\n"
                             "  Name =  Alpha  \r"
                             "name=second spelling\r\n"
                             "Quoted=\"  padded  \"\n"
                             "Single='x'\n"
                             "Mixed=\"x'\n"
                             "Empty=\n"
                             "Inline=value ; not a comment\n"
                             "Eq=a=b\n"
                             "NoEquals\n"
                             "   ;indented comment\n"
                             " [ Spaced Section ] trailing text\n"
                             " key = v \n"
                             "[general]\n"
                             "Extra=only in the repeated section\n"
                             "[Numbers]\n"
                             "Pos=42\n"
                             "Neg=-17\n"
                             "Plus=+8\n"
                             "Lead=12abc\n"
                             "Text=abc\n"
                             "Blank=\n"
                             "Quoted=\"7\"\n"
                             "Big=4294967297\n";

class KXPrivateProfileTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        WriteFile("conf/test.ini", kFixture);
    }
    const std::wstring m_path = L"conf/test.ini";
};

// One lookup and its result. A null section asks for the section names and a null key for the keys
// of a section; the expected text also gives the expected return value.
struct StringCase {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* defaultValue;
    uint32_t size;
    std::wstring expected;
};

} // namespace

TEST_F(KXPrivateProfileTest, StringLookups)
{
    const StringCase cases[] = {
        {L"General", L"Name", L"d", 64, L"Alpha"},        // trimmed, first key wins
        {L"GENERAL", L"nAmE", L"d", 64, L"Alpha"},        // ASCII case ignored
        {L" general ", L" name ", L"d", 64, L"Alpha"},    // request names trimmed
        {L"General", L"Extra", L"d", 64, L"d"},           // repeated section never read
        {L"General", L"Quoted", L"d", 64, L"  padded  "}, // quotes dropped, inside kept
        {L"General", L"Single", L"d", 64, L"x"},
        {L"General", L"Mixed", L"d", 64, L"\"x'"}, // unmatched quotes stay
        {L"General", L"Empty", L"d", 64, L""},     // present but empty: no default
        {L"General", L"Inline", L"d", 64, L"value ; not a comment"},
        {L"General", L"Eq", L"d", 64, L"a=b"},
        {L"General", L"NoEquals", L"d", 64, L"d"},
        {L"Spaced Section", L"key", L"d", 64, L"v"},
        {L"General", L"orphan", L"d", 64, L"d"},
        {L"Missing", L"Name", L"d", 64, L"d"},
        {L"General", L"Missing", L"dflt  ", 64, L"dflt"}, // trailing blanks of the default go
        {L"General", L"Missing", nullptr, 64, L""},
        {L"General", L"Name", L"d", 3, L"Al"}, // cut to size - 1
        {L"General", L"Missing", L"default", 4, L"def"},
        {L"General", L"Name", L"d", 1, L""},
        {L"General", L"Name", L"d", 0, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.section ? c.section : L"(null)") << "/" << c.key << " size=" << c.size);
        std::wstring out = L"stale";
        const uint32_t n = KXGetPrivateProfileString(c.section, c.key, c.defaultValue, out, c.size, m_path);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(n, c.expected.size());
    }
}

TEST_F(KXPrivateProfileTest, ListsNamesAndCutsListsAtSizeMinusTwo)
{
    const std::wstring sections = L"General\0Spaced Section\0Numbers\0"s;
    const std::wstring generalKeys = L"Name\0Quoted\0Single\0Mixed\0Empty\0Inline\0Eq\0"s;
    const StringCase cases[] = {
        {nullptr, nullptr, L"d", 64, sections},
        {nullptr, L"Name", L"d", 64, sections},                                         // null section wins
        {nullptr, nullptr, L"d", static_cast<uint32_t>(sections.size() + 1), sections}, // exact fit
        {nullptr, nullptr, L"d", static_cast<uint32_t>(sections.size()), sections.substr(0, sections.size() - 2)},
        {nullptr, nullptr, L"d", 12, L"General\0Sp"s},
        {nullptr, nullptr, L"d", 2, L""},
        {L"general", nullptr, L"d", 64, generalKeys},
        {L"General", nullptr, L"d", 8, L"Name\0Q"s},
        {L"Missing", nullptr, L"d", 64, L"d"}, // no keys: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.section ? c.section : L"(null)") << " size=" << c.size);
        std::wstring out;
        const uint32_t n = KXGetPrivateProfileString(c.section, c.key, c.defaultValue, out, c.size, m_path);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(n, c.expected.size());
    }
}

TEST_F(KXPrivateProfileTest, SectionGivesItsLinesAsWritten)
{
    std::wstring out;
    const std::wstring general = L"Name=Alpha\0Quoted=\"  padded  \"\0Single='x'\0Mixed=\"x'\0Empty=\0"
                                 L"Inline=value ; not a comment\0Eq=a=b\0NoEquals\0"s;
    EXPECT_EQ(KXGetPrivateProfileSection(L"GENERAL", out, 0x10000, m_path), general.size());
    EXPECT_EQ(out, general);

    EXPECT_EQ(KXGetPrivateProfileSection(L"Spaced Section", out, 4, m_path), 2u);
    EXPECT_EQ(out, L"ke");
    EXPECT_EQ(KXGetPrivateProfileSection(L"Missing", out, 64, m_path), 0u);
    EXPECT_EQ(out, L"");
}

TEST_F(KXPrivateProfileTest, MissingFileAndBackslashPaths)
{
    std::wstring out;
    EXPECT_EQ(KXGetPrivateProfileString(L"General", L"Name", L"d", out, 64, L"nope.ini"), 1u);
    EXPECT_EQ(out, L"d");
    EXPECT_EQ(KXGetPrivateProfileString(nullptr, nullptr, L"d", out, 64, L"nope.ini"), 0u);
    EXPECT_EQ(KXGetPrivateProfileSection(L"General", out, 64, L"nope.ini"), 0u);
    EXPECT_EQ(KXGetPrivateProfileString(L"General", L"Name", L"d", out, 64, L"conf"), 1u); // a folder

    EXPECT_EQ(KXGetPrivateProfileString(L"General", L"Name", L"d", out, 64, L".\\conf\\test.ini"), 5u);
    EXPECT_EQ(out, L"Alpha");
}

TEST_F(KXPrivateProfileTest, ReadsEachEncoding)
{
    // "[游戏]" / "名称=启动器 😀" in each encoding the files come in.
    const std::wstring value = L"启动器 \U0001F600";
    std::string utf8;
    ASSERT_TRUE(KXEncodeUtf8(L"[游戏]\r\n名称=" + value + L"\r\n", utf8, true));
    std::string gbk;
    ASSERT_TRUE(KXEncodeGbk(L"[游戏]\r\n名称=启动器\r\n", gbk, true));
    const std::string utf16 = "\xFF\xFE"
                              "[\0"
                              "\x38\x6E"
                              "\x0F\x62"
                              "]\0"
                              "\r\0\n\0" // [游戏]
                              "\x0D\x54"
                              "\xF0\x79"
                              "=\0" // 名称=
                              "\x2F\x54"
                              "\xA8\x52"
                              "\x68\x56"
                              " \0" // 启动器 + blank
                              "\x3D\xD8\x00\xDE"
                              "\r\0\n\0"s; // U+1F600 as a surrogate pair

    const std::pair<std::string, std::wstring> files[] = {
        {utf16, value},
        {"\xEF\xBB\xBF" + utf8, value},
        {utf8, value},
        {gbk, L"启动器"},
    };
    for (const auto& [bytes, expected] : files) {
        SCOPED_TRACE(testing::Message() << "size=" << bytes.size());
        WriteFile("enc.ini", bytes);
        std::wstring out;
        KXGetPrivateProfileString(L"游戏", L"名称", L"", out, 260, L"enc.ini");
        EXPECT_EQ(out, expected);
    }
}
