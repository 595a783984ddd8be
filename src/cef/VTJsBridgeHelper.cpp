/*
 * Carries typed text messages from the launcher to the page and holds them back until the page has
 * answered a probe. A load end starts probe cycles that replay the cached state and send the
 * current epoch; the first fitting inbound event completes the handshake, after which pushes go
 * straight out. Progress types take a separate path that keeps only the newest text per appkey and
 * spaces the sends with timers. All state sits behind m_lock, which is released before an
 * environment function or a delivered callback runs, since these may call back in.
 */
#include "cef/VTJsBridgeHelper.h"

#include <algorithm>
#include <cstdio>

#include "common/KXJsonUtil.h"
#include "common/KXLog.h"

namespace {

constexpr char kProbeType[] = "vtJsProbe";

bool IsPowerOfTwo(int n)
{
    // n & (n - 1) clears the lowest set bit, so 8 & 7 is 0 while 6 & 5 leaves 4.
    return n > 0 && (n & (n - 1)) == 0;
}

} // namespace

// The token's value does not matter, only its lifetime: posted tasks hold a weak pointer to it and
// are dropped once the helper is gone.
VTJsBridgeHelper::VTJsBridgeHelper() : m_alive(std::make_shared<int>(0)) {}

VTJsBridgeHelper::~VTJsBridgeHelper() = default;

void VTJsBridgeHelper::SetEnvironment(Environment environment)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_env = std::move(environment);
}

bool VTJsBridgeHelper::IsCoalescedType(const std::string& type)
{
    return type == "gameProgress" || type == "downloadSpeed";
}

std::string VTJsBridgeHelper::MakeCoalesceKey(const std::string& type, const std::string& appkey)
{
    // Neither coalesced type contains the \x01 byte, so HasUnsentChangeLocked can split the key at
    // the first one.
    std::string key = type;
    key.push_back('\x01');
    key += appkey;
    return key;
}

const std::vector<std::string>& VTJsBridgeHelper::ReplayTypes()
{
    static const std::vector<std::string> types = {"gamelist",        "mygamelist",   "initSysDiskList",
                                                   "launcherOptions", "computerinfo", "updateSelectGame"};
    return types;
}

namespace {

bool IsReplayType(const std::string& type)
{
    const auto& types = VTJsBridgeHelper::ReplayTypes();
    return std::find(types.begin(), types.end(), type) != types.end();
}

} // namespace

bool VTJsBridgeHelper::IsReady() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ready;
}

int VTJsBridgeHelper::NavGen() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_navGen;
}

int VTJsBridgeHelper::Epoch() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_epoch;
}

size_t VTJsBridgeHelper::CacheTypeCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cacheTypes.size();
}

void VTJsBridgeHelper::PostDelayed(int delayMs, Task task)
{
    PostFunction post;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The function is copied under the lock and called outside it. A task that ran inside post
        // would otherwise lock m_lock a second time, which std::mutex does not allow.
        post = m_env.post;
    }
    // Without a post function the task is dropped, so timers and thread hops do nothing until
    // SetEnvironment has supplied one.
    if (!post)
        return;
    std::weak_ptr<int> alive = m_alive;
    post(delayMs, [alive, task = std::move(task)] {
        if (alive.lock())
            task();
    });
}

void VTJsBridgeHelper::RunOnBrowser(Task task)
{
    OnBrowserThreadFunction here;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        here = m_env.onBrowserThread;
    }
    // With no thread check set, the caller is taken to be on the browser thread already and the
    // task runs before this returns.
    if (!here || here())
        task();
    else
        PostDelayed(0, std::move(task));
}

bool VTJsBridgeHelper::Deliver(const std::string& type, const std::string& text)
{
    SendFunction send;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        send = m_env.send;
    }
    // An unset send function counts as a failed delivery, so callers that look at the result keep
    // their message.
    return send && send(type, text);
}

bool VTJsBridgeHelper::FrameReady() const
{
    FrameReadyFunction ready;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ready = m_env.frameReady;
    }
    return ready && ready();
}

// ---- pushes from the launcher ----

