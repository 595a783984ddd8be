#include "Shell/KXSelfCopy.h"

#include <sys/stat.h>

#include "Shell/KXProcessUtil.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"

namespace {

void Pause(const KXSleepFunction& sleep)
{
    if (sleep)
        sleep(KXSelfCopy::kPauseMs);
    else
        KXSleepMs(KXSelfCopy::kPauseMs);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool RemoveOldCopy(const std::string& copy, const KXSleepFunction& sleep)
{
    for (int attempt = 0; attempt < KXSelfCopy::kAttempts && Exists(copy); ++attempt) {
        if (attempt > 0)
            Pause(sleep);
        KXFileSystem::ClearReadOnly(copy);
        KXFileSystem::DeleteFile(copy);
    }
    return !Exists(copy);
}

} // namespace

KXSelfCopyResult KXStartSelfCopy(const KXSelfCopy& request)
{
    if (!RemoveOldCopy(CStringToUtf8(request.copy), request.sleep))
        return KXSelfCopyResult::kOldCopyKept;
    for (int attempt = 0; attempt < KXSelfCopy::kAttempts; ++attempt) {
        if (attempt > 0)
            Pause(request.sleep);
        if (!CopyFileWithRetry(request.program, request.copy, request.sleep))
            continue;
        if (request.beforeStart)
            request.beforeStart();
        if (KXLaunchProcess(request.copy, request.args.c_str(), request.workDir.c_str()))
            return KXSelfCopyResult::kStarted;
        if (request.startFailed)
            request.startFailed(attempt);
    }
    return KXSelfCopyResult::kNotStarted;
}
