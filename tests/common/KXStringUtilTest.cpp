#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/KXStringUtil.h"

namespace {

// The Unicode replacement character, which lenient decoding puts where a bad byte stood.
constexpr wchar_t R = 0xFFFD;

// "中文" in GBK and in UTF-8.
const std::string kGbkWord = "\xD6\xD0\xCE\xC4";
const std::string kUtf8Word = "\xE4\xB8\xAD\xE6\x96\x87";
const std::wstring kWord = L"\u4E2D\u6587";

std::wstring W(const wchar_t* s, size_t n)
{
    return std::wstring(s, n);
}

} // namespace

TEST(KXStringUtil, WideToUtf8StopsAtNulAndFailsOnSurrogates)
{
    struct Case {
        std::wstring text;
        std::string utf8;
    };
    // A lone surrogate, high or low, empties the whole result rather than dropping one character,
    // so a caller sees the same value as for empty text. The emoji row expects a single four-byte
    // sequence, even where wchar_t is 16 bits and the literal holds a surrogate pair.
    const Case cases[] = {
        {L"", ""},
        {L"key=abc", "key=abc"},
        {kWord, kUtf8Word},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {W(L"ab\0cd", 5), "ab"},
        {{L'a', static_cast<wchar_t>(0xD800)}, ""},
        {{static_cast<wchar_t>(0xDC00), L'a'}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(CStringToUtf8(c.text), c.utf8);
    }
}

TEST(KXStringUtil, Utf8ToWideStrictAndLenient)
{
    EXPECT_EQ(Utf8ToCString(nullptr), L"");
    EXPECT_EQ(Utf8ToCString(""), L"");
    EXPECT_EQ(Utf8ToCString(kUtf8Word.c_str()), kWord);
    EXPECT_EQ(Utf8ToCString("a\xFF"
                            "b"),
              (std::wstring{L'a', R, L'b'}));

    EXPECT_EQ(Utf8StringToCString(kUtf8Word), kWord);
    EXPECT_EQ(Utf8StringToCString("a\xFF"
                                  "b"),
              L"");
    EXPECT_EQ(Utf8StringToCString("\xED\xA0\x80"), L"");
    EXPECT_EQ(Utf8StringToCString(std::string("a\0b", 3)), W(L"a\0b", 3));

    // Registry bytes: strict first, but bad bytes still give text.
    const std::vector<uint8_t> good(kUtf8Word.begin(), kUtf8Word.end());
    EXPECT_EQ(Utf8BytesToCString(good), kWord);
    EXPECT_EQ(Utf8BytesToCString({'i', 'd', 0xFF}), (std::wstring{L'i', L'd', R}));
    EXPECT_EQ(Utf8BytesToCString({}), L"");
}

TEST(KXStringUtil, Utf8OrGbkFallsBackToCodePage936)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring text;
    };
    // The GBK word cannot pass as UTF-8: 0xD6 opens a two-byte sequence, but 0xD0 is no
    // continuation byte, so code page 936 gets its turn. 0xFF is bad in both encodings and ends as
    // a replacement character instead of emptying the text.
    const Case cases[] = {
        {"GBK word", kGbkWord, kWord},
        {"UTF-8 word", kUtf8Word, kWord},
        {"ascii", "Version=1.2", L"Version=1.2"},
        {"empty", "", L""},
        {"neither", "a\xFF", {L'a', R}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8OrGbkToCString(c.bytes.c_str()), c.text);
        EXPECT_EQ(Utf8OrGbkStringToCString(c.bytes), c.text);
    }
    EXPECT_EQ(Utf8OrGbkToCString(nullptr), L"");
}

