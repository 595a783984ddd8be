#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <glib.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "Shell/KXSingleInstance.h"
#include "platform/process/KXChildProcess.h"
#include "support/KXDisplay.h"
#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"
#include <X11/Xlib.h>
#include <csignal>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kChild = std::string(KX_TEST_HELPER_DIR) + "/kx_instance_child";
constexpr char kName[] = "Olvarisgame_KXLauncher_Mutex";
constexpr wchar_t kWName[] = L"Olvarisgame_KXLauncher_Mutex";

class KXSingleInstanceTest : public KXTempDirTest {
protected:
    std::string Record() const { return (Root() / "record.txt").string(); }

    std::vector<std::string> Lines() const
    {
        std::istringstream in(ReadFile(Record()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // "first <pid>" and "second <pid>": the pid differs per run.
            if (line.rfind("first ", 0) == 0 || line.rfind("second ", 0) == 0)
                line.resize(line.find(' '));
            lines.push_back(line);
        }
        return lines;
    }

    // Waits until the record holds a line starting with the text.
    bool WaitFor(const std::string& prefix, std::chrono::milliseconds timeout = 10s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& l : Lines()) {
                if (l.rfind(prefix, 0) == 0)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    bool Start(KXChildProcess& child, std::vector<std::string> args)
    {
        args.insert(args.begin(), {kChild, kName, Record()});
        return child.Start(args);
    }

    int Run(std::vector<std::string> args)
    {
        KXChildProcess child;
        return Start(child, std::move(args)) ? child.Wait() : -1;
    }
};

// Runs the default main context until done is set (the receiving side of in-process tests).
void PumpUntil(const std::atomic<bool>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
}

} // namespace

TEST_F(KXSingleInstanceTest, SecondInstanceHandsOverTheGameKeyThenAsksToShow)
{
    const std::string stop = (Root() / "stop").string();
    KXChildProcess first;
    ASSERT_TRUE(Start(first, {"--stop-file=" + stop}));
    ASSERT_TRUE(WaitFor("first"));

    EXPECT_EQ(Run({"--game=123"}), 3);
    EXPECT_EQ(Run({}), 3);                       // no game: no copy data
    EXPECT_EQ(Run({"--game=12a"}), 3);           // not a game key: refused, the show request still comes
    EXPECT_EQ(Run({"--game=5", "--title="}), 3); // no window title: nobody is notified
    EXPECT_EQ(Run({"--game=6", "--runbin"}), 3); // a receiver answers: no waiting

    WriteFile(stop, "");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"first", "copy 0 123", "show", "second", "show", "second", "show",
                                                 "second", "second", "copy 0 6", "show", "second"}));
}

TEST_F(KXSingleInstanceTest, SelfCopyWaitsForTheEndingInstanceInsteadOfEndingToo)
{
    // The instance that starts its self-copy holds the guard but has no window, and ends
    // soon: with its loop running (it answers "no receiver") or without (it never answers).
    for (const char* mode : {"--no-receiver", "--no-loop"}) {
        SCOPED_TRACE(mode);
        fs::remove(Record());
        KXChildProcess handingOff;
        ASSERT_TRUE(Start(handingOff, {mode, "--exit-after-ms=1500"}));
        ASSERT_TRUE(WaitFor("first"));

        // An ordinary start in that moment finds no window and ends, as on any system
        // (against a holder that never answers it would wait for its end, so not there)...
        const bool answers = std::string(mode) == "--no-receiver";
        if (answers) {
            EXPECT_EQ(Run({"--game=77"}), 3);
        }
        // ...but the self-copy retries until the guard is free, and so the launcher lives on.
        KXChildProcess copy;
        const std::string stop = (Root() / "stop").string();
        fs::remove(stop);
        ASSERT_TRUE(Start(copy, {"--runbin", "--game=77", "--stop-file=" + stop}));
        std::this_thread::sleep_for(300ms); // the copy meets the holder while it still runs
        EXPECT_TRUE(handingOff.Running());
        EXPECT_EQ(handingOff.Wait(), 0);
        const auto ended = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitFor("first", 10s));
        // It took over soon after the guard was free, not after the whole retry time.
        EXPECT_LT(std::chrono::steady_clock::now() - ended, 3s);
        WriteFile(stop, "");
        EXPECT_EQ(copy.Wait(), 0);
        EXPECT_EQ(Lines(), answers ? (std::vector<std::string>{"first", "second", "first"})
                                   : (std::vector<std::string>{"first", "first"}));
    }
}