void VTJsBridgeHelper::SendMessageToJS(const std::string& type, const std::string& text, DeliveredFunction delivered)
{
    // Progress texts replace each other per appkey, so one without an appkey has no slot and is
    // dropped. The delivered callback is not used on this path.
    if (IsCoalescedType(type)) {
        const std::string appkey = JsonGetString(JsonFromString(text), "appkey", "");
        if (appkey.empty()) {
            KX_LOG_WARN("sendMessageToJS coalesce skip missing appkey type=%s len=%u", type.c_str(),
                        static_cast<unsigned>(text.size()));
            return;
        }
        bool ready;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The text is stored even before the handshake; ResendCoalesceCache brings it to the
            // page with the probe cycles and once the page has answered.
            m_coalesceCache[type][appkey] = text;
            ready = m_ready;
        }
        if (ready)
            AttemptCoalescedSend(type, appkey);
        else
            KX_LOG_INFO("sendMessageToJS coalesce cache only type=%s appkey=%s ready=0", type.c_str(), appkey.c_str());
        return;
    }

    bool ready;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A type is listed only on its first push, so m_cacheTypes holds it once however often its
        // text changes.
        if (m_cacheMap.find(type) == m_cacheMap.end())
            m_cacheTypes.push_back(type);
        m_cacheMap[type] = text;
        // Read under the same lock as the store. Either the handshake comes later and finds this
        // push in the cache or queue, or it came first and the push is sent below; no push can
        // fall between the two.
        ready = m_ready;
        if (!ready) {
            // State types reach the page by the replay; every other push is kept in order
            // until the page has answered, so nothing pushed early is lost.
            if (IsReplayType(type)) {
                if (delivered)
                    m_cacheDelivered[type].push_back(std::move(delivered));
            } else {
                m_oneShots.push_back({type, text, std::move(delivered)});
            }
            KX_LOG_DEBUG("sendMessageToJS cache only type=%s len=%u ready=0 cacheTypes=%u", type.c_str(),
                         static_cast<unsigned>(text.size()), static_cast<unsigned>(m_cacheTypes.size()));
        }
    }
    // The task may run later on another thread, so it owns copies of its texts; mutable lets it
    // move the callback on.
    if (ready)
        RunOnBrowser([this, type, text, delivered = std::move(delivered)]() mutable {
            SendMessageToJSImpl(type, text, std::move(delivered));
        });
}

void VTJsBridgeHelper::SendMessageToJSImpl(const std::string& type, const std::string& text,
                                           DeliveredFunction delivered)
{
    bool queued;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        queued = !m_oneShots.empty();
    }
    if (queued)
        FlushOneShots(); // keep the order of pushes that waited for the frame
    const bool sent = FrameReady() && Deliver(type, text);
    std::vector<DeliveredFunction> earlier;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!sent) {
            KX_LOG_WARN("sendMessageToJSImpl skip frame not ready type=%s len=%u", type.c_str(),
                        static_cast<unsigned>(text.size()));
            // A replay type's text already lies in m_cacheMap, so only its callback has to wait.
            // Other types are queued whole, behind those already waiting.
            if (IsReplayType(type)) {
                if (delivered)
                    m_cacheDelivered[type].push_back(std::move(delivered));
            } else {
                m_oneShots.push_back({type, text, std::move(delivered)});
            }
            return;
        }
        // Callbacks left from earlier pushes of this type are settled by this delivery too,
        // because the page now has a text at least as new for them. They run below, after the lock
        // is released.
        auto it = m_cacheDelivered.find(type);
        if (it != m_cacheDelivered.end()) {
            earlier = std::move(it->second);
            m_cacheDelivered.erase(it);
        }
    }
    for (auto& fn : earlier)
        fn();
    if (delivered)
        delivered();
}

// ---- coalesced progress ----

bool VTJsBridgeHelper::HasUnsentChangeLocked(const std::string& key) const
{
    const size_t sep = key.find('\x01');
    const std::string type = key.substr(0, sep);
    const std::string appkey = key.substr(sep + 1);
    auto t = m_coalesceCache.find(type);
    if (t == m_coalesceCache.end())
        return false;
    auto k = t->second.find(appkey);
    if (k == t->second.end())
        return false;
    auto last = m_lastSent.find(key);
    // Texts are compared by content: a key never sent counts as changed, while a repeat of the
    // last sent text does not go out again.
    return last == m_lastSent.end() || last->second != k->second;
}

