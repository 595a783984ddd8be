#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

// One prepared SQLite statement, finalised with its owner. A failed prepare or bind is
// kept and returned by the next Step, so a caller checks once.
class KXRegStatement {
public:
    KXRegStatement(sqlite3* db, const char* sql);

    KXRegStatement& BindText(int index, std::string_view text);
    KXRegStatement& BindBlob(int index, const std::vector<uint8_t>& data);
    KXRegStatement& BindInt(int index, int64_t value);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();

    std::string ColumnText(int index) const;
    std::vector<uint8_t> ColumnBlob(int index) const;
    int64_t ColumnInt(int index) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };

    void Keep(int rc);

    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    int m_rc = SQLITE_OK;
};
