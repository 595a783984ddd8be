#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/sync/KXEvent.h"

// A task-layer thread whose end can be waited for like a handle (FinishedEvent is set as
// the body returns). A thread given up on is detached: its body must own what it uses.
class KXTaskThread {
public:
    // Null when the thread cannot be started.
    static std::shared_ptr<KXTaskThread> Start(std::function<void()> body);

    ~KXTaskThread();
    KXTaskThread(const KXTaskThread&) = delete;
    KXTaskThread& operator=(const KXTaskThread&) = delete;

    KXEvent* FinishedEvent() const { return m_finished.get(); }
    void Join();
    void Detach();

    // Task-layer threads of the process whose body has not returned yet.
    static int RunningCount();

private:
    KXTaskThread() = default;

    KXEventHandle m_finished;
    std::thread m_thread;
};
