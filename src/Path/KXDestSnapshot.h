#pragma once

#include <functional>
#include <string>

// A backup copy of the launcher's dest folder (the local web page and the catalogue) that
// a broken resource update can be rolled back to. Paths are relative to the current
// folder unless absolute.
//
// Neither operation ever leaves a half-written tree under the real name: the new tree is
// copied into "<target>.kxswap-new" beside the target and swapped in by two renames (the
// old tree moves to "<target>.kxswap-old" first and is deleted last). A process that dies
// anywhere in between leaves the old or the new tree, which RecoverInterruptedSwap puts
// back under the target's name; both operations run it first on both folders.
//
// Runs on the calling thread, takes no lock; two operations on the same folders must not
// run at once.
class CKXDestSnapshot {
public:
    // (done, total) of one progress bar across both phases of a restore.
    using Progress = std::function<void(int done, int total)>;

    // Replaces the backup by a copy of dest. True on success and when there is no dest
    // (an existing backup is then kept).
    static bool RefreshSnapshotFromDest(const std::wstring& dest, const std::wstring& bak);
    // Rebuilds dest from the backup: copies it (progress 1..bak files of the total), swaps
    // it in and deletes the old tree (then up to the total). Total is the file count of
    // both trees; (0, 0) is reported once when both are empty. True when dest now holds the
    // backup's files; on false dest is as it was.
    static bool RestoreDestFromSnapshot(const std::wstring& dest, const std::wstring& bak, const Progress& progress);
    // Files below the folder; 0 when it is missing or cannot be listed.
    static int CountFilesInTree(const std::wstring& folder);

    // Finishes a swap of target that a crash cut short: a complete new tree whose target is
    // missing is renamed into place, else a moved-aside old tree is renamed back; leftovers
    // of either kind are deleted once target stands. Nothing to do is the usual case.
    static void RecoverInterruptedSwap(const std::wstring& target);

    // The names of the two side folders of a target.
    static std::wstring SwapNewPath(const std::wstring& target);
    static std::wstring SwapOldPath(const std::wstring& target);

    // Where a swap stands; a test hook is called at each point (null: none).
    enum class SwapPoint { kCopied, kOldMovedAside, kSwapped };
    using SwapHook = std::function<void(SwapPoint point, const std::wstring& target)>;
    static void SetSwapHook(SwapHook hook);
};
