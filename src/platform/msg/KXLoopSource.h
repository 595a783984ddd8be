#pragma once

#include <cstdint>
#include <functional>

typedef struct _GSource GSource;

// Calls from the message thread's loop (GLib's default main context, where the message
// core runs, so every loop and pumping wait of the core runs them too): a file descriptor
// that has something to read, and a one-shot time-out. The handle owns the registration:
// resetting or destroying it ends it, also from inside its own callback. Create, reset and
// destroy handles on the message thread.
class KXLoopSource {
public:
    KXLoopSource() = default;
    ~KXLoopSource();
    KXLoopSource(KXLoopSource&& other) noexcept;
    KXLoopSource& operator=(KXLoopSource&& other) noexcept;
    KXLoopSource(const KXLoopSource&) = delete;
    KXLoopSource& operator=(const KXLoopSource&) = delete;

    // Registered and not ended yet (by Reset, a time-out that came due or a watch whose
    // callback said stop).
    bool Active() const;
    void Reset();

    // ready runs whenever fd is readable, hung up or in error, until it returns false.
    static KXLoopSource WatchReadable(int fd, std::function<bool()> ready);
    // due runs once, after delayMs.
    static KXLoopSource Timeout(uint32_t delayMs, std::function<void()> due);
    // due runs once on the loop after delayMs; callable from any thread. Nothing ends it
    // early, so due itself checks that what it touches is still there.
    static void RunLater(uint32_t delayMs, std::function<void()> due);

private:
    explicit KXLoopSource(GSource* source) : m_source(source) {}

    GSource* m_source = nullptr; // our own reference
};
