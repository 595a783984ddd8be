/*
 * Checks the splitting of a command line into arguments by Windows quoting rules, and the joining
 * that reverses it. Tables fix the exact result for single rules, then round trips check that
 * joined text splits into the same arguments. The first token of a full line follows its own rules
 * as program name, so splitting and joining each come in two forms, with and without it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/KXCommandLineArgs.h"

namespace {

using Args = std::vector<std::wstring>;

} // namespace

TEST(KXCommandLineArgs, SplitsByWindowsRules)
{
    struct Case {
        const wchar_t* line;
        Args expected;
    };
    // Backslashes before a quote are halved, and an odd one left over makes the quote literal:
    // three and a quote give one backslash and a quote. In a""""b c" the first quote opens, the
    // next two give one literal quote and close, the fourth opens again, so the blank stays inside
    // a"b c.
    const Case cases[] = {
        {L"", {}},
        {L"prog a b", {L"prog", L"a", L"b"}},
        // Blanks and tabs separate; CR, LF and repeated blanks do not make arguments.
        {L"prog  a\t\tb  ", {L"prog", L"a", L"b"}},
        {L"prog a\rb\nc", {L"prog", L"a\rb\nc"}},
        {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
        {L"prog a\"b c\"d", {L"prog", L"ab cd"}},
        {L"prog \"\" x", {L"prog", L"", L"x"}},
        {L"prog \"unclosed arg", {L"prog", L"unclosed arg"}},
        {L"prog \"", {L"prog", L""}},
        // Backslashes are literal unless a quote follows them.
        {L"prog a\\b c\\\\d e\\", {L"prog", L"a\\b", L"c\\\\d", L"e\\"}},
        {L"prog \\\"a", {L"prog", L"\"a"}},
        {L"prog \\\\\"a b\"", {L"prog", L"\\a b"}},
        {L"prog \\\\\\\"a", {L"prog", L"\\\"a"}},
        {L"prog \"dir\\\\\" next", {L"prog", L"dir\\", L"next"}},
        {L"prog \"say \\\"hi\\\" now\"", {L"prog", L"say \"hi\" now"}},
        // "" inside quotes is a quote and ends the quoted part; outside, """ is a quote.
        {L"prog \"say \"\"hi\"\" now\"", {L"prog", L"say \"hi", L"now"}},
        {L"prog \"two\"\" next", {L"prog", L"two\"", L"next"}},
        {L"prog a\"\"b", {L"prog", L"ab"}},
        {L"prog a\"\"\"b c", {L"prog", L"a\"b", L"c"}},
        {L"prog a\"\"\"\"b c\"", {L"prog", L"a\"b c"}},
        {L"prog \"\"\"\"", {L"prog", L"\""}},
        // The program name: a quoted one runs to the next quote with no escapes, an
        // unquoted one to the first blank with quotes kept.
        {L"\"/opt/My Games/run\" -x", {L"/opt/My Games/run", L"-x"}},
        {L"\"spaced dir\\\"arg1 arg2", {L"spaced dir\\", L"arg1", L"arg2"}},
        {L"\"prog\"next arg", {L"prog", L"next", L"arg"}},
        {L"\"prog\"\" a b", {L"prog", L" a b"}},
        {L"my\"prog\"name arg", {L"my\"prog\"name", L"arg"}},
        {L"pro\\g\\ arg", {L"pro\\g\\", L"arg"}},
        {L"\"unclosed prog name", {L"unclosed prog name"}},
        {L" leading", {L"", L"leading"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
        EXPECT_EQ(KXSplitCommandLine(c.line), c.expected);
    }
}

TEST(KXCommandLineArgs, SplitArgumentsHasNoProgramName)
{
    EXPECT_EQ(KXSplitArguments(L"\"a b\"\\ c"), (Args{L"a b\\", L"c"}));
    // The closing quote does not end the argument here, while as a program name "x" would end
    // there and y would be the next argument.
    EXPECT_EQ(KXSplitArguments(L"\"x\"y"), (Args{L"xy"}));
    // Blanks alone give no arguments, whereas a full line with a leading blank gives an empty
    // program name.
    EXPECT_EQ(KXSplitArguments(L" \t "), Args{});
    EXPECT_EQ(KXSplitArguments(L""), Args{});
}

TEST(KXCommandLineArgs, JoinQuotesOnlyWhatNeedsIt)
{
    struct Case {
        Args argv;
        const wchar_t* line;
    };
    // Blanks, quotes and emptiness call for quoting; a backslash alone does not. Inside quotes a
    // final backslash is doubled, or it would escape the closing quote. In x\"y the one backslash
    // becomes two and the quote gets its own, three in all.
    const Case cases[] = {
        {{}, L""},
        {{L"prog", L"a", L"-k=v"}, L"prog a -k=v"},
        {{L"/opt/My Games/run", L"x y"}, L"\"/opt/My Games/run\" \"x y\""},
        {{L"", L"a"}, L"\"\" a"},
        {{L"prog", L""}, L"prog \"\""},
        {{L"prog", L"a\\b"}, L"prog a\\b"},
        {{L"prog", L"a\"b"}, L"prog \"a\\\"b\""},
        {{L"prog", L"a b\\"}, L"prog \"a b\\\\\""},
        {{L"prog", L"x\\\"y"}, L"prog \"x\\\\\\\"y\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        EXPECT_EQ(KXJoinCommandLine(c.argv), c.line);
    }
    EXPECT_EQ(KXJoinArguments({L"a b", L"c"}), L"\"a b\" c");
}

TEST(KXCommandLineArgs, JoinThenSplitGivesTheArgumentsBack)
{
    const Args awkward = {
        L"plain",       L"with blank",
        L"tab\there",   L"",
        L" ",           L"quote\"inside",
        L"\"",          L"\"\"",
        L"\"\"\"",      L"trail\\",
        L"trail\\\\",   L"blank and trail\\",
        L"\\\"",        L"\\\\\"x",
        L"a\"\"\"b",    L"-path=/dir with space\\",
        L"line\nbreak", L"\u4E2D\u6587 \u6E38\u620F",
    };
    // The program name knows no escapes: quoted it ends at the next quote, unquoted at the first
    // blank. A name with both a blank and a quote therefore has no written form, and none of these
    // has both.
    const std::wstring programs[] = {L"prog", L"/opt/My Games/run", L"", L"my\"prog", L"C:\\dir\\"};
    for (const auto& program : programs) {
        Args argv = {program};
        argv.insert(argv.end(), awkward.begin(), awkward.end());
        const std::wstring line = KXJoinCommandLine(argv);
        SCOPED_TRACE(testing::PrintToString(line));
        EXPECT_EQ(KXSplitCommandLine(line), argv);
    }
    EXPECT_EQ(KXSplitArguments(KXJoinArguments(awkward)), awkward);
}

TEST(KXCommandLineArgs, EveryShortArgumentSurvivesARoundTrip)
{
    // All arguments up to four characters over the characters that matter.
    const std::wstring alphabet = L"a \"\\";
    Args all = {L""};
    // Each pass extends the strings of the current length, those in [from, to), by every letter: 1
    // + 4 + 16 + 64 + 256 = 341 in all. The end is fixed before the pass because the list grows
    // during it, and indexes stay valid when it reallocates.
    for (size_t from = 0, length = 0; length < 4; ++length) {
        const size_t to = all.size();
        for (size_t i = from; i < to; ++i) {
            for (wchar_t c : alphabet)
                all.push_back(all[i] + c);
        }
        from = to;
    }
    for (const auto& arg : all) {
        // With a neighbour on each side, a wrongly escaped quote or final backslash would spill
        // into "next" and show up.
        const Args argv = {L"prog", arg, L"next"};
        const std::wstring line = KXJoinCommandLine(argv);
        SCOPED_TRACE(testing::PrintToString(line));
        ASSERT_EQ(KXSplitCommandLine(line), argv);
    }
}
