#include "Download/AutoDownload_CurlEx.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include <curl/curl.h>

#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "mo/MoChecksumDetail.h"
#include "mo/MoFileUtil.h"
#include "mo/MoNativePath.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/sync/KXClock.h"

// The header keeps libcurl out; its transfer-info callback takes curl_off_t.
static_assert(std::is_same_v<curl_off_t, int64_t>);

namespace {

constexpr long kReceiveBufferBytes = 0x40000;
// The stream buffer and the largest single write to the temporary file (see WriteToStream).
constexpr size_t kWriteBufferBytes = 0x4000;
constexpr long kMaxRedirects = 5;
constexpr uint32_t kReportIntervalMs = 200;
constexpr uint32_t kSampleIntervalMs = 1000;
// With less time than this behind it, ComputeSpeed gives 0, since a few bytes over a few
// milliseconds would make a wild figure.
constexpr uint32_t kMinSpeedWindowMs = 500;
constexpr uint32_t kDisplayHoldMs = 500;
constexpr int64_t kDisplayMinChangeBps = 51200;

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

// The result of fclose is lost here, so PerformDownload releases the stream and closes it by hand
// where that result matters.
struct FileCloser {
    void operator()(FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::mutex g_limitsMutex;
CurlExTransferLimits g_limits;

CurlExTransferLimits CurrentLimits()
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    return g_limits;
}

// The temporary files of the transfers under way. When the process ends with transfers
// still running on other threads, what they wrote is deleted; nothing may start after.
class TransfersInFlight {
public:
    // Never destroyed: exit handlers and threads still running at exit use it.
    static TransfersInFlight& Instance()
    {
        static TransfersInFlight* const transfers = new TransfersInFlight;
        return *transfers;
    }

    // False once the process is ending.
    bool Add(const std::string& native)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ending)
            return false;
        if (!m_hooked) {
            m_hooked = std::atexit([] { TransfersInFlight::Instance().End(); }) == 0;
        }
        m_paths.insert(native);
        return true;
    }
    void Remove(const std::string& native)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_paths.find(native);
        if (it != m_paths.end())
            m_paths.erase(it);
    }
    bool Ending() const { return m_ending.load(); }
    void End()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        for (const std::string& path : m_paths)
            ::unlink(path.c_str());
        m_paths.clear();
    }

private:
    std::mutex m_mutex;
    std::multiset<std::string> m_paths;
    std::atomic<bool> m_ending{false};
    bool m_hooked = false;
};

// Holds a temporary file in TransfersInFlight for the life of one attempt.
class InFlightTemp {
public:
    explicit InFlightTemp(std::string native) : m_native(std::move(native)) {}
    ~InFlightTemp()
    {
        if (m_added)
            TransfersInFlight::Instance().Remove(m_native);
    }
    InFlightTemp(const InFlightTemp&) = delete;
    InFlightTemp& operator=(const InFlightTemp&) = delete;
    bool Add() { return m_added = TransfersInFlight::Instance().Add(m_native); }

private:
    std::string m_native;
    bool m_added = false;
};

// The static makes the global start run once, even when several threads arrive together. A failure
// is remembered too: later calls return false without another try.
bool EnsureCurlStarted()
{
    static const bool started = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    return started;
}

// Options of both the probe and the download.
void ApplyCommonCurlOptions(CURL* curl, const char* url, const CurlExTransferLimits& limits)
{
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Redirects come from the server: keep them to a few hops over http and https.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Transfers run on worker threads; name lookups must not use signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.stallBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 120L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 60L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_0));
}

// Where the write callback puts a transfer's body.
struct WriteTarget {
    FILE* file = nullptr;
    MoChecksumDetail::Stream* md5 = nullptr; // null when not hashing
    bool hashOk = true;
    int64_t limit = -1; // the most the body may hold; -1: no bound
    int64_t written = 0;
    bool overLimit = false;
};

