#pragma once

#include <string>
#include <vector>

#include "Engine/KXEngineTypes.h"
#include "Patch/KXPatchStep.h"

namespace KXEngine {

// Turns the server's patch history (AutoPatch.ini) into the ordered steps from the
// installed version. Versions are compared as exact texts, never as numbers.
class KXPatchChain {
public:
    // 0 with the steps (none when the versions agree), or 14 PatchListFailed: the file is
    // missing, no chain leads to a different server version, the chain ends elsewhere, or
    // a version of the chain is not fit to name a folder.
    static KXEngineResult BuildFromAutoPatchIni(const std::wstring& localVersion, const std::wstring& iniPath,
                                                const std::wstring& serverVersion, std::vector<KXPatchStep>& steps);
};

} // namespace KXEngine
