#include "common/KXLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include "common/KXRollingFileSink.h"
#include "platform/process/KXProcessCommandLine.h"
#include "platform/text/KXTextCodec.h"

namespace {

constexpr char kDefaultFile[] = "Launch.log";
// Both capacities count the terminating NUL, so a name keeps at most 511 bytes and a message 4095.
constexpr size_t kNameCapacity = 512;
constexpr size_t kMessageCapacity = 4096;
constexpr size_t kBaseNameMax = 259;
constexpr uint64_t kMaxFileSize = 5242880;
constexpr int kMaxFiles = 3;

// The two atomics are read on the logging path by any thread. The other fields are plain and
// written without a lock, so InitWithFile belongs before other threads start to log.
struct LogState {
    std::atomic<int> minimumLevel{KXLog::kInfo};
    char configuredFile[kNameCapacity] = "Launch.log";
    char activeFile[kNameCapacity] = "Launch.log";
    std::atomic<bool> initialised{false};
    bool allowDebug = false;
    bool hasOverride = false;
    std::wstring overrideText;
    std::once_flag once;
};

// Constant initialisation makes the state usable by log calls from constructors of other static
// objects.
constinit LogState g_state;

// Cleared when the logger is destroyed at exit, so late lines are dropped, not crashes.
constinit std::atomic<spdlog::logger*> g_logger{nullptr};

// Length of the first `length` bytes of a longer UTF-8 text, shortened so that the cut
// does not split a sequence. Bytes that are not UTF-8 are cut where asked.
size_t Utf8CutLength(const char* text, size_t length)
{
    // Walks back over the trailing continuation bytes to the lead byte and compares the length it
    // announces with the bytes present. For E2 82 AC cut after two bytes, one continuation byte is
    // counted but the lead needs three bytes in all, so the cut moves to before E2. The limit of
    // four ends the walk early in malformed text.
    size_t i = length;
    size_t continuation = 0;
    while (i > 0 && continuation < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    if (i == 0)
        return length;
    const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
    size_t need = 0;
    if (lead < 0x80)
        need = 1;
    else if ((lead & 0xE0) == 0xC0)
        need = 2;
    else if ((lead & 0xF0) == 0xE0)
        need = 3;
    else if ((lead & 0xF8) == 0xF0)
        need = 4;
    // A need of zero means this is no lead byte. Otherwise enough bytes are present and the last
    // sequence is whole, so the asked length stands.
    if (need == 0 || continuation + 1 >= need)
        return length;
    return i - 1;
}

std::string CutUtf8(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    return std::string(text.substr(0, Utf8CutLength(text.data(), maxBytes)));
}

void CopyName(char (&dest)[kNameCapacity], const char* name)
{
    const std::string cut = CutUtf8(name, kNameCapacity - 1);
    std::memcpy(dest, cut.c_str(), cut.size() + 1);
}

// Numbers outside the enum fall to the nearest end: 7 is recorded as an error.
spdlog::level::level_enum RecordLevel(int level)
{
    if (level <= KXLog::kDebug)
        return spdlog::level::debug;
    if (level == KXLog::kInfo)
        return spdlog::level::info;
    if (level == KXLog::kWarn)
        return spdlog::level::warn;
    return spdlog::level::err;
}

// At kDebug the logger opens down to trace. Other levels share the records' mapping, so a logger
// set to kWarn takes kWarn and kError records.
spdlog::level::level_enum LoggerLevel(int level)
{
    return level <= KXLog::kDebug ? spdlog::level::trace : RecordLevel(level);
}

int SeverityOf(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace:
        return KXLog::kVerbose;
    case spdlog::level::debug:
        return KXLog::kDebugSeverity;
    case spdlog::level::info:
        return KXLog::kInfoSeverity;
    case spdlog::level::warn:
        return KXLog::kWarning;
    case spdlog::level::err:
        return KXLog::kErrorSeverity;
    case spdlog::level::critical:
        return KXLog::kFatal;
    default:
        return KXLog::kNone;
    }
}

const char* SeverityName(int severity)
{
    switch (severity) {
    case KXLog::kFatal:
        return "FATAL";
    case KXLog::kErrorSeverity:
        return "ERROR";
    case KXLog::kWarning:
        return "WARN";
    case KXLog::kInfoSeverity:
        return "INFO";
    case KXLog::kDebugSeverity:
        return "DEBUG";
    case KXLog::kVerbose:
        return "VERB";
    default:
        return "NONE";
    }
}

// Hands spdlog's records to the system's own line format.
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override
    {
        // The record's text fields only borrow from the message, so the line is built before this
        // call returns.
        KXLog::TxtFormatter::Record record{};
        record.severity = SeverityOf(msg.level);
        record.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
        record.threadId = msg.thread_id;
        record.file = msg.source.filename ? msg.source.filename : "";
        record.line = msg.source.line;
        record.function = msg.source.funcname ? msg.source.funcname : "";
        record.message = std::string_view(msg.payload.data(), msg.payload.size());
        const std::string line = KXLog::TxtFormatter::format(record);
        dest.append(line.data(), line.data() + line.size());
    }

