/*
 * Checks conversion between wide strings and UTF-8 or GBK in both directions. Each converter runs
 * in two modes, chosen by the last argument: strict fails and empties the output on bad input,
 * lenient succeeds and puts a replacement where the bad part was. The tables therefore hold one
 * lenient result per case and derive the strict one from it.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/KXTextCodec.h"

namespace {

// The replacement character that lenient decoding puts in place of bad bytes.
constexpr wchar_t R = 0xFFFD;

// "中文" in GBK and in UTF-8.
const std::string kGbkWord = "\xD6\xD0\xCE\xC4";
const std::wstring kWord = L"\u4E2D\u6587";

// Takes the length explicitly, because a std::string built from the pointer alone would end at the
// first NUL.
std::string Bytes(const char* s, size_t n)
{
    return std::string(s, n);
}

} // namespace

TEST(KXTextCodec, DecodeUtf8StrictAndLenient)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool strictOk;
        std::wstring lenient; // also the strict result when strictOk
    };
    // Lenient decoding gives one replacement for each bad byte, not one per sequence: the three
    // bytes ED A0 80 become three. Literals are split where a letter such as 'A' follows a hex
    // escape, since the escape would otherwise swallow it as another digit.
    const Case cases[] = {
        {"empty", "", true, L""},
        {"ascii", "abc", true, L"abc"},
        {"embedded NUL kept", Bytes("a\0b", 3), true, std::wstring(L"a\0b", 3)},
        {"two bytes", "\xC3\xA9", true, L"\u00E9"},
        {"three bytes", "\xE4\xB8\xAD", true, L"\u4E2D"},
        {"four bytes", "\xF0\x9F\x98\x80", true, L"\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, L"\U0010FFFF"},
        {"overlong slash in two", "\xC0\xAF", false, {R, R}},
        {"overlong in three", "\xE0\x80\xAF", false, {R, R, R}},
        {"overlong in four", "\xF0\x80\x80\xAF", false, {R, R, R, R}},
        {"high surrogate", "\xED\xA0\x80", false, {R, R, R}},
        {"low surrogate", "x\xED\xBF\xBFy", false, {L'x', R, R, R, L'y'}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, {R, R, R, R}},
        {"cut at the end", "a\xE4\xB8", false, {L'a', R, R}},
        {"cut before ascii",
         "\xE4\xB8"
         "A",
         false,
         {R, R, L'A'}},
        {"cut four-byte", "\xF0\x9F\x98", false, {R, R, R}},
        {"lone continuation",
         "\x80"
         "a",
         false,
         {R, L'a'}},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false, {R, R, R, R, R}},
        {"0xFF", "a\xFF", false, {L'a', R}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stale text makes sure that a strict failure empties the output instead of leaving it
        // alone.
        std::wstring out = L"stale";
        EXPECT_EQ(KXDecodeUtf8(c.bytes, out, true), c.strictOk);
        EXPECT_EQ(out, c.strictOk ? c.lenient : L"");
        EXPECT_EQ(KXIsValidUtf8(c.bytes), c.strictOk);
        EXPECT_TRUE(KXDecodeUtf8(c.bytes, out, false));
        EXPECT_EQ(out, c.lenient);
    }
}

TEST(KXTextCodec, Utf8EncodesEveryLengthBoundaryAndReadsItBack)
{
    struct Case {
        wchar_t cp;
        std::string bytes;
    };
    // The last code point of each encoded length and the first of the next: 0x7F takes one byte
    // and 0x80 two. 0xD7FF and 0xE000 are the valid neighbours of the surrogate range.
    const Case cases[] = {
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.cp));
        std::string bytes;
        ASSERT_TRUE(KXEncodeUtf8(std::wstring(1, c.cp), bytes, true));
        EXPECT_EQ(bytes, c.bytes);
        std::wstring back;
        ASSERT_TRUE(KXDecodeUtf8(bytes, back, true));
        EXPECT_EQ(back, std::wstring(1, c.cp));
    }
}

TEST(KXTextCodec, EncodeUtf8RejectsSurrogatesAndOutOfRangeWhenStrict)
{
    // U+FFFD in UTF-8. Lenient encoding writes these three bytes for each character it cannot
    // encode.
    const std::string replacement = "\xEF\xBF\xBD";
    // The two ends of the surrogate range, the first value above Unicode's limit, and -1. The last
    // two fit because wchar_t has 32 bits on Linux.
    const std::wstring bad[] = {
        {L'a', static_cast<wchar_t>(0xD800), L'b'},
        {L'a', static_cast<wchar_t>(0xDFFF), L'b'},
        {L'a', static_cast<wchar_t>(0x110000), L'b'},
        {L'a', static_cast<wchar_t>(-1), L'b'},
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(static_cast<unsigned>(text[1]));
        std::string out = "stale";
        EXPECT_FALSE(KXEncodeUtf8(text, out, true));
        EXPECT_EQ(out, "");
        EXPECT_TRUE(KXEncodeUtf8(text, out, false));
        EXPECT_EQ(out, "a" + replacement + "b");
    }
}

TEST(KXTextCodec, GbkRoundTripOfAChineseWord)
{
    std::wstring wide;
    // ASCII bytes stand for themselves in GBK, so both kinds can be mixed in one string.
    ASSERT_TRUE(KXDecodeGbk("Game " + kGbkWord, wide, true));
    EXPECT_EQ(wide, L"Game " + kWord);

    std::string bytes;
    ASSERT_TRUE(KXEncodeGbk(L"Game " + kWord, bytes, true));
    EXPECT_EQ(bytes, "Game " + kGbkWord);

    // The GBK bytes are not UTF-8, which is what lets readers fall back to them.
    EXPECT_FALSE(KXIsValidUtf8(kGbkWord));

    // Code page 936 maps 0x80 to the euro sign.
    ASSERT_TRUE(KXDecodeGbk("\x80", wide, true));
    EXPECT_EQ(wide, L"\u20AC");
}

TEST(KXTextCodec, GbkDecodeReplacesWhatIsNotGbk)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring lenient;
    };
    // In the last case 0x81 opens a pair but 0x20 cannot complete it. Only the lead byte is
    // replaced, and the space is read again as a character of its own.
    const Case cases[] = {
        {"0xFF between letters",
         "a\xFF"
         "b",
         {L'a', R, L'b'}},
        {"lead byte cut at the end", kGbkWord + "\xD6", kWord + std::wstring(1, R)},
        {"lead byte with a bad trail",
         "\x81\x20"
         "c",
         {R, L' ', L'c'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring out = L"stale";
        EXPECT_FALSE(KXDecodeGbk(c.bytes, out, true));
        EXPECT_EQ(out, L"");
        EXPECT_TRUE(KXDecodeGbk(c.bytes, out, false));
        EXPECT_EQ(out, c.lenient);
    }
}

TEST(KXTextCodec, GbkEncodeReplacesWhatGbkLacks)
{
    // The emoji is a single 32-bit wchar_t and has no GBK code, so it becomes one '?' in lenient
    // mode. GBK has no U+FFFD to use instead.
    const std::wstring text = L"a\U0001F600" + kWord;
    std::string out = "stale";
    EXPECT_FALSE(KXEncodeGbk(text, out, true));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(KXEncodeGbk(text, out, false));
    EXPECT_EQ(out, "a?" + kGbkWord);
}
