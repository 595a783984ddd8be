#pragma once

#include <string>
#include <vector>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "Patch/KXPatchStep.h"
#include "mo/MoPatchPackage.h"

namespace KXEngine {

// Applies one downloaded step to the game folder through the step runner and turns its
// result and states into engine results and work phases.
class KXPatchApplier {
public:
    // stepFolder holds the information file infoName and the package zips; the packages
    // are handed to the runner. 0 when the game is at the step's to-version afterwards
    // (read again from its GameInfo.ini), 2 when stopped (also by a running game), else
    // 15 PatchFailed.
    static KXEngineResult Apply(const std::wstring& stepFolder, const KXPatchStep& step, const std::wstring& infoName,
                                std::vector<MoPatchPackage>&& packages, const KXEngineRequest& request);
};

} // namespace KXEngine
