#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>
#include <sys/types.h>

#include "platform/registry/KXRegistry.h"

// The process's connection to one root's database, opened on first use. Every call on
// it runs with Lock() held. Writes run in a transaction: BEGIN IMMEDIATE when none is
// open (so a second process waits for the lock instead of failing on a stale read),
// a savepoint inside one. A child made by fork opens its own connection, and a changed
// $KX_REGISTRY_DIR is followed between transactions.
class KXRegDatabase {
public:
    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr uint32_t kOpenRetryMs = 10;

    static KXRegDatabase& For(KXRegRoot root);

    KXRegDatabase(const KXRegDatabase&) = delete;
    KXRegDatabase& operator=(const KXRegDatabase&) = delete;

    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_mutex); }

    // The open connection, or null with the reason in result. Lock held.
    sqlite3* Handle(KXRegResult& result);

    // Lock held. Commit rolls back what it cannot commit.
    KXRegResult Begin();
    KXRegResult Commit();
    void Rollback();

    // Runs body(sqlite3*) in its own transaction level; rolls it back unless body gives kOk.
    template <class Body>
    KXRegResult Write(Body&& body)
    {
        auto lock = Lock();
        KXRegResult result = Begin();
        if (result != KXRegResult::kOk)
            return result;
        result = std::forward<Body>(body)(m_db.get());
        if (result != KXRegResult::kOk) {
            Rollback();
            return result;
        }
        return Commit();
    }

    // Runs body(sqlite3*) on the connection without a transaction of its own.
    template <class Body>
    KXRegResult Read(Body&& body)
    {
        auto lock = Lock();
        KXRegResult result = KXRegResult::kOk;
        sqlite3* db = Handle(result);
        if (!db)
            return result;
        return std::forward<Body>(body)(db);
    }

    void Protect(std::string fold);
    std::vector<std::string> ProtectedKeys();

    static KXRegResult ResultOf(int rc);

    // The folder that holds the databases, from the environment; empty when none can be named.
    static std::string RegistryDir();

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };

    explicit KXRegDatabase(const char* fileName) : m_fileName(fileName) {}

    KXRegResult Open(std::string dir);
    KXRegResult Exec(const char* sql);
    // The transaction was opened here but SQLite has already rolled it back (I/O error, full disk).
    bool Lost() const { return m_depth > 0 && sqlite3_get_autocommit(m_db.get()); }

    const char* const m_fileName;
    std::recursive_mutex m_mutex;
    std::unique_ptr<sqlite3, Closer> m_db;
    std::string m_dir; // as named by the environment when opened
    pid_t m_pid = 0;
    int m_depth = 0;
    std::vector<std::string> m_protected;
};
