#include "platform/registry/KXRegKey.h"

#include <algorithm>

#include "platform/registry/KXRegDatabase.h"
#include "platform/registry/KXRegPath.h"
#include "platform/registry/KXRegStatement.h"
#include "platform/text/KXTextCodec.h"

namespace {

bool IsKnownType(uint32_t type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_BINARY || type == REG_DWORD || type == REG_QWORD;
}

// A false return has two meanings, told apart by result: kOk there means the query ran and found
// no row, anything else is the database's failure. Callers turn the first into kNotFound and pass
// the second on.
bool KeyExists(sqlite3* db, const std::string& fold, KXRegResult& result)
{
    KXRegStatement st(db, "SELECT 1 FROM keys WHERE fold = ?1");
    const int rc = st.BindText(1, fold).Step();
    result = KXRegDatabase::ResultOf(rc);
    return rc == SQLITE_ROW;
}

// Decodes leniently and ignores the decoder's outcome, so one stored name with bad bytes does not
// make a whole enumeration fail.
std::wstring NameFromStored(const std::string& text)
{
    std::wstring name;
    KXDecodeUtf8(text, name, false);
    return name;
}

} // namespace

KXRegResult KXRegKey::Create(KXRegRoot root, std::wstring_view path, KXRegKey& key)
{
    // Closed before anything can fail, so an error leaves the caller with a closed key and not
    // with the one it held before.
    key.Close();
    KXRegPath parsed;
    if (!KXRegPath::ParseKey(path, parsed))
        return KXRegResult::kInvalidParameter;
    const KXRegResult result = KXRegDatabase::For(root).Write([&](sqlite3* db) {
        std::string parent;
        std::string fold;
        // Works from the top down, one row for each prefix of the path. For Soft\App it inserts
        // SOFT with the name Soft, then SOFT\APP with the parent SOFT and the name App;
        // EnumSubKeys later finds App through that parent column.
        for (const std::string& component : parsed.Components()) {
            if (!fold.empty())
                fold += '\\';
            fold += KXRegPath::FoldAscii(component);
            // OR IGNORE lets a prefix that already exists pass, which keeps its first spelling and
            // makes creating an existing key succeed.
            KXRegStatement st(db, "INSERT OR IGNORE INTO keys(fold, parent, name) VALUES(?1, ?2, ?3)");
            const int rc = st.BindText(1, fold).BindText(2, parent).BindText(3, component).Step();
            if (rc != SQLITE_DONE)
                return KXRegDatabase::ResultOf(rc);
            parent = fold;
        }
        return KXRegResult::kOk;
    });
    if (result != KXRegResult::kOk)
        return result;
    // Filled in only after the database work succeeded. Fold() is the same text as the loop's last
    // fold, because folding leaves the backslashes alone.
    key.m_root = root;
    key.m_fold = parsed.Fold();
    key.m_open = true;
    return KXRegResult::kOk;
}

KXRegResult KXRegKey::Open(KXRegRoot root, std::wstring_view path, KXRegKey& key)
{
    key.Close();
    KXRegPath parsed;
    if (!KXRegPath::ParseKey(path, parsed))
        return KXRegResult::kInvalidParameter;
    const KXRegResult result = KXRegDatabase::For(root).Read([&](sqlite3* db) {
        KXRegResult found = KXRegResult::kOk;
        if (!KeyExists(db, parsed.Fold(), found))
            return found == KXRegResult::kOk ? KXRegResult::kNotFound : found;
        return KXRegResult::kOk;
    });
    if (result != KXRegResult::kOk)
        return result;
    key.m_root = root;
    key.m_fold = parsed.Fold();
    key.m_open = true;
    return KXRegResult::kOk;
}

