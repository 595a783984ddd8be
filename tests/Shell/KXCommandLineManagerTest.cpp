#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Shell/KXCommandLineManager.h"
#include "common/KXStringUtil.h"
#include "platform/process/KXCommandLineArgs.h"
#include "platform/process/KXProcessCommandLine.h"
#include "support/KXTempDir.h"

namespace {

using Args = std::vector<std::wstring>;
using Lookups = std::vector<std::pair<std::wstring, std::wstring>>;

// Writes each entry as {key|value|raw|next}. next is the following token when it was taken as the
// value, and empty when the value stood after an equals sign or there was none. Nothing is
// escaped, so a bar or brace inside a value would make the text ambiguous.
std::string Describe(const std::vector<KXCommandLineEntry>& entries)
{
    std::string out;
    for (const KXCommandLineEntry& e : entries) {
        out += "{" + CStringToUtf8(e.key) + "|" + CStringToUtf8(e.value) + "|" + CStringToUtf8(e.raw) + "|" +
               CStringToUtf8(e.next) + "}";
    }
    return out;
}

// Returns the entries by value, so they outlive the local manager.
std::vector<KXCommandLineEntry> Parsed(const Args& argv)
{
    CKXCommandLineManager manager;
    manager.ParseFromArgv(argv);
    return manager.GetEntries();
}

class KXCommandLineManagerTest : public KXTempDirTest {
protected:
    std::string Log() { return ReadFile("Launch.log"); }
};

} // namespace

TEST_F(KXCommandLineManagerTest, ParseFromArgvTable)
{
    const struct {
        const char* name;
        Args argv;
        std::string entries; // {key|value|raw|next} each
        Lookups lookups;
    } cases[] = {
        {"key and value", {L"KXLauncher", L"-game=123"}, "{-game|123|-game=123|}", {{L"-game", L"123"}}},
        {"the next token is the value",
         {L"KXLauncher", L"-game", L"123"},
         "{-game|123|-game|123}",
         {{L"-game", L"123"}, {L"123", L""}}},
        {"a switch is never a value",
         {L"KXLauncher", L"-game", L"-runbin"},
         "{-game|0|-game|}{-runbin|1|-runbin|}",
         {{L"-game", L"0"}, {L"-runbin", L"1"}}},
        {"the last match wins, any case",
         {L"KXLauncher", L"-GAME=5", L"-game=7"},
         "{-GAME|5|-GAME=5|}{-game|7|-game=7|}",
         {{L"-game", L"7"}, {L"-Game", L"7"}}},
        {"a blank value", {L"KXLauncher", L"-game="}, "{-game||-game=|}", {{L"-game", L"0"}}},
        {"bare -runbin", {L"KXLauncher", L"-runbin"}, "{-runbin|1|-runbin|}", {{L"-runbin", L"1"}}},
        {"-runbin=0", {L"KXLauncher", L"-runbin=0"}, "{-runbin|0|-runbin=0|}", {{L"-runbin", L"0"}}},
        {"-runbin takes no value",
         {L"KXLauncher", L"-runbin", L"5"},
         "{-runbin|1|-runbin|}{5|0|5|}",
         {{L"-runbin", L"1"}, {L"5", L"0"}}},
        {"a blank -runbin value", {L"KXLauncher", L"-RUNBIN= "}, "{-RUNBIN||-RUNBIN=|}", {{L"-runbin", L"1"}}},
        {"leading equals sign", {L"KXLauncher", L"=x"}, "{=x|0|=x|}", {{L"=x", L"0"}}},
        {"-debugUI takes the next token",
         {L"KXLauncher", L"-debugUI", L"x"},
         "{-debugUI|x|-debugUI|x}",
         {{L"-debugUI", L"x"}, {L"-debugui", L"x"}}},
        {"quotes after the equals sign go",
         {L"KXLauncher", L"-logfile=\"my log.txt\""},
         "{-logfile|my log.txt|-logfile=\"my log.txt\"|}",
         {{L"-logfile", L"my log.txt"}}},
        {"quotes of a taken value go",
         {L"KXLauncher", L"-game", L" \"42\" "},
         "{-game|42|-game|\"42\"}",
         {{L"-game", L"42"}}},
        {"trimmed key and value",
         {L"KXLauncher", L"  -loglevel = warn  "},
         "{-loglevel|warn|-loglevel = warn|}",
         {{L"-loglevel", L"warn"}}},
        {"the first argument is a switch",
         {L"-game=9", L"-runbin"},
         "{-game|9|-game=9|}{-runbin|1|-runbin|}",
         {{L"-game", L"9"}}},
        {"blank tokens are skipped",
         {L"KXLauncher", L" ", L"", L"-runByupdate=1"},
         "{-runByupdate|1|-runByupdate=1|}",
         {{L"-runByupdate", L"1"}}},
        {"no arguments", {L"KXLauncher"}, "", {{L"-game", L""}, {L"", L""}}},
        {"nothing at all", {}, "", {{L"-runbin", L""}}},
        // Only whole switches count: a switch inside another one's value is no switch.
        {"no substring search",
         {L"KXLauncher", L"-note=-runByupdate=1", L"x-game=3"},
         "{-note|-runByupdate=1|-note=-runByupdate=1|}{x-game|3|x-game=3|}",
         {{L"-runByupdate", L""}, {L"-game", L""}}},
    };
    for (const auto& c : cases) {
        CKXCommandLineManager manager;
        manager.ParseFromArgv(c.argv);
        EXPECT_EQ(Describe(manager.GetEntries()), c.entries) << c.name;
        for (const auto& [key, value] : c.lookups)
            EXPECT_EQ(manager.GetValue(key), value) << c.name << " " << CStringToUtf8(key);
    }

    CKXCommandLineManager manager;
    manager.ParseFromArgv(nullptr, 3);
    EXPECT_TRUE(manager.GetEntries().empty());
    const wchar_t* const argv[] = {L"KXLauncher", nullptr, L"-game=1"};
    manager.ParseFromArgv(argv, 3);
    EXPECT_EQ(Describe(manager.GetEntries()), "{-game|1|-game=1|}");
    manager.ParseFromArgv(argv, 0); // replaces what was there
    EXPECT_TRUE(manager.GetEntries().empty());
}