void VTJsBridgeHelper::AttemptCoalescedSend(const std::string& type, const std::string& appkey)
{
    if (!IsCoalescedType(type) || appkey.empty())
        return;
    const std::string key = MakeCoalesceKey(type, appkey);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Each skipped case is picked up elsewhere: the handshake replays the cache, a running
        // send looks for newer text when it ends, and a pending timer reads the cache when it
        // fires.
        if (!m_ready || m_inFlight.count(key) || m_scheduled.count(key) || !HasUnsentChangeLocked(key))
            return;
    }
    ScheduleCoalesced(type, appkey);
}

void VTJsBridgeHelper::ScheduleCoalesced(const std::string& type, const std::string& appkey, bool retry)
{
    const std::string key = MakeCoalesceKey(type, appkey);
    int generation;
    int delay;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A failed insert means a timer is already pending for the key, and one is enough.
        if (!m_scheduled.insert(key).second)
            return;
        generation = m_generation[key];
        // The first send of a key goes out at once; later ones and retries wait. If texts A, B and
        // C arrive while one timer is pending, only C is sent.
        delay = retry || m_lastSent.count(key) ? kCoalesceDelayMs : 0;
    }
    PostDelayed(delay, [this, generation, type, appkey] { OnCoalesceTimer(generation, type, appkey); });
}

void VTJsBridgeHelper::OnCoalesceTimer(int generation, const std::string& type, const std::string& appkey)
{
    const std::string key = MakeCoalesceKey(type, appkey);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_scheduled.erase(key);
        // FlushCoalescedNow and ClearCoalesceKey raise the generation, so a timer started before
        // them ends here without sending.
        if (m_generation[key] != generation || !m_ready)
            return;
    }
    if (!FrameReady()) {
        // The latest text goes out once the frame is ready, also when no newer one comes.
        bool pending;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            pending = HasUnsentChangeLocked(key);
        }
        if (pending)
            ScheduleCoalesced(type, appkey, true);
        return;
    }
    bool again = false;
    bool change = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        again = m_inFlight.count(key) != 0;
        change = HasUnsentChangeLocked(key);
    }
    // A send for this key has not finished yet; waiting another round keeps two sends of one key
    // from overlapping.
    if (again)
        ScheduleCoalesced(type, appkey);
    else if (change)
        PostCoalescedSend(type, appkey);
}

void VTJsBridgeHelper::PostCoalescedSend(const std::string& type, const std::string& appkey)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The insert claims the key. SendCoalescedMessageToJSImpl gives it up on each of its
        // exits; a claim left behind would block later sends of this key.
        if (!m_inFlight.insert(MakeCoalesceKey(type, appkey)).second)
            return;
    }
    RunOnBrowser([this, type, appkey] { SendCoalescedMessageToJSImpl(type, appkey); });
}

void VTJsBridgeHelper::SendCoalescedMessageToJSImpl(const std::string& type, const std::string& appkey)
{
    const std::string key = MakeCoalesceKey(type, appkey);
    std::string text;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto t = m_coalesceCache.find(type);
        if (t == m_coalesceCache.end() || t->second.find(appkey) == t->second.end()) {
            KX_LOG_WARN("SendCoalescedMessageToJSImpl cache miss type=%s appkey=%s", type.c_str(), appkey.c_str());
            m_inFlight.erase(key);
            return;
        }
        // The text is read at send time rather than when the send was scheduled, so the page gets
        // the newest one.
        text = t->second[appkey];
    }
    if (!FrameReady()) {
        KX_LOG_WARN("SendCoalescedMessageToJSImpl skip frame not ready type=%s appkey=%s", type.c_str(),
                    appkey.c_str());
        bool ready;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The claim must go before the retry is scheduled, or the timer would find the key
            // still in flight. When the page is not ready no retry is needed, as the handshake
            // replays the cache.
            m_inFlight.erase(key);
            ready = m_ready;
        }
        if (ready)
            ScheduleCoalesced(type, appkey, true);
        return;
    }
    Deliver(type, text);
    bool newer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastSent[key] = text;
        m_inFlight.erase(key);
        // A push that came during Deliver only updated the cache, because the key was in flight.
        // This check is what gets that text sent.
        newer = HasUnsentChangeLocked(key);
    }
    if (newer)
        AttemptCoalescedSend(type, appkey);
}

