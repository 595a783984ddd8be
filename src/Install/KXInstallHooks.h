#pragma once

#include <cstddef>
#include <functional>

#include "Engine/KXEngineTypes.h"
#include "Install/KXInstallPackage.h"
#include "Install/KXInstallPackageExtractor.h"
#include "System/KXDiskSpaceCheck.h"

namespace KXEngine {

// Seams of the install for tests; an empty member keeps the real behaviour.
struct KXInstallHooks {
    // Free space for the download's and the extraction's checks.
    KXDiskSpaceCheck::FreeSpaceProbe freeSpaceProbe;
    // Extraction of one zip, in place of MoUnzipToDir (runs on the worker thread).
    KXInstallPackageExtractor::UnzipFunction unzip;
    // One package download, in place of the download service; on success the zip must
    // be in the version folder.
    std::function<KXEngineResult(size_t index, const KXInstallPackage& package)> download;
    // Told on the calling thread once the pipeline has acted on a download's result.
    std::function<void(size_t index, KXEngineResult result)> afterDownload;
};

} // namespace KXEngine