KXRegResult KXRegKey::SetValue(std::wstring_view name, uint32_t type, const std::vector<uint8_t>& data) const
{
    std::string text, fold;
    if (!m_open || !KXRegPath::ParseValueName(name, text, fold) || !IsKnownType(type) ||
        (type == REG_DWORD && data.size() != 4) || (type == REG_QWORD && data.size() != 8))
        return KXRegResult::kInvalidParameter;
    return KXRegDatabase::For(m_root).Read([&](sqlite3* db) {
        // One statement, so the key cannot vanish between the check and the write.
        KXRegStatement st(db, "INSERT INTO vals(key, fold, name, type, data)"
                              " SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS(SELECT 1 FROM keys WHERE fold = ?1)"
                              " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        const int rc =
            st.BindText(1, m_fold).BindText(2, fold).BindText(3, text).BindInt(4, type).BindBlob(5, data).Step();
        if (rc != SQLITE_DONE)
            return KXRegDatabase::ResultOf(rc);
        return sqlite3_changes(db) > 0 ? KXRegResult::kOk : KXRegResult::kNotFound;
    });
}

KXRegResult KXRegKey::QueryValue(std::wstring_view name, uint32_t& type, std::vector<uint8_t>& data) const
{
    // Cleared ahead of the checks, so the outputs hold no old data after a bad parameter or a
    // database failure either.
    type = 0;
    data.clear();
    std::string text, fold;
    if (!m_open || !KXRegPath::ParseValueName(name, text, fold))
        return KXRegResult::kInvalidParameter;
    return KXRegDatabase::For(m_root).Read([&](sqlite3* db) {
        KXRegStatement st(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
        const int rc = st.BindText(1, m_fold).BindText(2, fold).Step();
        // A missing value and a missing key look alike to this query, and both end here.
        if (rc == SQLITE_DONE)
            return KXRegResult::kNotFound;
        if (rc != SQLITE_ROW)
            return KXRegDatabase::ResultOf(rc);
        type = static_cast<uint32_t>(st.ColumnInt(0));
        data = st.ColumnBlob(1);
        return KXRegResult::kOk;
    });
}

KXRegResult KXRegKey::DeleteValue(std::wstring_view name) const
{
    std::string text, fold;
    if (!m_open || !KXRegPath::ParseValueName(name, text, fold))
        return KXRegResult::kInvalidParameter;
    return KXRegDatabase::For(m_root).Read([&](sqlite3* db) {
        KXRegStatement st(db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
        const int rc = st.BindText(1, m_fold).BindText(2, fold).Step();
        if (rc != SQLITE_DONE)
            return KXRegDatabase::ResultOf(rc);
        // Deleting nothing is no error in SQL, so zero changed rows have to be turned into
        // kNotFound here.
        return sqlite3_changes(db) > 0 ? KXRegResult::kOk : KXRegResult::kNotFound;
    });
}

KXRegResult KXRegKey::EnumSubKeys(std::vector<std::wstring>& names) const
{
    names.clear();
    if (!m_open)
        return KXRegResult::kInvalidParameter;
    return KXRegDatabase::For(m_root).Read([&](sqlite3* db) {
        // Matching on parent keeps deeper levels out: under SOFT, the row SOFT\APP is listed, but
        // SOFT\APP\UI is not, since its parent is SOFT\APP.
        KXRegStatement st(db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold");
        st.BindText(1, m_fold);
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW)
            names.push_back(NameFromStored(st.ColumnText(0)));
        if (rc != SQLITE_DONE) {
            // A failure midway drops the names already read, so the caller gets the complete list
            // or an empty one.
            names.clear();
            return KXRegDatabase::ResultOf(rc);
        }
        KXRegResult found = KXRegResult::kOk;
        // No rows can mean a key without sub-keys or no key at all. Only in that case does a
        // second query look for the key itself.
        if (names.empty() && !KeyExists(db, m_fold, found))
            return found == KXRegResult::kOk ? KXRegResult::kNotFound : found;
        return KXRegResult::kOk;
    });
}

KXRegResult KXRegKey::EnumValues(std::vector<Value>& values) const
{
    values.clear();
    if (!m_open)
        return KXRegResult::kInvalidParameter;
    return KXRegDatabase::For(m_root).Read([&](sqlite3* db) {
        KXRegStatement st(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold");
        st.BindText(1, m_fold);
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW)
            values.push_back(
                {NameFromStored(st.ColumnText(0)), static_cast<uint32_t>(st.ColumnInt(1)), st.ColumnBlob(2)});
        if (rc != SQLITE_DONE) {
            values.clear();
            return KXRegDatabase::ResultOf(rc);
        }
        KXRegResult found = KXRegResult::kOk;
        if (values.empty() && !KeyExists(db, m_fold, found))
            return found == KXRegResult::kOk ? KXRegResult::kNotFound : found;
        return KXRegResult::kOk;
    });
}

std::vector<uint8_t> KXRegKey::EncodeString(std::wstring_view text)
{
    std::string utf8;
    KXEncodeUtf8(text, utf8, false);
    std::vector<uint8_t> data(utf8.begin(), utf8.end());
    // The terminator is part of the stored size: "Hi" becomes the bytes 48 69 00, and empty text
    // becomes a single 00.
    data.push_back(0);
    return data;
}

std::vector<uint8_t> KXRegKey::EncodeInteger(uint64_t value, size_t size)
{
    std::vector<uint8_t> data(size);
    // For 0x1234 and size 4 this gives 34 12 00 00. From the ninth byte on, zero is written
    // without shifting, because shifting a 64-bit value by 64 or more is undefined.
    for (size_t i = 0; i < size; ++i)
        data[i] = i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
    return data;
}

uint64_t KXRegKey::DecodeInteger(const std::vector<uint8_t>& data, size_t size)
{
    uint64_t value = 0;
    // Runs from the highest byte down, moving the earlier bytes up each time: 34 12 00 00 goes
    // through 0, 0 and 0x12 to 0x1234. The minimum keeps the reads inside data and within the
    // eight bytes that fit.
    for (size_t i = std::min({size, data.size(), size_t{8}}); i-- > 0;)
        value = (value << 8) | data[i];
    return value;
}

std::wstring KXRegKey::DecodeString(const std::vector<uint8_t>& data)
{
    size_t size = 0;
    // The bound on data.size() matters for raw data without a NUL, which is then taken whole.
    while (size < data.size() && data[size] != 0)
        ++size;
    std::wstring text;
    KXDecodeUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), size), text, false);
    return text;
}