// Sends the cached text without the usual delay and without comparing it to the last one sent, so
// an unchanged text goes out again. Before the handshake it only cancels the pending timer.
void VTJsBridgeHelper::FlushCoalescedNow(const std::string& type, const std::string& appkey)
{
    if (!IsCoalescedType(type) || appkey.empty())
        return;
    const std::string key = MakeCoalesceKey(type, appkey);
    bool ready;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_generation[key];
        m_scheduled.erase(key);
        m_inFlight.erase(key);
        ready = m_ready;
    }
    if (ready)
        PostCoalescedSend(type, appkey);
}

void VTJsBridgeHelper::UpdateCoalesceCache(const std::string& type, const std::string& appkey, const std::string& text)
{
    // Only stores the text; it goes out with the next attempt, flush or replay.
    if (!IsCoalescedType(type) || appkey.empty())
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_coalesceCache[type][appkey] = text;
}

void VTJsBridgeHelper::ClearCoalesceKey(const std::string& type, const std::string& appkey)
{
    const std::string key = MakeCoalesceKey(type, appkey);
    std::lock_guard<std::mutex> guard(m_lock);
    auto t = m_coalesceCache.find(type);
    if (t != m_coalesceCache.end()) {
        t->second.erase(appkey);
        if (t->second.empty())
            m_coalesceCache.erase(t);
    }
    m_inFlight.erase(key);
    m_scheduled.erase(key);
    m_lastSent.erase(key);
    // The generation is raised, not erased: an erased entry would start again at 0 and could match
    // a timer that is still pending.
    ++m_generation[key];
}

// ---- navigation and handshake ----

void VTJsBridgeHelper::BeginNavigation()
{
    // Caches, queued pushes and callbacks stay, so the new document receives them. The new session
    // stops retry ticks of the old page, the new epoch lets its late answers be told apart, and
    // the -1 keeps the first load end from passing as a duplicate.
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_navGen;
    ++m_epoch;
    ++m_session;
    m_ready = false;
    m_probeActive = false;
    m_lastLoadEndNavGen = -1;
    m_retryCount = 0;
    KX_LOG_INFO("JsBridge BeginNavigation navGen=%d epoch=%d cache=%u", m_navGen, m_epoch,
                static_cast<unsigned>(m_cacheTypes.size()));
}

void VTJsBridgeHelper::OnMainFrameLoadEnd(bool blank)
{
    bool ready;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (blank) {
            KX_LOG_INFO("JsBridge OnLoadEnd skip about:blank navGen=%d", m_navGen);
            return;
        }
        if (m_navGen == m_lastLoadEndNavGen) {
            KX_LOG_INFO("JsBridge OnLoadEnd ignored duplicate navGen=%d", m_navGen);
            return;
        }
        // The probe cycles already running for this navigation renew themselves, so a second chain
        // of timers is not started.
        if (!m_ready && m_probeActive && m_navGen == m_probeNavGen) {
            KX_LOG_INFO("JsBridge OnLoadEnd skip probe active navGen=%d", m_navGen);
            return;
        }
        m_lastLoadEndNavGen = m_navGen;
        ready = m_ready;
        if (ready)
            KX_LOG_INFO("JsBridge OnLoadEnd flush cache already ready navGen=%d cacheTypes=%u", m_navGen,
                        static_cast<unsigned>(m_cacheTypes.size()));
        else
            KX_LOG_INFO("JsBridge OnLoadEnd start probe navGen=%d cacheTypes=%u", m_navGen,
                        static_cast<unsigned>(m_cacheTypes.size()));
    }
    // The page may have sent an event before its load end. The handshake is then done, and the
    // replay alone is enough.
    if (ready) {
        ResendCaches();
        FlushOneShots();
    } else {
        RunProbeCycle();
    }
}

// The caller holds m_lock, as m_retryCount is read here. Zero needs its own test because
// IsPowerOfTwo rejects it; counts 5, 6 and 7 stay silent and 8 is logged.
bool VTJsBridgeHelper::ShouldLogRetryLocked()
{
    // The first cycle and then retries 1, 2, 4, 8, ...: a page that never answers does
    // not fill the log.
    return m_retryCount == 0 || IsPowerOfTwo(m_retryCount);
}

