#include "Manifest/KXFileListCheckPool.h"

#include <algorithm>

#include "Manifest/KXFileListManifest.h"

namespace KXEngine {

namespace {

constexpr int kMaxThreads = 8;
// How far past the caller the workers may run, per worker: enough to keep every core busy
// while the caller handles one entry, small enough that an early stop wastes little.
constexpr size_t kAheadPerWorker = 8;

constexpr int8_t kUntaken = -2;
constexpr int8_t kTaken = -1;

} // namespace

KXFileListCheckPool::KXFileListCheckPool(std::vector<std::string> paths, const std::vector<KXFileListEntry>& entries,
                                         bool isJsonKind, KXEventHandle abortEvent, int threads)
    : m_paths(std::move(paths)), m_entries(entries), m_isJson(isJsonKind), m_abort(std::move(abortEvent)),
      m_answers(m_entries.size(), kUntaken)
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

bool KXFileListCheckPool::Check(size_t index) const
{
    const std::string& path = m_paths[index];
    return !path.empty() && CheckLocalFileAgainstEntry(path, m_entries[index], m_isJson);
}

void KXFileListCheckPool::Work()
{
    const size_t total = m_entries.size();
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                m_room.wait(lock, [&] { return m_stop || m_next >= total || m_next < m_taken + m_ahead; });
                if (m_stop || m_next >= total)
                    return;
                index = m_next++;
                if (m_answers[index] == kUntaken)
                    break;
            }
            m_answers[index] = kTaken;
        }
        if (AbortSignalled()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stop = true;
                // Handed back: the caller checks it itself if it still asks for it.
                m_answers[index] = kUntaken;
            }
            m_room.notify_all();
            m_answered.notify_all();
            return;
        }
        const bool match = Check(index);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers[index] = match ? 1 : 0;
        }
        m_answered.notify_all();
    }
}

bool KXFileListCheckPool::Matches(size_t index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (index >= m_answers.size())
        return false;
    if (index > m_taken) {
        m_taken = index;
        m_room.notify_all();
    }
    while (m_answers[index] < 0) {
        if (m_answers[index] == kUntaken) {
            // No worker has it (they stopped at the abort event, or lag behind): check it
            // here, as a check on this thread alone would.
            m_answers[index] = kTaken;
            lock.unlock();
            const bool match = Check(index);
            lock.lock();
            m_answers[index] = match ? 1 : 0;
            break;
        }
        m_answered.wait(lock);
    }
    return m_answers[index] == 1;
}

} // namespace KXEngine
