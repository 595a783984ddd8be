#pragma once

#include <mutex>

#include "platform/registry/KXRegistry.h"

class KXRegDatabase;

// A write transaction on one root, for read-modify-write across threads and processes.
// It takes the database's write lock at once (waiting up to the busy time-out while
// another process holds it), so what it reads stays current until it commits. Every
// registry call of this thread on that root joins it; other threads of the process wait
// until it ends. Rolled back unless committed. Use it on the thread that made it only.
// Transactions nest (an inner one is a savepoint).
class KXRegTransaction {
public:
    explicit KXRegTransaction(KXRegRoot root);
    ~KXRegTransaction();
    KXRegTransaction(const KXRegTransaction&) = delete;
    KXRegTransaction& operator=(const KXRegTransaction&) = delete;

    // kOk while the transaction is open; why it could not begin, or kInvalidParameter
    // once it has ended.
    KXRegResult Status() const { return m_status; }

    // Ends the transaction; a failed commit rolls back. kInvalidParameter when not open.
    KXRegResult Commit();
    void Rollback();

private:
    void End();

    KXRegDatabase& m_database;
    std::unique_lock<std::recursive_mutex> m_lock;
    KXRegResult m_status;
};