size_t WriteToStream(char* data, size_t size, size_t count, void* target)
{
    const size_t total = size * count;
    auto* out = static_cast<WriteTarget*>(target);
    if (!out || !out->file)
        return total;
    // Refusing the block makes libcurl end the transfer with a write error.
    if (out->limit >= 0 && static_cast<int64_t>(total) > out->limit - out->written) {
        out->overLimit = true;
        return 0;
    }
    // Fed in slices no larger than the stream's buffer, every write(2) is one buffer's
    // worth: bigger writes make the page cache take large folios, which cost several
    // times the copy itself on fresh memory and made downloads lag behind curl.
    size_t done = 0;
    while (done < total) {
        const size_t slice = std::min(total - done, kWriteBufferBytes);
        const size_t wrote = std::fwrite(data + done, 1, slice, out->file);
        done += wrote;
        if (wrote != slice)
            break;
    }
    if (out->md5 && out->hashOk)
        out->hashOk = out->md5->Update(reinterpret_cast<const unsigned char*>(data), done);
    out->written += static_cast<int64_t>(done);
    return done;
}

// The temporary file is opened without following a link at its name, so a planted link
// cannot redirect the write.
FilePtr OpenTempForWrite(const std::string& native)
{
    // O_TRUNC empties a leftover file, so a download starts at byte zero and does not resume.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        // close may change errno, and the caller logs the one from fdopen.
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return FilePtr(file);
}

std::string AbsoluteForLog(const std::string& path)
{
    const std::string absolute = ToAbsolutePathUtf8(Utf8StringToCString(path));
    return absolute.empty() ? path : absolute;
}

// The Windows read-only attribute is a missing owner write bit here; a missing
// destination has none to clear.
bool ClearReadOnly(const std::string& native)
{
    const KXFsError e = KXFileSystem::ClearReadOnly(native);
    return e == KXFsError::kNone || e == KXFsError::kFileNotFound || e == KXFsError::kPathNotFound;
}

bool MoveTempToLocalOrCopy(const std::string& temp, const std::string& local)
{
    std::string nativeTemp;
    std::string nativeLocal;
    if (temp.empty() || local.empty() || !MoUtf8ToNativePath(temp, nativeTemp) ||
        !MoUtf8ToNativePath(local, nativeLocal)) {
        KX_LOG_ERROR("CurlEx::MoveTempToLocalOrCopy invalid path");
        return false;
    }
    if (!ClearReadOnly(nativeLocal)) {
        KX_LOG_ERROR("CurlEx::MoveTempToLocalOrCopy clear readonly failed local=%s err=%lu", local.c_str(),
                     static_cast<unsigned long>(errno));
        return false;
    }
    if (::rename(nativeTemp.c_str(), nativeLocal.c_str()) == 0) {
        KX_LOG_DEBUG("CurlEx::MoveTempToLocalOrCopy ok method=move temp=%s local=%s tempAbs=%s localAbs=%s",
                     temp.c_str(), local.c_str(), AbsoluteForLog(temp).c_str(), AbsoluteForLog(local).c_str());
        return true;
    }
    KX_LOG_WARN("CurlEx::MoveTempToLocalOrCopy MoveFileEx failed err=%lu fallback copy temp=%s local=%s",
                static_cast<unsigned long>(errno), temp.c_str(), local.c_str());
    if (MoCopyFile(temp, local)) {
        MoDeleteFile(temp);
        KX_LOG_DEBUG("CurlEx::MoveTempToLocalOrCopy ok method=copy temp=%s local=%s tempAbs=%s localAbs=%s",
                     temp.c_str(), local.c_str(), AbsoluteForLog(temp).c_str(), AbsoluteForLog(local).c_str());
        return true;
    }
    KX_LOG_ERROR("CurlEx::MoveTempToLocalOrCopy MoCopyFile failed temp=%s local=%s err=%lu", temp.c_str(),
                 local.c_str(), static_cast<unsigned long>(errno));
    return false;
}

// The probe only watches for the cancel and for the process end.
int ProbeTransferInfo(void* abortEvent, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* abort = static_cast<const KXEvent*>(abortEvent);
    return (abort && abort->IsSet()) || TransfersInFlight::Instance().Ending() ? 1 : 0;
}

