#include "platform/registry/KXRegistry.h"

#include "platform/registry/KXRegDatabase.h"
#include "platform/registry/KXRegPath.h"
#include "platform/registry/KXRegStatement.h"

namespace {

// kOk when the key exists, kNotFound when not, or the database's failure.
KXRegResult Exists(sqlite3* db, const std::string& fold)
{
    KXRegStatement st(db, "SELECT 1 FROM keys WHERE fold = ?1");
    const int rc = st.BindText(1, fold).Step();
    return rc == SQLITE_ROW    ? KXRegResult::kOk
           : rc == SQLITE_DONE ? KXRegResult::kNotFound
                               : KXRegDatabase::ResultOf(rc);
}

KXRegResult Run(KXRegStatement& st)
{
    return KXRegDatabase::ResultOf(st.Step());
}

} // namespace

KXRegResult KXRegistry::DeleteTree(KXRegRoot root, std::wstring_view path)
{
    KXRegPath parsed;
    if (!KXRegPath::ParseKey(path, parsed))
        return KXRegResult::kInvalidParameter;
    if (parsed.IsRoot())
        return KXRegResult::kAccessDenied;
    KXRegDatabase& database = KXRegDatabase::For(root);
    for (const std::string& kept : database.ProtectedKeys()) {
        // Only strict ancestors are refused: with A\B protected, A cannot be deleted this way, but
        // A\B and A\B\C can.
        if (parsed.IsAncestorOf(kept))
            return KXRegResult::kAccessDenied;
    }
    const std::string low = parsed.DescendantLow();
    const std::string high = parsed.DescendantHigh();
    return database.Write([&](sqlite3* db) {
        KXRegResult result = Exists(db, parsed.Fold());
        if (result != KXRegResult::kOk)
            return result;
        KXRegStatement values(db, "DELETE FROM vals WHERE key = ?1 OR (key >= ?2 AND key < ?3)");
        values.BindText(1, parsed.Fold()).BindText(2, low).BindText(3, high);
        if ((result = Run(values)) != KXRegResult::kOk)
            return result;
        KXRegStatement keys(db, "DELETE FROM keys WHERE fold = ?1 OR (fold >= ?2 AND fold < ?3)");
        keys.BindText(1, parsed.Fold()).BindText(2, low).BindText(3, high);
        return Run(keys);
    });
}

KXRegResult KXRegistry::DeleteKey(KXRegRoot root, std::wstring_view path)
{
    KXRegPath parsed;
    if (!KXRegPath::ParseKey(path, parsed))
        return KXRegResult::kInvalidParameter;
    if (parsed.IsRoot())
        return KXRegResult::kAccessDenied;
    return KXRegDatabase::For(root).Write([&](sqlite3* db) {
        KXRegResult result = Exists(db, parsed.Fold());
        if (result != KXRegResult::kOk)
            return result;
        KXRegStatement child(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        const int rc = child.BindText(1, parsed.Fold()).Step();
        // One child is enough to refuse. This test has to come before the next one, which would
        // treat a found row as a failure.
        if (rc == SQLITE_ROW)
            return KXRegResult::kAccessDenied;
        if (rc != SQLITE_DONE)
            return KXRegDatabase::ResultOf(rc);
        // No sub-keys exist at this point, so plain equality covers everything that has to go.
        KXRegStatement values(db, "DELETE FROM vals WHERE key = ?1");
        if ((result = Run(values.BindText(1, parsed.Fold()))) != KXRegResult::kOk)
            return result;
        KXRegStatement key(db, "DELETE FROM keys WHERE fold = ?1");
        return Run(key.BindText(1, parsed.Fold()));
    });
}

KXRegResult KXRegistry::ProtectKey(KXRegRoot root, std::wstring_view path)
{
    KXRegPath parsed;
    if (!KXRegPath::ParseKey(path, parsed))
        return KXRegResult::kInvalidParameter;
    // Stored folded, because DeleteTree compares it with folded paths. No lookup is made, so a key
    // that does not exist yet is accepted.
    KXRegDatabase::For(root).Protect(parsed.Fold());
    return KXRegResult::kOk;
}
