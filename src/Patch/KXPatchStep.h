#pragma once

#include <string>

namespace KXEngine {

// One step of the patch chain: from one version to the next. Its remote folder is
// "AutoPatch/AutoPatch_<from>_<to>"; locally it works in <temp root>/AutoPatch_<from>_<to>.
struct KXPatchStep {
    std::wstring from;
    std::wstring to;
    std::wstring remoteFolder;

    static KXPatchStep Make(const std::wstring& from, const std::wstring& to);

    // "AutoPatch_<from>_<to>", the local step folder's name.
    std::wstring FolderName() const;
    // "patchinfo_<from>_<to>.ini".
    std::wstring InfoFileName() const;

    // Versions name folders and files, so they are [A-Za-z0-9._-]+ and never "." or "..".
    static bool IsSafeVersion(const std::wstring& version);
    bool HasSafeVersions() const { return IsSafeVersion(from) && IsSafeVersion(to); }
};

} // namespace KXEngine
