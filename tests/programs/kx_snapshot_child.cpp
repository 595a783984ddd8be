// Refreshes or restores the dest snapshot of its current folder for the kill tests, and
// can stop dead at a chosen point: it then creates the marker file and waits to be killed.
//
//   kx_snapshot_child <refresh|restore> <point> <marker file>
//
// point "copy:<n>": before the n-th file of the copy is written;
// "delete:<n>": before the n-th file of the old tree is deleted;
// "copied", "aside", "swapped": at that point of the swap.
// Exit code 0 or 1 for the operation's result when the point never came, 100 for bad use.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Path/KXDestSnapshot.h"
#include "platform/fs/KXFileSystem.h"
#include "support/KXStopPoint.h"

namespace {

std::string g_marker;

[[noreturn]] void StopHere()
{
    KXStopAtPoint(g_marker);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <refresh|restore> <point> <marker file>\n", argv[0]);
        return 100;
    }
    const std::string op = argv[1];
    const std::string point = argv[2];
    g_marker = argv[3];

    const size_t colon = point.find(':');
    if (colon != std::string::npos) {
        const KXFsOperation which = point.compare(0, colon, "copy") == 0 ? KXFsOperation::kCopyFile
                                                                         : KXFsOperation::kDeleteFile;
        const int stopAt = std::atoi(point.c_str() + colon + 1);
        // The hook is copied for every call, so the count lives outside it.
        static int seen = 0;
        KXFileSystem::SetFaultHook([which, stopAt](KXFsOperation operation, const std::string&) {
            if (operation == which && ++seen == stopAt)
                StopHere();
            return KXFsError::kNone;
        });
    } else {
        using P = CKXDestSnapshot::SwapPoint;
        const P stopAt = point == "copied" ? P::kCopied : point == "aside" ? P::kOldMovedAside : P::kSwapped;
        CKXDestSnapshot::SetSwapHook([stopAt](P reached, const std::wstring&) {
            if (reached == stopAt)
                StopHere();
        });
    }

    const std::wstring dest = L"./dest/";
    const std::wstring bak = L"temp_launcher_res/dest_game_bak";
    bool ok = false;
    if (op == "refresh")
        ok = CKXDestSnapshot::RefreshSnapshotFromDest(dest, bak);
    else if (op == "restore")
        ok = CKXDestSnapshot::RestoreDestFromSnapshot(dest, bak, nullptr);
    else
        return 100;
    return ok ? 0 : 1;
}
