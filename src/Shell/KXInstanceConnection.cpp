/*
 * Client end of the single-instance socket: it finds the socket path for a name, connects, checks
 * the peer's user, then sends a framed message and waits for a four-byte reply. Connect must
 * succeed before Send can deliver anything. The connection stays open after a reply and can carry
 * further messages; a failed exchange closes it, and Connect is needed again.
 */
#include "Shell/KXInstanceConnection.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "Shell/KXSingleInstance.h"
#include "common/KXStringUtil.h"

namespace {

// Shifting makes the byte order independent of the host: the magic 0x4958534B goes out as 4B 53 58
// 49.
void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
// an error return instead of a SIGPIPE that could end the process. The time-out applies to each
// call, not to the whole transfer.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed, so a partly received reply also fails.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

KXInstanceConnection::~KXInstanceConnection()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool KXInstanceConnection::Connect(const std::wstring& mutexName)
{
    // The old connection goes first, so a failure below leaves the object unconnected.
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    m_peerPid = 0;
    std::string lockPath;
    std::string socketPath;
    if (!KXSingleInstance::PathsFor(mutexName, lockPath, socketPath))
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero.
    if (socketPath.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ucred peer{};
    socklen_t len = sizeof peer;
    // The user check precedes storing the descriptor, so no message can reach another user's
    // process.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
        close(fd);
        return false;
    }
    m_fd = fd;
    m_peerPid = peer.pid;
    return true;
}

KXInstanceReply KXInstanceConnection::Send(const KXInstanceMessage& message)
{
    const std::string text = CStringToUtf8(message.text);
    if (m_fd < 0)
        return KXInstanceReply::kNoReceiver;
    // The bound counts UTF-8 bytes, not characters: 4096 pass, 4097 are refused, and the
    // connection stays open.
    if (text.size() > kKXInstanceMaxText)
        return KXInstanceReply::kRefused;
    std::string frame;
    PutU32(frame, kKXInstanceMagic);
    PutU32(frame, static_cast<uint32_t>(message.type));
    PutU32(frame, message.kind);
    PutU32(frame, static_cast<uint32_t>(text.size()));
    frame += text;
    unsigned char reply[4];
    if (!WriteAll(m_fd, frame.data(), frame.size()) || !ReadAll(m_fd, reinterpret_cast<char*>(reply), sizeof reply)) {
        // Nobody took it: the holder is not serving (busy, or about to end).
        close(m_fd);
        // Keeping the stream would let a late reply be taken for the answer to the next message.
        m_fd = -1;
        return KXInstanceReply::kNoReceiver;
    }
    const uint32_t code = reply[0] | (reply[1] << 8) | (reply[2] << 16) | (static_cast<uint32_t>(reply[3]) << 24);
    if (code == static_cast<uint32_t>(KXInstanceReply::kNoReceiver))
        return KXInstanceReply::kNoReceiver;
    // Any unknown code counts as a refusal.
    return code == static_cast<uint32_t>(KXInstanceReply::kHandled) ? KXInstanceReply::kHandled
                                                                    : KXInstanceReply::kRefused;
}