TEST_F(KXCommandLineManagerTest, GameValueFallsBackToTheDefaultOnlyWithoutTheSwitch)
{
    CKXCommandLineManager manager;
    manager.ParseFromArgv(Args{L"KXLauncher", L"-runbin"});
    EXPECT_EQ(manager.GetGameValue(L"777"), L"777");
    EXPECT_EQ(manager.GetGameValue(), L"");
    // The switch is present, in another case and with a blank value, so its 0 is the answer and
    // the default stays unused.
    manager.ParseFromArgv(Args{L"KXLauncher", L"-Game="});
    EXPECT_EQ(manager.GetGameValue(L"777"), L"0");
    manager.ParseFromArgv(Args{L"KXLauncher", L"-game", L"1001"});
    EXPECT_EQ(manager.GetGameValue(L"777"), L"1001");
}

TEST_F(KXCommandLineManagerTest, RebuiltLinesDropAndAddTheSelfCopySwitch)
{
    CKXCommandLineManager manager;
    manager.ParseFromArgv(Args{L"KXLauncher", L"-game=5", L"-runbin"});
    // Excluded names match in any case, and the empty name in the list removes nothing here.
    const std::vector<KXCommandLineEntry> without = manager.GetEntriesExcluding({L"-RUNBIN", L""});
    EXPECT_EQ(EntriesToCommandLine(without), L"-game=5");
    // With no -runbin left to replace, the switch is added at the end.
    EXPECT_EQ(EntriesToCommandLine(AddRunbinSwitch(without)), L"-game=5 -runbin");
    EXPECT_EQ(manager.BuildCommandLineStringExclude({L"-runbin"}), L"-game=5");
    EXPECT_EQ(manager.BuildCommandLineStringExclude({}), L"-game=5 -runbin");
    EXPECT_EQ(manager.BuildCommandLineStringExclude({L"-game", L"-runbin"}), L"");

    // An existing -runbin is replaced where it stands, never doubled.
    manager.ParseFromArgv(Args{L"KXLauncher", L"-RunBin=0", L"-debugUI", L"x", L"-game=5"});
    // -RunBin=0 becomes a bare -runbin with the value 1 and keeps its first place. -debugUI and
    // its x are written back as two tokens, as they came in.
    const std::vector<KXCommandLineEntry> merged = AddRunbinSwitch(manager.GetEntries());
    EXPECT_EQ(Describe(merged), "{-runbin|1|-runbin|}{-debugUI|x|-debugUI|x}{-game|5|-game=5|}");
    EXPECT_EQ(EntriesToCommandLine(merged), L"-runbin -debugUI x -game=5");
    EXPECT_EQ(EntriesToCommandLine(AddRunbinSwitch({})), L"-runbin");
}

