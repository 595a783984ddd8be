#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Reliable native-to-page delivery: keeps the latest text of every state type, learns by a
// handshake when the page of the current navigation listens, replays after each load and
// throttles progress per game. It never talks to the browser itself: the client gives it
// a poster onto the browser thread, a delivery function and a frame-ready test, so the
// whole logic runs headless in tests with a fake clock.
class VTJsBridgeHelper {
public:
    using Task = std::function<void()>;
    // Runs the task on the browser thread after delayMs.
    using PostFunction = std::function<void(int delayMs, Task task)>;
    using OnBrowserThreadFunction = std::function<bool()>;
    // Hands one (type, JSON text) to the page; false when it could not.
    using SendFunction = std::function<bool(const std::string& type, const std::string& text)>;
    using FrameReadyFunction = std::function<bool()>;
    // Told once a push reached the page (callers keep their "shown" flags by it).
    using DeliveredFunction = std::function<void()>;

    struct Environment {
        PostFunction post;
        OnBrowserThreadFunction onBrowserThread;
        SendFunction send;
        FrameReadyFunction frameReady;
    };

    static constexpr int kCoalesceDelayMs = 100;
    static constexpr int kProbeRetryFirstMs = 50;
    static constexpr int kProbeRetryMaxMs = 1000;

    VTJsBridgeHelper();
    ~VTJsBridgeHelper();
    VTJsBridgeHelper(const VTJsBridgeHelper&) = delete;
    VTJsBridgeHelper& operator=(const VTJsBridgeHelper&) = delete;

    void SetEnvironment(Environment environment);

    // Any thread.
    void SendMessageToJS(const std::string& type, const std::string& text, DeliveredFunction delivered = {});
    void FlushCoalescedNow(const std::string& type, const std::string& appkey);
    void UpdateCoalesceCache(const std::string& type, const std::string& appkey, const std::string& text);
    void ClearCoalesceKey(const std::string& type, const std::string& appkey);
    bool IsReady() const;

    // Browser thread.
    void BeginNavigation();
    void OnMainFrameLoadEnd(bool blank);
    void OnProbeRetryTick(int session);
    // Every page event; true when it completed the handshake.
    bool OnInboundJsEvent(const std::string& name, const std::string& text);
    void Reset();

    static bool IsCoalescedType(const std::string& type);
    static std::string MakeCoalesceKey(const std::string& type, const std::string& appkey);
    // The replay table of state types, in replay order.
    static const std::vector<std::string>& ReplayTypes();

    // For log lines and tests.
    int NavGen() const;
    int Epoch() const;
    size_t CacheTypeCount() const;

private:
    struct OneShot {
        std::string type;
        std::string text;
        DeliveredFunction delivered;
    };

    void RunOnBrowser(Task task);
    void PostDelayed(int delayMs, Task task);
    bool Deliver(const std::string& type, const std::string& text);
    bool FrameReady() const;

    void AttemptCoalescedSend(const std::string& type, const std::string& appkey);
    // retry: the frame was not ready; try again after the coalescing delay.
    void ScheduleCoalesced(const std::string& type, const std::string& appkey, bool retry = false);
    void OnCoalesceTimer(int generation, const std::string& type, const std::string& appkey);
    void PostCoalescedSend(const std::string& type, const std::string& appkey);
    void SendCoalescedMessageToJSImpl(const std::string& type, const std::string& appkey);
    bool HasUnsentChangeLocked(const std::string& key) const;

    void SendMessageToJSImpl(const std::string& type, const std::string& text, DeliveredFunction delivered);
    void RunProbeCycle();
    void ScheduleProbeRetry();
    void SendJsProbe();
    void ResendCaches();
    void ResendCacheMap();
    void ResendCoalesceCache();
    void FlushOneShots();
    void CompleteHandshakeLocked();
    bool ShouldLogRetryLocked();

    mutable std::mutex m_lock;
    Environment m_env;
    std::shared_ptr<int> m_alive;

    int m_navGen = 0;
    int m_probeNavGen = -1;
    int m_lastLoadEndNavGen = -1;
    int m_epoch = 0;
    bool m_ready = false;
    bool m_probeActive = false;
    int m_session = 0;
    int m_retryCount = 0; // retries of the running probe cycle, for the back-off

    std::map<std::string, std::string> m_cacheMap;
    std::vector<std::string> m_cacheTypes;
    std::map<std::string, std::vector<DeliveredFunction>> m_cacheDelivered;
    std::deque<OneShot> m_oneShots; // pushes outside the replay table waiting for the page
    std::map<std::string, std::map<std::string, std::string>> m_coalesceCache;
    std::set<std::string> m_inFlight;
    std::set<std::string> m_scheduled;
    std::map<std::string, std::string> m_lastSent;
    std::map<std::string, int> m_generation;
};
