#pragma once

#include "common/KXLog.h"

// The engine's log lines carry the engine's source name, also from the files that hold
// its operations.
#define UNINSTALL_LOG(level, ...)                                                                                      \
    do {                                                                                                               \
        static constexpr ::KXLogDetail::FunctionName kxLogFunction_(__PRETTY_FUNCTION__);                              \
        ::KXLog::Log((level), "Engine\\UninstallEngine", __LINE__, kxLogFunction_.text.data(), __VA_ARGS__);           \
    } while (0)

#define UNINSTALL_LOG_DEBUG(...) UNINSTALL_LOG(::KXLog::kDebug, __VA_ARGS__)
#define UNINSTALL_LOG_INFO(...) UNINSTALL_LOG(::KXLog::kInfo, __VA_ARGS__)
#define UNINSTALL_LOG_WARN(...) UNINSTALL_LOG(::KXLog::kWarn, __VA_ARGS__)
#define UNINSTALL_LOG_ERROR(...) UNINSTALL_LOG(::KXLog::kError, __VA_ARGS__)