void VTJsBridgeHelper::RunProbeCycle()
{
    if (FrameReady()) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_probeActive = true;
            m_probeNavGen = m_navGen;
        }
        // The state goes out ahead of the probe. Each cycle sends it again until the page answers,
        // so the page must cope with repeats.
        ResendCaches();
        SendJsProbe();
    } else {
        std::lock_guard<std::mutex> guard(m_lock);
        if (ShouldLogRetryLocked())
            KX_LOG_INFO("JsBridge RunProbeCycle frame not ready navGen=%d ready=%d cacheTypes=%u", m_navGen,
                        m_ready ? 1 : 0, static_cast<unsigned>(m_cacheTypes.size()));
    }
    ScheduleProbeRetry();
}

void VTJsBridgeHelper::ScheduleProbeRetry()
{
    int session;
    int delay;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An answer may already have arrived while the probe was being sent; the chain of retries
        // ends here then.
        if (m_ready)
            return;
        session = m_session;
        // 50 ms, doubling up to 1 s: a page that is slow to listen gets the replay quickly,
        // one that never listens costs little.
        delay = kProbeRetryFirstMs << std::min(m_retryCount, 5);
        // Counts 0 to 4 give 50, 100, 200, 400 and 800 ms; 5 and above give 1600, cut to 1000.
        // Capping the shift at 5 keeps it in range however long the page stays silent.
        delay = std::min(delay, kProbeRetryMaxMs);
        ++m_retryCount;
    }
    PostDelayed(delay, [this, session] { OnProbeRetryTick(session); });
}

void VTJsBridgeHelper::OnProbeRetryTick(int session)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Navigation, handshake and Reset each raise m_session, so a tick from before any of them
        // stops its chain here.
        if (session != m_session || m_ready)
            return;
        if (ShouldLogRetryLocked())
            KX_LOG_INFO("JsBridge OnProbeRetryTick session=%d cacheTypes=%u retry=%d", session,
                        static_cast<unsigned>(m_cacheTypes.size()), m_retryCount);
    }
    RunProbeCycle();
}

void VTJsBridgeHelper::SendJsProbe()
{
    char text[64];
    int epoch;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        epoch = m_epoch;
        if (ShouldLogRetryLocked())
            KX_LOG_INFO("JsBridge SendJsProbe epoch=%d", epoch);
    }
    std::snprintf(text, sizeof text, "{\"epoch\":%d}", epoch);
    Deliver(kProbeType, text);
}

void VTJsBridgeHelper::ResendCaches()
{
    ResendCacheMap();
    ResendCoalesceCache();
}

void VTJsBridgeHelper::ResendCacheMap()
{
    // Texts and callbacks are taken out under the lock and used after it, since Deliver locks
    // again and a callback may push a new message.
    std::vector<std::pair<std::string, std::string>> items;
    std::map<std::string, std::vector<DeliveredFunction>> waiting;
    int navGen;
    size_t total;
    bool loud;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The replay follows the order of ReplayTypes, not the order of the pushes; types outside
        // that list are not replayed.
        for (const auto& type : ReplayTypes()) {
            auto it = m_cacheMap.find(type);
            if (it != m_cacheMap.end())
                items.emplace_back(type, it->second);
        }
        waiting.swap(m_cacheDelivered);
        navGen = m_navGen;
        total = m_cacheMap.size();
        loud = ShouldLogRetryLocked();
    }
    for (const auto& [type, text] : items) {
        KX_LOG_DEBUG("JsBridge resend type=%s len=%u navGen=%d", type.c_str(), static_cast<unsigned>(text.size()),
                     navGen);
        if (Deliver(type, text)) {
            auto it = waiting.find(type);
            if (it != waiting.end()) {
                for (auto& fn : it->second)
                    fn();
                waiting.erase(it);
            }
        }
    }
    if (items.empty()) {
        if (loud)
            KX_LOG_WARN("JsBridge resend cache whitelist empty navGen=%d cacheTotal=%u", navGen,
                        static_cast<unsigned>(total));
    } else {
        KX_LOG_DEBUG("JsBridge resend cache whitelist count=%u navGen=%d", static_cast<unsigned>(items.size()), navGen);
    }
    // Callbacks whose type was not delivered go back to wait for a later replay or push.
    if (!waiting.empty()) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& [type, fns] : waiting)
            for (auto& fn : fns)
                m_cacheDelivered[type].push_back(std::move(fn));
    }
}