TEST(KXStringUtil, MultiByteToCStringByCodePage)
{
    struct Case {
        const char* name;
        unsigned int codePage;
        uint32_t flags;
        const char* bytes;
        int length;
        std::wstring text;
    };
    // A length of -1 means read up to the NUL, and -2 is rejected. A positive count still stops at
    // an earlier NUL, so "ab\0cd" with 5 gives "ab". With kMbErrInvalidChars one bad byte empties
    // the result; without it the byte becomes a replacement character.
    const Case cases[] = {
        {"utf-8 to NUL", kCodePageUtf8, 0, "abc", -1, L"abc"},
        {"utf-8 counted", kCodePageUtf8, 0, "abcdef", 3, L"abc"},
        {"utf-8 cut at NUL", kCodePageUtf8, 0, "ab\0cd", 5, L"ab"},
        {"utf-8 lenient", kCodePageUtf8, 0, "a\xFF", -1, {L'a', R}},
        {"utf-8 strict", kCodePageUtf8, kMbErrInvalidChars, "a\xFF", -1, L""},
        {"gbk", kCodePageGbk, 0, kGbkWord.c_str(), -1, kWord},
        {"ansi is gbk", kCodePageAnsi, 0, kGbkWord.c_str(), -1, kWord},
        {"gbk lenient", kCodePageGbk, 0, "a\xFF", -1, {L'a', R}},
        {"gbk strict", kCodePageGbk, kMbErrInvalidChars, "a\xFF", -1, L""},
        {"unknown code page", 1252, 0, "abc", -1, L""},
        {"zero length", kCodePageUtf8, 0, "abc", 0, L""},
        {"bad length", kCodePageUtf8, 0, "abc", -2, L""},
        {"null bytes", kCodePageUtf8, 0, nullptr, -1, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MultiByteToCString(c.codePage, c.flags, c.bytes, c.length), c.text);
    }
}

TEST(KXStringUtil, Base64EncodeRfc4648Vectors)
{
    // "f" is 01100110: the first six bits give 25, "Z", and the last two, padded with zeros, give
    // 32, "g", then "==" fills the group. The bytes FB FF 00 reach the "+" and "/" of the standard
    // alphabet, and need an explicit length to keep their zero.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\x00", 3), "+/8A"},
        {"\xFF\xFE", "//4="},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64Encode(bytes), text);
    }
}

TEST(KXStringUtil, BytesToUpperCaseHex)
{
    EXPECT_EQ(ByteVectorToHex({0x00, 0x0F, 0xAB, 0xFF}), L"000FABFF");
    EXPECT_EQ(ByteVectorToHex({}), L"");
    const uint8_t bytes[] = {0x12, 0xCD};
    EXPECT_EQ(BytesToHex(bytes, 2), L"12CD");
    EXPECT_EQ(BytesToHex(bytes, 0), L"");
    // A null pointer gives empty text even though the length says two bytes.
    EXPECT_EQ(BytesToHex(nullptr, 2), L"");

    struct Case {
        std::wstring text;
        const wchar_t* hex;
        const wchar_t* hexWithNul;
    };
    // Embedded NULs are encoded here, so "a\0b" becomes 610062, and the second form adds one more
    // 00 at the end. A lone surrogate turns into EFBFBD, the UTF-8 form of U+FFFD, where
    // CStringToUtf8 would return nothing.
    const Case cases[] = {
        {L"A", L"41", L"4100"},
        {L"", L"", L"00"},
        {kWord, L"E4B8ADE69687", L"E4B8ADE6968700"},
        {W(L"a\0b", 3), L"610062", L"61006200"},
        {{L'a', static_cast<wchar_t>(0xD800)}, L"61EFBFBD", L"61EFBFBD00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(CStringToUtf8Hex(c.text), c.hex);
        EXPECT_EQ(CStringToUtf8HexWithNul(c.text), c.hexWithNul);
    }
}

TEST(KXStringUtil, HexToBytes)
{
    struct Case {
        const wchar_t* hex;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {L"", true, {}},      {L"0aFf", true, {0x0A, 0xFF}}, {L"0A 1B\r\n2C\t3d", true, {0x0A, 0x1B, 0x2C, 0x3D}},
        {L" \r\n", true, {}}, {L"ABC", false, {}},           {L"0G", false, {}},
        {L"0x12", false, {}}, {L"12-3", false, {}},          {L"1\v2", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.hex)));
        std::vector<uint8_t> out = {0x99};
        EXPECT_EQ(HexToBytes(c.hex, out), c.ok);
        EXPECT_EQ(out, c.bytes);
    }
    std::vector<uint8_t> back;
    ASSERT_TRUE(HexToBytes(CStringToUtf8Hex(kWord), back));
    EXPECT_EQ(std::string(back.begin(), back.end()), kUtf8Word);
}

