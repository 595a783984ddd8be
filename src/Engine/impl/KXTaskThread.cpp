#include "Engine/impl/KXTaskThread.h"

#include <atomic>
#include <system_error>

namespace {
std::atomic<int> g_running{0};
}

std::shared_ptr<KXTaskThread> KXTaskThread::Start(std::function<void()> body)
{
    std::shared_ptr<KXTaskThread> thread(new KXTaskThread());
    thread->m_finished = KXCreateEvent(true);
    KXEventHandle finished = thread->m_finished;
    ++g_running;
    try {
        thread->m_thread = std::thread([body = std::move(body), finished]() mutable {
            body();
            // What the body holds goes first; the count drops last, so whoever sees it at
            // 0 sees everything this thread did.
            body = nullptr;
            finished->Set();
            g_running.fetch_sub(1, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        --g_running;
        return nullptr;
    }
    return thread;
}

KXTaskThread::~KXTaskThread()
{
    // Never leave a joinable thread behind (that would end the process).
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void KXTaskThread::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void KXTaskThread::Detach()
{
    if (m_thread.joinable())
        m_thread.detach();
}

int KXTaskThread::RunningCount()
{
    return g_running.load(std::memory_order_acquire);
}
