#include "support/KXLoopbackServer.h"

// Written on plain sockets rather than on cpp-httplib: the faults need byte-exact control of
// the wire (a Content-Length that lies, a close after N body bytes, a close-delimited body),
// a hang that notices the client leaving, and a thread per connection so hung requests never
// starve the others; httplib's pooled, well-behaved responses give none of these directly.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Bounds what Reader buffers while it looks for the end of a head or line. It is tested before
// each further read, so the buffer can pass it by one read of up to 64 KiB.
constexpr std::size_t kMaxHead = 64 * 1024;
// A larger Content-Length is answered with 413 before the body is taken in.
constexpr uint64_t kMaxBody = 256ull * 1024 * 1024;
constexpr std::size_t kSendChunk = 1024 * 1024;

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the '%': "%2F" becomes '/', while "%zz" or a
        // trailing "%4" is copied unchanged. A '+' is not turned into a space.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = HexValue(s[i + 1]);
            const int lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool ParseUnsigned(const std::string& s, int base, uint64_t& out)
{
    if (s.empty())
        return false;
    uint64_t v = 0;
    for (char c : s) {
        const int d = base == 16 ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        // Tests for overflow before multiplying. In base 10 with v = 1844674407370955161, the
        // digit 5 still fits and gives UINT64_MAX, while 6 lowers the bound to 1844674407370955160
        // and is refused. Signs and blanks have no digit value, so they fail too, and out is left
        // untouched.
        if (d < 0 || v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    out = v;
    return true;
}

const char* Reason(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool SendAll(int fd, const char* data, std::size_t len)
{
    while (len > 0) {
        // MSG_NOSIGNAL turns a write to a client that has left into an error return; otherwise
        // SIGPIPE would end the whole test process by default.
        const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // send may take only part of the data, so the loop goes on with the rest.
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SendAll(int fd, const std::string& s)
{
    return SendAll(fd, s.data(), s.size());
}

std::string StatusLine(int status)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
}

std::string ConnectionHeader(bool keepAlive)
{
    return keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
}

// A short answer with a text body (no body on HEAD).
bool SendSimple(int fd, int status, bool head, bool keepAlive, const std::string& extraHeaders = {})
{
    const std::string body = Reason(status);
    // HEAD still announces the length of the body that it leaves out, as the matching GET would.
    const std::string out = StatusLine(status) + extraHeaders + "Content-Type: text/plain\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n" + ConnectionHeader(keepAlive) +
                            "\r\n" + (head ? "" : body);
    return SendAll(fd, out);
}

// Relative fixture path that stays below its folder.
bool IsSafeRelative(const std::string& rel)
{
    // A NUL, which "%00" decodes to, would end the path early in the system calls that take C
    // strings.
    if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
        return false;
    std::size_t start = 0;
    // The bound is <= so that a trailing slash is seen: for "a/" the second pass starts at 2,
    // finds an empty segment and refuses the path.
    while (start <= rel.size()) {
        const auto end = std::min(rel.find('/', start), rel.size());
        const std::string seg = rel.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The body being served: in-memory bytes or an open disk file read in chunks.
struct BodySource {
    // Shared ownership keeps the bytes alive while they are sent, even if a later AddFile replaces
    // the entry.
    std::shared_ptr<const std::string> bytes;
    int fd = -1;
    uint64_t size = 0;

    BodySource() = default;
    BodySource(const BodySource&) = delete;
    BodySource& operator=(const BodySource&) = delete;
    ~BodySource()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool Open(std::shared_ptr<const std::string> mem, const fs::path& file)
    {
        // The pointer decides, not the length: an empty in-memory file is served as an empty body,
        // and only a null pointer leads to the disk file.
        if (mem) {
            bytes = std::move(mem);
            size = bytes->size();
            return true;
        }
        // Stored in the member before the checks, so the destructor closes it on the failure path
        // as well.
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        size = static_cast<uint64_t>(st.st_size);
        return true;
    }

    // The caller keeps offset + n within size; the in-memory branch copies without checking.
    bool Read(uint64_t offset, char* out, std::size_t n) const
    {
        if (bytes) {
            std::memcpy(out, bytes->data() + offset, n);
            return true;
        }
        while (n > 0) {
            const ssize_t r = ::pread(fd, out, n, static_cast<off_t>(offset));
            if (r < 0 && errno == EINTR)
                continue;
            // A disk file that shrank after Open ends up here with 0, and the answer breaks off.
            if (r <= 0)
                return false;
            out += r;
            offset += static_cast<uint64_t>(r);
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
};

} // namespace

// Buffered reads from one connection that give up when the server stops.
class KXLoopbackServer::Reader {
public:
    Reader(int fd, int wakeFd) : m_fd(fd), m_wakeFd(wakeFd) {}

    // The request head up to and without the blank line.
    bool ReadHead(std::string& head)
    {
        for (;;) {
            const auto end = m_buf.find("\r\n\r\n");
            if (end != std::string::npos) {
                head = m_buf.substr(0, end);
                // Bytes after the blank line stay buffered: they are the start of the body or of
                // the next request on this connection.
                m_buf.erase(0, end + 4);
                return true;
            }
            if (m_buf.size() > kMaxHead || !Fill())
                return false;
        }
    }

    bool ReadLine(std::string& line)
    {
        for (;;) {
            const auto end = m_buf.find("\r\n");
            if (end != std::string::npos) {
                line = m_buf.substr(0, end);
                m_buf.erase(0, end + 2);
                return true;
            }
            if (m_buf.size() > kMaxHead || !Fill())
                return false;
        }
    }

    // Appends to out instead of replacing it, which lets Handle collect successive chunks in one
    // body.
    bool ReadExact(uint64_t n, std::string& out)
    {
        while (m_buf.size() < n)
            if (!Fill())
                return false;
        out.append(m_buf, 0, static_cast<std::size_t>(n));
        m_buf.erase(0, static_cast<std::size_t>(n));
        return true;
    }

private:
    bool Fill()
    {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        for (;;) {
            const int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR)
                continue;
            // The stop signal is tested before the socket, so a stopping server gives up even if
            // request data is waiting.
            if (r < 0 || (fds[1].revents & POLLIN))
                return false;
            break;
        }
        char tmp[64 * 1024];
        for (;;) {
            const ssize_t n = ::recv(m_fd, tmp, sizeof(tmp), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // 0 means the client closed its side; callers treat that like an error and end the
            // connection.
            if (n <= 0)
                return false;
            m_buf.append(tmp, static_cast<std::size_t>(n));
            return true;
        }
    }

    int m_fd;
    int m_wakeFd;
    std::string m_buf;
};

std::string KXLoopbackServer::Request::Header(const std::string& name) const
{
    // Handle stores header names in lower case, so the lookup has to use the same form. A missing
    // header and an empty one both give an empty string.
    const auto it = headers.find(Lower(name));
    return it == headers.end() ? std::string() : it->second;
}

// m_folders has one slot more than there are mirrors, so mirror numbers, which start at 1, index
// it directly. Slot 0 belongs to paths outside the mirrors and stays empty.
KXLoopbackServer::KXLoopbackServer(int mirrorCount)
    : m_mirrorCount(std::max(mirrorCount, 0)), m_folders(static_cast<std::size_t>(m_mirrorCount) + 1)
{
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_wakeFd < 0 || m_listenFd < 0) {
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        throw std::runtime_error("KXLoopbackServer: socket failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads it back for m_port, so
    // several servers can run side by side.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(m_listenFd, 128) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(m_listenFd);
        ::close(m_wakeFd);
        throw std::runtime_error("KXLoopbackServer: bind failed");
    }
    m_port = ntohs(addr.sin_port);
    // Started last, once nothing in the constructor can fail after it: destroying a thread that is
    // still joinable would terminate the program.
    m_acceptThread = std::thread(&KXLoopbackServer::AcceptLoop, this);
}

KXLoopbackServer::~KXLoopbackServer()
{
    Stop();
    ::close(m_wakeFd);
}

// Ends the threads in a fixed order: mark as stopping, wake every wait, join the accept thread,
// then join the connections. After the accept thread is gone no connection can be added, so the
// list taken afterwards is complete. A second call returns at once.
void KXLoopbackServer::Stop()
{
    {
        // AcceptLoop tests m_stopping under the same lock, so a new connection is either in the
        // list here or gets closed there.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
        // Wakes sends blocked on a client that stopped reading.
        for (auto& c : m_connections)
            if (!c.done && c.fd >= 0)
                ::shutdown(c.fd, SHUT_RDWR);
    }
    const uint64_t one = 1;
    while (::write(m_wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    m_logChanged.notify_all();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    ::close(m_listenFd);
    m_listenFd = -1;

    // The threads are joined without the lock, because Serve takes m_mutex to finish. Splicing
    // moves the list nodes without changing their addresses, so the Connection pointers held by
    // the threads stay valid.
    std::list<Connection> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connections.splice(connections.end(), m_connections);
    }
    for (auto& c : connections)
        if (c.thread.joinable())
            c.thread.join();
}

std::string KXLoopbackServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string KXLoopbackServer::MirrorUrl(int mirror) const
{
    return BaseUrl() + "/m" + std::to_string(mirror);
}

// Turns a path into the keys used by the file and fault maps. A leading slash means a literal path
// on the server, keyed under 0 with mirror ignored: "/x" gives (0, "/x"). Otherwise "a\b" for
// mirror 2 gives (2, "a/b"), and kAllMirrors gives one key per mirror.
std::vector<KXLoopbackServer::Key> KXLoopbackServer::KeysFor(const std::string& path, int mirror) const
{
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (!p.empty() && p.front() == '/')
        return {Key(0, p)};
    if (mirror < 0 || mirror > m_mirrorCount)
        throw std::invalid_argument("KXLoopbackServer: no mirror " + std::to_string(mirror));
    std::vector<Key> keys;
    for (int m = 1; m <= m_mirrorCount; ++m)
        if (mirror == kAllMirrors || mirror == m)
            keys.emplace_back(m, p);
    return keys;
}

void KXLoopbackServer::AddFile(const std::string& path, std::string bytes, int mirror)
{
    // One copy of the bytes serves all chosen mirrors.
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& key : KeysFor(path, mirror))
        m_files[key] = Content{shared, {}};
}

void KXLoopbackServer::AddDiskFile(const std::string& path, const fs::path& file, int mirror)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& key : KeysFor(path, mirror))
        m_files[key] = Content{nullptr, file};
}

void KXLoopbackServer::ServeFolder(const fs::path& folder, int mirror)
{
    if (mirror < 0 || mirror > m_mirrorCount)
        throw std::invalid_argument("KXLoopbackServer: no mirror " + std::to_string(mirror));
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int m = 1; m <= m_mirrorCount; ++m)
        if (mirror == kAllMirrors || mirror == m)
            m_folders[static_cast<std::size_t>(m)].push_back(folder);
}

// A key holds one fault: setting another replaces the earlier one together with its remaining
// count, even if the two are for different methods.
void KXLoopbackServer::SetFault(const std::string& path, const KXHttpFault& fault, int mirror)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& key : KeysFor(path, mirror))
        m_faults[key] = fault;
}

void KXLoopbackServer::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

std::vector<KXLoopbackServer::Request> KXLoopbackServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void KXLoopbackServer::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

// Counts what is in the log now, so ClearRequests starts the count again. Requests are logged
// before they are answered, so true does not mean that the answers have been sent.
bool KXLoopbackServer::WaitForRequests(std::size_t count, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_logChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_log.size() >= count; });
}

