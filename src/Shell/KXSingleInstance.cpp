#include "Shell/KXSingleInstance.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Shell/KXProcessUtil.h"
#include "common/KXLog.h"
#include "common/KXSafeName.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/msg/KXLoopSource.h"
#include "platform/shell/KXDesktopWindowActivation.h"
#include "platform/shell/KXXdgFolders.h"
#include "platform/text/KXTextCodec.h"

namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kMaxConnections = 16;
constexpr uint32_t kConnectionMs = 5000;
constexpr auto kRunBinRetryFor = std::chrono::seconds(5);
constexpr auto kRunBinRetryStep = std::chrono::milliseconds(100);

// Reads four bytes, lowest first, whatever the host's byte order: 01 02 00 00 gives 0x0201, or
// 513. There is no bounds check, so the caller must have at + 4 bytes in the string.
uint32_t GetU32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

// A file name for any mutex name: its plain characters, then a hash of the whole name, so
// two names never share a file however they were cut or mapped.
std::string FileStem(const std::wstring& name)
{
    const std::string utf8 = CStringToUtf8(name);
    std::string stem;
    for (char c : utf8) {
        // The limit counts UTF-8 bytes, which keeps the stem at 57 bytes at most (40, a dash and
        // 16 hex digits); Listen needs short paths because a socket address has little room. A
        // character of two bytes becomes two underscores.
        if (stem.size() >= 40)
            break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        stem.push_back(plain ? c : '_');
    }
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : utf8) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return stem + "-" + hex;
}

// Where the guard's files may live, in this order: $XDG_RUNTIME_DIR/kxlauncher,
// <temporary folder>/kxlauncher-<uid>, and a folder in the user's cache folder for when
// neither can be a private folder of ours (another user may have made the second one first).
struct RuntimeFolderCandidate {
    std::string dir;
    bool makeParents = false; // the cache folder itself may not be there yet
};

std::vector<RuntimeFolderCandidate> RuntimeFolderCandidates()
{
    std::vector<RuntimeFolderCandidate> dirs;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        dirs.push_back({std::string(runtime) + "/kxlauncher"});
    dirs.push_back({KXFileSystem::GetTempDirectory() + "/kxlauncher-" + std::to_string(getuid())});
    const std::string cache = KXXdgCacheDir();
    if (!cache.empty())
        dirs.push_back({cache + "/kxlauncher-run", true});
    return dirs;
}

// A real folder of ours, or one that can be made where it is missing: EnsurePrivateFolder
// can make it private. Peers look by this rule where the holder made its folder.
bool CanBePrivateFolder(const RuntimeFolderCandidate& c)
{
    struct stat st;
    if (lstat(c.dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) && st.st_uid == getuid();
    if (errno != ENOENT)
        return false;
    struct stat parent;
    return c.makeParents || (stat(c.dir.substr(0, c.dir.rfind('/')).c_str(), &parent) == 0 && S_ISDIR(parent.st_mode));
}

// The folder exists, is ours, is not a link and only we can enter it; made so when it is
// missing or ours.
bool EnsurePrivateFolder(const std::string& dir)
{
    // A folder that already exists is accepted here and then judged by the checks below. lstat
    // looks at the entry itself, so a link to a directory fails S_ISDIR.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    // A folder of ours with a wider mode, such as 0755, is tightened to 0700 rather than refused.
    return (st.st_mode & 0777) == 0700 || chmod(dir.c_str(), 0700) == 0;
}

// The first usable candidate; with create, made private. Empty when none is.
std::string RuntimeFolder(bool create)
{
    const std::vector<RuntimeFolderCandidate> dirs = RuntimeFolderCandidates();
    for (const RuntimeFolderCandidate& c : dirs) {
        if (create && c.makeParents)
            KXFileSystem::CreateDirectoryChain(c.dir.substr(0, c.dir.rfind('/')));
        const bool usable = create ? EnsurePrivateFolder(c.dir) : CanBePrivateFolder(c);
        if (!usable)
            continue;
        if (create && c.dir != dirs.front().dir)
            KX_LOG_WARN("AcquireSingleInstance: runtime folder unusable dir=%s, using dir=%s", dirs.front().dir.c_str(),
                        c.dir.c_str());
        return c.dir;
    }
    if (create)
        KX_LOG_WARN("AcquireSingleInstance: no private runtime folder dir=%s", dirs.front().dir.c_str());
    return {};
}

bool IsGameKeyKind(uint32_t kind)
{
    return kind == 0 || kind == 1;
}

} // namespace

struct KXSingleInstance::Connection {
    int fd = -1;
    KXLoopSource readSource;
    KXLoopSource timeoutSource;
    std::string buffer;
};

KXSingleInstance::~KXSingleInstance()
{
    while (!m_connections.empty())
        Close(m_connections.begin()->first);
    m_listenSource.Reset();
    if (m_listenFd >= 0) {
        close(m_listenFd);
        unlink(m_socketPath.c_str());
    }
    if (m_lockFd >= 0)
        close(m_lockFd); // releases the lock
}

