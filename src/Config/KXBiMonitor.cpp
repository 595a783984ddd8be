/*
 * Moves events from posting threads through a bounded queue to one sender thread, which turns each
 * into a separator-joined record and posts it as a URL-escaped form. Init must run before
 * PostEvent, since events are dropped until it enables the queue. m_lock guards settings, queue
 * and flags and is not held during network work; m_lifecycle is taken before it and keeps Init and
 * Stop apart. m_stopping ends both the worker loop and a running request.
 */
#include "Config/KXBiMonitor.h"

#include <curl/curl.h>

#include <chrono>
#include <ctime>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "common/KXStringUtil.h"
#include "platform/text/KXTextCodec.h"

namespace {

constexpr char kProductCode[] = "1000000002";
constexpr char kUploadPath[] = "/vt-bi-log-service/UploadHttpServlet";
constexpr char kFieldSeparator = '\x01';
constexpr long kConnectTimeoutMs = 3000;
constexpr long kTotalTimeoutMs = 5000;
// Upper limit of one idle sleep; after it the sender looks at the queue and m_stopping again even
// without a wake-up.
constexpr auto kIdleWait = std::chrono::milliseconds(100);

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Lenient: whatever cannot be encoded is replaced rather than losing the event.
std::string ToUtf8UpToNul(const std::wstring& text)
{
    std::string out;
    KXEncodeUtf8(std::wstring_view(text.data(), CStringLengthToNul(text)), out, false);
    return out;
}

std::wstring RemoveLineFeeds(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (c != L'\n')
            out.push_back(c);
    }
    return out;
}

// A field holding the separator would shift every field after it on the server.
std::string WithoutFieldSeparator(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (char c : field) {
        if (c != kFieldSeparator)
            out.push_back(c);
    }
    return out;
}

std::string BiTimestampNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

std::string BuildBiRecord(const CKXBiMonitor::Settings& settings, const CKXBiMonitor::Event& event,
                          const std::string& timestamp)
{
    // Fields are told apart by position, so the order is fixed and the empty entries must stay as
    // placeholders. The 18 fields give 17 separators, whatever their contents.
    const std::string fields[] = {
        timestamp,
        settings.deviceId,
        settings.productCode,
        "0",
        "0",
        "pc",
        settings.channel,
        "0x0",
        "network",
        "0",
        "1000",
        "v1.8",
        "",
        "",
        "",
        settings.cpsId,
        event.name,
        event.data,
    };
    std::string record;
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0)
            record += kFieldSeparator;
        record += WithoutFieldSeparator(fields[i]);
    }
    return record;
}

