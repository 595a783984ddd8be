#include "Patch/KXPatchStep.h"

namespace KXEngine {

KXPatchStep KXPatchStep::Make(const std::wstring& from, const std::wstring& to)
{
    KXPatchStep step;
    step.from = from;
    step.to = to;
    step.remoteFolder = L"AutoPatch/" + step.FolderName();
    return step;
}

std::wstring KXPatchStep::FolderName() const
{
    return L"AutoPatch_" + from + L"_" + to;
}

std::wstring KXPatchStep::InfoFileName() const
{
    return L"patchinfo_" + from + L"_" + to + L".ini";
}

bool KXPatchStep::IsSafeVersion(const std::wstring& version)
{
    if (version.empty() || version == L"." || version == L"..")
        return false;
    for (wchar_t c : version) {
        const bool ok = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                        c == L'.' || c == L'_' || c == L'-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace KXEngine
