#pragma once

#include <string>
#include <vector>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "Manifest/KXFileListManifest.h"

namespace KXEngine {

// Checks a folder against a file list without any network access.
class KXFileListVerifier {
public:
    // 0 every listed file matches; 5 some do not (all are checked, the first ten are
    // logged); 2 cancelled; 11 the list is empty. An entry whose path would leave the
    // root counts as a mismatch. Files are hashed on `threads` workers (0: the machine's
    // cores, at most 8); results, progress and log lines come in list order on the
    // caller's thread.
    static KXEngineResult VerifyFiles(const std::vector<KXFileListEntry>& entries, const std::wstring& root,
                                      KXManifestKind kind, const KXEngineRequest& request, int threads = 0);
};

} // namespace KXEngine
