/*
 * Holds one process-wide view of the resource entries, which Install replaces and lookups scan
 * from the front, so the first match wins. The entries are referenced, not copied.
 */
#include "platform/resources/KXResourceTable.h"

namespace {

struct Table {
    const KXResourceEntry* entries = nullptr;
    size_t count = 0;
};

// Being local, the table is built on first use, so a static initialiser in another source file can
// call Install whatever the initialisation order.
Table& CurrentTable()
{
    static Table table;
    return table;
}

bool TypeEquals(const char* a, std::wstring_view b)
{
    size_t i = 0;
    for (; a[i] != '\0'; ++i) {
        if (i >= b.size())
            return false;
        wchar_t x = static_cast<unsigned char>(a[i]);
        wchar_t y = b[i];
        if (x >= L'a' && x <= L'z')
            x -= 32;
        if (y >= L'a' && y <= L'z')
            y -= 32;
        if (x != y)
            return false;
    }
    // Rejects a longer b: "PNG" does not match L"PNGX".
    return i == b.size();
}

} // namespace

bool KXResourceTable::Install(const KXResourceEntry* entries, size_t count)
{
    CurrentTable() = Table{entries, entries ? count : 0};
    return true;
}

std::span<const KXResourceEntry> KXResourceTable::Entries()
{
    const Table& t = CurrentTable();
    return {t.entries, t.count};
}

std::span<const uint8_t> KXFindResource(uint32_t id, std::wstring_view type)
{
    for (const KXResourceEntry& e : KXResourceTable::Entries()) {
        if (e.id == id && e.type && TypeEquals(e.type, type))
            return {e.data, e.size};
    }
    return {};
}
