#include "Manifest/KXFileListCheckPool.h"

#include <algorithm>
#include <chrono>

#include "Manifest/KXFileListManifest.h"

namespace KXEngine {

namespace {

constexpr int kMaxThreads = 8;
// How far past the caller the workers may run, per worker: enough to keep every core busy
// while the caller handles one entry, small enough that an early stop wastes little.
constexpr size_t kAheadPerWorker = 8;
// The caller's wait also polls the abort event, so a cancel during a long file is seen.
constexpr auto kAbortPoll = std::chrono::milliseconds(50);

constexpr int8_t kPending = -1;

} // namespace

KXFileListCheckPool::KXFileListCheckPool(std::vector<std::string> paths, const std::vector<KXFileListEntry>& entries,
                                         bool isJsonKind, KXEventHandle abortEvent, int threads)
    : m_paths(std::move(paths)), m_entries(entries), m_isJson(isJsonKind), m_abort(std::move(abortEvent)),
      m_answers(m_entries.size(), kPending)
{
    if (threads <= 0)
        threads = DefaultThreadCount();
    const size_t count = std::min(static_cast<size_t>(threads), m_entries.size());
    m_ahead = std::max<size_t>(count, 1) * kAheadPerWorker;
    m_workers.reserve(count);
    for (size_t i = 0; i < count; ++i)
        m_workers.emplace_back([this] { Work(); });
}

KXFileListCheckPool::~KXFileListCheckPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_room.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

int KXFileListCheckPool::DefaultThreadCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores), 1, kMaxThreads);
}

bool KXFileListCheckPool::AbortSignalled() const
{
    return m_abort && m_abort->IsSet();
}

void KXFileListCheckPool::Work()
{
    const size_t total = m_entries.size();
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_room.wait(lock, [&] { return m_stop || m_next >= total || m_next < m_taken + m_ahead; });
            if (m_stop || m_next >= total)
                return;
            index = m_next++;
        }
        if (AbortSignalled()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stop = true;
            }
            m_room.notify_all();
            m_answered.notify_all();
            return;
        }
        const std::string& path = m_paths[index];
        const bool match = !path.empty() && CheckLocalFileAgainstEntry(path, m_entries[index], m_isJson);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers[index] = match ? 1 : 0;
        }
        m_answered.notify_all();
    }
}

KXFileListCheckPool::Answer KXFileListCheckPool::Take(size_t index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (index >= m_answers.size())
        return Answer::Mismatch;
    if (index > m_taken) {
        m_taken = index;
        m_room.notify_all();
    }
    while (m_answers[index] == kPending) {
        if (m_stop || AbortSignalled())
            return Answer::Aborted;
        m_answered.wait_for(lock, kAbortPoll);
    }
    return m_answers[index] == 1 ? Answer::Match : Answer::Mismatch;
}

} // namespace KXEngine
