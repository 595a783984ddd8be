#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/KXHttpFault.h"

// An HTTP/1.1 server on 127.0.0.1 and a free port for tests. It serves files under the mirror
// prefixes /m1, /m2, ... (each mirror has its own content), answers HEAD and GET with a
// Content-Length, records every request (POST bodies included) and misbehaves on demand per
// path. It runs from construction to destruction; the destructor also ends connections that
// hang or trickle.
//
// Paths given to AddFile, AddDiskFile and SetFault: one starting with '/' is a URL path on the
// server as it stands (e.g. "/vt-bi-log-service/UploadHttpServlet", mirror ignored); any other
// is relative to a mirror ("GameVersion/version", backslashes count as slashes) and applies to
// mirror `mirror` (1-based) or to every mirror when it is kAllMirrors. Paths are matched after
// percent-decoding, exactly (no slash folding); the query is ignored for matching.
class KXLoopbackServer {
public:
    static constexpr int kAllMirrors = 0;

    struct Request {
        std::string method;
        std::string path;                           // as sent: still percent-encoded, without the query
        std::string query;                          // as sent: the text after the first '?', empty when none
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;                           // decoded from chunks when sent chunked
        int mirror = 0;                             // 1..N below a mirror prefix, else 0

        // The value of a header (any case), empty when absent.
        std::string Header(const std::string& name) const;
    };

    // Binds and starts serving; throws std::runtime_error when no socket can be had.
    explicit KXLoopbackServer(int mirrorCount = 3);
    ~KXLoopbackServer();
    KXLoopbackServer(const KXLoopbackServer&) = delete;
    KXLoopbackServer& operator=(const KXLoopbackServer&) = delete;

    // Closes the port and every connection; later connections are refused. Idempotent.
    void Stop();

    uint16_t Port() const { return m_port; }
    int MirrorCount() const { return m_mirrorCount; }
    std::string BaseUrl() const;             // "http://127.0.0.1:<port>"
    std::string MirrorUrl(int mirror) const; // BaseUrl() + "/m<mirror>", no trailing slash

    // In-memory content.
    void AddFile(const std::string& path, std::string bytes, int mirror = kAllMirrors);
    // A file on disk, streamed in chunks at each request (sized when served).
    void AddDiskFile(const std::string& path, const std::filesystem::path& file, int mirror = kAllMirrors);
    // A fixture tree: mirror-relative paths not added above are looked up below `folder`.
    void ServeFolder(const std::filesystem::path& folder, int mirror = kAllMirrors);

    // Replaces the fault of that path (of each mirror it applies to; Times counts per mirror).
    void SetFault(const std::string& path, const KXHttpFault& fault, int mirror = kAllMirrors);
    void ClearFaults();

    // A copy of the requests received so far, in arrival order.
    std::vector<Request> Requests() const;
    void ClearRequests();
    // Waits until at least `count` requests have been recorded; false on time-out.
    bool WaitForRequests(std::size_t count, unsigned timeoutMs) const;

private:
    struct Content {
        std::shared_ptr<const std::string> bytes; // in memory, or
        std::filesystem::path file;               // on disk
    };
    struct Connection {
        int fd = -1;
        bool done = false;
        std::thread thread;
    };
    class Reader;

    // Index 0 holds absolute paths, 1..N the mirrors.
    using Key = std::pair<int, std::string>;

    void AcceptLoop();
    void Serve(Connection* conn);
    bool Handle(int fd, Reader& reader, bool& keepAlive);
    bool Respond(int fd, const Request& req, bool& keepAlive);
    bool Lookup(const Key& key, Content& out) const;
    bool TakeFault(const Key& key, const std::string& method, KXHttpFault& out);
    std::vector<Key> KeysFor(const std::string& path, int mirror) const;
    void ReapFinished();
    bool SleepUnlessStopped(unsigned ms) const;
    void WaitUntilGoneOrStopped(int fd) const;

    int m_mirrorCount;
    uint16_t m_port = 0;
    int m_listenFd = -1;
    int m_wakeFd = -1; // eventfd, written once by Stop; every wait polls it

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logChanged;
    bool m_stopping = false;
    std::map<Key, Content> m_files;
    std::vector<std::vector<std::filesystem::path>> m_folders;
    std::map<Key, KXHttpFault> m_faults;
    std::vector<Request> m_log;
    std::list<Connection> m_connections;
    std::thread m_acceptThread;
};
