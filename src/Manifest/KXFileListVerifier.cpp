#include "Manifest/KXFileListVerifier.h"

#include "Manifest/KXFileListCheckPool.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"

namespace KXEngine {

namespace {

constexpr int kLoggedMismatches = 10;

} // namespace

KXEngineResult KXFileListVerifier::VerifyFiles(const std::vector<KXFileListEntry>& entries, const std::wstring& root,
                                               KXManifestKind kind, const KXEngineRequest& request, int threads)
{
    if (entries.empty())
        return KXEngineResult::LocalVersionFailed;
    const int total = static_cast<int>(entries.size());
    KX_LOG_INFO("KXFileListVerifier::VerifyFiles start repairDir=%s fileCount=%d", CStringToUtf8(root).c_str(), total);
    if (KXIsAbortRequested(request))
        return KXEngineResult::Aborted;

    std::vector<std::string> paths(entries.size());
    std::vector<std::string> shown(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        std::wstring fullPath;
        if (SafeJoinPath(root, Utf8OrGbkStringToCString(entries[i].path), fullPath)) {
            paths[i] = CStringToUtf8(fullPath);
            shown[i] = paths[i];
        } else {
            shown[i] = entries[i].path;
        }
    }
    // The files are hashed ahead on the pool; answers, progress and log lines follow the list.
    KXFileListCheckPool pool(std::move(paths), entries, kind == KXManifestKind::JsonFileList, request.abortEvent,
                             threads);
    int failed = 0;
    for (int i = 0; i < total; ++i) {
        if (KXIsAbortRequested(request))
            return KXEngineResult::Aborted;
        if (request.onFileProgress)
            request.onFileProgress(i + 1, total);
        if (pool.Matches(static_cast<size_t>(i)))
            continue;
        ++failed;
        if (failed <= kLoggedMismatches)
            KX_LOG_WARN("KXFileListVerifier::VerifyFiles mismatch file=%s expectedSize=%lld",
                        shown[static_cast<size_t>(i)].c_str(),
                        static_cast<long long>(entries[static_cast<size_t>(i)].size));
    }
    if (failed > 0) {
        KX_LOG_WARN("KXFileListVerifier::VerifyFiles failed count=%d total=%d", failed, total);
        return KXEngineResult::Md5Failed;
    }
    KX_LOG_INFO("KXFileListVerifier::VerifyFiles done ok fileCount=%d", total);
    return KXEngineResult::Success;
}

} // namespace KXEngine
