#include <gtest/gtest.h>

#include <string>

#include "Config/KXIniSectionReader.h"
#include "platform/text/KXTextCodec.h"
#include "support/KXTempDir.h"

namespace {

using Map = CKXIniSectionReader::SectionMap;

// UTF-16LE with its byte-order mark (characters of the basic plane only).
std::string Utf16Le(const std::wstring& text)
{
    std::string bytes = "\xFF\xFE";
    // Low byte first: U+6E38 becomes 38 6E. Bits above 16 are dropped, so a character outside the
    // basic plane would be damaged.
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return bytes;
}

std::string Gbk(const std::wstring& text)
{
    std::string bytes;
    // A failed conversion marks the test as failed but still returns, so the caller goes on with
    // whatever bytes were produced.
    EXPECT_TRUE(KXEncodeGbk(text, bytes, true));
    return bytes;
}

class KXIniSectionReaderTest : public KXTempDirTest {};

} // namespace

TEST_F(KXIniSectionReaderTest, StreamingParse)
{
    struct Case {
        const char* name;
        std::string content;
        Map expected;
    };
    const Case cases[] = {
        {"bom, CR-only lines, lower-case header, inline comment",
         "\xEF\xBB\xBF; head\r[packages]\ra = 1 ; note\rb=2",
         {{L"a", L"1"}, {L"b", L"2"}}},
        {"=x ignored, k= empty, a line without = ignored", "[Packages]\n=x\nk=\njusttext\n", {{L"k", L""}}},
        {"a later section ends the read", "[Packages]\na=1\n[Other]\nb=2\n", {{L"a", L"1"}}},
        {"a duplicate section ends the read too", "[Packages]\na=1\n[Packages]\na=2\nc=3\n", {{L"a", L"1"}}},
        {"keys before the section and of other sections are not taken",
         "a=0\n[Other]\nb=1\n[ Packages ]\nc=2\n",
         {{L"c", L"2"}}},
        {"comment forms and inline cuts",
         "[Packages]\n; c\n# c\n// c\nv = x // c\nw = y # c\nu = z;kept\nt = q  ; two blanks\n",
         {{L"t", L"q"}, {L"u", L"z;kept"}, {L"v", L"x"}, {L"w", L"y"}}},
        {"a repeated key keeps its last value; mixed line ends",
         "[Packages]\r\nk=1\nk=2\r\n\r\nm = a = b\r",
         {{L"k", L"2"}, {L"m", L"a = b"}}},
        {"GBK text", "[Packages]\nname=" + Gbk(L"\u6E38\u620F") + "\n", {{L"name", L"\u6E38\u620F"}}},
        {"UTF-8 text", "[Packages]\nname=\xE6\xB8\xB8\xE6\x88\x8F\n", {{L"name", L"\u6E38\u620F"}}},
    };
    for (const Case& c : cases) {
        WriteFile("install.ini", c.content);
        Map map = {{L"stale", L"x"}};
        EXPECT_TRUE(CKXIniSectionReader::ReadSection(L"install.ini", L"Packages", map)) << c.name;
        EXPECT_EQ(map, c.expected) << c.name;
    }
}

TEST_F(KXIniSectionReaderTest, MissesFail)
{
    const std::pair<const char*, std::string> cases[] = {
        {"section without pairs", "[Packages]\n; nothing\n[Other]\na=1\n"},
        {"no such section", "[Other]\na=1\n"},
        {"empty file", ""},
    };
    for (const auto& [name, content] : cases) {
        WriteFile("install.ini", content);
        Map map = {{L"stale", L"x"}};
        EXPECT_FALSE(CKXIniSectionReader::ReadSection(L"install.ini", L"Packages", map)) << name;
        EXPECT_TRUE(map.empty()) << name;
    }
    Map map;
    EXPECT_FALSE(CKXIniSectionReader::ReadSection(L"missing.ini", L"Packages", map));
    EXPECT_FALSE(CKXIniSectionReader::ReadSection(L"", L"Packages", map));

    const std::string log = ReadFile("Launch.log");
    const std::string abs = (std::filesystem::current_path() / "install.ini").string();
    EXPECT_NE(log.find("CKXIniSectionReader::ReadSection streaming miss, try WinIni path=install.ini abs=" + abs +
                       " section=Packages"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("CKXIniSectionReader::ReadSection failed path=install.ini abs=" + abs + " section=Packages size=0"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("CKXIniSectionReader::ReadSection failed path=missing.ini abs=" +
                       (std::filesystem::current_path() / "missing.ini").string() + " section=Packages size=0"),
              std::string::npos)
        << log;
}

TEST_F(KXIniSectionReaderTest, Utf16FileIsReadByTheProfileFallback)
{
    WriteFile("sub/install.ini", Utf16Le(L"[Other]\r\nx=0\r\n[Packages]\r\nPackageNum = 2\r\nPackage0=a.zip ; c\r\n"));
    Map map;
    EXPECT_TRUE(CKXIniSectionReader::ReadSection(L"sub\\install.ini", L"Packages", map));
    EXPECT_EQ(map, (Map{{L"Package0", L"a.zip"}, {L"PackageNum", L"2"}}));
    EXPECT_NE(
        ReadFile("Launch.log")
            .find("CKXIniSectionReader::ReadSection WinIni ok path=sub\\install.ini section=Packages pairCount=2"),
        std::string::npos);
}

TEST_F(KXIniSectionReaderTest, ProfileFallbackGrowsItsBufferForLargeSections)
{
    // About 0x30000 characters: more than the first buffer holds, less than the limit.
    std::wstring text = L"[Packages]\r\n";
    Map expected;
    for (int i = 0; i < 8000; ++i) {
        const std::wstring key = L"Package" + std::to_wstring(i);
        // A four-digit entry takes 48 characters with its key, equals sign and CRLF, so the 7000
        // entries of that length alone pass the size asserted below.
        const std::wstring value = L"pkg_" + std::to_wstring(i) + L".zip,1024,0123456789ABCDEF";
        text += key + L"=" + value + L"\r\n";
        expected[key] = value;
    }
    // Guards the premise of the test: a shorter text might fit the first buffer and never make it
    // grow.
    ASSERT_GT(text.size(), 0x20000u);
    WriteFile("big.ini", Utf16Le(text));
    Map map;
    EXPECT_TRUE(CKXIniSectionReader::ReadSection(L"big.ini", L"Packages", map));
    // The sizes are compared first so that a cut-off section shows up as a short count.
    EXPECT_EQ(map.size(), expected.size());
    EXPECT_EQ(map, expected);
}

TEST_F(KXIniSectionReaderTest, ProfileFallbackGivesUpBeyondItsLimit)
{
    std::wstring text = L"[Packages]\r\n";
    // The text length only grows, so using it in the key name makes every key unique without a
    // counter.
    while (text.size() < 0x110000)
        text += L"Package" + std::to_wstring(text.size()) + L"=" + std::wstring(100, L'v') + L"\r\n";
    WriteFile("huge.ini", Utf16Le(text));
    Map map;
    // Too large a section is a plain failure with an empty map, never a partial list that looks
    // complete.
    EXPECT_FALSE(CKXIniSectionReader::ReadSection(L"huge.ini", L"Packages", map));
    EXPECT_TRUE(map.empty());
}