KXRegResult KXRegKey::SetString(std::wstring_view name, std::wstring_view text, uint32_t type) const
{
    // Serves only as a test. EncodeString would quietly replace invalid characters, so the strict
    // encoding runs first and refuses such text.
    std::string strict;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || !KXEncodeUtf8(text, strict, true))
        return KXRegResult::kInvalidParameter;
    return SetValue(name, type, EncodeString(text));
}

KXRegResult KXRegKey::SetDword(std::wstring_view name, uint32_t value) const
{
    return SetValue(name, REG_DWORD, EncodeInteger(value, 4));
}

KXRegResult KXRegKey::SetQword(std::wstring_view name, uint64_t value) const
{
    return SetValue(name, REG_QWORD, EncodeInteger(value, 8));
}

KXRegResult KXRegKey::GetString(std::wstring_view name, std::wstring& text) const
{
    text.clear();
    uint32_t type = 0;
    std::vector<uint8_t> data;
    const KXRegResult result = QueryValue(name, type, data);
    if (result != KXRegResult::kOk)
        return result;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return KXRegResult::kBadType;
    text = DecodeString(data);
    return KXRegResult::kOk;
}

KXRegResult KXRegKey::GetInteger(std::wstring_view name, uint32_t wantedType, size_t size, uint64_t& value) const
{
    value = 0;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    const KXRegResult result = QueryValue(name, type, data);
    if (result != KXRegResult::kOk)
        return result;
    // The size is compared as well as the type, so a row whose data has the wrong length gives
    // kBadType and not a number made from part of it.
    if (type != wantedType || data.size() != size)
        return KXRegResult::kBadType;
    value = DecodeInteger(data, size);
    return KXRegResult::kOk;
}

KXRegResult KXRegKey::GetDword(std::wstring_view name, uint32_t& value) const
{
    uint64_t wide = 0;
    const KXRegResult result = GetInteger(name, REG_DWORD, 4, wide);
    // After a failure wide is 0, and so is value. After a success the data were exactly 4 bytes,
    // so the cast loses nothing.
    value = static_cast<uint32_t>(wide);
    return result;
}

KXRegResult KXRegKey::GetQword(std::wstring_view name, uint64_t& value) const
{
    return GetInteger(name, REG_QWORD, 8, value);
}
