/*
 * Ties a database transaction to the lifetime of an object that also holds the database's mutex.
 * While m_status is kOk both are held; a failed start or End releases the mutex.
 */
#include "platform/registry/KXRegTransaction.h"

#include "platform/registry/KXRegDatabase.h"

KXRegTransaction::KXRegTransaction(KXRegRoot root)
    : m_database(KXRegDatabase::For(root)), m_lock(m_database.Lock()), m_status(m_database.Begin())
{
    if (m_status != KXRegResult::kOk)
        m_lock.unlock();
}

KXRegTransaction::~KXRegTransaction()
{
    Rollback();
}

void KXRegTransaction::End()
{
    // Makes the destructor's Rollback do nothing after a Commit, so the mutex is not unlocked
    // twice.
    m_status = KXRegResult::kInvalidParameter;
    m_lock.unlock();
}

KXRegResult KXRegTransaction::Commit()
{
    if (m_status != KXRegResult::kOk)
        return KXRegResult::kInvalidParameter;
    const KXRegResult result = m_database.Commit();
    End();
    return result;
}

void KXRegTransaction::Rollback()
{
    if (m_status != KXRegResult::kOk)
        return;
    m_database.Rollback();
    End();
}
