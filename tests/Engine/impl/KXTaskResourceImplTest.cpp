/*
 * Drives the update, check and verify tasks of KXTaskResourceImpl with a scripted engine in place
 * of the real one, and compares the window events, the retries, the two work locks and the state
 * of dest and its backup. The fixture installs a factory that builds a FakeEngine for a request;
 * the fakes share the fixture's script, so answers come from one queue and calls end up in one
 * list. Window events and the pauses between attempts go into the same list, which is how a test
 * can check their order against each other. Answers have to be queued before the task is started,
 * since an empty queue yields Unknown.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "Config/KXLauncherIniConfig.h"
#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "Engine/impl/KXTaskResourceImpl.h"
#include "Engine/impl/KXWorkLock.h"
#include "common/KXJsonUtil.h"
#include "platform/msg/KXMessageCore.h"
#include "support/KXInstallFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using KXEngine::KXEngineRequest;
using KXEngine::KXEngineResult;

namespace {

using Tree = KXInstallFixture::Tree;
Tree ReadTree(const fs::path& dir)
{
    return KXInstallFixture::ReadTree(dir);
}
void WriteTree(const fs::path& dir, const Tree& tree)
{
    KXInstallFixture::WriteTree(dir, tree);
}

// One task event as the window saw it: the id and the payload with its members in order
// of name ("current=0 resKind=base total=100").
struct Event {
    UINT id;
    std::string text;
    // Compares the id and the whole payload text, so an expected list has to match in content and
    // in order.
    bool operator==(const Event&) const = default;
};

// gtest finds this operator when a comparison fails and prints the event with it. The id is
// written in hex to match the constants in the tests, and std::dec puts the stream back for
// whatever follows.
std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << std::hex << "0x" << e.id << std::dec << " {" << e.text << "}";
}

// Turns the payload into one comparable line. getMemberNames gives the names sorted, so the text
// does not depend on the order in which the sender wrote the members.
std::string Flatten(const Json::Value& value)
{
    std::string text;
    for (const std::string& name : value.getMemberNames()) {
        if (!text.empty())
            text += ' ';
        const Json::Value& member = value[name];
        text += name + "=" + (member.isString() ? member.asString() : member.toStyledString());
        // toStyledString ends its text with a newline, so the number 100 arrives as "100\n".
        // Stripping it here keeps the next member on the same line: "current=0 resKind=base
        // total=100".
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
    }
    return text;
}

// The window procedure captures this, so the sink has to stay at one address for as long as its
// window exists; the destructor destroys the window before the vector goes.
struct EventSink {
    std::vector<Event> got;
    // Holds true as long as the task events seen had a zero WPARAM. One non-zero value clears it
    // for the rest of the test.
    bool keyless = true;
    HWND hwnd;
    EventSink()
    {
        hwnd = KXCreateWindowHandle([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (!KXTaskEventId::IsTaskEvent(m))
                return 0;
            keyless = keyless && w == 0;
            // The LPARAM is read as a pointer to JSON text. It is parsed and flattened during the
            // call, so the sink keeps no pointer into the sender's memory.
            got.push_back({m, Flatten(JsonFromString(reinterpret_cast<const char*>(l)))});
            return 0;
        });
    }
    ~EventSink() { DestroyWindow(hwnd); }
};

// An engine that answers from a script and records what it was asked. Its update step
// runs an action first (a change to dest, progress through the request's callbacks).
struct FakeEngineScript {
    // Taken from the front, one for an engine call. Extra answers stay queued for the next call,
    // also across engines.
    std::deque<KXEngineResult> results;
    std::vector<std::string> calls;
    std::vector<KXEngineRequest> requests;
    // Runs inside the engine step, after the locks have been probed and before the answer is taken
    // from the queue.
    std::function<void(const KXEngineRequest&)> onCall;
    // Whether another thread could take the two locks while the engine ran.
    std::vector<std::pair<bool, bool>> othersCouldLock;
};

class FakeEngine : public KXTaskResourceImpl::Engine {
public:
    FakeEngine(FakeEngineScript& script, const KXEngineRequest& request) : m_script(script), m_request(request) {}
    KXEngineResult DoUpdate(int kind) override { return Next("DoUpdate", kind); }
    KXEngineResult CheckUpdateNeeded(int kind) override { return Next("Check", kind); }
    KXEngineResult VerifyLocalResources(int kind) override { return Next("Verify", kind); }

private:
    // Common path of the three engine steps: record the call, probe the locks, run the action,
    // hand out the next answer. The recorded text joins step and kind, as in "DoUpdate 2".
    KXEngineResult Next(const char* what, int kind)
    {
        m_script.calls.push_back(std::string(what) + " " + std::to_string(kind));
        // The probe needs a thread of its own, because a try_lock by the thread that holds a lock
        // would not tell whether others are shut out. get() waits for the answer, so it belongs to
        // this very call, and a lock that could be taken is released at once.
        m_script.othersCouldLock.push_back(std::async(std::launch::async, [] {
                                               const bool resource = g_resourceWorkLock.try_lock();
                                               if (resource)
                                                   g_resourceWorkLock.unlock();
                                               const bool launcher = g_launcherCheckLock.try_lock();
                                               if (launcher)
                                                   g_launcherCheckLock.unlock();
                                               return std::make_pair(resource, launcher);
                                           }).get());
        if (m_script.onCall)
            m_script.onCall(m_request);
        if (m_script.results.empty())
            return KXEngineResult::Unknown;
        const KXEngineResult r = m_script.results.front();
        m_script.results.pop_front();
        return r;
    }
    // A reference, so the record outlives the engine that the task destroys. The request beside it
    // is a copy and does not depend on the caller's object.
    FakeEngineScript& m_script;
    KXEngineRequest m_request;
};

class KXTaskResourceImplTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        // The factory stores the request before the engine exists, so requests.size() counts the
        // engines built, not the calls made on them.
        KXTaskResourceImpl::SetEngineFactory([this](const KXEngineRequest& request) {
            script.requests.push_back(request);
            return std::make_unique<FakeEngine>(script, request);
        });
        // Records the pause instead of waiting. The entry with id 0 puts the pause among the task
        // events, so a test sees between which events it fell.
        KXTaskResourceImpl::SetRetrySleep([this](uint32_t ms) {
            sleeps.push_back(ms);
            sink.got.push_back({0, "sleep " + std::to_string(ms)});
        });
    }
    // Both hooks capture the fixture but are set on the class, not on an object. They have to be
    // cleared here, or they would keep pointing to a destroyed fixture.
    void TearDown() override
    {
        KXTaskResourceImpl::SetEngineFactory(nullptr);
        KXTaskResourceImpl::SetRetrySleep(nullptr);
        KXTempDirTest::TearDown();
    }

    // Appends to the queue and does not replace it. Answers left by an earlier run in the same
    // test would be used first.
    void Script(std::initializer_list<int> results)
    {
        for (int r : results)
            script.results.push_back(static_cast<KXEngineResult>(r));
    }
    fs::path Dest() const { return Root() / "dest"; }
    fs::path Bak() const { return Root() / "temp_launcher_res/dest_game_bak"; }
    std::string Log() { return ReadFile("Launch.log"); }

    // The events of one update attempt before the engine runs.
    static std::vector<Event> Attempt(const std::string& kind, int index)
    {
        // The index counts from 0, so the second attempt reports retryTimes=1. Progress and speed
        // are announced from zero again at a retry.
        return {{0x4B2C, "resKind=" + kind + " retryTimes=" + std::to_string(index)},
                {0x4B2D, "current=0 resKind=" + kind + " total=100"},
                {0x4B2E, "resKind=" + kind + " speedBps=0"}};
    }
    static void Append(std::vector<Event>& to, const std::vector<Event>& more)
    {
        to.insert(to.end(), more.begin(), more.end());
    }

    EventSink sink;
    FakeEngineScript script;
    std::vector<uint32_t> sleeps;

    // No two of the three trees are equal: kBroken has another index.html and lacks
    // baseFileList.json, kNewer changes the three files of kGood and adds js/b.js. A comparison
    // therefore tells exactly which tree is in a folder.
    const Tree kGood = {{"index.html", "good"}, {"baseFileList.json", "v1"}, {"js/a.js", "a"}};
    const Tree kBroken = {{"index.html", "half"}, {"js/a.js", "a"}};
    const Tree kNewer = {{"index.html", "newer"}, {"baseFileList.json", "v2"}, {"js/a.js", "a2"}, {"js/b.js", "b"}};
};

} // namespace

// Answer 10 is the one that leads to another call, up to three calls in total. {10, 18} stops
// after two calls with 18; {3, 10} stops after one, as 3 is final; {10, 10, 10, 17} returns 10 and
// never asks for the fourth answer.
TEST_F(KXTaskResourceImplTest, ChecksRetryServerVersionFailedTwiceOneSecondApart)
{
    struct Case {
        std::vector<int> answers;
        int result;
        size_t calls;
    };
    const Case cases[] = {
        {{10, 10, 17}, 17, 3}, {{10, 10, 10}, 10, 3}, {{10, 18}, 18, 2},
        {{11}, 11, 1},         {{3, 10}, 3, 1},       {{10, 10, 10, 17}, 10, 3},
    };
    for (const bool launcher : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << (launcher ? "launcher " : "resource ") << c.answers.size()
                                              << " answers, first " << c.answers[0]);
            // Drops answers the last case did not use, such as the 17 behind three 10s, which
            // would otherwise open the next case.
            script = {};
            sleeps.clear();
            sink.got.clear();
            for (int a : c.answers)
                script.results.push_back(static_cast<KXEngineResult>(a));
            const KXEngineResult r = launcher ? KXTaskResourceImpl::CheckLauncherUpdateNeeded(sink.hwnd)
                                              : KXTaskResourceImpl::CheckNeedUpdate(sink.hwnd, 3);
            EXPECT_EQ(static_cast<int>(r), c.result);
            const std::string call = launcher ? "Check 1" : "Check 3";
            EXPECT_EQ(script.calls, std::vector<std::string>(c.calls, call));
            // One engine for all attempts, a second between two calls.
            EXPECT_EQ(script.requests.size(), 1u);
            // Pauses fall between calls and not after the last: three calls give two entries of
            // 1000, one call gives an empty list.
            EXPECT_EQ(sleeps, std::vector<uint32_t>(c.calls - 1, 1000));
            // Checks send no events (the sink holds the sleeps only).
            for (const Event& e : sink.got)
                EXPECT_EQ(e.id, 0u);
            // Each check holds its own lock and leaves the other free.
            for (const auto& [resource, launcherLock] : script.othersCouldLock) {
                // False means another thread could not take the lock. In the resource check
                // launcher is false, so the resource lock must be held and the launcher lock free;
                // the launcher check expects the reverse.
                EXPECT_EQ(resource, launcher);
                EXPECT_EQ(launcherLock, !launcher);
            }
        }
    }
}

TEST_F(KXTaskResourceImplTest, RequestsCarryTheUrlsOfTheirKind)
{
    WriteFile("launcher.ini",
              "[Launcher]\nupdateUrl1=http://l/1\nupdateUrl2=http://l/2\nupdateUrl3=http://l/3\n"
              "[BaseResource]\nresourceUrl1=http://b/1\nresourceUrl2=http://b/2\nresourceUrl3=http://b/3\n"
              "[GameResource]\nresourceUrl1=http://g/1\nresourceUrl2=http://g/2\nresourceUrl3=http://g/3\n");
    // The settings sit in a singleton, so the file written above counts only after this reload.
    CKXLauncherIniConfig::GetInstance().Reload();
    struct Case {
        int kind;
        std::wstring stem;
        const wchar_t* tempDir;
    };
    const Case cases[] = {{2, L"http://b/", L"temp_launcher_res"},
                          {3, L"http://g/", L"temp_launcher_res"},
                          {1, L"http://l/", L"temp_launcher"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        KXEngineRequest request;
        // A value left from earlier use: the builders must clear fields that do not belong to
        // these requests, not just fill in their own.
        request.appkey = L"stale";
        if (c.kind == 1)
            KXTaskResourceImpl::BuildLauncherCheckRequest(sink.hwnd, request);
        else
            KXTaskResourceImpl::BuildResourceRequest(sink.hwnd, c.kind, request);
        EXPECT_EQ(request.baseUrl1, c.stem + L"1");
        EXPECT_EQ(request.baseUrl2, c.stem + L"2");
        EXPECT_EQ(request.baseUrl3, c.stem + L"3");
        EXPECT_EQ(request.tempDir, c.tempDir);
        EXPECT_EQ(request.notifyWindow, sink.hwnd.value);
        EXPECT_TRUE(request.appkey.empty());
        EXPECT_TRUE(request.installPath.empty());
        EXPECT_EQ(request.retryCount, 6);
        EXPECT_FALSE(request.abortEvent);
    }
    EXPECT_STREQ(KXTaskResourceImpl::ResourceKindName(2), "base");
    EXPECT_STREQ(KXTaskResourceImpl::ResourceKindName(3), "game");
    // A kind that is neither 2 nor 3 also gets the name "game".
    EXPECT_STREQ(KXTaskResourceImpl::ResourceKindName(7), "game");
}

TEST_F(KXTaskResourceImplTest, UpdateThatSucceedsAtTheSecondAttemptRefreshesTheBackup)
{
    WriteTree(Dest(), kGood);
    Script({3, 0});
    int call = 0;
    script.onCall = [&](const KXEngineRequest& request) {
        // The first call fails and changes nothing. The second reports progress through the
        // request's own callbacks and replaces dest before it returns Success, so the backup taken
        // afterwards must hold kNewer.
        if (++call == 2) {
            request.onFileProgress(1, 2);
            KXEngine::KXDownloadProgress p;
            p.speedBps = 4096;
            request.onDownloadProgress(p);
            WriteTree(Dest(), kNewer);
        }
    };
    EXPECT_EQ(KXTaskResourceImpl::Update(sink.hwnd, 2, true), KXEngineResult::Success);

    std::vector<Event> expected = Attempt("base", 0);
    expected.push_back({0, "sleep 1000"});
    Append(expected, Attempt("base", 1));
    Append(
        expected,
        {{0x4B2D, "current=1 resKind=base total=2"}, {0x4B2E, "resKind=base speedBps=4096"}, {0x4B2F, "resKind=base"}});
    EXPECT_EQ(sink.got, expected);
    EXPECT_TRUE(sink.keyless);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"DoUpdate 2", "DoUpdate 2"}));
    EXPECT_EQ(ReadTree(Bak()), kNewer);
    EXPECT_EQ(ReadTree(Dest()), kNewer);
    // Guards the index in the next line: without an engine call there would be no first entry.
    ASSERT_FALSE(script.othersCouldLock.empty());
    EXPECT_FALSE(script.othersCouldLock[0].first);
}

TEST_F(KXTaskResourceImplTest, UpdateThatFailsThreeTimesRollsBackToTheLastGoodTree)
{
    WriteTree(Dest(), kGood);
    WriteTree(Bak(), kGood);
    Script({3, 3, 3});
    // Every attempt leaves dest broken; a broken dest never becomes the backup.
    script.onCall = [&](const KXEngineRequest&) { WriteTree(Dest(), kBroken); };
    // The return value is the engine's last answer, even though the rollback itself succeeds.
    EXPECT_EQ(KXTaskResourceImpl::Update(sink.hwnd, 3, true), KXEngineResult::DownloadFailed);

    std::vector<Event> expected;
    for (int i = 0; i < 3; ++i) {
        Append(expected, Attempt("game", i));
        // Two pauses for three attempts; after the last failure the rollback starts at once.
        if (i < 2)
            expected.push_back({0, "sleep 1000"});
    }
    expected.push_back({0x4B31, "resKind=game"});
    // 3 backup files copied, then dest's 2 broken ones deleted.
    for (int i = 1; i <= 5; ++i)
        expected.push_back({0x4B32, "current=" + std::to_string(i) + " resKind=game total=5"});
    // The failure event comes after the last rollback step, so a window that reacts to it finds
    // dest restored already.
    expected.push_back({0x4B30, "resKind=game result=failed resultCode=3"});
    EXPECT_EQ(sink.got, expected);
    EXPECT_EQ(ReadTree(Dest()), kGood);
    EXPECT_EQ(ReadTree(Bak()), kGood);
}

TEST_F(KXTaskResourceImplTest, FailedUpdateWithoutBackupOrWithoutRestoreLeavesDest)
{
    // No dest and no backup: nothing to go back to.
    Script({5, 5, 2});
    EXPECT_EQ(KXTaskResourceImpl::Update(sink.hwnd, 2, true), KXEngineResult::Aborted);
    EXPECT_NE(Log().find("KXTaskResourceImpl::Update no snapshot, skip restore kind=2"), std::string::npos);
    ASSERT_FALSE(sink.got.empty());
    EXPECT_EQ(sink.got.back(), (Event{0x4B30, "resKind=base result=aborted resultCode=2"}));
    for (const Event& e : sink.got)
        EXPECT_NE(e.id, 0x4B31u);

    // The first update keeps the tree it started from; without restore, the broken result
    // stays in dest and the backup is not touched.
    sink.got.clear();
    WriteTree(Dest(), kGood);
    Script({3, 3, 3});
    script.onCall = [&](const KXEngineRequest&) { WriteTree(Dest(), kBroken); };
    EXPECT_EQ(KXTaskResourceImpl::Update(sink.hwnd, 2, false), KXEngineResult::DownloadFailed);
    EXPECT_EQ(ReadTree(Dest()), kBroken);
    EXPECT_EQ(ReadTree(Bak()), kGood);
    EXPECT_EQ(sink.got.back(), (Event{0x4B30, "resKind=base result=failed resultCode=3"}));

    // No window: the same work, nothing sent.
    sink.got.clear();
    // Dest is still broken from the run before, and the action breaks it again. kGood can
    // therefore come only from the backup, which also shows that a broken dest at the start did
    // not replace it.
    Script({3, 3, 3});
    EXPECT_EQ(KXTaskResourceImpl::Update(HWND{}, 2, true), KXEngineResult::DownloadFailed);
    EXPECT_EQ(ReadTree(Dest()), kGood);
    // The pauses are still recorded with id 0, so the list need not be empty.
    for (const Event& e : sink.got)
        EXPECT_EQ(e.id, 0u);
}

// Verification asks the engine once: one answer is queued for a case, and a second call would
// return Unknown. Result 2 is reported as "aborted", while 5 and 12 are reported as "failed".
TEST_F(KXTaskResourceImplTest, VerifyRefreshesTheBackupOnlyFromAGoodDest)
{
    struct Case {
        int result;
        const char* word;
    };
    WriteTree(Bak(), kGood);
    for (const Case& c : {Case{5, "failed"}, Case{12, "failed"}, Case{2, "aborted"}}) {
        SCOPED_TRACE(c.result);
        sink.got.clear();
        WriteTree(Dest(), kBroken);
        Script({c.result});
        script.onCall = [](const KXEngineRequest& request) { request.onFileProgress(1, 3); };
        EXPECT_EQ(static_cast<int>(KXTaskResourceImpl::Verify(sink.hwnd, 2)), c.result);
        EXPECT_EQ(sink.got, (std::vector<Event>{{0x4B34, "resKind=base"},
                                                {0x4B35, "current=0 resKind=base total=100"},
                                                {0x4B35, "current=1 resKind=base total=3"},
                                                {0x4B37, std::string("resKind=base result=") + c.word +
                                                             " resultCode=" + std::to_string(c.result)}}));
        EXPECT_EQ(ReadTree(Bak()), kGood);
    }

    sink.got.clear();
    WriteTree(Dest(), kNewer);
    Script({0});
    // Removes the action of the failing cases; its progress report would add an event that the
    // list below does not expect.
    script.onCall = nullptr;
    // Kind 3 here, kind 2 above: both work on the same dest and the same backup folder.
    EXPECT_EQ(KXTaskResourceImpl::Verify(sink.hwnd, 3), KXEngineResult::Success);
    EXPECT_EQ(sink.got,
              (std::vector<Event>{
                  {0x4B34, "resKind=game"}, {0x4B35, "current=0 resKind=game total=100"}, {0x4B36, "resKind=game"}}));
    EXPECT_EQ(ReadTree(Bak()), kNewer);
    EXPECT_EQ(script.calls.back(), "Verify 3");
}

TEST_F(KXTaskResourceImplTest, RefreshDestSnapshotReportsAFailedCopy)
{
    WriteTree(Dest(), kGood);
    EXPECT_TRUE(KXTaskResourceImpl::RefreshDestSnapshot());
    EXPECT_EQ(ReadTree(Bak()), kGood);
    // A file where the backup's folder must go.
    fs::remove_all(Root() / "temp_launcher_res");
    WriteFile("temp_launcher_res", "in the way");
    EXPECT_FALSE(KXTaskResourceImpl::RefreshDestSnapshot());
    EXPECT_NE(
        Log().find("KXTaskResourceImpl RefreshDestSnapshot failed dest=./dest/ bak=temp_launcher_res/dest_game_bak"),
        std::string::npos);
}
