#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mo/KXFileListEntry.h"
#include "platform/sync/KXEvent.h"

namespace KXEngine {

// Runs CheckLocalFileAgainstEntry for a whole list on a few worker threads, a bounded
// stretch ahead of the one caller thread that takes the answers in list order. Memory is
// one hashing block per worker and one byte per entry. Workers stop at the abort event
// (the caller then checks what it still asks for itself, so its answers never depend on
// timing); the destructor stops and joins them.
class KXFileListCheckPool {
public:
    // paths[i] is the full UTF-8 path of entries[i]; an empty one is a mismatch without a
    // look. entries must outlive the pool. threads 0 picks DefaultThreadCount().
    KXFileListCheckPool(std::vector<std::string> paths, const std::vector<KXFileListEntry>& entries, bool isJsonKind,
                        KXEventHandle abortEvent, int threads = 0);
    ~KXFileListCheckPool();
    KXFileListCheckPool(const KXFileListCheckPool&) = delete;
    KXFileListCheckPool& operator=(const KXFileListCheckPool&) = delete;

    // CheckLocalFileAgainstEntry of entry index, waiting for the worker that has it.
    // Indexes must not go backwards.
    bool Matches(size_t index);

    // The machine's core count, at most 8, at least 1.
    static int DefaultThreadCount();

private:
    void Work();
    bool Check(size_t index) const;
    bool AbortSignalled() const;

    const std::vector<std::string> m_paths;
    const std::vector<KXFileListEntry>& m_entries;
    const bool m_isJson;
    const KXEventHandle m_abort;
    size_t m_ahead = 0;

    std::mutex m_mutex;
    std::condition_variable m_answered; // a worker stored an answer or stopped
    std::condition_variable m_room;     // the caller moved on, or the pool stops
    std::vector<int8_t> m_answers;      // -2 untaken, -1 being checked, 0 mismatch, 1 match
    size_t m_next = 0;                  // next entry a worker takes
    size_t m_taken = 0;                 // entry the caller waits for or took last
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};

} // namespace KXEngine
