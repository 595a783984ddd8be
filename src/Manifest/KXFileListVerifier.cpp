#include "Manifest/KXFileListVerifier.h"

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"

namespace KXEngine {

namespace {

constexpr int kLoggedMismatches = 10;

} // namespace

KXEngineResult KXFileListVerifier::VerifyFiles(const std::vector<KXFileListEntry>& entries, const std::wstring& root,
                                               KXManifestKind kind, const KXEngineRequest& request)
{
    if (entries.empty())
        return KXEngineResult::LocalVersionFailed;
    const int total = static_cast<int>(entries.size());
    KX_LOG_INFO("KXFileListVerifier::VerifyFiles start repairDir=%s fileCount=%d", CStringToUtf8(root).c_str(), total);
    if (KXIsAbortRequested(request))
        return KXEngineResult::Aborted;

    const bool isJson = kind == KXManifestKind::JsonFileList;
    int failed = 0;
    for (int i = 0; i < total; ++i) {
        if (KXIsAbortRequested(request))
            return KXEngineResult::Aborted;
        if (request.onFileProgress)
            request.onFileProgress(i + 1, total);
        const KXFileListEntry& entry = entries[static_cast<size_t>(i)];
        std::wstring fullPath;
        const bool inside = SafeJoinPath(root, Utf8OrGbkStringToCString(entry.path), fullPath);
        const std::string fullText = inside ? CStringToUtf8(fullPath) : entry.path;
        if (inside && CheckLocalFileAgainstEntry(fullText, entry, isJson))
            continue;
        ++failed;
        if (failed <= kLoggedMismatches)
            KX_LOG_WARN("KXFileListVerifier::VerifyFiles mismatch file=%s expectedSize=%lld", fullText.c_str(),
                        static_cast<long long>(entry.size));
    }
    if (failed > 0) {
        KX_LOG_WARN("KXFileListVerifier::VerifyFiles failed count=%d total=%d", failed, total);
        return KXEngineResult::Md5Failed;
    }
    KX_LOG_INFO("KXFileListVerifier::VerifyFiles done ok fileCount=%d", total);
    return KXEngineResult::Success;
}

} // namespace KXEngine