void VTJsBridgeHelper::ResendCoalesceCache()
{
    for (const char* type : {"gameProgress", "downloadSpeed"}) {
        std::map<std::string, std::string> items;
        int navGen;
        bool loud;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_coalesceCache.find(type);
            // A copy lets pushes change the cache while the items are being sent.
            if (it != m_coalesceCache.end())
                items = it->second;
            navGen = m_navGen;
            loud = ShouldLogRetryLocked();
        }
        for (const auto& [appkey, text] : items) {
            if (loud)
                KX_LOG_INFO("JsBridge resend coalesce type=%s appkey=%s len=%u navGen=%d", type, appkey.c_str(),
                            static_cast<unsigned>(text.size()), navGen);
            Deliver(type, text);
        }
    }
}

void VTJsBridgeHelper::FlushOneShots()
{
    std::deque<OneShot> items;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Taking the whole queue lets callbacks push new messages while it is worked through.
        items.swap(m_oneShots);
    }
    while (!items.empty()) {
        OneShot& item = items.front();
        // Stops at the first failure instead of skipping the item, so later pushes cannot overtake
        // it.
        if (!FrameReady() || !Deliver(item.type, item.text))
            break;
        if (item.delivered)
            item.delivered();
        items.pop_front();
    }
    if (!items.empty()) {
        // Put what did not go out back in front of anything queued meanwhile.
        std::lock_guard<std::mutex> guard(m_lock);
        // Walking backwards keeps the order: with A and B left and C queued meanwhile, B and then
        // A go to the front, giving A, B, C.
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            m_oneShots.push_front(std::move(*it));
    }
}

void VTJsBridgeHelper::CompleteHandshakeLocked()
{
    // Makes the pending probe retry stale, so probing ends with the handshake. The caller holds
    // m_lock.
    ++m_session;
    m_ready = true;
    m_probeActive = false;
    KX_LOG_INFO("JsBridge handshake ok navGen=%d epoch=%d cache=%u", m_navGen, m_epoch,
                static_cast<unsigned>(m_cacheTypes.size()));
}

// Returns true only for the event that completes the handshake, and false once the page is ready
// or when the answer is stale. The name is used for logging alone, so any event can serve as the
// answer.
bool VTJsBridgeHelper::OnInboundJsEvent(const std::string& name, const std::string& text)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_ready)
            return false;
        // An answer that names another epoch comes from an earlier document of this view.
        const Json::Value value = JsonFromString(text);
        // Only an integer epoch that differs is refused; text without one, or that is not a JSON
        // object, is accepted.
        if (value.isObject() && value.isMember("epoch") && value["epoch"].isInt() &&
            value["epoch"].asInt() != m_epoch) {
            KX_LOG_INFO("JsBridge OnInboundJsEvent stale epoch=%d current=%d name=%s", value["epoch"].asInt(), m_epoch,
                        name.c_str());
            return false;
        }
        KX_LOG_INFO("JsBridge OnInboundJsEvent handshake cacheTypes=%u", static_cast<unsigned>(m_cacheTypes.size()));
        CompleteHandshakeLocked();
    }
    // If the frame is not ready, the queue stays as it is; the next direct push or load end
    // flushes it.
    if (FrameReady()) {
        KX_LOG_INFO("JsBridge OnInboundJsEvent flush cache after handshake cacheTypes=%u",
                    static_cast<unsigned>(CacheTypeCount()));
        ResendCaches();
        FlushOneShots();
    }
    return true;
}

// Forgets all messages, callbacks and timer marks but keeps the environment, m_navGen and m_epoch.
// m_session is raised rather than zeroed so that ticks still pending do not match it.
void VTJsBridgeHelper::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_session;
    m_ready = false;
    m_probeActive = false;
    m_retryCount = 0;
    m_cacheMap.clear();
    m_cacheTypes.clear();
    m_cacheDelivered.clear();
    m_oneShots.clear();
    m_coalesceCache.clear();
    m_inFlight.clear();
    m_scheduled.clear();
    m_lastSent.clear();
    m_generation.clear();
    m_probeNavGen = -1;
    m_lastLoadEndNavGen = -1;
}
