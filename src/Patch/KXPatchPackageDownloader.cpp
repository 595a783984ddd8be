#include "Patch/KXPatchPackageDownloader.h"

#include "Download/KXDownloadService.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "mo/MoChecksum.h"
#include "mo/MoPatchInfo.h"

namespace KXEngine {

namespace {

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

} // namespace

// The request is copied but the service is only pointed to, so it must outlive this object. A null
// service is accepted here and makes both downloads return Unknown.
KXPatchPackageDownloader::KXPatchPackageDownloader(KXDownloadService* service, const KXEngineRequest& request)
    : m_service(service), m_request(request)
{
}

bool KXPatchPackageDownloader::Md5Matches(const std::wstring& path, const std::string& expectedMd5)
{
    if (expectedMd5.empty())
        return true;
    std::string hex;
    // A file that cannot be hashed counts as a mismatch: an existing copy is then downloaded
    // again, and a fresh one is rejected.
    if (!MoGetChecksum(3)->HashFileHex(U8(path), hex))
        return false;
    return StrEqualsNoCase(Utf8StringToCString(hex), Utf8StringToCString(expectedMd5));
}

void KXPatchPackageDownloader::ReportBytes(int64_t done, int64_t total) const
{
    if (!m_request.onDownloadProgress)
        return;
    KXDownloadProgress progress;
    progress.appkey = m_request.appkey;
    progress.ownerId = 0;
    progress.bytesDone = done;
    progress.bytesTotal = total;
    m_request.onDownloadProgress(progress);
}

KXEngineResult KXPatchPackageDownloader::DownloadPatchInfo(const KXPatchStep& step, const std::wstring& stepFolder,
                                                           std::wstring& infoPath,
                                                           std::vector<MoPatchPackage>& packages)
{
    // Emptied first, so an early return cannot leave another step's packages with the caller.
    packages.clear();
    if (!m_service)
        return KXEngineResult::Unknown;
    if (KXIsAbortRequested(m_request))
        return KXEngineResult::Aborted;
    // The versions name the information file and the step folder.
    if (!step.HasSafeVersions()) {
        KX_LOG_WARN("KXPatchPackageDownloader::DownloadPatchInfo unsafe version step=%s->%s", U8(step.from).c_str(),
                    U8(step.to).c_str());
        return KXEngineResult::PatchListFailed;
    }

    const std::wstring name = step.InfoFileName();
    const std::wstring remote = PathJoin(step.remoteFolder, name);
    infoPath = PathJoin(stepFolder, name);
    if (!CreateDirectoryChain(stepFolder))
        return KXEngineResult::CreateDirFailed;

    const KXEngineRequest request = m_request;
    // The step carries no MD5 for this file, so its content is judged below instead: it has to
    // parse and to name the same two versions.
    const KXEngineResult downloaded = DownloadFileUnchecked(m_service, request, remote, infoPath);
    if (downloaded == KXEngineResult::Aborted)
        return KXEngineResult::Aborted;
    if (downloaded != KXEngineResult::Success)
        return KXEngineResult::DownloadFailed;

    MoPatchInfo info;
    if (info.InputPatchInfoFile(U8(infoPath)) != 0) {
        KX_LOG_WARN("KXPatchPackageDownloader::DownloadPatchInfo parse failed path=%s", U8(infoPath).c_str());
        return KXEngineResult::PatchListFailed;
    }
    // The file name alone proves nothing about the content, so a file describing another step is
    // refused here before its packages are taken.
    if (info.GetVersionOld() != U8(step.from) || info.GetVersionNew() != U8(step.to)) {
        KX_LOG_WARN("KXPatchPackageDownloader::DownloadPatchInfo version mismatch ini=%s expect=%s->%s got=%s->%s",
                    U8(infoPath).c_str(), U8(step.from).c_str(), U8(step.to).c_str(), info.GetVersionOld().c_str(),
                    info.GetVersionNew().c_str());
        packages.clear();
        return KXEngineResult::VersionMismatch;
    }
    packages = info.TakePackages();
    if (packages.empty()) {
        KX_LOG_WARN("KXPatchPackageDownloader::DownloadPatchInfo empty package list path=%s", U8(infoPath).c_str());
        return KXEngineResult::PatchListFailed;
    }
    // Package names become files in the step folder and entry paths files in the game:
    // one bad name refuses the whole step before anything is written.
    std::string bad;
    if (!MoPatchInfo::CheckNamesSafe(packages, bad)) {
        KX_LOG_WARN("KXPatchPackageDownloader::DownloadPatchInfo unsafe name path=%s name=%s", U8(infoPath).c_str(),
                    bad.c_str());
        packages.clear();
        return KXEngineResult::PatchListFailed;
    }
    return KXEngineResult::Success;
}

KXEngineResult KXPatchPackageDownloader::DownloadPackages(const KXPatchStep& step, const std::wstring& stepFolder,
                                                          const std::vector<MoPatchPackage>& packages)
{
    if (!m_service)
        return KXEngineResult::Unknown;
    if (packages.empty())
        return KXEngineResult::PatchListFailed;

    int64_t total = 0;
    for (const MoPatchPackage& package : packages) {
        if (package.size > 0)
            total += package.size;
    }
    int64_t done = 0;
    ReportBytes(done, total);

    for (const MoPatchPackage& package : packages) {
        if (KXIsAbortRequested(m_request))
            return KXEngineResult::Aborted;
        const std::wstring name = Utf8OrGbkStringToCString(package.name);
        std::wstring local;
        if (!SafeJoinPath(stepFolder, name, local)) {
            KX_LOG_WARN("KXPatchPackageDownloader::DownloadPackages unsafe name package=%s", package.name.c_str());
            return KXEngineResult::PatchListFailed;
        }
        const std::wstring remote = PathJoin(step.remoteFolder, name);
        const int64_t size = package.size > 0 ? package.size : 0;

        if (FileExists(local) && Md5Matches(local, package.md5)) {
            done += size;
            ReportBytes(done, total);
            if (KXIsAbortRequested(m_request))
                return KXEngineResult::Aborted;
            continue;
        }

        KX_LOG_INFO("KXPatchPackageDownloader::DownloadPackages download package=%s remote=%s local=%s",
                    package.name.c_str(), U8(remote).c_str(), U8(local).c_str());
        KXEngineRequest request = m_request;
        if (m_request.onDownloadProgress && total > 0) {
            const auto outer = m_request.onDownloadProgress;
            const int64_t before = done;
            request.onDownloadProgress = [outer, before, total](const KXDownloadProgress& progress) {
                KXDownloadProgress overall = progress;
                overall.bytesDone = before + progress.bytesDone;
                overall.bytesTotal = total;
                outer(overall);
            };
        }
        const KXEngineResult downloaded = m_service->DownloadOne(remote, local, Utf8OrGbkStringToCString(package.md5),
                                                                 request, size > 0 ? size : -1);
        if (downloaded == KXEngineResult::Aborted)
            return KXEngineResult::Aborted;
        if (downloaded == KXEngineResult::Md5Failed)
            return KXEngineResult::Md5Failed;
        if (downloaded != KXEngineResult::Success)
            return KXEngineResult::DownloadFailed;

        if (!Md5Matches(local, package.md5)) {
            DeleteFileWithRetry(local);
            KX_LOG_WARN("KXPatchPackageDownloader::DownloadPackages md5 verify failed package=%s",
                        package.name.c_str());
            return KXEngineResult::Md5Failed;
        }
        done += size;
        ReportBytes(done, total);
    }
    return KXEngineResult::Success;
}

} // namespace KXEngine