uint32_t DefaultTicks()
{
    // The cut to 32 bits wraps about every 49.7 days. Differences stay right because they are
    // taken unsigned: from 4294967196 to 100 is 200 ms.
    return static_cast<uint32_t>(KXMonotonicMs());
}

} // namespace

CAutoDownload_CurlEx::CAutoDownload_CurlEx() : m_tick(&DefaultTicks) {}

void CAutoDownload_CurlEx::SetTickSource(TickSource tick)
{
    // An empty source brings back the default clock, so OnProgress can call m_tick without a test.
    m_tick = tick ? std::move(tick) : TickSource(&DefaultTicks);
}

CurlExTransferLimits CAutoDownload_CurlEx::TransferLimits()
{
    return CurrentLimits();
}

void CAutoDownload_CurlEx::SetTransferLimits(const CurlExTransferLimits& limits)
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = limits;
}

void CAutoDownload_CurlEx::EndAllTransfers()
{
    TransfersInFlight::Instance().End();
}

int64_t CAutoDownload_CurlEx::ProbeContentLength(const char* url, const KXEventHandle& abortEvent)
{
    if (!url || !*url) {
        KX_LOG_WARN("CurlEx::ProbeContentLength empty url");
        return -1;
    }
    if ((abortEvent && abortEvent->IsSet()) || TransfersInFlight::Instance().Ending()) {
        KX_LOG_INFO("CurlEx::ProbeContentLength cancelled url=%s", url);
        return -1;
    }
    if (!EnsureCurlStarted())
        return -1;
    CurlEasyPtr curl(curl_easy_init());
    if (!curl)
        return -1;
    const CurlExTransferLimits limits = CurrentLimits();
    ApplyCommonCurlOptions(curl.get(), url, limits);
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    // An answer without a body is a small one: it gets the control files' time bound.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits.controlFileTimeoutMs));
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &ProbeTransferInfo);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, abortEvent.get());
    const CURLcode code = curl_easy_perform(curl.get());
    curl_off_t length = -1;
    if (code == CURLE_OK)
        curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) {
        KX_LOG_WARN("CurlEx::ProbeContentLength failed url=%s curl=%d %s", url, static_cast<int>(code),
                    curl_easy_strerror(code));
        return -1;
    }
    KX_LOG_DEBUG("CurlEx::ProbeContentLength url=%s len=%lld", url, static_cast<long long>(length));
    return static_cast<int64_t>(length);
}

void CAutoDownload_CurlEx::ResetTransfer(const CurlExDownloadParams& params)
{
    m_url = params.url ? params.url : "";
    m_localPath = params.localPath ? params.localPath : "";
    m_tempPath = params.tempPath ? params.tempPath : "";
    m_writtenMd5.clear();
    m_abortEvent = params.abortEvent;
    m_progress = params.progress;
    m_cancelled.store(0);
    m_contentLength = -1;
    m_httpStatus = 0;
    m_curlCode = 0;
    m_bytesTotal = 0;
    m_bytesNow = 0;
    m_reported = false;
    m_lastReportTick = 0;
    m_speedBps = 0;
    for (int i = 0; i < kRingSize; ++i) {
        m_sampleBytes[i] = 0;
        m_sampleTick[i] = 0;
    }
    m_sampleCount = 0;
    m_ringHead = 0;
    m_sampled = false;
    m_lastSampleTick = 0;
    m_lastDisplayTick = 0;
    m_displayedSpeed = 0;
}

bool CAutoDownload_CurlEx::TimedOut() const
{
    return m_curlCode == CURLE_OPERATION_TIMEDOUT;
}

bool CAutoDownload_CurlEx::AbortSignalled() const
{
    return m_abortEvent && m_abortEvent->IsSet();
}

// The way out for failures and cancels once the temporary file has been opened. Earlier returns do
// not use it and leave a file already at that path alone.
int CAutoDownload_CurlEx::FinishFailed(int result)
{
    MoDeleteFile(m_tempPath);
    return result;
}