void KXLoopbackServer::AcceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors, the waiting connection keeps the listening socket readable;
            // without the pause this loop would spin.
            if (errno == EMFILE || errno == ENFILE)
                SleepUnlessStopped(10);
            continue;
        }
        // Sends small writes at once instead of letting the kernel gather them, which would blur
        // the steps of a trickled body.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));

        std::lock_guard<std::mutex> lock(m_mutex);
        // Stop may have gone through the list between accept4 and this lock, so it would not know
        // of this socket.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        ReapFinished();
        // The thread keeps a pointer to this element, which relies on std::list leaving addresses
        // alone when others are added or erased.
        Connection& conn = m_connections.emplace_back();
        conn.fd = fd;
        // Assigned while the lock is held: Serve needs the lock to set done, so a connection is
        // not marked finished before its thread handle is in place.
        conn.thread = std::thread(&KXLoopbackServer::Serve, this, &conn);
    }
}

// Called with m_mutex held; a finished connection no longer needs the lock.
void KXLoopbackServer::ReapFinished()
{
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->done) {
            // Joined before the erase, since destroying a joinable std::thread terminates the
            // program.
            it->thread.join();
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

void KXLoopbackServer::Serve(Connection* conn)
{
    const int fd = conn->fd;
    Reader reader(fd, m_wakeFd);
    bool keepAlive = true;
    // One pass per request on a persistent connection; Handle returns false once the connection
    // has to end.
    while (keepAlive && Handle(fd, reader, keepAlive)) {
    }
    // Half-close and let the client read to the end: closing with its bytes unread would
    // reset the connection and could drop the tail of the answer.
    ::shutdown(fd, SHUT_WR);
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    char scratch[4096];
    // Drains until the client closes, stays silent for 200 ms, or the server stops.
    while (::poll(fds, 2, 200) > 0 && !(fds[1].revents & POLLIN) && ::recv(fd, scratch, sizeof(scratch), 0) > 0) {
    }
    // Closing and clearing fd happen under the lock because Stop shuts down the listed descriptors
    // under it; a number already closed could by then belong to another socket.
    std::lock_guard<std::mutex> lock(m_mutex);
    ::close(fd);
    conn->fd = -1;
    conn->done = true;
}

bool KXLoopbackServer::Handle(int fd, Reader& reader, bool& keepAlive)
{
    std::string head;
    if (!reader.ReadHead(head))
        return false;

    Request req;
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // The method ends at the first space and the version starts after the last, so a target with
    // spaces in it stays whole. With a single space both searches find the same place, and the
    // line is refused with 400.
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) {
        SendSimple(fd, 400, false, false);
        return false;
    }
    req.method = requestLine.substr(0, sp1);
    std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = requestLine.substr(sp2 + 1);
    if (target.rfind("http://", 0) == 0) {
        const auto slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    const auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos)
        req.query = target.substr(q + 1);

    // The last header line has no CR LF after it, since ReadHead cuts it off; lineEnd then becomes
    // npos, which takes the rest of the head and ends the loop.
    while (lineEnd != std::string::npos) {
        const auto start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        auto& slot = req.headers[name];
        // Repeated headers are joined with a comma. Two Content-Length lines of 5 become "5, 5",
        // which ParseUnsigned refuses, so the request gets 413.
        slot = slot.empty() ? value : slot + ", " + value;
    }

    const std::string connection = Lower(req.Header("connection"));
    if (version != "HTTP/1.1" || connection.find("close") != std::string::npos)
        keepAlive = false;

    const bool chunked = Lower(req.Header("transfer-encoding")).find("chunked") != std::string::npos;
    const std::string lengthText = req.Header("content-length");
    uint64_t length = 0;
    // With chunked encoding the Content-Length is ignored.
    if (!chunked && !lengthText.empty() && (!ParseUnsigned(lengthText, 10, length) || length > kMaxBody)) {
        SendSimple(fd, 413, false, false);
        return false;
    }
    // A client that sent this header may hold its body back until it sees the interim answer.
    if ((chunked || length > 0) && Lower(req.Header("expect")) == "100-continue" &&
        !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    if (chunked) {
        for (;;) {
            std::string sizeLine;
            uint64_t size = 0;
            // Anything after ';' is a chunk extension and is dropped: "1a;x" reads as 26 bytes.
            if (!reader.ReadLine(sizeLine) || !ParseUnsigned(Trim(sizeLine.substr(0, sizeLine.find(';'))), 16, size) ||
                req.body.size() + size > kMaxBody)
                return false;
            if (size == 0)
                break;
            // Each chunk's data is followed by CR LF; leaving it in the buffer would make the next
            // size line come out empty.
            std::string crlf;
            if (!reader.ReadExact(size, req.body) || !reader.ReadExact(2, crlf))
                return false;
        }
        // Trailer lines are discarded up to the empty one, so that the next request on the
        // connection starts at its own first byte.
        for (std::string trailer; reader.ReadLine(trailer) && !trailer.empty();) {
        }
    } else if (length > 0 && !reader.ReadExact(length, req.body)) {
        return false;
    }

    const std::string decoded = PercentDecode(req.path);
    for (int m = 1; m <= m_mirrorCount; ++m) {
        const std::string prefix = "/m" + std::to_string(m);
        // The character after the prefix has to be '/' or the end, or "/m10/a" would count as
        // mirror 1.
        if (decoded.rfind(prefix, 0) == 0 && (decoded.size() == prefix.size() || decoded[prefix.size()] == '/'))
            req.mirror = m;
    }
    {
        // Logged once the body is complete and before the answer, so a test can see a request that
        // a Hang fault leaves unanswered.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(req);
    }
    m_logChanged.notify_all();
    return Respond(fd, req, keepAlive);
}

bool KXLoopbackServer::TakeFault(const Key& key, const std::string& method, KXHttpFault& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_faults.find(key);
    // A request with another method passes by and does not use up the count. The comparison is
    // case-sensitive.
    if (it == m_faults.end() || (!it->second.method.empty() && it->second.method != method))
        return false;
    out = it->second;
    // Only positive counts run down: Times(2) goes to 1, then to 0 and is erased, while -1 stays
    // until it is cleared or replaced.
    if (it->second.times > 0 && --it->second.times == 0)
        m_faults.erase(it);
    return true;
}

bool KXLoopbackServer::Lookup(const Key& key, Content& out) const
{
    // The list is copied so that the disk is searched without holding the lock. Entries added by
    // path win over folders.
    std::vector<fs::path> folders;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_files.find(key);
        if (it != m_files.end()) {
            out = it->second;
            return true;
        }
        folders = m_folders[static_cast<std::size_t>(key.first)];
    }
    // Paths outside the mirrors are served only if they were added under that exact name.
    if (key.first == 0 || !IsSafeRelative(key.second))
        return false;
    // Folders are tried in the order they were added, and the first that has the file wins.
    for (const auto& folder : folders) {
        std::error_code ec;
        const fs::path candidate = folder / key.second;
        if (fs::is_regular_file(candidate, ec)) {
            out = Content{nullptr, candidate};
            return true;
        }
    }
    return false;
}

