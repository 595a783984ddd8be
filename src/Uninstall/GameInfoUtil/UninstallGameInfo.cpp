#include "Uninstall/GameInfoUtil/UninstallGameInfo.h"

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "mo/MoVersionRepairInfo.h"
#include "platform/fs/KXDirectoryListing.h"

namespace {

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

std::wstring Backslashed(std::wstring path)
{
    for (auto& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

} // namespace

std::wstring FindFileIgnoringCase(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty() || name.empty())
        return {};
    const std::wstring exact = PathJoin(folder, name);
    if (FileExists(exact))
        return exact;
    // Reached only when the exact spelling is absent; the first match in listing order wins.
    KXDirectoryListing listing;
    if (listing.Open(U8(ToNativeSeparators(folder)), true) != KXFsError::kNone)
        return {};
    KXDirectoryEntry entry;
    while (listing.Next(entry) == KXFsError::kNone) {
        if (entry.kind == KXFileKind::kDirectory)
            continue;
        const std::wstring candidate = Utf8StringToCString(entry.name);
        if (StrEqualsNoCase(candidate, name) && FileExists(PathJoin(folder, candidate)))
            return PathJoin(folder, candidate);
    }
    return {};
}

bool LoadGameInfoFromIni(const std::wstring& root, const std::wstring& name, GameInfoPlan& plan,
                         const UninstallProgressFn& progress)
{
    // Cleared first, so no early return leaves a previous list behind.
    plan = GameInfoPlan();
    if (root.empty()) {
        KX_LOG_WARN("LoadGameInfo: root dir empty");
        return false;
    }
    if (name.empty()) {
        KX_LOG_WARN("LoadGameInfo: ini name empty root=%s", U8(root).c_str());
        return false;
    }
    const std::wstring path = FindFileIgnoringCase(root, name);
    if (path.empty()) {
        KX_LOG_WARN("LoadGameInfo: ini not found path=%s", U8(PathJoin(root, name)).c_str());
        return false;
    }
    MoVersionRepairInfo info;
    if (!info.InputVerRepairInfoFile(U8(path), nullptr)) {
        KX_LOG_WARN("LoadGameInfo: InputVerRepairInfoFile failed path=%s", U8(path).c_str());
        return false;
    }
    const auto& entries = info.GetEntries();
    const int m = static_cast<int>(entries.size());
    // Reading the file counts as one step, hence m + 1. With 40 entries the reports are 1/41,
    // 33/41 (i = 32) and 41/41 (i = 40).
    if (progress)
        progress(1, m + 1);
    for (int i = 1; i <= m; ++i) {
        const std::wstring item = TrimmedCopy(Utf8OrGbkStringToCString(entries[i - 1].path));
        // A dropped entry does not fail the load; the others still go in.
        if (!item.empty() && IsSafeRelativePath(item))
            plan.files.push_back(Backslashed(item));
        if (progress && (i == m || i % 32 == 0))
            progress(i + 1, m + 1);
    }
    plan.count = static_cast<int>(plan.files.size());
    // A list whose entries were all dropped counts as a failure, like a missing one.
    plan.ready = plan.count > 0;
    if (plan.ready)
        KX_LOG_DEBUG("LoadGameInfo ok path=%s files=%d", U8(path).c_str(), plan.count);
    else
        KX_LOG_WARN("LoadGameInfo: no deletable files in ini path=%s", U8(path).c_str());
    return plan.ready;
}
