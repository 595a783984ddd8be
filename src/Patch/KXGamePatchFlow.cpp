#include "Patch/KXGamePatchFlow.h"

#include <algorithm>
#include <vector>

#include "Download/KXDownloadService.h"
#include "Engine/KXEngine.h"
#include "Manifest/KXFileListManifest.h"
#include "Patch/KXPatchApplier.h"
#include "Patch/KXPatchChain.h"
#include "Patch/KXPatchPackageDownloader.h"
#include "Patch/KXPatchStep.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXSafeName.h"
#include "common/KXStringUtil.h"
#include "mo/MoPatchPackage.h"

namespace KXEngine {

namespace {

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// Keeps an empty argument visible in the log lines about invalid arguments.
std::string OrEmpty(const std::wstring& text)
{
    return text.empty() ? std::string("(empty)") : U8(text);
}

// A missing service, appkey or install folder, or an appkey that would name a folder
// without being decimal digits.
bool HasValidArgs(const KXEngineRequest& request, KXDownloadService* service)
{
    if (!service || request.appkey.empty() || request.installPath.empty())
        return false;
    // The appkey becomes a folder name only when GetTempRoot has no tempDir to use, so digits are
    // required only then: "abc" passes with a tempDir and fails without one.
    return !request.tempDir.empty() || IsDecimalAppKey(request.appkey);
}

std::wstring GameInfoPath(const KXEngineRequest& request)
{
    return PathJoin(request.installPath, L"GameInfo.ini");
}

void ReportAborted(const KXEngineRequest& request)
{
    if (request.onAborted)
        request.onAborted("patchGame");
}

} // namespace

std::wstring KXGamePatchFlow::GetTempRoot(const KXEngineRequest& request)
{
    // A given tempDir is used as it is, with no appkey folder added, so requests that share one
    // also share its AutoPatch.ini.
    if (!request.tempDir.empty())
        return request.tempDir;
    // A relative path, so it depends on the process's working directory; appkey 12 gives the
    // folder 12 inside temp_game_patch.
    return PathJoin(L"temp_game_patch", request.appkey);
}

KXEngineResult KXGamePatchFlow::FetchPatchServerVersion(const KXEngineRequest& request, KXDownloadService* service,
                                                        const std::wstring& tempRoot, std::wstring& serverVersion)
{
    serverVersion.clear();
    // The file stays on disk after this method returns, because Run builds its patch chain from
    // it. Name and folder must stay the same in both places.
    const std::wstring local = PathJoin(tempRoot, L"AutoPatch.ini");
    const KXEngineRequest copy = request;
    const KXEngineResult downloaded = DownloadFileUnchecked(service, copy, L"AutoPatch\\AutoPatch.ini", local);
    // Cancellation keeps its own code; every other download failure becomes ServerVersionFailed.
    if (downloaded == KXEngineResult::Aborted)
        return KXEngineResult::Aborted;
    if (downloaded != KXEngineResult::Success)
        return KXEngineResult::ServerVersionFailed;
    // ReadLocalVersion is false for an empty version too, so Success means that serverVersion
    // holds text.
    if (!KXFileListManifest::ReadLocalVersion(KXVersionSource::PatchHistory, local, serverVersion))
        return KXEngineResult::ParseServerVersionFailed;
    return KXEngineResult::Success;
}

KXEngineResult KXGamePatchFlow::CheckNeeded(const KXEngineRequest& request, KXDownloadService* service)
{
    if (!HasValidArgs(request, service)) {
        KX_LOG_WARN("KXGamePatchFlow::CheckNeeded invalid args downloadService=%p appkey=%s path=%s",
                    static_cast<void*>(service), OrEmpty(request.appkey).c_str(), OrEmpty(request.installPath).c_str());
        return KXEngineResult::Unknown;
    }
    const std::wstring manifest = GameInfoPath(request);
    if (!FileExists(manifest)) {
        KX_LOG_WARN("KXGamePatchFlow::CheckNeeded local manifest missing appkey=%s path=%s", U8(request.appkey).c_str(),
                    U8(request.installPath).c_str());
        return KXEngineResult::LocalVersionFailed;
    }
    std::wstring local;
    if (!KXFileListManifest::ReadLocalVersion(KXVersionSource::RepairInfo, manifest, local) || local.empty()) {
        KX_LOG_WARN("KXGamePatchFlow::CheckNeeded local version unreadable appkey=%s manifest=%s",
                    U8(request.appkey).c_str(), U8(manifest).c_str());
        return KXEngineResult::LocalVersionFailed;
    }
    const std::wstring tempRoot = GetTempRoot(request);
    std::wstring server;
    const KXEngineResult fetched = FetchPatchServerVersion(request, service, tempRoot, server);
    if (fetched != KXEngineResult::Success) {
        KX_LOG_WARN("KXGamePatchFlow::CheckNeeded fetch server version failed appkey=%s tempRoot=%s local=%s result=%s",
                    U8(request.appkey).c_str(), U8(tempRoot).c_str(), U8(local).c_str(), KXEngineResultName(fetched));
        return fetched;
    }
    const KXEngineResult result = !server.empty() && server != local ? KXEngineResult::UpdateNeeded
                                                                     : KXEngineResult::NoUpdateNeeded;
    KX_LOG_INFO("KXGamePatchFlow::CheckNeeded appkey=%s local=%s server=%s result=%s", U8(request.appkey).c_str(),
                U8(local).c_str(), U8(server).c_str(), KXEngineResultName(result));
    return result;
}

KXEngineResult KXGamePatchFlow::Run(const KXEngineRequest& request, KXDownloadService* service)
{
    if (!HasValidArgs(request, service)) {
        KX_LOG_WARN("KXGamePatchFlow::Run invalid args downloadService=%p appkey=%s path=%s",
                    static_cast<void*>(service), OrEmpty(request.appkey).c_str(), OrEmpty(request.installPath).c_str());
        return KXEngineResult::Unknown;
    }
    KX_LOG_INFO("KXGamePatchFlow::Run start appkey=%s path=%s", U8(request.appkey).c_str(),
                U8(request.installPath).c_str());
    // The event is not reset: a cancel that came before the run is still a cancel.
    if (KXIsAbortRequested(request)) {
        KX_LOG_INFO("KXGamePatchFlow::Run aborted before start appkey=%s", U8(request.appkey).c_str());
        ReportAborted(request);
        return KXEngineResult::Aborted;
    }

    const std::wstring manifest = GameInfoPath(request);
    std::wstring local;
    if (!KXFileListManifest::ReadLocalVersion(KXVersionSource::RepairInfo, manifest, local) || local.empty()) {
        KX_LOG_WARN("KXGamePatchFlow::Run local version unreadable appkey=%s manifest=%s", U8(request.appkey).c_str(),
                    U8(manifest).c_str());
        return KXEngineResult::LocalVersionFailed;
    }
    ReportWorkPhase(request, KXEngineWorkPhase::PatchChecking);

    const std::wstring tempRoot = GetTempRoot(request);
    std::wstring server;
    const KXEngineResult fetched = FetchPatchServerVersion(request, service, tempRoot, server);
    if (fetched != KXEngineResult::Success) {
        KX_LOG_WARN("KXGamePatchFlow::Run fetch server version failed appkey=%s tempRoot=%s local=%s result=%s",
                    U8(request.appkey).c_str(), U8(tempRoot).c_str(), U8(local).c_str(), KXEngineResultName(fetched));
        return fetched;
    }

    const std::wstring iniPath = PathJoin(tempRoot, L"AutoPatch.ini");
    std::vector<KXPatchStep> steps;
    const KXEngineResult built = KXPatchChain::BuildFromAutoPatchIni(local, iniPath, server, steps);
    if (built != KXEngineResult::Success) {
        KX_LOG_WARN("KXGamePatchFlow::Run build patch chain failed appkey=%s local=%s server=%s ini=%s result=%s",
                    U8(request.appkey).c_str(), U8(local).c_str(), U8(server).c_str(), U8(iniPath).c_str(),
                    KXEngineResultName(built));
        return built;
    }
    if (steps.empty()) {
        if (server.empty() || server == local) {
            KX_LOG_INFO("KXGamePatchFlow::Run empty patchList appkey=%s local=%s server=%s", U8(request.appkey).c_str(),
                        U8(local).c_str(), U8(server).c_str());
            return KXEngineResult::Success;
        }
        KX_LOG_WARN("KXGamePatchFlow::Run version mismatch no chain appkey=%s local=%s server=%s",
                    U8(request.appkey).c_str(), U8(local).c_str(), U8(server).c_str());
        return KXEngineResult::VersionMismatch;
    }

    const unsigned count = static_cast<unsigned>(steps.size());
    KX_LOG_INFO("KXGamePatchFlow::Run patchList appkey=%s count=%u local=%s server=%s tempRoot=%s",
                U8(request.appkey).c_str(), count, U8(local).c_str(), U8(server).c_str(), U8(tempRoot).c_str());
    KXPatchPackageDownloader downloader(service, request);

    std::wstring current = local;
    for (unsigned k = 1; k <= count; ++k) {
        const KXPatchStep& step = steps[k - 1];
        const std::string from = U8(step.from);
        const std::string to = U8(step.to);
        if (KXIsAbortRequested(request)) {
            KX_LOG_INFO("KXGamePatchFlow::Run aborted before step appkey=%s stepIndex=%u/%u",
                        U8(request.appkey).c_str(), k, count);
            ReportAborted(request);
            return KXEngineResult::Aborted;
        }
        KX_LOG_INFO("KXGamePatchFlow::Run patchList[%u/%u] appkey=%s %s->%s", k, count, U8(request.appkey).c_str(),
                    from.c_str(), to.c_str());
        ReportVersionInfo(request, current, server, step.from, step.to);

        const std::wstring stepFolder = PathJoin(tempRoot, step.FolderName());
        if (!CreateDirectoryChain(stepFolder))
            return KXEngineResult::CreateDirFailed;

        std::wstring infoPath;
        std::vector<MoPatchPackage> packages;
        KXEngineResult result = downloader.DownloadPatchInfo(step, stepFolder, infoPath, packages);
        if (result == KXEngineResult::Aborted) {
            KX_LOG_INFO("KXGamePatchFlow::Run aborted download patchInfo appkey=%s step=%s->%s",
                        U8(request.appkey).c_str(), from.c_str(), to.c_str());
            ReportAborted(request);
            return result;
        }
        if (result != KXEngineResult::Success) {
            KX_LOG_WARN("KXGamePatchFlow::Run download patchInfo failed appkey=%s step=%s->%s result=%s",
                        U8(request.appkey).c_str(), from.c_str(), to.c_str(), KXEngineResultName(result));
            return result;
        }

        ReportWorkPhase(request, KXEngineWorkPhase::PatchDownloading);
        result = downloader.DownloadPackages(step, stepFolder, packages);
        if (result == KXEngineResult::Aborted) {
            KX_LOG_INFO("KXGamePatchFlow::Run aborted download packages appkey=%s step=%s->%s",
                        U8(request.appkey).c_str(), from.c_str(), to.c_str());
            ReportAborted(request);
            return result;
        }
        if (result != KXEngineResult::Success) {
            KX_LOG_WARN("KXGamePatchFlow::Run download packages failed appkey=%s step=%s->%s result=%s",
                        U8(request.appkey).c_str(), from.c_str(), to.c_str(), KXEngineResultName(result));
            return result;
        }

        ReportWorkPhase(request, KXEngineWorkPhase::PatchApplying);
        result = KXPatchApplier::Apply(stepFolder, step, step.InfoFileName(), std::move(packages), request);
        if (result == KXEngineResult::Aborted) {
            KX_LOG_INFO("KXGamePatchFlow::Run aborted apply patch appkey=%s step=%s->%s", U8(request.appkey).c_str(),
                        from.c_str(), to.c_str());
            ReportAborted(request);
            return result;
        }
        if (result != KXEngineResult::Success) {
            KX_LOG_WARN("KXGamePatchFlow::Run apply patch failed appkey=%s step=%s->%s result=%s",
                        U8(request.appkey).c_str(), from.c_str(), to.c_str(), KXEngineResultName(result));
            return result;
        }
        current = step.to;
    }
    KX_LOG_INFO("KXGamePatchFlow::Run done appkey=%s local=%s server=%s patchList=%u", U8(request.appkey).c_str(),
                U8(current).c_str(), U8(server).c_str(), count);
    return KXEngineResult::Success;
}

} // namespace KXEngine
