#include "Install/KXInstallPackageExtractor.h"

#include <cerrno>
#include <limits>
#include <memory>

#include <zzip/zzip.h>

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "mo/MoFileLibUtil.h"

namespace KXEngine {

namespace {

struct ZipDirCloser {
    void operator()(ZZIP_DIR* dir) const { zzip_dir_close(dir); }
};

bool IsSet(const KXEventHandle& event)
{
    return event && event->IsSet();
}

} // namespace

KXInstallPackageExtractor::KXInstallPackageExtractor(KXDiskSpaceCheck::FreeSpaceProbe probe, UnzipFunction unzip)
    : m_probe(std::move(probe)), m_unzip(std::move(unzip))
{
}

bool KXInstallPackageExtractor::GetUnpackedSize(const std::wstring& zipPath, uint64_t& bytes, int& error)
{
    bytes = 0;
    error = 0;
    zzip_error_t zipError = ZZIP_NO_ERROR;
    errno = 0;
    std::unique_ptr<ZZIP_DIR, ZipDirCloser> dir(
        zzip_dir_open(CStringToUtf8(ToNativeSeparators(zipPath)).c_str(), &zipError));
    if (!dir) {
        error = errno != 0 ? errno : EINVAL;
        return false;
    }
    ZZIP_DIRENT entry;
    while (zzip_dir_read(dir.get(), &entry)) {
        // zziplib keeps the 32-bit size field of the directory in an int.
        const uint64_t size = static_cast<uint32_t>(entry.st_size);
        bytes = bytes > std::numeric_limits<uint64_t>::max() - size ? std::numeric_limits<uint64_t>::max()
                                                                    : bytes + size;
    }
    return true;
}

KXEngineResult KXInstallPackageExtractor::Extract(const std::wstring& installPath, const std::wstring& zipPath,
                                                  uint64_t diskMargin, const KXEventHandle& abortEvent) const
{
    const std::string zip = CStringToUtf8(zipPath);
    const std::string to = CStringToUtf8(installPath);
    if (IsSet(abortEvent)) {
        KX_LOG_INFO("KXInstallPackageExtractor::Extract aborted before start zip=%s to=%s", zip.c_str(), to.c_str());
        return KXEngineResult::Aborted;
    }
    if (!FileExists(zipPath)) {
        KX_LOG_WARN("KXInstallPackageExtractor::Extract zip not found zip=%s to=%s", zip.c_str(), to.c_str());
        return KXEngineResult::FailedFileList;
    }

    // The room needed is what the entries unpack to, not the size of the zip.
    uint64_t unpacked = 0;
    int error = 0;
    if (!GetUnpackedSize(zipPath, unpacked, error)) {
        KX_LOG_WARN("KXInstallPackageExtractor::Extract get zip size open failed zip=%s to=%s err=%lu", zip.c_str(),
                    to.c_str(), static_cast<unsigned long>(error));
        unpacked = 0;
    }
    const bool enough = m_probe ? KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(installPath, unpacked, diskMargin, m_probe)
                                : KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(installPath, unpacked, diskMargin);
    if (!enough) {
        KX_LOG_WARN("KXInstallPackageExtractor::Extract insufficient disk space zip=%s to=%s zipBytes=%llu margin=%llu",
                    zip.c_str(), to.c_str(), static_cast<unsigned long long>(unpacked),
                    static_cast<unsigned long long>(diskMargin));
        return KXEngineResult::InsufficientDiskSpace;
    }
    KX_LOG_INFO("KXInstallPackageExtractor::Extract start zip=%s to=%s zipBytes=%llu", zip.c_str(), to.c_str(),
                static_cast<unsigned long long>(unpacked));

    const std::string nativeZip = CStringToUtf8(ToNativeSeparators(zipPath));
    const std::string nativeTo = CStringToUtf8(ToNativeSeparators(installPath));
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (IsSet(abortEvent)) {
            KX_LOG_INFO("KXInstallPackageExtractor::Extract aborted zip=%s to=%s attempt=%d/%d", zip.c_str(),
                        to.c_str(), attempt, kAttempts);
            return KXEngineResult::Aborted;
        }
        const bool ok = m_unzip ? m_unzip(nativeZip, nativeTo, abortEvent.get())
                                : MoUnzipToDir(nativeZip, nativeTo, abortEvent.get());
        if (ok) {
            KX_LOG_INFO("KXInstallPackageExtractor::Extract done zip=%s to=%s attempt=%d/%d", zip.c_str(), to.c_str(),
                        attempt, kAttempts);
            return KXEngineResult::Success;
        }
        if (IsSet(abortEvent)) {
            KX_LOG_INFO("KXInstallPackageExtractor::Extract aborted after unzip zip=%s to=%s attempt=%d/%d",
                        zip.c_str(), to.c_str(), attempt, kAttempts);
            return KXEngineResult::Aborted;
        }
        KX_LOG_WARN("KXInstallPackageExtractor::Extract unzip failed zip=%s to=%s attempt=%d/%d", zip.c_str(),
                    to.c_str(), attempt, kAttempts);
    }
    KX_LOG_ERROR("KXInstallPackageExtractor::Extract exhausted retries zip=%s to=%s attempts=%d", zip.c_str(),
                 to.c_str(), kAttempts);
    return KXEngineResult::UnzipFailed;
}

} // namespace KXEngine