TEST_F(KXSingleInstanceTest, GuardFolderStaleSocketAndRelease)
{
    std::unique_ptr<KXSingleInstance> guard;
    EXPECT_FALSE(AcquireSingleInstance(L"  ", L"KXLauncher", L"", guard));
    EXPECT_EQ(guard, nullptr);

    std::string lockPath;
    std::string socketPath;
    ASSERT_TRUE(KXSingleInstance::PathsFor(L"Olvarisgame_KXLauncher_Mutex", lockPath, socketPath));
    EXPECT_EQ(fs::path(socketPath).parent_path(), Root() / "run/kxlauncher");
    // Leftovers of an instance that crashed do not block the next one.
    fs::create_directories(fs::path(socketPath).parent_path());
    fs::permissions(fs::path(socketPath).parent_path(), fs::perms::all);
    WriteFile(socketPath, "stale");
    WriteFile(lockPath, "");

    ASSERT_TRUE(AcquireSingleInstance(L"Olvarisgame_KXLauncher_Mutex", L"KXLauncher", L"1", guard));
    ASSERT_NE(guard, nullptr);
    struct stat st;
    ASSERT_EQ(stat(fs::path(socketPath).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    // Names that differ only in characters a file name cannot hold stay apart.
    std::string otherLock;
    std::string otherSocket;
    ASSERT_TRUE(KXSingleInstance::PathsFor(L"Olvarisgame/KXLauncher/Mutex", otherLock, otherSocket));
    EXPECT_NE(otherSocket, socketPath);

    guard.reset();
    EXPECT_FALSE(fs::exists(socketPath));
    ASSERT_TRUE(AcquireSingleInstance(L"Olvarisgame_KXLauncher_Mutex", L"KXLauncher", L"", guard));
}

// Without XDG_RUNTIME_DIR the guard lives in <temporary folder>/kxlauncher-<uid>; when
// another user made that first (or a link stands there), the guard moves to the user's
// cache folder, and a second instance still finds the first.
TEST_F(KXSingleInstanceTest, AnotherUsersRuntimeFolderMovesTheGuardToTheCacheFolder)
{
    unsetenv("XDG_RUNTIME_DIR");
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path planted = Root() / "tmp" / ("kxlauncher-" + std::to_string(getuid()));
    fs::create_directories(Root() / "elsewhere");
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "another user's folder");
        fs::remove_all(planted);
        fs::remove(Record());
        if (link) {
            fs::create_directory_symlink(Root() / "elsewhere", planted);
        } else {
            fs::create_directories(planted);
            chmod(planted.c_str(), 0700);
            ASSERT_EQ(chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        std::string lockPath;
        std::string socketPath;
        ASSERT_TRUE(KXSingleInstance::PathsFor(kWName, lockPath, socketPath));
        EXPECT_EQ(fs::path(lockPath).parent_path(), Root() / "home/.cache/kxlauncher-run");

        const std::string stop = (Root() / "stop").string();
        fs::remove(stop);
        KXChildProcess first;
        ASSERT_TRUE(Start(first, {"--stop-file=" + stop}));
        ASSERT_TRUE(WaitFor("first"));
        EXPECT_EQ(Run({"--game=123"}), 3);
        WriteFile(stop, "");
        EXPECT_EQ(first.Wait(), 0);
        EXPECT_EQ(Lines(), (std::vector<std::string>{"first", "copy 0 123", "show", "second"}));
        struct stat st;
        ASSERT_EQ(lstat(fs::path(lockPath).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(fs::is_empty(Root() / "elsewhere"));
        if (!link) {
            EXPECT_TRUE(fs::is_empty(planted));
        }
    }
}

// XDG_RUNTIME_DIR naming a folder that is not there (a session without one): the guard
// lives in the temporary folder, and a second instance looks for it there.
TEST_F(KXSingleInstanceTest, AMissingRuntimeFolderMovesTheGuardToTheTemporaryFolder)
{
    setenv("XDG_RUNTIME_DIR", (Root() / "no-such-runtime").c_str(), 1);
    std::string lockPath;
    std::string socketPath;
    ASSERT_TRUE(KXSingleInstance::PathsFor(kWName, lockPath, socketPath));
    EXPECT_EQ(fs::path(lockPath).parent_path(), Root() / "tmp" / ("kxlauncher-" + std::to_string(getuid())));

    const std::string stop = (Root() / "stop").string();
    KXChildProcess first;
    ASSERT_TRUE(Start(first, {"--stop-file=" + stop}));
    ASSERT_TRUE(WaitFor("first"));
    EXPECT_EQ(Run({"--game=123"}), 3);
    WriteFile(stop, "");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"first", "copy 0 123", "show", "second"}));
    EXPECT_TRUE(fs::exists(lockPath));
}

TEST_F(KXSingleInstanceTest, MessagesAreBoundedAndGameKeysMustBeDigits)
{
    std::unique_ptr<KXSingleInstance> guard;
    ASSERT_TRUE(AcquireSingleInstance(kWName, L"KXLauncher", L"", guard));
    std::vector<std::wstring> received;
    guard->SetReceiver([&](const KXInstanceMessage& m) {
        received.push_back(std::to_wstring(m.kind) + L":" + m.text);
        return true;
    });

    std::string lockPath;
    std::string socketPath;
    ASSERT_TRUE(KXSingleInstance::PathsFor(kWName, lockPath, socketPath));
    std::atomic<bool> done{false};
    std::vector<int> replies;
    bool oversizedClosed = false;
    std::thread sender([&] {
        // A frame that announces more than the bound: the connection is dropped unread.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socketPath.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const uint32_t header[4] = {kKXInstanceMagic, 1, 0, 1u << 20};
            if (write(fd, header, sizeof header) == sizeof header) {
                char b;
                oversizedClosed = read(fd, &b, 1) == 0;
            }
        }
        close(fd);

        KXInstanceConnection peer;
        if (peer.Connect(kWName)) {
            replies.push_back(SendCopyDataString(peer, L"42") ? 1 : 0);
            replies.push_back(SendCopyDataString(peer, L"4 2") ? 1 : 0);
            replies.push_back(SendCopyDataString(peer, L"") ? 1 : 0);
            KXInstanceMessage other{KXInstanceMessage::Type::kCopyData, 7, L"free text"};
            replies.push_back(static_cast<int>(peer.Send(other)));
            KXInstanceMessage tooLong{KXInstanceMessage::Type::kCopyData, 0, std::wstring(5000, L'1')};
            replies.push_back(static_cast<int>(peer.Send(tooLong)));
            EXPECT_EQ(peer.PeerPid(), getpid());
        }
        done = true;
    });
    PumpUntil(done);
    sender.join();
    EXPECT_TRUE(oversizedClosed);
    EXPECT_EQ(replies, (std::vector<int>{1, 0, 0, static_cast<int>(KXInstanceReply::kHandled),
                                         static_cast<int>(KXInstanceReply::kRefused)}));
    EXPECT_EQ(received, (std::vector<std::wstring>{L"0:42", L"7:free text"}));
}