int CAutoDownload_CurlEx::PerformDownload(const CurlExDownloadParams& params)
{
    ResetTransfer(params);
    if (!params.url || !params.localPath || !params.tempPath) {
        KX_LOG_ERROR("CurlEx::PerformDownload null path parameter");
        return kFailed;
    }
    if (m_url.empty() || m_localPath.empty() || m_tempPath.empty()) {
        KX_LOG_ERROR("CurlEx::PerformDownload empty path");
        return kFailed;
    }
    KX_LOG_INFO("CurlEx::PerformDownload start url=%s temp=%s local=%s", m_url.c_str(), m_tempPath.c_str(),
                m_localPath.c_str());
    if (m_cancelled.load() || AbortSignalled() || TransfersInFlight::Instance().Ending()) {
        KX_LOG_INFO("CurlEx::PerformDownload cancelled before start url=%s", m_url.c_str());
        return kCancelled;
    }

    MoCreateDirectoryForPath(m_tempPath, true);
    MoCreateDirectoryForPath(m_localPath, true);

    std::string nativeTemp;
    FilePtr stream;
    if (MoUtf8ToNativePath(m_tempPath, nativeTemp))
        stream = OpenTempForWrite(nativeTemp);
    else
        errno = EINVAL;
    if (!stream) {
        KX_LOG_ERROR("CurlEx::PerformDownload fopen temp failed temp=%s errno=%d", m_tempPath.c_str(), errno);
        return kFailed;
    }
    InFlightTemp inFlight(nativeTemp);
    if (!inFlight.Add()) {
        KX_LOG_INFO("CurlEx::PerformDownload cancelled before start url=%s", m_url.c_str());
        stream.reset();
        return FinishFailed(kCancelled);
    }
    std::vector<char> writeBuffer(kWriteBufferBytes);
    std::setvbuf(stream.get(), writeBuffer.data(), _IOFBF, writeBuffer.size());

    if (!EnsureCurlStarted()) {
        KX_LOG_ERROR("CurlEx::PerformDownload curl_easy_init failed url=%s", m_url.c_str());
        stream.reset();
        return FinishFailed(kFailed);
    }
    CurlEasyPtr curl(curl_easy_init());
    if (!curl) {
        KX_LOG_ERROR("CurlEx::PerformDownload curl_easy_init failed url=%s", m_url.c_str());
        stream.reset();
        return FinishFailed(kFailed);
    }
    ApplyCommonCurlOptions(curl.get(), m_url.c_str(), CurrentLimits());
    if (params.maxBytes > 0)
        curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(params.maxBytes));
    if (params.timeoutMs > 0)
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(params.timeoutMs));
    std::unique_ptr<MoChecksumDetail::Stream> md5;
    if (params.md5WhileWriting)
        md5 = std::make_unique<MoChecksumDetail::Stream>(MoChecksumDetail::Algorithm::Md5);
    WriteTarget target{stream.get(), md5.get(), true, params.maxBytes < 0 ? -1 : params.maxBytes, 0, false};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &WriteToStream);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &CAutoDownload_CurlEx::TransferInfo);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, this);
    const CURLcode code = curl_easy_perform(curl.get());
    m_curlCode = static_cast<int>(code);

    curl_off_t announced = -1;
    if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
        announced = -1;
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    m_httpStatus = static_cast<int>(status);
    m_contentLength = announced < 0 ? -1 : static_cast<int64_t>(announced);
    // A failed final flush leaves a short file; the close result must count.
    const bool closed = std::fclose(stream.release()) == 0;
    const int closeErrno = errno;
    curl.reset();

    if (m_cancelled.load() || AbortSignalled() || code == CURLE_ABORTED_BY_CALLBACK) {
        KX_LOG_INFO("CurlEx::PerformDownload cancelled url=%s curl=%d", m_url.c_str(), static_cast<int>(code));
        return FinishFailed(kCancelled);
    }
    if (target.overLimit || code == CURLE_FILESIZE_EXCEEDED) {
        KX_LOG_WARN("CurlEx::PerformDownload body larger than allowed url=%s limit=%lld curl=%d", m_url.c_str(),
                    static_cast<long long>(params.maxBytes), static_cast<int>(code));
        return FinishFailed(kFailed);
    }
    if (code != CURLE_OK) {
        KX_LOG_WARN("CurlEx::PerformDownload curl failed url=%s curl=%d %s", m_url.c_str(), static_cast<int>(code),
                    curl_easy_strerror(code));
        return FinishFailed(kFailed);
    }
    if (m_httpStatus != 200) {
        KX_LOG_WARN("CurlEx::PerformDownload http status=%d url=%s", m_httpStatus, m_url.c_str());
        return FinishFailed(kFailed);
    }
    if (!closed) {
        KX_LOG_ERROR("CurlEx::PerformDownload close temp failed temp=%s errno=%d", m_tempPath.c_str(), closeErrno);
        return FinishFailed(kFailed);
    }
    const int64_t fileSize = MoGetFileSize64(m_tempPath);
    if (fileSize < 0) {
        KX_LOG_ERROR("CurlEx::PerformDownload temp missing url=%s temp=%s err=%lu", m_url.c_str(), m_tempPath.c_str(),
                     static_cast<unsigned long>(errno));
        return FinishFailed(kFailed);
    }
    // An announced length must be met exactly; without one only an empty body is whole.
    const int64_t expected = m_contentLength < 0 ? 0 : m_contentLength;
    if (fileSize != expected) {
        KX_LOG_WARN("CurlEx::PerformDownload size mismatch url=%s httpLen=%.0f fileLen=%lld", m_url.c_str(),
                    static_cast<double>(m_contentLength), static_cast<long long>(fileSize));
        return FinishFailed(kFailed);
    }
    if (md5 && target.hashOk && !md5->FinalHex(m_writtenMd5))
        m_writtenMd5.clear();
    if (params.verifyTemp && !params.verifyTemp(m_tempPath.c_str()))
        return FinishFailed(kFailed);
    if (!MoveTempToLocalOrCopy(m_tempPath, m_localPath))
        return FinishFailed(kFailed);
    KX_LOG_INFO("CurlEx::PerformDownload success local=%s localAbs=%s bytes=%lld", m_localPath.c_str(),
                AbsoluteForLog(m_localPath).c_str(), static_cast<long long>(fileSize));
    return kDone;
}