bool KXSingleInstance::PathsFor(const std::wstring& mutexName, std::string& lockPath, std::string& socketPath)
{
    return PathsIn(RuntimeFolder(false), mutexName, lockPath, socketPath);
}

bool KXSingleInstance::PathsIn(const std::string& dir, const std::wstring& mutexName, std::string& lockPath,
                               std::string& socketPath)
{
    lockPath.clear();
    socketPath.clear();
    if (dir.empty() || IsBlank(mutexName))
        return false;
    std::string stem = FileStem(TrimmedCopy(mutexName));
    // A socket's path has room for 107 bytes; in a deep folder the hash alone names it.
    if (dir.size() + 1 + stem.size() + 5 >= sizeof(sockaddr_un::sun_path))
        stem = stem.substr(stem.rfind('-') + 1);
    lockPath = dir + "/" + stem + ".lock";
    socketPath = dir + "/" + stem + ".sock";
    return true;
}

bool KXSingleInstance::TryAcquire(const std::wstring& mutexName, std::unique_ptr<KXSingleInstance>& out,
                                  bool* unavailable)
{
    out.reset();
    if (unavailable)
        *unavailable = false;
    if (IsBlank(mutexName))
        return false;
    const std::string dir = RuntimeFolder(true);
    std::string lockPath;
    std::string socketPath;
    if (!PathsIn(dir, mutexName, lockPath, socketPath)) {
        if (unavailable)
            *unavailable = true;
        return false;
    }
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        KX_LOG_WARN("AcquireSingleInstance: cannot open lock file path=%s errno=%d", lockPath.c_str(), errno);
        if (unavailable)
            *unavailable = true;
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    std::unique_ptr<KXSingleInstance> guard(new KXSingleInstance());
    guard->m_lockFd = fd;
    // Without the socket this still is the only instance; later ones just cannot reach it.
    if (!guard->Listen(socketPath))
        KX_LOG_WARN("AcquireSingleInstance: cannot listen path=%s errno=%d", socketPath.c_str(), errno);
    out = std::move(guard);
    return true;
}

bool KXSingleInstance::Listen(const std::string& socketPath)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // We hold the lock, so a socket file left there belongs to an instance that is gone.
    unlink(socketPath.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || chmod(socketPath.c_str(), 0600) != 0 ||
        listen(fd, 8) != 0) {
        const int error = errno;
        close(fd);
        unlink(socketPath.c_str());
        errno = error;
        return false;
    }
    m_listenFd = fd;
    m_socketPath = socketPath;
    m_listenSource = KXLoopSource::WatchReadable(fd, [this] {
        OnListenReady();
        return true;
    });
    return true;
}

void KXSingleInstance::OnListenReady()
{
    for (;;) {
        const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            break;
        ucred peer{};
        socklen_t len = sizeof peer;
        if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
            KX_LOG_WARN("single instance: refused a peer of uid=%u", static_cast<unsigned>(peer.uid));
            close(client);
            continue;
        }
        if (m_connections.size() >= kMaxConnections) {
            close(client);
            continue;
        }
        auto conn = std::make_unique<Connection>();
        Connection* raw = conn.get();
        conn->fd = client;
        // Closing the connection ends both of its sources, also from inside their calls.
        conn->readSource = KXLoopSource::WatchReadable(client, [this, raw] { return OnConnectionReady(*raw); });
        conn->timeoutSource = KXLoopSource::Timeout(kConnectionMs, [this, client] { Close(client); });
        m_connections[client] = std::move(conn);
    }
}

bool KXSingleInstance::OnConnectionReady(Connection& conn)
{
    const int fd = conn.fd;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            conn.buffer.append(buf, static_cast<size_t>(n));
            if (!Serve(conn))
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) // EWOULDBLOCK is the same code here
            return true;
        break; // end of stream or an error
    }
    Close(fd);
    return false;
}

bool KXSingleInstance::Serve(Connection& conn)
{
    while (conn.buffer.size() >= kHeaderSize) {
        const uint32_t magic = GetU32(conn.buffer, 0);
        const uint32_t type = GetU32(conn.buffer, 4);
        const uint32_t kind = GetU32(conn.buffer, 8);
        const uint32_t length = GetU32(conn.buffer, 12);
        if (magic != kKXInstanceMagic || length > kKXInstanceMaxText ||
            (type != static_cast<uint32_t>(KXInstanceMessage::Type::kCopyData) &&
             type != static_cast<uint32_t>(KXInstanceMessage::Type::kShowMainWindow))) {
            KX_LOG_WARN("single instance: dropped a malformed message type=%u length=%u", type, length);
            return false;
        }
        if (conn.buffer.size() < kHeaderSize + length)
            return true;
        const std::string text = conn.buffer.substr(kHeaderSize, length);
        conn.buffer.erase(0, kHeaderSize + length);

        KXInstanceReply reply = KXInstanceReply::kRefused;
        // Well-formed UTF-8 without NULs only.
        if (text.find('\0') == std::string::npos && KXIsValidUtf8(text)) {
            KXInstanceMessage message;
            message.type = static_cast<KXInstanceMessage::Type>(type);
            message.kind = kind;
            message.text = Utf8StringToCString(text);
            reply = Dispatch(message);
        }
        unsigned char out[4];
        const auto code = static_cast<uint32_t>(reply);
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<unsigned char>((code >> (8 * i)) & 0xFF);
        if (send(conn.fd, out, sizeof out, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof out))
            return false;
    }
    return true;
}