TEST_F(KXCommandLineManagerTest, RebuiltLinesQuoteTheirTokensForTheSplitter)
{
    // Each token strains one quoting rule: blanks, a tab, inner quotes, and backslashes before a
    // quote. The -dir token ends with a backslash that lands right before the closing quote, where
    // it has to be doubled or it would escape that quote. -runbin stands last on purpose of the
    // self-copy check below, which adds it at the end again.
    const Args argv = {L"KXLauncher",
                       L"-logfile=C:\\My Games\\launcher log.txt",
                       L"-game",
                       L"12 34",
                       L"-note=say \"hi\"",
                       L"-dir=ends with a slash\\",
                       L"-path=a\\\\\"b",
                       L"-tab=a\tb",
                       L"-runbin"};
    CKXCommandLineManager manager;
    manager.ParseFromArgv(argv);
    const std::vector<KXCommandLineEntry> entries = manager.GetEntries();
    const std::wstring line = EntriesToCommandLine(entries);
    // The 21 characters are the opening quote and the 20 of -logfile=C:\My Games, so the quote
    // encloses the whole token and not just its value.
    EXPECT_EQ(line.substr(0, 21), L"\"-logfile=C:\\My Games") << "a token with blanks is quoted";

    // The splitter gives back exactly the tokens, and parsing them gives the same entries.
    const Args expectedTokens(argv.begin() + 1, argv.end());
    EXPECT_EQ(KXSplitArguments(line), expectedTokens);
    // A name is put in front again because parsing passes over the first token.
    Args again = KXSplitCommandLine(L"KXLauncher " + line);
    EXPECT_EQ(Describe(Parsed(again)), Describe(entries));
    EXPECT_EQ(manager.GetValue(L"-game"), L"12 34");
    EXPECT_EQ(manager.GetValue(L"-logfile"), L"C:\\My Games\\launcher log.txt");

    // The self-copy line round-trips as well.
    const std::wstring selfCopy = EntriesToCommandLine(AddRunbinSwitch(manager.GetEntriesExcluding({L"-runbin"})));
    EXPECT_EQ(KXSplitArguments(selfCopy), expectedTokens);
}

