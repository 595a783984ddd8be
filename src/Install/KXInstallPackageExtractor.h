#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Engine/KXEngineTypes.h"
#include "System/KXDiskSpaceCheck.h"
#include "platform/sync/KXEvent.h"

namespace KXEngine {

// Extracts one package zip into the game folder, with a free-space check and retries.
class KXInstallPackageExtractor {
public:
    static constexpr int kAttempts = 6;

    // MoUnzipToDir's contract: true when the whole zip was extracted below destDir.
    using UnzipFunction =
        std::function<bool(const std::string& zipPath, const std::string& destDir, KXEvent* abortEvent)>;

    // Empty seams use the real free-space probe and MoUnzipToDir.
    explicit KXInstallPackageExtractor(KXDiskSpaceCheck::FreeSpaceProbe probe = {}, UnzipFunction unzip = {});

    // 0 done, 1 zip missing, 2 aborted, 8 unzip failed six times, 16 not enough room for
    // the unpacked entries plus the margin.
    KXEngineResult Extract(const std::wstring& installPath, const std::wstring& zipPath, uint64_t diskMargin,
                           const KXEventHandle& abortEvent) const;

    // The sum of the uncompressed sizes of the zip's entries; false (with errno in error)
    // when its directory cannot be read.
    static bool GetUnpackedSize(const std::wstring& zipPath, uint64_t& bytes, int& error);

private:
    KXDiskSpaceCheck::FreeSpaceProbe m_probe;
    UnzipFunction m_unzip;
};

} // namespace KXEngine
