#include "Path/KXDestSnapshot.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"

namespace {

const wchar_t kWorkFolder[] = L"temp_launcher_res";

CKXDestSnapshot::SwapHook g_swapHook;

std::string Utf8(const std::wstring& path)
{
    return CStringToUtf8(path);
}

// The target as one clean name: separators converted, no trailing ones.
std::wstring CleanTarget(const std::wstring& target)
{
    return TrimTrailingSeparators(ToNativeSeparators(target));
}

// A target that can have folders beside it: not empty, not a root, not "." or "..".
bool IsSwappable(const std::wstring& cleaned)
{
    const std::wstring name = GetFileNamePart(cleaned);
    return !cleaned.empty() && !name.empty() && name != L"." && name != L"..";
}

// The entry itself, a link as a link.
bool EntryExists(const std::wstring& path)
{
    KXFileAttributes a;
    return KXFileSystem::GetAttributes(Utf8(ToNativeSeparators(path)), a) == KXFsError::kNone;
}

bool RenameEntry(const std::wstring& from, const std::wstring& to)
{
    return std::rename(Utf8(ToNativeSeparators(from)).c_str(), Utf8(ToNativeSeparators(to)).c_str()) == 0;
}

void ReachedPoint(CKXDestSnapshot::SwapPoint point, const std::wstring& target)
{
    if (g_swapHook)
        g_swapHook(point, target);
}

// Puts the complete tree at fresh in place of target (which may be missing) by two
// renames; the old tree is left at SwapOldPath for the caller to delete. On false the
// target is as it was and fresh is still there.
bool SwapIn(const std::wstring& fresh, const std::wstring& target, bool& movedOld)
{
    const std::wstring old = CKXDestSnapshot::SwapOldPath(target);
    movedOld = false;
    ReachedPoint(CKXDestSnapshot::SwapPoint::kCopied, target);
    if (EntryExists(target)) {
        if (!RenameEntry(target, old))
            return false;
        movedOld = true;
    }
    ReachedPoint(CKXDestSnapshot::SwapPoint::kOldMovedAside, target);
    if (!RenameEntry(fresh, target)) {
        if (movedOld)
            RenameEntry(old, target);
        movedOld = false;
        return false;
    }
    ReachedPoint(CKXDestSnapshot::SwapPoint::kSwapped, target);
    return true;
}

} // namespace

std::wstring CKXDestSnapshot::SwapNewPath(const std::wstring& target)
{
    return CleanTarget(target) + L".kxswap-new";
}

std::wstring CKXDestSnapshot::SwapOldPath(const std::wstring& target)
{
    return CleanTarget(target) + L".kxswap-old";
}

void CKXDestSnapshot::SetSwapHook(SwapHook hook)
{
    g_swapHook = std::move(hook);
}

int CKXDestSnapshot::CountFilesInTree(const std::wstring& folder)
{
    std::vector<std::wstring> list;
    if (!ListFilesRecursive(folder, list))
        return 0;
    return static_cast<int>(list.size());
}

void CKXDestSnapshot::RecoverInterruptedSwap(const std::wstring& target)
{
    const std::wstring t = CleanTarget(target);
    if (!IsSwappable(t))
        return;
    const std::wstring fresh = SwapNewPath(t);
    const std::wstring old = SwapOldPath(t);
    // The old tree is moved aside only once the new one is complete, so a new tree next to
    // an old one without a target is whole.
    if (!EntryExists(t) && EntryExists(old)) {
        if (EntryExists(fresh) && RenameEntry(fresh, t)) {
            KX_LOG_INFO("KXDestSnapshot::RecoverInterruptedSwap finished swap target=%s", Utf8(t).c_str());
        } else if (RenameEntry(old, t)) {
            KX_LOG_INFO("KXDestSnapshot::RecoverInterruptedSwap put old tree back target=%s", Utf8(t).c_str());
        } else {
            KX_LOG_WARN("KXDestSnapshot::RecoverInterruptedSwap rename failed target=%s errno=%d", Utf8(t).c_str(),
                        errno);
            return;
        }
    }
    // A new tree left without that pair may be cut short: it never counts.
    if (EntryExists(fresh)) {
        KX_LOG_INFO("KXDestSnapshot::RecoverInterruptedSwap drop unfinished copy path=%s", Utf8(fresh).c_str());
        if (!DeleteDirectoryIfExists(fresh))
            KX_LOG_WARN("KXDestSnapshot::RecoverInterruptedSwap delete failed path=%s", Utf8(fresh).c_str());
    }
    if (EntryExists(old) && EntryExists(t)) {
        KX_LOG_INFO("KXDestSnapshot::RecoverInterruptedSwap drop old tree path=%s", Utf8(old).c_str());
        if (!DeleteDirectoryIfExists(old))
            KX_LOG_WARN("KXDestSnapshot::RecoverInterruptedSwap delete failed path=%s", Utf8(old).c_str());
    }
}

