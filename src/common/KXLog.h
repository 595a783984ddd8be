#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// The process-wide text log. It sets itself up on the first call from the process
// command line (-loglevel=, -logfile=) unless a program set it up explicitly first.
class KXLog {
public:
    enum Level { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

    // Writes one line. file is the source path below src/ ("Engine\\KXEngine"); only its
    // base name appears in the line.
    static void Log(int level, const char* file, int line, const char* function, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    static void LogV(int level, const char* file, int line, const char* function, const char* format, va_list args)
        __attribute__((format(printf, 5, 0)));

    // Runs the set-up once per process; later calls do nothing.
    static void InitOnce(int level, const char* fileName);

    // Explicit set-up of the setup and the uninstaller: debug allowed, switches read from
    // the given command line with default level 0.
    static void InitWithFile(const std::wstring& commandLine, const char* fileName);

    // Line format of the log file.
    class TxtFormatter {
    public:
        struct Record {
            int severity;     // a KXLog::Severity value
            long long timeMs; // wall-clock milliseconds since the epoch
            unsigned long long threadId;
            std::string_view file;
            int line;
            std::string_view function;
            std::string_view message;
        };
        static std::string header() { return {}; }
        static std::string format(const Record& record);
    };

    // Severities of a record, which the line shows by name.
    enum Severity {
        kNone = 0,
        kFatal = 1,
        kErrorSeverity = 2,
        kWarning = 3,
        kInfoSeverity = 4,
        kDebugSeverity = 5,
        kVerbose = 6
    };

    // Internal steps, public so they can be tested one by one.
    static void EnsureInitialized();
    static void ParseLogSwitches(const std::wstring& text, int& level, std::string& file);
    static bool FindSwitchValue(const std::wstring& text, const std::wstring& name, std::wstring& value);
    static int ParseLevelName(const char* name);
    static std::string BaseName(const char* path);
    static std::string WideToUtf8(const std::wstring& text);
    static void Init(int level, const char* fileName);
};

namespace KXLogDetail {

// "Engine/KXEngine.cpp" below src/ as "Engine\\KXEngine", at compile time.
template <size_t N>
struct SourceName {
    std::array<char, N> text{};
    constexpr explicit SourceName(const char (&path)[N])
    {
        std::string_view p(path, N - 1);
        size_t start = 0;
        for (size_t i = 0; i + 5 <= p.size(); ++i) {
            if (p.substr(i, 5) == "/src/")
                start = i + 5;
        }
        size_t end = p.size();
        const size_t dot = p.rfind('.');
        const size_t slash = p.rfind('/');
        if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
            end = dot;
        size_t o = 0;
        for (size_t i = start; i < end && o + 1 < N; ++i)
            text[o++] = p[i] == '/' ? '\\' : p[i];
        text[o] = '\0';
    }
};

// The qualified function name out of __PRETTY_FUNCTION__ ("int KXEngine::CKXEngine::DoRepair()"
// gives "KXEngine::CKXEngine::DoRepair"), at compile time.
template <size_t N>
struct FunctionName {
    std::array<char, N> text{};
    constexpr explicit FunctionName(const char (&pretty)[N])
    {
        std::string_view p(pretty, N - 1);
        size_t paren = p.size();
        int angle = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            if (p[i] == '<')
                ++angle;
            else if (p[i] == '>')
                --angle;
            else if (p[i] == '(' && angle == 0) {
                paren = i;
                break;
            }
        }
        size_t start = 0;
        angle = 0;
        for (size_t i = paren; i-- > 0;) {
            if (p[i] == '>')
                ++angle;
            else if (p[i] == '<')
                --angle;
            else if (p[i] == ' ' && angle == 0) {
                start = i + 1;
                break;
            }
        }
        size_t o = 0;
        for (size_t i = start; i < paren && o + 1 < N; ++i)
            text[o++] = p[i];
        text[o] = '\0';
    }
};

// What KX_LOG_SOURCE and KX_LOG_FUNCTION stand for where a file does not define them.
struct Derived {};

constexpr const char* Pick(Derived, const char* derived)
{
    return derived;
}

constexpr const char* Pick(const char* named, const char*)
{
    return named;
}

} // namespace KXLogDetail

// A line names its source after its file's path below src/ and its function after the
// function it is written in. A file that writes for another source or function defines
// the name after its includes, for the whole file or around the functions concerned:
//   #define KX_LOG_SOURCE "App\\KXLauncher"
//   #define KX_LOG_FUNCTION "CVTLoadingDlg::OnWndMsg"
// Without a define, KX_LOG finds these constants and keeps the derived names.
inline constexpr KXLogDetail::Derived KX_LOG_SOURCE{};
inline constexpr KXLogDetail::Derived KX_LOG_FUNCTION{};

// KX_LOG(KXLog::kInfo, "DoRepair start appkey=%s", key.c_str());
#define KX_LOG(level, ...)                                                                                             \
    do {                                                                                                               \
        static constexpr ::KXLogDetail::SourceName kxLogSource_(__FILE__);                                             \
        static constexpr ::KXLogDetail::FunctionName kxLogFunction_(__PRETTY_FUNCTION__);                              \
        ::KXLog::Log((level), ::KXLogDetail::Pick(KX_LOG_SOURCE, kxLogSource_.text.data()), __LINE__,                  \
                     ::KXLogDetail::Pick(KX_LOG_FUNCTION, kxLogFunction_.text.data()), __VA_ARGS__);                   \
    } while (0)

#define KX_LOG_DEBUG(...) KX_LOG(::KXLog::kDebug, __VA_ARGS__)
#define KX_LOG_INFO(...) KX_LOG(::KXLog::kInfo, __VA_ARGS__)
#define KX_LOG_WARN(...) KX_LOG(::KXLog::kWarn, __VA_ARGS__)
#define KX_LOG_ERROR(...) KX_LOG(::KXLog::kError, __VA_ARGS__)