// libcurl's URL escaping: every byte but letters, digits and - . _ ~ as %XX.
std::string BiUrlEscape(CURL* handle, const std::string& text)
{
    if (text.empty())
        return {};
    char* escaped = curl_easy_escape(handle, text.data(), static_cast<int>(text.size()));
    if (!escaped)
        return {};
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

size_t BiAppendResponse(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Called by libcurl while a request runs, also while it waits for an answer.
int AbortWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero result makes libcurl end the transfer, so curl_easy_perform returns early.
    return static_cast<const std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

// The outcome is of no interest to anyone: a failed event is simply lost.
void SendBiRecord(const CKXBiMonitor::Settings& settings, const std::string& record, const std::atomic<bool>& stopping)
{
    if (settings.baseUrl.empty())
        return;
    CurlEasy handle(curl_easy_init());
    if (!handle)
        return;
    CURL* h = handle.get();
    const std::string url = settings.baseUrl + kUploadPath;
    const std::string body = "appkey=" + BiUrlEscape(h, settings.appKey) +
                             "&type=adevent&log=" + BiUrlEscape(h, record);
    CurlList headers(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    std::string reply;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the data, so body must live until
    // curl_easy_perform returns; the same goes for the header list.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    // Keeps libcurl from using signals for its timeouts, which do not suit a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, BiAppendResponse);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    // Progress callbacks are off by default; without this line AbortWhenStopping would not run and
    // Stop could wait for the full 5000 ms timeout.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortWhenStopping);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stopping));
    curl_easy_perform(h);
}

} // namespace

CKXBiMonitor& CKXBiMonitor::GetInstance()
{
    // Destroyed at exit, after Stop has ended the sender, so no request outlives it.
    static CKXBiMonitor instance;
    return instance;
}

CKXBiMonitor::CKXBiMonitor()
{
    m_settings.productCode = kProductCode;
    m_curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

CKXBiMonitor::~CKXBiMonitor()
{
    // The sender must be joined before libcurl's global cleanup, which may not run while a
    // transfer is in progress.
    Stop();
    if (m_curlReady)
        curl_global_cleanup();
}

void CKXBiMonitor::Init(const std::wstring& appKey, const std::wstring& baseUrl, const std::wstring& deviceId)
{
    std::lock_guard<std::mutex> life(m_lifecycle);
    bool startThread = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_settings.appKey = ToUtf8UpToNul(appKey);
        m_settings.baseUrl = ToUtf8UpToNul(baseUrl);
        m_settings.deviceId = ToUtf8UpToNul(deviceId);
        // PopEvent pairs events with the settings current at sending, so events left from an
        // earlier Init would go out under the new app key.
        ClearQueue();
        m_enabled = m_curlReady && !m_settings.appKey.empty() && !m_settings.baseUrl.empty();
        if (m_enabled && !m_started) {
            m_started = true;
            // Stop holds m_lifecycle until the old sender is joined, so this reset cannot hide the
            // stop signal from a sender that is still finishing.
            m_stopping = false;
            startThread = true;
        }
    }
    if (!startThread)
        return;
    try {
        m_thread = std::thread(&CKXBiMonitor::ThreadProc, this);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_started = false;
    }
}

void CKXBiMonitor::PostEvent(const std::wstring& name, const std::wstring& data)
{
    Event event{ToUtf8UpToNul(name), ToUtf8UpToNul(RemoveLineFeeds(data))};
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_enabled || m_stopping)
            return;
        // A full queue gives up its oldest event: with 1000 waiting, the first one goes and the
        // size stays 1000.
        if (m_queue.size() >= kMaxQueuedEvents)
            m_queue.pop_front();
        m_queue.push_back(std::move(event));
        m_wakeSignalled = true;
    }
    m_wake.notify_one();
}

void CKXBiMonitor::Stop()
{
    std::lock_guard<std::mutex> life(m_lifecycle);
    std::thread sender;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_started)
            return;
        m_stopping = true;
        m_enabled = false;
        ClearQueue();
        // The thread object is moved out so that the join below runs without m_lock. The sender
        // takes that lock in PopEvent and around its wait, so joining under it could deadlock.
        sender = std::move(m_thread);
        m_started = false;
        m_wakeSignalled = true;
    }
    m_wake.notify_all();
    // The request in flight sees m_stopping and aborts, so the join is short.
    if (sender.joinable())
        sender.join();
}

void CKXBiMonitor::SetChannel(const std::wstring& channel)
{
    std::string text = ToUtf8UpToNul(channel);
    std::lock_guard<std::mutex> lock(m_lock);
    m_settings.channel = std::move(text);
}

void CKXBiMonitor::SetCpsId(const std::wstring& cpsId)
{
    std::string text = ToUtf8UpToNul(cpsId);
    std::lock_guard<std::mutex> lock(m_lock);
    m_settings.cpsId = std::move(text);
}

void CKXBiMonitor::ThreadProc(CKXBiMonitor* self)
{
    self->WorkerLoop();
}

void CKXBiMonitor::WorkerLoop()
{
    while (!m_stopping) {
        Event event;
        Settings settings;
        // The queue is drained before any wait, and each request runs without m_lock, so posting
        // goes on meanwhile. The timestamp is taken here, so an event that waited carries its
        // sending time, not its posting time.
        if (PopEvent(event, settings)) {
            SendBiRecord(settings, BuildBiRecord(settings, event, BiTimestampNow()), m_stopping);
            continue;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        // A post arriving between the empty PopEvent and this wait has already set
        // m_wakeSignalled, so the predicate holds at once and the event does not sit until the
        // timeout.
        m_wake.wait_for(lock, kIdleWait, [this] { return m_wakeSignalled || m_stopping.load(); });
        m_wakeSignalled = false;
    }
}

bool CKXBiMonitor::PopEvent(Event& event, Settings& settings)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queue.empty())
        return false;
    event = std::move(m_queue.front());
    m_queue.pop_front();
    // A copy, so Init, SetChannel or SetCpsId cannot change the settings in the middle of a
    // request.
    settings = m_settings;
    return true;
}

// m_lock is held by the caller.
void CKXBiMonitor::ClearQueue()
{
    m_queue.clear();
}