TEST_F(KXCommandLineManagerTest, DroppingASwitchNeverJoinsItsNeighbours)
{
    struct Case {
        Args argv;
        std::vector<std::wstring> drop;
    };
    const Case cases[] = {
        {{L"KXLauncher", L"-x", L"-runbin", L"value"}, {L"-runbin"}},
        {{L"KXLauncher", L"-debugUI", L"-runbin", L"x", L"-game", L"5"}, {L"-runbin"}},
        {{L"KXLauncher", L"-a", L"-b", L"-c", L"tail"}, {L"-b", L"-c"}},
        {{L"KXLauncher", L"-a", L"-runbin", L"two words", L"-runbin", L"-z"}, {L"-runbin"}},
        {{L"KXLauncher", L"-game", L"100", L"-runbin", L"-logfile=/tmp/my logs/l.log"}, {L"-runbin"}},
        {{L"KXLauncher", L"-x", L"-runbin"}, {L"-runbin"}},
    };
    // What a reader sees of a line: every switch with the value GetValue gives it.
    auto seen = [](const std::vector<KXCommandLineEntry>& entries) {
        std::vector<std::pair<std::wstring, std::wstring>> out;
        for (const KXCommandLineEntry& e : entries)
            out.emplace_back(e.key, !e.value.empty() ? e.value : e.key == L"-runbin" ? L"1" : L"0");
        return out;
    };
    for (const Case& c : cases) {
        CKXCommandLineManager manager;
        manager.ParseFromArgv(c.argv);
        const std::vector<KXCommandLineEntry> kept = manager.GetEntriesExcluding(c.drop);
        const std::wstring line = manager.BuildCommandLineStringExclude(c.drop);
        SCOPED_TRACE(CStringToUtf8(line));
        const std::vector<KXCommandLineEntry> again = Parsed(KXSplitCommandLine(L"KXLauncher " + line));
        ASSERT_EQ(again.size(), kept.size()) << Describe(again);
        EXPECT_EQ(seen(again), seen(kept));
        // The self-copy's line, with the switch added back, keeps them apart as well.
        const std::vector<KXCommandLineEntry> selfCopy = Parsed(
            KXSplitCommandLine(L"KXLauncher " + EntriesToCommandLine(AddRunbinSwitch(kept))));
        ASSERT_EQ(selfCopy.size(), kept.size() + 1) << Describe(selfCopy);
        EXPECT_EQ(seen(std::vector<KXCommandLineEntry>(selfCopy.begin(), selfCopy.end() - 1)), seen(kept));
    }
    CKXCommandLineManager manager;
    manager.ParseFromArgv(Args{L"KXLauncher", L"-x", L"-runbin", L"value"});
    EXPECT_EQ(manager.BuildCommandLineStringExclude({L"-runbin"}), L"-x= value");
}

TEST_F(KXCommandLineManagerTest, TheInstanceReadsTheProcessCommandLineOnce)
{
    const char* const argv[] = {"/opt/kx/KXLauncher", "-runByupdate=1", "-game", "2983570419362", "-debugUI"};
    // The instance keeps its first parse, so an earlier GetInstance call in this process would
    // make this capture come too late.
    KXCaptureProcessCommandLine(5, argv);
    CKXCommandLineManager& manager = CKXCommandLineManager::GetInstance();
    EXPECT_EQ(&manager, &CKXCommandLineManager::GetInstance());
    EXPECT_EQ(manager.GetValue(L"-runByupdate"), L"1");
    EXPECT_EQ(manager.GetGameValue(), L"2983570419362");
    // Nothing follows -debugUI, so it reads as 0.
    EXPECT_EQ(manager.GetValue(L"-debugUI"), L"0");
    EXPECT_EQ(manager.GetValue(L"-runbin"), L"");

    // This second capture contains -runbin, and the lookup below still finds none: the instance is
    // not parsed again.
    const char* const later[] = {"/opt/kx/KXLauncher", "-runbin"};
    KXCaptureProcessCommandLine(2, later);
    EXPECT_EQ(CKXCommandLineManager::GetInstance().GetValue(L"-runbin"), L"");
    // The process id differs from run to run, so the log line is checked in two pieces around it.
    // The five arguments make three entries: the program name has none and -game takes the token
    // after it.
    EXPECT_NE(Log().find("ParseFromArgv done pid="), std::string::npos);
    EXPECT_NE(Log().find("argc=5 entries=3 cmdLine=/opt/kx/KXLauncher -runByupdate=1 -game 2983570419362 -debugUI"),
              std::string::npos);
}
