/*
 * Exercises registry transactions, first with nesting inside one process and then with several
 * processes and threads writing the same database. The fixture creates one key and keeps its
 * handle; tests write through that handle while a KXRegTransaction on the same root is alive, then
 * read back what survived. Forked children report only through their exit status, because a test
 * failure recorded in a child's copy of the memory would not reach the parent.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/registry/KXRegKey.h"
#include "platform/registry/KXRegTransaction.h"
#include "support/KXTempDir.h"
#include "KXRegTestPrint.h"

namespace {

constexpr auto kUser = KXRegRoot::kCurrentUser;
const wchar_t* const kPath = L"SOFTWARE\\KXLauncher";

class KXRegTransactionTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        ASSERT_EQ(KXRegKey::Create(kUser, kPath, m_key), KXRegResult::kOk);
    }
    KXRegKey m_key;
};

TEST_F(KXRegTransactionTest, UncommittedWorkIsRolledBackAndInnerLevelsNest)
{
    ASSERT_EQ(m_key.SetDword(L"n", 1), KXRegResult::kOk);
    {
        // The block ends without Commit, so the destructor has to undo both the changed value and
        // the new key.
        KXRegTransaction tx(kUser);
        ASSERT_EQ(tx.Status(), KXRegResult::kOk);
        ASSERT_EQ(m_key.SetDword(L"n", 2), KXRegResult::kOk);
        KXRegKey created;
        ASSERT_EQ(KXRegKey::Create(kUser, L"Temp", created), KXRegResult::kOk);
    }
    // The handle predates the transaction and stays usable after the rollback, where it reads the
    // 1 written before the block.
    uint32_t n = 0;
    EXPECT_EQ(m_key.GetDword(L"n", n), KXRegResult::kOk);
    EXPECT_EQ(n, 1u);
    KXRegKey created;
    EXPECT_EQ(KXRegKey::Open(kUser, L"Temp", created), KXRegResult::kNotFound);

    {
        KXRegTransaction outer(kUser);
        ASSERT_EQ(m_key.SetDword(L"n", 3), KXRegResult::kOk);
        {
            // inner goes out of scope uncommitted while outer is still open. Only its own write is
            // dropped; the earlier n = 3 stays pending for outer to commit.
            KXRegTransaction inner(kUser);
            ASSERT_EQ(inner.Status(), KXRegResult::kOk);
            ASSERT_EQ(m_key.SetDword(L"inner", 1), KXRegResult::kOk);
        }
        // A failing call inside a transaction undoes only itself.
        EXPECT_EQ(m_key.SetValue(L"bad", REG_DWORD, {1}), KXRegResult::kInvalidParameter);
        EXPECT_EQ(outer.Commit(), KXRegResult::kOk);
        // A transaction commits once; a second call on the finished one is an error, not a silent
        // success.
        EXPECT_EQ(outer.Commit(), KXRegResult::kInvalidParameter);
    }
    EXPECT_EQ(m_key.GetDword(L"n", n), KXRegResult::kOk);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(m_key.GetDword(L"inner", n), KXRegResult::kNotFound);
}

// Adds one to the counter in a transaction; false on any failure.
bool Increment(const KXRegKey& key)
{
    // The transaction must begin before the read, so that read and write form one unit. With the
    // read outside it, two writers could both see 5 and both store 6, losing one update.
    KXRegTransaction tx(kUser);
    if (tx.Status() != KXRegResult::kOk)
        return false;
    uint32_t n = 0;
    const KXRegResult read = key.GetDword(L"counter", n);
    // A missing counter is accepted, so the first increment goes from 0 to 1. Other errors leave
    // early and the uncommitted transaction is rolled back.
    if (read != KXRegResult::kOk && read != KXRegResult::kNotFound)
        return false;
    return key.SetDword(L"counter", n + 1) == KXRegResult::kOk && tx.Commit() == KXRegResult::kOk;
}

TEST_F(KXRegTransactionTest, ProcessesAndThreadsLoseNoUpdate)
{
    constexpr int kProcesses = 2;
    constexpr int kThreads = 2;
    constexpr int kRounds = 150;

    // Each child runs threads of its own over the connection it opens after the fork.
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            std::vector<std::thread> threads;
            std::vector<int> perThread(kThreads, 0);
            for (int t = 0; t < kThreads; ++t) {
                // t is captured by value because the loop goes on changing it. Each thread writes
                // only its own perThread slot, so the vector needs no lock.
                threads.emplace_back([&, t] {
                    for (int i = 0; i < kRounds; ++i)
                        perThread[t] += Increment(m_key) ? 0 : 1;
                });
            }
            for (auto& th : threads)
                th.join();
            for (int f : perThread)
                failures += f;
            // _exit skips destructors and exit handlers, so the child neither tears down the
            // parent's fixture nor goes on to the remaining tests.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WIFEXITED comes first because the exit code has a meaning only after a normal exit; a
        // child killed by a signal counts as a failure too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
    }
    uint32_t n = 0;
    ASSERT_EQ(m_key.GetDword(L"counter", n), KXRegResult::kOk);
    // 2 processes * 2 threads * 150 rounds = 600; one lost update would leave a smaller number.
    EXPECT_EQ(n, static_cast<uint32_t>(kProcesses * kThreads * kRounds));
}

TEST_F(KXRegTransactionTest, ProcessesOpeningANewDatabaseTogetherAllSucceed)
{
    // Each round a new folder, so both children create and set up the file at once.
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const std::string dir = (Root() / ("fresh" + std::to_string(round))).string();
        // Set before the fork, so that both children inherit the same new folder.
        setenv("KX_REGISTRY_DIR", dir.c_str(), 1);
        std::vector<pid_t> children;
        for (int p = 0; p < 2; ++p) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                KXRegKey key;
                _exit(KXRegKey::Create(kUser, kPath, key) == KXRegResult::kOk ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
    }
}

} // namespace