int CAutoDownload_CurlEx::TransferInfo(void* self, int64_t dltotal, int64_t dlnow, int64_t, int64_t)
{
    auto* state = static_cast<CAutoDownload_CurlEx*>(self);
    if (state->m_cancelled.load() || state->AbortSignalled() || TransfersInFlight::Instance().Ending()) {
        state->m_cancelled.exchange(1);
        return 1;
    }
    if (dltotal != 0 && dlnow != 0)
        state->OnProgress(dltotal, dlnow);
    return 0;
}

void CAutoDownload_CurlEx::OnProgress(int64_t total, int64_t received)
{
    const uint32_t now = m_tick();
    m_bytesTotal = total;
    m_bytesNow = received;
    // The first call reports at once, with speed 0, because its sample is the only one and there
    // is nothing to compare it with.
    if (!m_reported) {
        RecordSample(now);
        m_reported = true;
        m_lastReportTick = now;
        Report(0);
        return;
    }
    if (!m_sampled || now - m_lastSampleTick >= kSampleIntervalMs)
        RecordSample(now);
    // Runs on each later call, not only before a report, so the hold time and the first speed do
    // not depend on the report interval.
    UpdateDisplayedSpeed(now);
    // Calls within 200 ms of the last report are not passed on, the final one included; the end of
    // a download is told by PerformDownload's result.
    if (now - m_lastReportTick > kReportIntervalMs) {
        Report(m_displayedSpeed);
        m_lastReportTick = now;
    }
}

