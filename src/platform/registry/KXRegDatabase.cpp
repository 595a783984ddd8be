#include "platform/registry/KXRegDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry/KXRegStatement.h"
#include "platform/sync/KXClock.h"

namespace {

// A variable that is set but empty counts as unset.
const char* NonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Creates the missing folders of an absolute path; new ones are private (0700).
KXRegResult MakeFolders(const std::string& dir)
{
    // Starts after the leading slash and stops at each later one and at the end: "/a/b" makes
    // "/a", then "/a/b".
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        const std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno == EACCES || errno == EROFS || errno == EPERM ? KXRegResult::kAccessDenied
                                                                       : KXRegResult::kError;
    }
    // EEXIST also comes back when a plain file has the name, so the final path is checked to be a
    // folder.
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? KXRegResult::kOk : KXRegResult::kError;
}

const char* const kSchema = "CREATE TABLE IF NOT EXISTS keys("
                            " fold TEXT PRIMARY KEY NOT NULL," // folded full path; '' is the root
                            " parent TEXT,"                    // folded path of the parent; NULL for the root
                            " name TEXT NOT NULL"              // last component, spelled as first created
                            ") WITHOUT ROWID;"
                            "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, fold);"
                            "CREATE TABLE IF NOT EXISTS vals("
                            " key TEXT NOT NULL,"
                            " fold TEXT NOT NULL,"
                            " name TEXT NOT NULL,"
                            " type INTEGER NOT NULL,"
                            " data BLOB NOT NULL,"
                            " PRIMARY KEY(key, fold)"
                            ") WITHOUT ROWID;"
                            "INSERT OR IGNORE INTO keys(fold, parent, name) VALUES('', NULL, '');";

} // namespace

KXRegDatabase& KXRegDatabase::For(KXRegRoot root)
{
    // Built on the first call and shared by the whole process. Any root other than kLocalMachine
    // uses the user database.
    static KXRegDatabase user("user.db");
    static KXRegDatabase machine("machine.db");
    return root == KXRegRoot::kLocalMachine ? machine : user;
}

std::string KXRegDatabase::RegistryDir()
{
    if (const char* dir = NonEmptyEnv("KX_REGISTRY_DIR"))
        return dir;
    const char* config = NonEmptyEnv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, and HOME is tried next.
    if (config && config[0] == '/')
        return std::string(config) + "/kxlauncher/registry";
    if (const char* home = NonEmptyEnv("HOME"))
        return std::string(home) + "/.config/kxlauncher/registry";
    return {};
}

KXRegResult KXRegDatabase::ResultOf(int rc)
{
    // The low byte is SQLite's primary code, so extended codes fall in with their family: 526 &
    // 0xFF is 14, SQLITE_CANTOPEN. A busy database ends up in the default case as kError.
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return KXRegResult::kOk;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
        return KXRegResult::kAccessDenied;
    case SQLITE_TOOBIG:
        return KXRegResult::kInvalidParameter;
    default:
        return KXRegResult::kError;
    }
}

KXRegResult KXRegDatabase::Exec(const char* sql)
{
    return ResultOf(sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr));
}

