/*
 * Wraps preparing, binding, stepping and reading one SQLite statement. The first failure stays in
 * m_rc; from then on binds do nothing and Step returns that code without running the SQL. Binds
 * return the object, so a chain can end in one Step that reports for all of it. The column readers
 * are meant for use after Step has returned SQLITE_ROW.
 */
#include "platform/registry/KXRegStatement.h"

KXRegStatement::KXRegStatement(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    m_rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    m_stmt.reset(stmt);
    // SQLite reports success with a null statement for blank SQL; making that an error keeps the
    // null away from later calls.
    if (m_rc == SQLITE_OK && !m_stmt)
        m_rc = SQLITE_MISUSE;
}

void KXRegStatement::Keep(int rc)
{
    if (m_rc == SQLITE_OK)
        m_rc = rc;
}

KXRegStatement& KXRegStatement::BindText(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text need not live until
    // Step.
    if (m_rc == SQLITE_OK)
        Keep(sqlite3_bind_text64(m_stmt.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

KXRegStatement& KXRegStatement::BindBlob(int index, const std::vector<uint8_t>& data)
{
    // A zero-length blob, not NULL, for empty data.
    static const uint8_t kEmpty = 0;
    if (m_rc == SQLITE_OK)
        Keep(sqlite3_bind_blob64(m_stmt.get(), index, data.empty() ? &kEmpty : data.data(), data.size(),
                                 SQLITE_TRANSIENT));
    return *this;
}

KXRegStatement& KXRegStatement::BindInt(int index, int64_t value)
{
    if (m_rc == SQLITE_OK)
        Keep(sqlite3_bind_int64(m_stmt.get(), index, value));
    return *this;
}

int KXRegStatement::Step()
{
    if (m_rc != SQLITE_OK)
        return m_rc;
    const int rc = sqlite3_step(m_stmt.get());
    // Row and done are not kept, which lets a loop step again; an error is, and ends it.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        m_rc = rc;
    return rc;
}

std::string KXRegStatement::ColumnText(int index) const
{
    const unsigned char* text = sqlite3_column_text(m_stmt.get(), index);
    // Asked after the text call, so it is the length of the UTF-8 form, embedded NULs included.
    const int size = sqlite3_column_bytes(m_stmt.get(), index);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
}

std::vector<uint8_t> KXRegStatement::ColumnBlob(int index) const
{
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt.get(), index));
    const int size = sqlite3_column_bytes(m_stmt.get(), index);
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

int64_t KXRegStatement::ColumnInt(int index) const
{
    return sqlite3_column_int64(m_stmt.get(), index);
}
