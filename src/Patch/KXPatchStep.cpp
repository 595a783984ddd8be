/*
 * Derives a step's folder and file names from its two versions; remoteFolder is computed once in
 * Make, so a later change to from or to does not reach it.
 */
#include "Patch/KXPatchStep.h"

#include "common/KXSafeName.h"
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
    return IsSafeVersionName(version);
}

} // namespace KXEngine