KXRegResult KXRegDatabase::Open(std::string dir)
{
    if (dir.empty())
        return KXRegResult::kError;
    if (dir[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd)
            return KXRegResult::kError;
        dir = std::string(cwd) + '/' + dir;
        std::free(cwd);
    }
    const KXRegResult made = MakeFolders(dir);
    if (made != KXRegResult::kOk)
        return made;

    const std::string path = dir + '/' + m_fileName;
    // SQLite would create the file with the umask's mode; the registry is private.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EACCES || errno == EROFS || errno == EPERM ? KXRegResult::kAccessDenied : KXRegResult::kError;
    close(fd);

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    m_db.reset(raw);
    if (rc != SQLITE_OK) {
        m_db.reset();
        return ResultOf(rc);
    }
    sqlite3_busy_timeout(m_db.get(), kBusyTimeoutMs);

    KXRegResult result = KXRegResult::kOk;
    // A new file's switch to WAL needs an exclusive lock, and SQLite answers a second
    // process switching at the same moment with SQLITE_BUSY at once, without the busy
    // handler. Once either has switched the file stays WAL, so retrying settles it.
    for (const uint64_t start = KXMonotonicMs();;) {
        KXRegStatement wal(m_db.get(), "PRAGMA journal_mode=WAL");
        const int step = wal.Step();
        if ((step & 0xFF) == SQLITE_BUSY && KXMonotonicMs() - start < kBusyTimeoutMs) {
            KXSleepMs(kOpenRetryMs);
            continue;
        }
        result = ResultOf(step);
        if (result == KXRegResult::kOk && wal.ColumnText(0) != "wal")
            result = KXRegResult::kError;
        break;
    }
    if (result == KXRegResult::kOk)
        result = Exec("BEGIN IMMEDIATE");
    if (result == KXRegResult::kOk) {
        result = Exec(kSchema);
        result = result == KXRegResult::kOk ? Exec("COMMIT") : result;
        if (result != KXRegResult::kOk && !sqlite3_get_autocommit(m_db.get()))
            Exec("ROLLBACK");
    }
    if (result != KXRegResult::kOk)
        m_db.reset();
    return result;
}

sqlite3* KXRegDatabase::Handle(KXRegResult& result)
{
    if (m_db && m_pid != getpid()) {
        // Inherited through fork: the parent still uses it, so it must not be closed here.
        (void)m_db.release();
        // The open levels belonged to the parent's transaction; this process starts with none.
        m_depth = 0;
    }
    // Follow a changed $KX_REGISTRY_DIR, but never in the middle of a transaction.
    std::string dir = RegistryDir();
    if (m_db && m_depth == 0 && dir != m_dir)
        m_db.reset();
    result = KXRegResult::kOk;
    if (!m_db) {
        result = Open(dir);
        if (result != KXRegResult::kOk)
            return nullptr;
        m_dir = std::move(dir);
        m_pid = getpid();
        m_depth = 0;
    }
    return m_db.get();
}

KXRegResult KXRegDatabase::Begin()
{
    KXRegResult result = KXRegResult::kOk;
    if (!Handle(result))
        return result;
    // With the outer transaction gone, a SAVEPOINT would start a fresh one, and its release would
    // commit the inner work without the outer.
    if (Lost())
        return KXRegResult::kError;
    // All savepoints share one name, since SQLite resolves it to the most recent, which is the
    // innermost level.
    result = Exec(m_depth == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT kx_level");
    if (result == KXRegResult::kOk)
        ++m_depth;
    return result;
}

KXRegResult KXRegDatabase::Commit()
{
    if (m_depth == 0 || !m_db)
        return KXRegResult::kError;
    // The work is already undone, so only the level is dropped. Enclosing commits fail the same
    // way until the depth is back at 0.
    if (Lost()) {
        --m_depth;
        return KXRegResult::kError;
    }
    const KXRegResult result = Exec(m_depth > 1 ? "RELEASE kx_level" : "COMMIT");
    if (result != KXRegResult::kOk) {
        // Rollback lowers m_depth itself, so this path must not do it again.
        Rollback();
        return result;
    }
    --m_depth;
    return result;
}

void KXRegDatabase::Rollback()
{
    if (m_depth == 0 || !m_db)
        return;
    if (!Lost()) {
        // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; the RELEASE takes
        // it off.
        if (m_depth > 1)
            Exec("ROLLBACK TO kx_level; RELEASE kx_level");
        else
            Exec("ROLLBACK");
    }
    // Lowered even when SQLite had already rolled back, to keep the count paired with Begin.
    --m_depth;
}

void KXRegDatabase::Protect(std::string fold)
{
    auto lock = Lock();
    // A key registered twice is kept once.
    if (std::find(m_protected.begin(), m_protected.end(), fold) == m_protected.end())
        m_protected.push_back(std::move(fold));
}

std::vector<std::string> KXRegDatabase::ProtectedKeys()
{
    // The list is copied under the lock, so the caller can walk it after the lock is released.
    auto lock = Lock();
    return m_protected;
}