// Writes over the oldest slot once the ring is full. The count stops at kRingSize, which is how
// ComputeSpeed knows that the ring has wrapped.
void CAutoDownload_CurlEx::RecordSample(uint32_t now)
{
    m_sampleBytes[m_ringHead] = m_bytesNow;
    m_sampleTick[m_ringHead] = now;
    m_ringHead = (m_ringHead + 1) % kRingSize;
    if (m_sampleCount < kRingSize)
        ++m_sampleCount;
    m_sampled = true;
    m_lastSampleTick = now;
}

void CAutoDownload_CurlEx::Report(int speed)
{
    if (m_progress)
        m_progress(m_bytesNow, m_bytesTotal, speed);
}

// Averages from the oldest sample kept up to now, which evens out short bursts. The result is in
// bytes per second.
int CAutoDownload_CurlEx::ComputeSpeed(uint32_t now) const
{
    if (m_sampleCount == 0)
        return 0;
    // Before the ring is full the oldest sample is in slot 0; afterwards it is the slot to be
    // overwritten next. In a ring of 4, for example, the fifth sample goes into slot 0 and leaves
    // the oldest in slot 1.
    const int reference = m_sampleCount == kRingSize ? m_ringHead : 0;
    const uint32_t elapsed = now - m_sampleTick[reference];
    // The minimum time also rules out a division by zero below.
    if (elapsed < kMinSpeedWindowMs || m_bytesNow <= m_sampleBytes[reference])
        return 0;
    // 3000000 bytes in 2000 ms give 1500000. Multiplying before dividing keeps the fraction of a
    // second.
    const int64_t speed = (m_bytesNow - m_sampleBytes[reference]) * 1000 / static_cast<int64_t>(elapsed);
    return speed > INT_MAX ? INT_MAX : static_cast<int>(speed);
}

void CAutoDownload_CurlEx::UpdateDisplayedSpeed(uint32_t now)
{
    m_speedBps = ComputeSpeed(now);
    // The first speed above zero is shown without waiting for the hold time, so the display does
    // not stay at 0 longer than needed.
    if (m_displayedSpeed <= 0 && m_speedBps > 0) {
        m_displayedSpeed = m_speedBps;
        m_lastDisplayTick = now;
        return;
    }
    if (now - m_lastDisplayTick <= kDisplayHoldMs || m_displayedSpeed <= 0)
        return;
    const int64_t diff = std::llabs(static_cast<int64_t>(m_speedBps) - m_displayedSpeed);
    // After the hold time, a change counts from 51200 bytes per second or from 3 percent,
    // whichever is less. At 1000000 shown, 1030000 replaces it and 1020000 does not; above about
    // 1.7 million the fixed step is the lower limit. A fall to 0 passes as well, and the next
    // speed above zero is then shown at once.
    if (diff >= kDisplayMinChangeBps || diff * 100 >= static_cast<int64_t>(m_displayedSpeed) * 3) {
        m_displayedSpeed = m_speedBps;
        m_lastDisplayTick = now;
    }
}

// Picks the unit by powers of 1024 and keeps one decimal: 1023 stays "1023" and 1536 becomes
// "1.5K". The unit is chosen before rounding, so 1048575 gives "1024.0K". Negative counts take the
// first branch and are printed as plain numbers.
std::string FormatByteCount(int64_t bytes)
{
    char text[64];
    const double n = static_cast<double>(bytes);
    if (bytes < 1024)
        std::snprintf(text, sizeof(text), "%" PRId64, bytes);
    else if (bytes < (int64_t{1} << 20))
        std::snprintf(text, sizeof(text), "%.1fK", n / 1024.0);
    else if (bytes < (int64_t{1} << 30))
        std::snprintf(text, sizeof(text), "%.1fM", n / 1048576.0);
    else if (bytes < (int64_t{1} << 40))
        std::snprintf(text, sizeof(text), "%.1fG", n / 1073741824.0);
    else
        std::snprintf(text, sizeof(text), "%.1fT", n / 1099511627776.0);
    return text;
}