TEST(KXStringUtil, ParseUInt32)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        uint32_t value;
    };
    // Leading blanks are skipped but trailing ones fail, and leading zeros stay decimal, so "007"
    // is 7.
    const Case cases[] = {
        {L"007", true, 7},
        {L"0", true, 0},
        {L" \t42", true, 42},
        {L"4294967295", true, UINT32_MAX},
        {L"12a", false, 0},
        {L"", false, 0},
        {L"  ", false, 0},
        {L"42 ", false, 0},
        {L"0x10", false, 0},
        // A sign would let "-1" wrap round; values above 32 bits would be cut.
        {L"-1", false, 0},
        {L"+5", false, 0},
        {L"4294967296", false, 0},
        {L"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        uint32_t out = 12345;
        EXPECT_EQ(ParseUInt32(c.text, out), c.ok);
        // The output is compared after success alone; what it holds after a failure is left open.
        if (c.ok) {
            EXPECT_EQ(out, c.value);
        }
    }
}

TEST(KXStringUtil, ParseByteSizeText)
{
    constexpr uint64_t KB = 1ull << 10, MB = 1ull << 20, GB = 1ull << 30, TB = 1ull << 40, PB = 1ull << 50;
    struct Case {
        const wchar_t* text;
        uint64_t bytes;
    };
    // A number without a unit counts as gigabytes, and units are powers of 1024: "1.5 gb" is 1.5 *
    // 1073741824 = 1610612736. Fractions of a byte are cut, so "2.5 B" is 2. 16383 PB still fits,
    // but 16384 PB is 2^64 and gives 0. Bad text gives 0 too, so a caller cannot tell it from a
    // real zero.
    const Case cases[] = {
        {L"10", 10 * GB},
        {L"1.5", GB + GB / 2},
        {L"1.5 gb", 1610612736ull},
        {L" 7 mb ", 7 * MB},
        {L"512M", 536870912ull},
        {L"5g", 5 * GB},
        {L"1k", KB},
        {L"2 KB", 2 * KB},
        {L"100 B", 100},
        {L"1e3 B", 1000},
        {L"2.5 B", 2},
        {L"2 TB", 2 * TB},
        {L"3 PB", 3 * PB},
        {L"+2 MB", 2 * MB},
        {L"16383 PB", 16383 * PB},
        {L"", 0},
        {L"   ", 0},
        {L"GB", 0},
        {L"abc", 0},
        {L"-5 GB", 0},
        {L"0", 0},
        // Not a size: no infinity, no NaN, nothing past 64 bits.
        {L"inf GB", 0},
        {L"nan", 0},
        {L"16384 PB", 0},
        {L"1e300", 0},
        {L"1e999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(ParseByteSizeText(c.text), c.bytes);
    }
}

TEST(KXStringUtil, FormatByteSize)
{
    // The unit is picked before rounding: 1048575 is one byte short of a megabyte, so it stays in
    // KB and 1023.999 prints as 1024.00. PB is the largest unit, hence 1024.00 PB for 2^60.
    const std::pair<uint64_t, const wchar_t*> cases[] = {
        {0, L"0 B"},
        {512, L"512 B"},
        {1023, L"1023 B"},
        {1024, L"1.00 KB"},
        {1536, L"1.50 KB"},
        {1048575, L"1024.00 KB"},
        {1ull << 20, L"1.00 MB"},
        {5ull << 30, L"5.00 GB"},
        {1ull << 40, L"1.00 TB"},
        {3ull << 50, L"3.00 PB"},
        {1ull << 60, L"1024.00 PB"},
        {UINT64_MAX, L"16384.00 PB"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(FormatByteSize(bytes), text);
    }
}

TEST(KXStringUtil, TrimCompareAndCase)
{
    EXPECT_TRUE(IsBlank(L""));
    EXPECT_TRUE(IsBlank(L" \t\r\n\v\f"));
    EXPECT_FALSE(IsBlank(L" a "));
    EXPECT_EQ(TrimmedCopy(L" \t a b \r\n"), L"a b");
    EXPECT_EQ(TrimmedCopy(L"\v\f"), L"");

    EXPECT_TRUE(StrEquals(L"Game", L"Game"));
    EXPECT_FALSE(StrEquals(L"Game", L"game"));
    EXPECT_TRUE(StrEqualsNoCase(L"KXLauncher", L"kxLAUNCHER"));
    EXPECT_FALSE(StrEqualsNoCase(L"a", L"ab"));
    // "[" and "{" differ by 0x20 just as "A" and "a" do, so folding case by flipping that bit
    // without a letter check would wrongly match them.
    EXPECT_FALSE(StrEqualsNoCase(L"[", L"{"));
    // "@" and "[" sit directly before "A" and after "Z", which catches a range check that is off
    // by one.
    EXPECT_EQ(ToLowerCopy(L"AbC-Z@[" + kWord), L"abc-z@[" + kWord);

    const std::wstring withNul = W(L"ab\0cd", 5);
    EXPECT_EQ(CStringLengthToNul(withNul), 2u);
    EXPECT_EQ(CStringLengthToNul(L"abc"), 3u);
    EXPECT_EQ(CutAtNul(withNul), L"ab");
    EXPECT_EQ(CutAtNul(L"abc"), L"abc");
}

TEST(KXStringUtil, SplitDropsEmptyPiecesAndKeepsBlanks)
{
    using Pieces = std::vector<std::wstring>;
    struct Case {
        const wchar_t* text;
        Pieces pieces;
    };
    const Case cases[] = {
        {L",a,,b,", {L"a", L"b"}}, {L" a , b", {L" a ", L" b"}}, {L"abc", {L"abc"}}, {L"", {}}, {L",,,", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(SplitByChar(c.text, L','), c.pieces);
        EXPECT_EQ(SplitByComma(c.text), c.pieces);
    }
    EXPECT_EQ(SplitByChar(L"x;y;;z", L';'), (Pieces{L"x", L"y", L"z"}));
    EXPECT_EQ(SplitByChar(L"x,y", L';'), (Pieces{L"x,y"}));

    EXPECT_EQ(JoinWithComma({L"a", L"", L"b"}), L"a,,b");
    EXPECT_EQ(JoinWithComma({L"x"}), L"x");
    EXPECT_EQ(JoinWithComma({}), L"");
}

TEST(KXStringUtil, ConcatAppendAndRemove)
{
    const std::wstring withNul = W(L"ab\0x", 4);
    EXPECT_EQ(ConcatStrings(withNul, W(L"cd\0y", 4)), L"abcd");
    EXPECT_EQ(ConcatStrings(L"", L"b"), L"b");
    EXPECT_EQ(ConcatStrings(L"a", L""), L"a");

    EXPECT_EQ(AppendText(withNul, L"cd"), L"abcd");
    EXPECT_EQ(AppendText(withNul, nullptr), L"ab");
    EXPECT_EQ(AppendText(withNul, L""), L"ab");

    struct Case {
        const wchar_t* text;
        const wchar_t* pattern;
        const wchar_t* result;
    };
    const Case cases[] = {
        {L"1.0.2\r\n", L"\n", L"1.0.2\r"}, {L"abab", L"ab", L"ab"},   {L"abc", L"B", L"abc"}, {L"abc", L"", L"abc"},
        {L"abc", nullptr, L"abc"},         {L"abc", L"abcd", L"abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(RemoveFirstOccurrence(c.text, c.pattern), c.result);
    }
}

TEST(KXStringUtil, SanitizeFileName)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* name;
    };
    // Outer blanks go, and each forbidden character becomes one underscore, while inner spaces
    // stay: "  My: Game? \t" gives "My_ Game_". The result may be empty.
    const Case cases[] = {
        {L"  My: Game? \t", L"My_ Game_"},
        {L"a\\b/c:d*e?f\"g<h>i|j", L"a_b_c_d_e_f_g_h_i_j"},
        {L"\u6E38\u620F", L"\u6E38\u620F"},
        {L" \r\n ", L""},
        {L"", L""},
        {nullptr, L""},
    };
    for (const auto& c : cases) {
        // Swaps in a label for the null row, because building a std::wstring from a null pointer
        // is undefined.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text ? c.text : L"(null)")));
        EXPECT_EQ(SanitizeFileName(c.text), c.name);
    }
}
