/*
 * Tests the log from two sides: the helpers for switches, level names, source names and line
 * format are called in this process, while real writing happens in forked children whose files the
 * parent reads back. A child captures its argument list before it runs the test body, because
 * level and file name are taken from there unless InitWithFile supplies them. The parent must not
 * log itself, as later forks would inherit its finished one-time setup. The file tests rely on
 * Root() being the current directory, and the tables clear old logs between rows.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/KXLog.h"
#include "platform/process/KXProcessCommandLine.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kBom = "\xEF\xBB\xBF";
// "2024-05-01 12:34:56.789 " is where the severity name starts.
constexpr size_t kTimeWidth = 24;

// The log sets itself up once per process, so everything that writes runs in a child and
// the parent only looks at the files. Returns the child's pid (its main thread's id).
pid_t RunInChild(const std::vector<std::string>& args, const std::function<void()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The first element stands for the program name, as in a real argv, so the switches start
        // at index 1.
        std::vector<const char*> argv{"KXLauncher"};
        for (const auto& a : args)
            argv.push_back(a.c_str());
        // This has to come before the body, whose first log line fixes the level and the file for
        // the rest of the child's life.
        KXCaptureProcessCommandLine(static_cast<int>(argv.size()), argv.data());
        // A failed EXPECT in here would not reach the parent, because the child ends with 0
        // regardless. Checks belong after the call to RunInChild.
        body();
        // _exit skips static destructors and exit handlers and does not flush the stdio buffers
        // copied from the parent, which would print pending output twice. Log lines still held in
        // a user-space buffer would be lost too, so the tests depend on each line being written
        // out by the time the log call returns.
        _exit(0);
    }
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal, such as the SIGALRM of a blocked open, fails the WIFEXITED part.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return pid;
}

// Lines without the byte-order mark and without their CR LF.
std::vector<std::string> Lines(std::string bytes)
{
    // With position 0, rfind can match only at the very start, which makes this a prefix test.
    if (bytes.rfind(kBom, 0) == 0)
        bytes.erase(0, kBom.size());
    std::vector<std::string> lines;
    size_t from = 0;
    // A lone LF does not split, so a line end without its CR shows up as a wrong number of lines.
    for (size_t at; (at = bytes.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(bytes.substr(from, at - from));
    // Unterminated text at the end is kept as a line of its own, while a file that ends in CR LF
    // adds no empty entry.
    if (from < bytes.size())
        lines.push_back(bytes.substr(from));
    return lines;
}

// "INFO WARN" for the lines of a file.
std::string SeverityNames(const std::string& bytes)
{
    std::string names;
    for (const auto& line : Lines(bytes)) {
        // Severity names are padded to five characters: "INFO " loses its blank, "ERROR" fills the
        // field. substr throws on a line shorter than 24 bytes, so this suits only files whose
        // messages stay on one line.
        std::string name = line.substr(kTimeWidth, 5);
        name.erase(name.find_last_not_of(' ') + 1);
        names += (names.empty() ? "" : " ") + name;
    }
    return names;
}

// The calls go from the lowest severity to the highest, so the names found in a file show where
// the threshold lay: "WARN ERROR" means that debug and info were dropped.
void WriteOnePerLevel()
{
    KX_LOG_DEBUG("d");
    KX_LOG_INFO("i");
    KX_LOG_WARN("w");
    KX_LOG_ERROR("e");
}

void WriteSample()
{
    // The message carries its own line number, so the test can compare it with the one the log
    // recorded and does not break when code moves.
    KX_LOG_INFO("sample %d", __LINE__);
}

// The log macros use this name where they are expanded, so it holds for both functions down to the
// #undef. The folder before the backslash does not appear in the log line.
#define KX_LOG_SOURCE "Engine\\KXOtherEngine"
void WriteAsAnotherSource()
{
    KX_LOG_INFO("other source");
}

// This text replaces the compiler's function name in the log line, while the source name defined
// above stays in force.
#define KX_LOG_FUNCTION "CKXOther::Run"
void WriteAsAnotherFunction()
{
    KX_LOG_INFO("other function");
}
#undef KX_LOG_FUNCTION
#undef KX_LOG_SOURCE

// Names are relative to the root, such as "logs/y.log". Comparing the whole set lets a test notice
// an unexpected extra file, not just a missing one. Folders are walked but not listed.
std::set<std::string> RegularFiles(const fs::path& root)
{
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            names.insert(fs::relative(e.path(), root).string());
    return names;
}

} // namespace

TEST(KXLog, FindSwitchValueFollowsTheBlankAndQuoteRules)
{
    // A switch counts only at the start of the text or after a blank or tab, and its case must
    // match. An empty value or a quote that is never closed makes the search go on, so the row
    // with "open yields warn. A quote inside a value is an ordinary character: a"b c stops at the
    // blank and gives a"b.
    const struct {
        const wchar_t* text;
        bool found;
        const wchar_t* value;
    } cases[] = {
        {L"-loglevel=debug", true, L"debug"},
        {L"app -loglevel=warn -x", true, L"warn"},
        {L"app\t-loglevel=warn\tnext", true, L"warn"},
        {L"a-loglevel=error", false, L""},
        {L"app x-loglevel=error -loglevel=info", true, L"info"},
        {L"app -loglevel= -loglevel=error", true, L"error"},
        {L"app -loglevel=", false, L""},
        {L"app -logLevel=error", false, L""},
        {L"app -loglevel=\"two words\" rest", true, L"two words"},
        {L"app -loglevel=\"open -loglevel=warn", true, L"warn"},
        {L"app -loglevel=a\"b c", true, L"a\"b"},
    };
    for (const auto& c : cases) {
        std::wstring value = L"unset";
        EXPECT_EQ(KXLog::FindSwitchValue(c.text, L"-loglevel=", value), c.found) << c.text;
        // What the output holds after a failed search is left open, so the value column of those
        // rows is not read.
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(KXLog, ParseLevelNameIgnoresCaseAndDefaultsToInfo)
{
    // Levels run from 0 for debug to 3 for error. The whole word has to match: "errors" falls back
    // to 1 instead of being taken for error, and a null pointer is accepted with the same result.
    const struct {
        const char* name;
        int level;
    } cases[] = {
        {"debug", 0}, {"DEBUG", 0},   {"Info", 1},   {"warn", 2}, {"WARNING", 2},
        {"error", 3}, {"verbose", 1}, {"errors", 1}, {"", 1},     {nullptr, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KXLog::ParseLevelName(c.name), c.level) << (c.name ? c.name : "(null)");
}

TEST(KXLog, ParseLogSwitchesCutsAndDefaultsTheFileName)
{
    const std::string longName(600, 'n');
    // Without a switch the caller's own values stay, here level 0 and Setup.log. A -logfile switch
    // without a usable name gives Launch.log instead: the empty quoted value does so, and so does
    // the lone surrogate D800, which has no valid UTF-8 form.
    const struct {
        std::wstring text;
        int level;
        std::string file;
    } cases[] = {
        {L"app", 0, "Setup.log"},
        {L"app -loglevel=error -logfile=\"\"", 3, "Launch.log"},
        {L"app -logfile=" + std::wstring(longName.begin(), longName.end()), 0, std::string(511, 'n')},
        // A two-byte character across the 511-byte limit is left out whole.
        {L"app -logfile=" + std::wstring(510, L'n') + L"\u00e9.log", 0, std::string(510, 'n')},
        {L"app -loglevel=warn -logfile=\xD800.log", 2, "Launch.log"},
    };
    for (const auto& c : cases) {
        // Both variables are read and written by the call, so each row starts again from the
        // caller's defaults.
        int level = 0;
        std::string file = "Setup.log";
        KXLog::ParseLogSwitches(c.text, level, file);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(file, c.file);
    }
}

TEST(KXLog, BaseNameTakesThePartAfterTheLastSeparator)
{
    const std::string longPath(300, 'x');
    // A backslash takes precedence over a slash: a/b\c/d is cut after the backslash and gives c/d.
    // Nothing follows the separator in "Shell\", so that name comes back whole. The result is
    // limited to 259 characters.
    const struct {
        const char* path;
        std::string base;
    } cases[] = {
        {"Engine\\impl\\KXEngineImpl", "KXEngineImpl"},
        {"Engine/KXEngine", "KXEngine"},
        {"a/b\\c/d", "c/d"},
        {"Shell\\", "Shell\\"},
        {"", ""},
        {nullptr, ""},
        {longPath.c_str(), std::string(259, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KXLog::BaseName(c.path), c.base);
}

TEST(KXLog, TxtFormatterWritesTheLineFormat)
{
    // The formatter prints local time, so the zone is fixed to make the expected text the same on
    // any machine. The setting stays in this process and passes to children forked later.
    setenv("TZ", "UTC", 1);
    tzset();
    // The records below carry 1700000000007 milliseconds: 1700000000 seconds are 22:13:20 UTC on
    // 2023-11-14, and the remaining 7 are printed with three digits.
    const std::string time = "2023-11-14 22:13:20.007 ";
    const struct {
        int severity;
        const char* file;
        int line;
        const char* function;
        const char* message;
        std::string expected;
    } cases[] = {
        {KXLog::kInfoSeverity, "KXLauncherApp", 346, "CKXLauncherApp::doLaunchBin", "go",
         "INFO  [4321] [KXLauncherApp:346] [CKXLauncherApp::doLaunchBin] go\n"},
        {KXLog::kFatal, "", 3, "F", "m", "FATAL [4321] [F] m\n"},
        {KXLog::kErrorSeverity, "f", 0, "", "", "ERROR [4321] [f:0] \n"},
        {KXLog::kWarning, "", 0, "", "a\nb", "WARN  [4321] a\nb\n"},
        {KXLog::kDebugSeverity, "", 0, "", "m", "DEBUG [4321] m\n"},
        {KXLog::kVerbose, "", 0, "", "m", "VERB  [4321] m\n"},
        {KXLog::kNone, "", 0, "", "m", "NONE  [4321] m\n"},
        {42, "", 0, "", "m", "NONE  [4321] m\n"},
    };
    for (const auto& c : cases) {
        const KXLog::TxtFormatter::Record record{c.severity, 1700000000007LL, 4321,     c.file,
                                                 c.line,     c.function,      c.message};
        // The formatter's result ends in a bare LF and passes an LF inside the message through,
        // unlike the CR LF found in the log files.
        EXPECT_EQ(KXLog::TxtFormatter::format(record), time + c.expected);
    }
}

// Gives the file tests a suite name of their own on top of the temporary folder.
class KXLogFileTest : public KXTempDirTest {};

TEST_F(KXLogFileTest, WritesTheLineFormatWithCrLfAndOneByteOrderMark)
{
    const pid_t pid = RunInChild({}, [] {
        WriteSample();
        // A severity above the known ones is written as ERROR, whereas the -1 below is dropped.
        KXLog::Log(7, "Engine\\KXEngine", 12, "CKXEngine::Run", "seven");
        // Without a source name the line number 5 is left out too, and a null function name is
        // accepted.
        KXLog::Log(KXLog::kInfo, "", 5, nullptr, "bare");
        KXLog::Log(KXLog::kDebug, "f", 1, "g", "dropped");
        KXLog::Log(-1, "f", 1, "g", "dropped");
        // The negative line number is written as 0. The LF inside the message becomes CR LF, so
        // this one call yields two lines in the file.
        KXLog::Log(KXLog::kWarn, "Shell/KXShell", -3, "F", "two\nlines");
    });
    const std::string bytes = ReadFile("Launch.log");
    ASSERT_EQ(bytes.rfind(kBom, 0), 0u);
    // Starting at 1 steps over the mark at the very beginning and would find a second one anywhere
    // later.
    EXPECT_EQ(bytes.find(kBom, 1), std::string::npos);
    // The mark fills the first three bytes, so at - 1 cannot fall before the start of the text.
    for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
        EXPECT_EQ(bytes[at - 1], '\r') << "LF without CR at " << at;

    const std::vector<std::string> lines = Lines(bytes);
    // Six calls give five lines: the debug line and severity -1 are dropped, and the last message
    // spans two.
    ASSERT_EQ(lines.size(), 5u) << bytes;
    const std::string time = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )";
    const std::string tid = "\\[" + std::to_string(pid) + "\\] ";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        lines[0], m,
        std::regex(time + "INFO  " + tid + R"(\[KXLogTest:(\d+)\] \[\{anonymous\}::WriteSample\] sample (\d+))")))
        << lines[0];
    EXPECT_EQ(m[1].str(), m[2].str());
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(time + "ERROR " + tid + R"(\[KXEngine:12\] \[CKXEngine::Run\] seven)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(time + "INFO  " + tid + "bare"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(time + "WARN  " + tid + R"(\[KXShell:0\] \[F\] two)")))
        << lines[3];
    // A continuation line carries neither time nor severity.
    EXPECT_EQ(lines[4], "lines");
}

TEST_F(KXLogFileTest, AFileNamesAnotherSourceOrFunctionForItsLines)
{
    // The three calls are compiled in one source file, so only the defines in force can make their
    // names differ.
    RunInChild({}, [] {
        WriteAsAnotherSource();
        WriteAsAnotherFunction();
        WriteSample();
    });
    const std::vector<std::string> lines = Lines(ReadFile("Launch.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_search(
        lines[0], std::regex(R"( \[KXOtherEngine:\d+\] \[\{anonymous\}::WriteAsAnotherSource\] other source$)")))
        << lines[0];
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"( \[KXOtherEngine:\d+\] \[CKXOther::Run\] other function$)")))
        << lines[1];
    // The names end with the defines: the file's own name comes back.
    EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"( \[KXLogTest:\d+\] \[\{anonymous\}::WriteSample\] sample)")))
        << lines[2];
}

TEST_F(KXLogFileTest, LevelAndFileComeFromTheProcessCommandLine)
{
    // The log does not create folders. This one must exist for logs/y.log, while missing/z.log
    // ends with nothing written at all.
    fs::create_directory("logs");
    // A switch can raise the threshold above info but not lower it: even -loglevel=debug writes no
    // debug line. An unknown or empty level means info. The empty -logfile= is passed over in
    // favour of x.log, and a backslash in the name becomes a folder separator.
    const struct {
        std::vector<std::string> args;
        const char* file; // null: nothing is written
        const char* names;
    } cases[] = {
        {{}, "Launch.log", "INFO WARN ERROR"},
        {{"-loglevel=debug"}, "Launch.log", "INFO WARN ERROR"},
        {{"-loglevel=error"}, "Launch.log", "ERROR"},
        {{"-loglevel=Warning"}, "Launch.log", "WARN ERROR"},
        {{"-loglevel=verbose"}, "Launch.log", "INFO WARN ERROR"},
        {{"-loglevel="}, "Launch.log", "INFO WARN ERROR"},
        {{"a-loglevel=error"}, "Launch.log", "INFO WARN ERROR"},
        {{"-logfile=", "-logfile=x.log"}, "x.log", "INFO WARN ERROR"},
        {{"-logfile=logs\\y.log", "-loglevel=warn"}, "logs/y.log", "WARN ERROR"},
        {{"-logfile=missing/z.log"}, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no switches)" : c.args[0]);
        // The names are relative to Root(), so the removal works only while that is the current
        // directory. The logs folder itself survives for the later row.
        for (const auto& f : RegularFiles(Root()))
            fs::remove(f);
        RunInChild(c.args, WriteOnePerLevel);
        const std::set<std::string> expected = c.file ? std::set<std::string>{c.file} : std::set<std::string>{};
        EXPECT_EQ(RegularFiles(Root()), expected);
        if (c.file) {
            EXPECT_EQ(SeverityNames(ReadFile(c.file)), c.names);
        }
    }
}

TEST_F(KXLogFileTest, InitWithFileAllowsDebugAndReadsOnlyItsOwnCommandLine)
{
    // In the first row the quote before -logfile hides that switch, because a switch must follow a
    // blank; the next one is used and keeps the blank inside its quoted value. The second row has
    // no switches, so the given file name applies and debug lines get through.
    const struct {
        std::wstring commandLine;
        const char* fileName;
        const char* written;
        const char* names;
    } cases[] = {
        {L"KXSetup -loglevel=warn \"-logfile=quoted.log\" -logfile=\"my setup.log\"", "Setup.log", "my setup.log",
         "WARN ERROR"},
        {L"KXUninstall", "Uninstall.log", "Uninstall.log", "DEBUG INFO WARN ERROR"},
    };
    for (const auto& c : cases) {
        for (const auto& f : RegularFiles(Root()))
            fs::remove(f);
        // The child's captured arguments name process.log, which must not appear, as InitWithFile
        // goes by the text it is given.
        RunInChild({"-logfile=process.log"}, [&] {
            KXLog::InitWithFile(c.commandLine, c.fileName);
            // The log is already set up by now, so neither this level nor this file name may take
            // effect.
            KXLog::InitOnce(KXLog::kError, "other.log");
            WriteOnePerLevel();
        });
        EXPECT_EQ(RegularFiles(Root()), std::set<std::string>{c.written});
        EXPECT_EQ(SeverityNames(ReadFile(c.written)), c.names);
    }
}

TEST_F(KXLogFileTest, ByteOrderMarkOnlyOnANewOrEmptyFile)
{
    // A file that exists but is empty gets the mark just like a new one.
    const struct {
        bool exists;
        std::string before;
        bool bom;
    } cases[] = {
        {false, "", true},
        {true, "", true},
        {true, "old line\r\n", false},
    };
    for (const auto& c : cases) {
        fs::remove("Launch.log");
        if (c.exists)
            WriteFile("Launch.log", c.before);
        RunInChild({}, [] { KX_LOG_INFO("new"); });
        const std::string bytes = ReadFile("Launch.log");
        // The mark is expected after the old content, which is empty in the rows where one is due.
        const std::string expectedStart = c.before + (c.bom ? kBom : "");
        EXPECT_EQ(bytes.substr(0, expectedStart.size()), expectedStart);
        // The search starts one byte past the start of the expected mark, or at 0 where there must
        // be none.
        EXPECT_EQ(bytes.find(kBom, c.bom ? c.before.size() + 1 : 0), std::string::npos);
        EXPECT_EQ(bytes.substr(bytes.size() - 5), "new\r\n");
    }
}

// Only a regular file of the log's name gets lines: a link planted there leads nowhere and
// a FIFO holds nothing up.
TEST_F(KXLogFileTest, ALinkOrAFifoAtTheLogNameGetsNoLines)
{
    WriteFile("victim.txt", "not a log");
    // An ordinary open would follow this link and append to victim.txt.
    fs::create_symlink(Root() / "victim.txt", "Launch.log");
    RunInChild({}, [] {
        alarm(10);
        KX_LOG_INFO("redirected?");
    });
    EXPECT_EQ(ReadFile("victim.txt"), "not a log");
    EXPECT_TRUE(fs::is_symlink("Launch.log"));

    // Removes the link itself, not its target, so that the name is free for the FIFO.
    fs::remove("Launch.log");
    ASSERT_EQ(mkfifo("Launch.log", 0600), 0);
    RunInChild({}, [] {
        alarm(10); // a blocked open ends the child with SIGALRM
        KX_LOG_INFO("held up?");
    });
    // Asking for the type does not open the FIFO; reading it would block, as nothing has it open
    // for writing.
    EXPECT_EQ(fs::status("Launch.log").type(), fs::file_type::fifo);
}

TEST_F(KXLogFileTest, LongMessagesAreCutAt4095BytesOnACharacterBoundary)
{
    const std::string e = "\xC3\xA9";        // two bytes
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    // The limit is 4095 bytes. 4093 letters plus the two-byte character fill it exactly; with 4094
    // letters that character would need byte 4096, so it goes as a whole and 4094 bytes stay. In
    // the same way the three-byte character fits after 4092 letters but not after 4093.
    const struct {
        std::string message;
        size_t kept;
    } cases[] = {
        {std::string(4095, 'a'), 4095},
        {std::string(5000, 'a'), 4095},
        {std::string(4093, 'a') + e + "bbb", 4095},
        {std::string(4094, 'a') + e + "b", 4094},
        {std::string(4093, 'a') + euro, 4093},
        {std::string(4092, 'a') + euro + "x", 4095},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        fs::remove("Launch.log");
        RunInChild({}, [&] { KXLog::Log(KXLog::kInfo, "", 0, nullptr, "%s", c.message.c_str()); });
        const std::vector<std::string> lines = Lines(ReadFile("Launch.log"));
        ASSERT_EQ(lines.size(), 1u) << "case " << i;
        // With neither source nor function in the line, the first "] " closes the thread id and
        // the message follows it.
        const size_t start = lines[0].find("] ") + 2;
        EXPECT_EQ(lines[0].substr(start), c.message.substr(0, c.kept)) << "case " << i;
    }
}

TEST_F(KXLogFileTest, RollsOverOnceLargerThanFiveMebibytes)
{
    // 5 * 1024 * 1024 bytes.
    constexpr uintmax_t kLimit = 5242880;
    // The size is compared before a line is written, and only a larger file rolls. At exactly the
    // limit "first" is still appended, which pushes the file over, so "second" starts the new one.
    // With one byte more, "first" already goes to the new file.
    const struct {
        uintmax_t size;
        bool firstLineRolls;
    } cases[] = {
        {kLimit, false},
        {kLimit + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        for (const auto& f : RegularFiles(Root()))
            fs::remove(f);
        WriteFile("Launch.log", "");
        // Growing the empty file fills it with zero bytes; only its size matters here.
        fs::resize_file("Launch.log", c.size);
        WriteFile("Launch.1.log", "gen1\r\n");
        WriteFile("Launch.2.log", "gen2\r\n");

        RunInChild({}, [] {
            KX_LOG_INFO("first");
            KX_LOG_INFO("second");
        });

        // Exactly one roll: the oldest generation is gone, the others moved up by one.
        EXPECT_EQ(RegularFiles(Root()), (std::set<std::string>{"Launch.log", "Launch.1.log", "Launch.2.log"}));
        EXPECT_EQ(ReadFile("Launch.2.log"), "gen1\r\n");
        const std::string previous = ReadFile("Launch.1.log");
        const std::vector<std::string> fresh = Lines(ReadFile("Launch.log"));
        // The file started by the roll is new, so it gets a mark again.
        EXPECT_EQ(ReadFile("Launch.log").rfind(kBom, 0), 0u);
        if (c.firstLineRolls) {
            EXPECT_EQ(previous.size(), c.size);
            ASSERT_EQ(fresh.size(), 2u);
            EXPECT_TRUE(fresh[0].ends_with("first"));
        } else {
            // This must be an ASSERT, because substr throws if the file is shorter than c.size.
            ASSERT_GT(previous.size(), c.size);
            const std::string appended = previous.substr(c.size);
            EXPECT_TRUE(appended.ends_with(" first\r\n")) << appended;
            EXPECT_EQ(Lines(appended).size(), 1u);
            ASSERT_EQ(fresh.size(), 1u);
        }
        EXPECT_TRUE(fresh.back().ends_with("second"));
    }
}
