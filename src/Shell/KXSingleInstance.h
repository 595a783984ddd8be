#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Shell/KXInstanceConnection.h"
#include "platform/msg/KXLoopSource.h"

// The single-instance guard held by the first launcher: an flock on
// "<runtime folder>/<name>.lock" plus a Unix socket "<name>.sock" beside it, where the
// runtime folder is a private folder (ours, mode 0700): $XDG_RUNTIME_DIR/kxlauncher, else
// <temporary folder>/kxlauncher-<uid>, else (when that one is not ours) "kxlauncher-run" in
// the user's cache folder. The socket is served on the message thread's loop, so messages
// reach the receiver on the main thread while its loop runs. Create, use and destroy it on
// that thread.
class KXSingleInstance {
public:
    // Called for each message; true when it was handled. Until one is installed (there
    // is no window yet), senders are told there is no receiver.
    using Receiver = std::function<bool(const KXInstanceMessage&)>;

    ~KXSingleInstance();
    KXSingleInstance(const KXSingleInstance&) = delete;
    KXSingleInstance& operator=(const KXSingleInstance&) = delete;

    void SetReceiver(Receiver receiver) { m_receiver = std::move(receiver); }

    // The lock and socket paths for a name (the folder is not created). False for a blank
    // name or when no runtime folder can be told.
    static bool PathsFor(const std::wstring& mutexName, std::string& lockPath, std::string& socketPath);

    // Takes the lock; true with the guard when this is the first instance. unavailable
    // (when given) tells a guard that could not be set up from one another instance holds.
    // Used by AcquireSingleInstance.
    static bool TryAcquire(const std::wstring& mutexName, std::unique_ptr<KXSingleInstance>& out,
                           bool* unavailable = nullptr);

private:
    // The paths for a name in a given folder.
    static bool PathsIn(const std::string& dir, const std::wstring& mutexName, std::string& lockPath,
                        std::string& socketPath);

    struct Connection;

    KXSingleInstance() = default;
    bool Listen(const std::string& socketPath);
    void OnListenReady();
    // False once the connection is closed.
    bool OnConnectionReady(Connection& connection);
    // Handles the complete frames in the buffer; false when the connection must close.
    bool Serve(Connection& connection);
    KXInstanceReply Dispatch(const KXInstanceMessage& message);
    void Close(int fd);

    int m_lockFd = -1;
    int m_listenFd = -1;
    KXLoopSource m_listenSource;
    std::string m_socketPath;
    Receiver m_receiver;
    std::map<int, std::unique_ptr<Connection>> m_connections;
};

// The first instance gets the guard (true). Otherwise another instance runs: when the
// window title is not blank, it is given the message (copy data of kind 0) when the
// message is not empty, asked to show its main window, and its window is brought to the
// front; false. In run-bin mode (the self-copy just started by an instance that is about
// to end) the guard is tried again for a few seconds while the holder has no receiver,
// so the hand-off cannot lose the launcher. False also for a blank name or a failed guard;
// unavailable (when given) is set for a guard that could not be set up at all.
bool AcquireSingleInstance(const std::wstring& mutexName, const std::wstring& windowTitle, const std::wstring& message,
                           std::unique_ptr<KXSingleInstance>& out, bool runBinMode = false,
                           bool* unavailable = nullptr);

// Sends text as copy data of kind 0; true when the receiver handled it. False for an
// empty text or a broken connection.
bool SendCopyDataString(KXInstanceConnection& peer, const std::wstring& text);

// Restores (when minimised or unmapped) and activates a top-level X window; false for
// window 0 or without a display (logged).
bool RestoreAndForegroundWindow(unsigned long window);