TEST_F(KXSingleInstanceTest, RestoreAndForegroundWindowShowsAMinimisedWindow)
{
    EXPECT_FALSE(RestoreAndForegroundWindow(0));
    KX_REQUIRE_DISPLAY();
    Display* d = nullptr;
    for (int i = 0; i < 200 && !d; ++i) { // an Xvfb that resets after its last client
        d = XOpenDisplay(nullptr);
        if (!d)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(d, nullptr);
    setenv("KX_FAKE_GAME_RECORD", (Root() / "game.txt").c_str(), 1);
    setenv("KX_FAKE_GAME_WINDOW", "iconic", 1);
    setenv("KX_FAKE_GAME_STAY", "1", 1);
    KXChildProcess game;
    ASSERT_TRUE(game.Start({KXFakeGameProgram()}));
    KXFakeGameRecord record;
    ASSERT_TRUE(KXReadFakeGameRecord(Root() / "game.txt", record));
    ASSERT_NE(record.window, 0u);

    EXPECT_TRUE(RestoreAndForegroundWindow(record.window));
    XWindowAttributes attrs;
    XSync(d, False);
    ASSERT_TRUE(XGetWindowAttributes(d, record.window, &attrs));
    EXPECT_EQ(attrs.map_state, IsViewable);

    kill(game.Pid(), SIGKILL);
    game.Wait();
    XSync(d, False);
    EXPECT_FALSE(RestoreAndForegroundWindow(record.window)); // gone
    XCloseDisplay(d);
}
