#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Sends usage events to the analytics server, one form post each, from a sender thread of
// its own, so no caller waits for the network. Events wait in memory (the newest 1000 at
// most) and are lost when sending fails: no retry, nothing on disk, nothing logged.
// Any thread may post.
class CKXBiMonitor {
public:
    static constexpr size_t kMaxQueuedEvents = 1000;

    static CKXBiMonitor& GetInstance();

    CKXBiMonitor(const CKXBiMonitor&) = delete;
    CKXBiMonitor& operator=(const CKXBiMonitor&) = delete;

    // Stores the settings, empties the queue and starts the sender thread when it is not
    // running. Without libcurl, an app key or a base URL the uploader stays disabled.
    void Init(const std::wstring& appKey, const std::wstring& baseUrl, const std::wstring& deviceId);
    // Queues one event (dropped when disabled or stopping); never blocks on the network.
    void PostEvent(const std::wstring& name, const std::wstring& data);
    // Drops unsent events, aborts a request in flight and joins the sender thread.
    void Stop();

    void SetChannel(const std::wstring& channel);
    void SetCpsId(const std::wstring& cpsId);

    struct Settings {
        std::string appKey;
        std::string baseUrl;
        std::string deviceId;
        std::string productCode;
        std::string channel;
        std::string cpsId;
    };
    struct Event {
        std::string name;
        std::string data;
    };

private:
    CKXBiMonitor();
    ~CKXBiMonitor();

    static void ThreadProc(CKXBiMonitor* self);
    void WorkerLoop();
    bool PopEvent(Event& event, Settings& settings);
    void ClearQueue();

    // Init and Stop in turn, so a restart never overlaps a sender still finishing.
    std::mutex m_lifecycle;

    std::mutex m_lock; // settings, queue, flags and the wake signal
    Settings m_settings;
    std::deque<Event> m_queue;
    // An auto-reset wake-up of the sender: set by a post or Stop, consumed by one wait.
    std::condition_variable m_wake;
    bool m_wakeSignalled = false;
    bool m_enabled = false;
    bool m_started = false;
    std::atomic<bool> m_stopping{false}; // also read by a request in flight, which it aborts
    bool m_curlReady = false;
    std::thread m_thread;
};