bool CKXDestSnapshot::RefreshSnapshotFromDest(const std::wstring& dest, const std::wstring& bak)
{
    RecoverInterruptedSwap(dest);
    RecoverInterruptedSwap(bak);
    if (!IsDirectoryPath(dest)) {
        KX_LOG_INFO("KXDestSnapshot::RefreshSnapshotFromDest skip, dest missing");
        return true;
    }
    const std::wstring target = CleanTarget(bak);
    if (!IsSwappable(target)) {
        KX_LOG_WARN("KXDestSnapshot::RefreshSnapshotFromDest copy failed dest=%s bak=%s", Utf8(dest).c_str(),
                    Utf8(bak).c_str());
        return false;
    }
    CreateDirectoryPath(kWorkFolder);
    const std::wstring parent = GetParentDirectory(target);
    if (!parent.empty())
        CreateDirectoryPath(parent);

    const std::wstring fresh = SwapNewPath(target);
    if (!CopyDirectoryTree(dest, fresh)) {
        KX_LOG_WARN("KXDestSnapshot::RefreshSnapshotFromDest copy failed dest=%s bak=%s", Utf8(dest).c_str(),
                    Utf8(bak).c_str());
        DeleteDirectoryIfExists(fresh);
        return false;
    }
    bool movedOld = false;
    if (!SwapIn(fresh, target, movedOld)) {
        KX_LOG_WARN("KXDestSnapshot::RefreshSnapshotFromDest delete old bak failed path=%s", Utf8(bak).c_str());
        DeleteDirectoryIfExists(fresh);
        return false;
    }
    // The new backup stands; an old tree that will not go is dropped by the next recovery.
    if (movedOld && !DeleteDirectoryIfExists(SwapOldPath(target)))
        KX_LOG_WARN("KXDestSnapshot::RefreshSnapshotFromDest delete old bak failed path=%s",
                    Utf8(SwapOldPath(target)).c_str());
    KX_LOG_INFO("KXDestSnapshot::RefreshSnapshotFromDest ok dest=%s bak=%s", Utf8(dest).c_str(), Utf8(bak).c_str());
    return true;
}

bool CKXDestSnapshot::RestoreDestFromSnapshot(const std::wstring& dest, const std::wstring& bak,
                                              const Progress& progress)
{
    RecoverInterruptedSwap(dest);
    RecoverInterruptedSwap(bak);
    if (!IsDirectoryPath(bak)) {
        KX_LOG_WARN("KXDestSnapshot::RestoreDestFromSnapshot no bak path=%s", Utf8(bak).c_str());
        return false;
    }
    const std::wstring target = CleanTarget(dest);
    if (!IsSwappable(target)) {
        KX_LOG_WARN("KXDestSnapshot::RestoreDestFromSnapshot copy bak failed bak=%s dest=%s", Utf8(bak).c_str(),
                    Utf8(dest).c_str());
        return false;
    }
    const int destCount = CountFilesInTree(dest);
    const int bakCount = CountFilesInTree(bak);
    const int total = destCount + bakCount;
    const std::wstring parent = GetParentDirectory(target);
    if (!parent.empty() && !CreateDirectoryPath(parent))
        return false;

    const std::wstring fresh = SwapNewPath(target);
    // An empty backup reports (0, 0) from the copy; that is not a step of this bar.
    const KXFileProgress copyProgress = [&](int done, int) {
        if (progress && total >= 1 && done >= 1)
            progress(done, total);
    };
    if (!CopyDirectoryTreeWithProgress(bak, fresh, copyProgress)) {
        KX_LOG_WARN("KXDestSnapshot::RestoreDestFromSnapshot copy bak failed bak=%s dest=%s", Utf8(bak).c_str(),
                    Utf8(dest).c_str());
        DeleteDirectoryIfExists(fresh);
        return false;
    }
    bool movedOld = false;
    if (!SwapIn(fresh, target, movedOld)) {
        KX_LOG_WARN("KXDestSnapshot::RestoreDestFromSnapshot delete dest failed path=%s", Utf8(dest).c_str());
        DeleteDirectoryIfExists(fresh);
        return false;
    }
    if (movedOld) {
        const std::wstring old = SwapOldPath(target);
        const KXFileProgress deleteProgress = [&](int done, int) {
            if (progress && total >= 1)
                progress(bakCount + done, total);
        };
        // dest is already whole; an old tree that will not go is dropped by the next recovery.
        if (!DeleteTreeWithProgress(old, deleteProgress) || EntryExists(old))
            KX_LOG_WARN("KXDestSnapshot::RestoreDestFromSnapshot delete dest failed path=%s", Utf8(old).c_str());
    }
    if (progress && total == 0)
        progress(0, 0);
    KX_LOG_INFO("KXDestSnapshot::RestoreDestFromSnapshot ok dest=%s from bak=%s", Utf8(dest).c_str(),
                Utf8(bak).c_str());
    return true;
}