bool KXLoopbackServer::Respond(int fd, const Request& req, bool& keepAlive)
{
    const std::string decoded = PercentDecode(req.path);
    const std::string prefix = "/m" + std::to_string(req.mirror) + "/";
    // "/m2/a%20b" becomes (2, "a b"); a bare "/m2" becomes (2, ""), which no folder lookup
    // accepts.
    const Key key = req.mirror > 0
                        ? Key(req.mirror, decoded.size() > prefix.size() ? decoded.substr(prefix.size()) : "")
                        : Key(0, decoded);
    const bool head = req.method == "HEAD";

    KXHttpFault fault;
    // Taken before the content is looked up, so a counted fault is used up even if the answer
    // turns out to be 404.
    const bool faulted = TakeFault(key, req.method, fault);
    using Kind = KXHttpFault::Kind;
    if (faulted && fault.kind == Kind::Hang) {
        WaitUntilGoneOrStopped(fd);
        keepAlive = false;
        return false;
    }
    if (faulted && fault.kind == Kind::Status)
        return SendSimple(fd, fault.status, head, keepAlive) && keepAlive;
    if (faulted && fault.kind == Kind::Redirect)
        return SendSimple(fd, fault.status, head, keepAlive, "Location: " + fault.location + "\r\n") && keepAlive;
    // A POST needs no file at its path: the body is already in the log, and the answer is a plain
    // 200.
    if (req.method == "POST")
        return SendSimple(fd, 200, false, keepAlive) && keepAlive;
    if (req.method != "GET" && !head)
        return SendSimple(fd, 405, false, keepAlive) && keepAlive;

    Content content;
    BodySource body;
    if (!Lookup(key, content) || !body.Open(content.bytes, content.file))
        return SendSimple(fd, 404, head, keepAlive) && keepAlive;

    bool announce = true;
    // The length announced and the bytes sent are kept apart so that they can disagree. For a
    // 100-byte file, CutAfter(10) announces 100 and sends 10, while FalseLength(500) announces 500
    // and sends 100. Both close afterwards, since the client could not tell where a next answer
    // starts.
    uint64_t announced = body.size;
    uint64_t limit = body.size;
    bool chunked = false;
    bool invert = false;
    bool endless = false;
    uint64_t step = 0;
    unsigned intervalMs = 0;
    if (faulted) {
        switch (fault.kind) {
        case Kind::CutAfter:
            limit = std::min(fault.bytes, body.size);
            keepAlive = false;
            break;
        case Kind::NoLength:
            announce = false;
            chunked = fault.chunked;
            // Without a length or chunks, the close is what marks the end of the body.
            if (!chunked)
                keepAlive = false;
            break;
        case Kind::FalseLength:
            announced = fault.bytes;
            keepAlive = false;
            break;
        case Kind::Trickle:
            step = fault.bytes;
            intervalMs = fault.intervalMs;
            break;
        case Kind::Corrupt:
            invert = true;
            break;
        case Kind::Endless:
            announce = false;
            endless = true;
            keepAlive = false;
            break;
        default:
            break;
        }
    }

    std::string out = StatusLine(200) + "Content-Type: application/octet-stream\r\n";
    if (announce)
        out += "Content-Length: " + std::to_string(announced) + "\r\n";
    if (chunked)
        out += "Transfer-Encoding: chunked\r\n";
    out += ConnectionHeader(keepAlive) + "\r\n";
    if (!SendAll(fd, out))
        return false;
    // HEAD gets the same headers as GET, including a false length, and no body.
    if (head)
        return keepAlive;

    // At most kSendChunk, and at least one byte so that an empty body still gets a valid buffer.
    std::vector<char> buf(static_cast<std::size_t>(std::min<uint64_t>(kSendChunk, std::max<uint64_t>(limit, 1))));
    uint64_t offset = 0;
    uint64_t stepLeft = step;
    while (offset < limit) {
        uint64_t n = std::min<uint64_t>(buf.size(), limit - offset);
        if (step)
            n = std::min(n, stepLeft);
        const auto len = static_cast<std::size_t>(n);
        if (!body.Read(offset, buf.data(), len))
            return false;
        if (invert)
            for (std::size_t i = 0; i < len; ++i)
                buf[i] = static_cast<char>(~buf[i]);
        // Each buffer goes out as one chunk with its size in hex, 255 bytes as "ff". len is at
        // least 1 here, which matters because a chunk of size 0 would end the body.
        if (chunked) {
            char sizeLine[32];
            std::snprintf(sizeLine, sizeof(sizeLine), "%zx\r\n", len);
            if (!SendAll(fd, sizeLine) || !SendAll(fd, buf.data(), len) || !SendAll(fd, "\r\n"))
                return false;
        } else if (!SendAll(fd, buf.data(), len)) {
            return false;
        }
        offset += n;
        // With steps of 3, a 7-byte body goes out as 3, pause, 3, pause, 1. No pause follows the
        // last byte. A step larger than the buffer is sent in several pieces before the pause.
        if (step && (stepLeft -= n) == 0) {
            stepLeft = step;
            if (offset < limit && !SleepUnlessStopped(intervalMs))
                return false;
        }
    }
    if (endless) {
        const std::string filler(64 * 1024, 'E');
        // A wait of 0 ms only checks for a stop; the loop otherwise ends when sending fails.
        while (SleepUnlessStopped(0) && SendAll(fd, filler)) {
        }
        return false;
    }
    if (chunked && !SendAll(fd, "0\r\n\r\n"))
        return false;
    return keepAlive;
}

// True when the whole time has passed, false when the server is stopping. The deadline is fixed
// first, so an interrupted poll waits only for the remainder.
bool KXLoopbackServer::SleepUnlessStopped(unsigned ms) const
{
    pollfd wake{m_wakeFd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const int r = ::poll(&wake, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (r < 0 && errno == EINTR)
            continue;
        return r == 0;
    }
}

void KXLoopbackServer::WaitUntilGoneOrStopped(int fd) const
{
    char scratch[4096];
    for (;;) {
        // POLLRDHUP reports that the client closed its sending side, even if unread data is still
        // queued.
        pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {m_wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (fds[1].revents & POLLIN) || (fds[0].revents & (POLLHUP | POLLERR | POLLRDHUP)))
            return;
        // Data that arrives meanwhile is read and dropped; left in place, it would make each poll
        // return at once.
        if (::recv(fd, scratch, sizeof(scratch), 0) <= 0)
            return;
    }
}
