#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// What one launcher instance sends the other over the single-instance socket: a copy-data
// text with its kind (kind 0: a game key to select) or the request to show the main window.
struct KXInstanceMessage {
    enum class Type : uint32_t { kCopyData = 1, kShowMainWindow = 2 };
    Type type = Type::kShowMainWindow;
    uint32_t kind = 0;
    std::wstring text;
};

// The receiver's answer to one message.
enum class KXInstanceReply : uint32_t {
    kNoReceiver = 0, // the instance runs but has no window to take messages yet
    kHandled = 1,
    kRefused = 2, // malformed, a game key that is not digits, or the receiver said no
};

// Frame of one message: magic, type, kind, text byte count (little-endian u32 each), then
// the UTF-8 text. Texts are bounded; the receiver drops a connection that announces more.
inline constexpr uint32_t kKXInstanceMagic = 0x4958534B; // "KSXI"
inline constexpr uint32_t kKXInstanceMaxText = 4096;

// A connection to the instance that holds the guard of a name. The peer must run as our
// own user. Blocking, with a 2-second time-out on every send and reply.
class KXInstanceConnection {
public:
    KXInstanceConnection() = default;
    ~KXInstanceConnection();
    KXInstanceConnection(const KXInstanceConnection&) = delete;
    KXInstanceConnection& operator=(const KXInstanceConnection&) = delete;

    // False when nothing listens for the name or the listener is another user's.
    bool Connect(const std::wstring& mutexName);
    bool Connected() const { return m_fd >= 0; }
    pid_t PeerPid() const { return m_peerPid; }

    // The peer's reply; kRefused also for a text over the bound, kNoReceiver when the
    // connection broke or no answer came in time (the connection is then closed).
    KXInstanceReply Send(const KXInstanceMessage& message);

private:
    int m_fd = -1;
    pid_t m_peerPid = 0;
};