KXInstanceReply KXSingleInstance::Dispatch(const KXInstanceMessage& message)
{
    // The key check comes before the receiver check, so a bad key is refused even while no
    // receiver is installed.
    if (message.type == KXInstanceMessage::Type::kCopyData && IsGameKeyKind(message.kind) &&
        !IsDecimalAppKey(message.text)) {
        KX_LOG_WARN("single instance: refused a game key that is not digits kind=%u", message.kind);
        return KXInstanceReply::kRefused;
    }
    if (!m_receiver)
        return KXInstanceReply::kNoReceiver;
    // The receiver may install another receiver; call a copy.
    const Receiver receiver = m_receiver;
    return receiver(message) ? KXInstanceReply::kHandled : KXInstanceReply::kRefused;
}

void KXSingleInstance::Close(int fd)
{
    auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    // The watch goes before the descriptor it watches.
    std::unique_ptr<Connection> conn = std::move(it->second);
    m_connections.erase(it);
    conn->readSource.Reset();
    conn->timeoutSource.Reset();
    close(conn->fd);
}

bool SendCopyDataString(KXInstanceConnection& peer, const std::wstring& text)
{
    if (!peer.Connected() || text.empty())
        return false;
    KXInstanceMessage message;
    message.type = KXInstanceMessage::Type::kCopyData;
    // For kind 0 the receiving side's Dispatch refuses text that is not a decimal app key.
    message.kind = 0;
    message.text = text;
    return peer.Send(message) == KXInstanceReply::kHandled;
}

bool RestoreAndForegroundWindow(unsigned long window)
{
    if (window == 0)
        return false;
    if (!KXActivateDesktopWindow(window)) {
        if (!KXDesktopHasDisplay())
            KX_LOG_INFO("RestoreAndForegroundWindow skipped: no display");
        return false;
    }
    return true;
}

namespace {

// Hands the message and the show request to the running instance. The reply to the last
// request sent, or kNoReceiver when it cannot be reached.
KXInstanceReply NotifyRunningInstance(const std::wstring& mutexName, const std::wstring& message, pid_t& peerPid)
{
    KXInstanceConnection peer;
    if (!peer.Connect(mutexName))
        return KXInstanceReply::kNoReceiver;
    peerPid = peer.PeerPid();
    if (!message.empty()) {
        KXInstanceMessage copy;
        copy.type = KXInstanceMessage::Type::kCopyData;
        copy.text = message;
        // Only an unreachable receiver stops here; a refused message still goes on to the show
        // request, so the window comes up anyway.
        if (peer.Send(copy) == KXInstanceReply::kNoReceiver)
            return KXInstanceReply::kNoReceiver;
    }
    KXInstanceMessage show;
    show.type = KXInstanceMessage::Type::kShowMainWindow;
    return peer.Send(show);
}

} // namespace

bool AcquireSingleInstance(const std::wstring& mutexName, const std::wstring& windowTitle, const std::wstring& message,
                           std::unique_ptr<KXSingleInstance>& out, bool runBinMode, bool* unavailable)
{
    out.reset();
    if (unavailable)
        *unavailable = false;
    if (IsBlank(mutexName))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kRunBinRetryFor;
    for (;;) {
        bool failed = false;
        if (KXSingleInstance::TryAcquire(mutexName, out, &failed))
            return true;
        std::string lockPath;
        std::string socketPath;
        // A failed guard (no lock file at all) is not another instance.
        KXSingleInstance::PathsFor(mutexName, lockPath, socketPath);
        if (failed || access(lockPath.c_str(), F_OK) != 0) {
            if (unavailable)
                *unavailable = true;
            return false;
        }

        KXInstanceReply reply = KXInstanceReply::kNoReceiver;
        pid_t peerPid = 0;
        if (!IsBlank(windowTitle))
            reply = NotifyRunningInstance(mutexName, message, peerPid);
        if (reply != KXInstanceReply::kNoReceiver) {
            if (peerPid > 0)
                KXRaiseProcessWindow(peerPid);
            return false;
        }
        // The holder has no window: in run-bin mode it is the instance that just started
        // us and is ending; wait for its lock instead of ending as well.
        if (!runBinMode || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kRunBinRetryStep);
    }
}