    // The formatter has no state, so a new one serves as a copy.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

struct LogObjects {
    std::shared_ptr<spdlog::logger> logger;

    LogObjects(const char* fileName, int level)
    {
        auto sink = std::make_shared<KXRollingFileSink>(fileName, kMaxFileSize, kMaxFiles,
                                                        std::make_unique<LineFormatter>());
        logger = std::make_shared<spdlog::logger>(std::string(), std::move(sink));
        logger->set_level(LoggerLevel(level));
        logger->set_error_handler([](const std::string&) {});
        g_logger.store(logger.get(), std::memory_order_release);
    }
    ~LogObjects() { g_logger.store(nullptr, std::memory_order_release); }
    LogObjects(const LogObjects&) = delete;
    LogObjects& operator=(const LogObjects&) = delete;
};

bool IsBlankOrTab(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

char FoldAscii(char c)
{
    // Folds ASCII letters only, independent of the locale; bytes of longer UTF-8 sequences stay as
    // they are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

} // namespace

void KXLog::Log(int level, const char* file, int line, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(level, file, line, function, format, args);
    va_end(args);
}

void KXLog::LogV(int level, const char* file, int line, const char* function, const char* format, va_list args)
{
    if (!format)
        return;
    try {
        EnsureInitialized();
        if (level < 0 || level < g_state.minimumLevel.load(std::memory_order_relaxed))
            return;

        char message[kMessageCapacity];
        const int written = std::vsnprintf(message, sizeof message, format, args);
        size_t length = 0;
        if (written >= static_cast<int>(sizeof message))
            length = Utf8CutLength(message, sizeof message - 1);
        else if (written > 0)
            length = static_cast<size_t>(written);

        spdlog::logger* logger = g_logger.load(std::memory_order_acquire);
        if (!logger)
            return;
        const spdlog::level::level_enum severity = RecordLevel(level);
        if (!logger->should_log(severity))
            return;

        const std::string base = BaseName(file);
        logger->log(spdlog::source_loc{base.c_str(), std::max(line, 0), function ? function : ""}, severity,
                    spdlog::string_view_t(message, length));
    } catch (...) {
        // The log never fails its callers.
    }
}

void KXLog::InitOnce(int level, const char* fileName)
{
    try {
        // An exception leaving Init does not use up the once flag, so a later call can try again.
        std::call_once(g_state.once, [&] { Init(level, fileName); });
    } catch (...) {
    }
}

void KXLog::InitWithFile(const std::wstring& commandLine, const char* fileName)
{
    try {
        g_state.allowDebug = true;
        g_state.minimumLevel.store(kDebug, std::memory_order_relaxed);
        g_state.overrideText = commandLine;
        g_state.hasOverride = true;
        CopyName(g_state.configuredFile, fileName ? fileName : "");
        // Debug is the default here; a switch on the given command line can still raise the level
        // or change the file.
        int level = kDebug;
        std::string file = g_state.configuredFile;
        ParseLogSwitches(commandLine, level, file);
        InitOnce(level, file.c_str());
    } catch (...) {
    }
}

void KXLog::EnsureInitialized()
{
    if (g_state.initialised.load(std::memory_order_acquire))
        return;
    std::string file = g_state.configuredFile[0] ? g_state.configuredFile : kDefaultFile;
    int level = kInfo;
    const std::wstring text = g_state.hasOverride ? g_state.overrideText : KXGetProcessCommandLine();
    ParseLogSwitches(text, level, file);
    // Without InitWithFile, a -loglevel=debug switch is raised to kInfo on this path.
    if (!g_state.allowDebug)
        level = std::max(level, static_cast<int>(kInfo));
    InitOnce(level, file.c_str());
}

void KXLog::ParseLogSwitches(const std::wstring& text, int& level, std::string& file)
{
    std::wstring value;
    // Without the switch the caller's level stays. With an unknown name it becomes kInfo, even if
    // the caller started at kDebug.
    if (FindSwitchValue(text, L"-loglevel=", value))
        level = ParseLevelName(WideToUtf8(value).c_str());
    if (FindSwitchValue(text, L"-logfile=", value)) {
        const std::string name = WideToUtf8(value);
        // An empty quoted name, or one that cannot be encoded, selects the default file. A long
        // name is cut to fit the state's buffers.
        file = name.empty() ? std::string(kDefaultFile) : CutUtf8(name, kNameCapacity - 1);
    }
}

bool KXLog::FindSwitchValue(const std::wstring& text, const std::wstring& name, std::wstring& value)
{
    if (name.empty())
        return false;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(name, from);
        if (at == std::wstring::npos)
            return false;
        from = at + name.size();
        // A match counts at the start of the text or after a blank or tab, so in "x-logfile=a
        // -logfile=b" the result is b. The search has already moved past the name, so each round
        // advances.
        if (at > 0 && !IsBlankOrTab(text[at - 1]))
            continue;
        const size_t start = at + name.size();
        if (start < text.size() && text[start] == L'"') {
            const size_t close = text.find(L'"', start + 1);
            // An unclosed quote rejects this occurrence, and the search goes on to a later one.
            if (close == std::wstring::npos)
                continue;
            value = text.substr(start + 1, close - start - 1);
            return true;
        }
        size_t end = start;
        while (end < text.size() && !IsBlankOrTab(text[end]))
            ++end;
        // An unquoted empty value is skipped, whereas a quoted empty one is returned above as
        // found. The value is left untouched when nothing matches.
        if (end == start)
            continue;
        value = text.substr(start, end - start);
        return true;
    }
}

int KXLog::ParseLevelName(const char* name)
{
    if (!name)
        return kInfo;
    const std::string_view n(name);
    if (EqualsIgnoringCase(n, "debug"))
        return kDebug;
    if (EqualsIgnoringCase(n, "info"))
        return kInfo;
    if (EqualsIgnoringCase(n, "warn") || EqualsIgnoringCase(n, "warning"))
        return kWarn;
    if (EqualsIgnoringCase(n, "error"))
        return kError;
    return kInfo;
}

std::string KXLog::BaseName(const char* path)
{
    if (!path)
        return {};
    const std::string_view p(path);
    size_t sep = p.rfind('\\');
    // The slash is tried only when the path has no backslash, the separator that KX_LOG's source
    // names use.
    if (sep == std::string_view::npos)
        sep = p.rfind('/');
    // A path that ends in its separator has no base name and is kept whole.
    const std::string_view base = sep == std::string_view::npos || sep + 1 == p.size() ? p : p.substr(sep + 1);
    return CutUtf8(base, kBaseNameMax);
}

std::string KXLog::WideToUtf8(const std::wstring& text)
{
    std::string out;
    if (!KXEncodeUtf8(text, out, true))
        return {};
    return out;
}

void KXLog::Init(int level, const char* fileName)
{
    CopyName(g_state.activeFile, fileName && *fileName ? fileName : kDefaultFile);
    g_state.minimumLevel.store(level, std::memory_order_relaxed);
    try {
        // Built on the first run and destroyed at exit. If construction throws, set-up still
        // counts as done and is not repeated.
        static LogObjects objects(g_state.activeFile, level);
    } catch (...) {
        // No logger: lines are dropped.
    }
    // Set last with release order, so a thread that sees the flag in EnsureInitialized also sees
    // the level and the published logger.
    g_state.initialised.store(true, std::memory_order_release);
}

std::string KXLog::TxtFormatter::format(const Record& record)
{
    long long seconds = record.timeMs / 1000;
    long long millis = record.timeMs % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&t, &local);

    char head[128];
    std::snprintf(head, sizeof head, "%d-%02d-%02d %02d:%02d:%02d.%03lld %-5s [%llu] ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis,
                  SeverityName(record.severity), record.threadId);

    std::string out(head);
    out.reserve(out.size() + record.file.size() + record.function.size() + record.message.size() + 32);
    if (!record.file.empty()) {
        out += '[';
        out += record.file;
        out += ':';
        out += std::to_string(record.line);
        out += "] ";
    }
    if (!record.function.empty()) {
        out += '[';
        out += record.function;
        out += "] ";
    }
    out += record.message;
    out += '\n';
    return out;
}
