#include "Patch/KXPatchApplier.h"

#include <utility>

#include "Manifest/KXFileListManifest.h"
#include "Patch/KXGamePatchFlow.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "mo/MoPatchUser.h"

namespace KXEngine {

namespace {

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

} // namespace

KXEngineResult KXPatchApplier::Apply(const std::wstring& stepFolder, const KXPatchStep& step,
                                     const std::wstring& infoName, std::vector<MoPatchPackage>&& packages,
                                     const KXEngineRequest& request)
{
    KX_LOG_INFO("KXPatchApplier::Apply start appkey=%s %s->%s install=%s tempDir=%s patchInfo=%s progressCb=%d",
                U8(request.appkey).c_str(), U8(step.from).c_str(), U8(step.to).c_str(), U8(request.installPath).c_str(),
                U8(stepFolder).c_str(), U8(infoName).c_str(), request.onFileProgress ? 1 : 0);

    MoPatchUser runner;
    runner.SetPaths(U8(request.appkey), U8(request.installPath), U8(infoName), U8(stepFolder));
    // The staging folders live under the game's temporary root, beside the step folders.
    runner.SetWorkDir(U8(PathJoin(KXGamePatchFlow::GetTempRoot(request), L"TempUpdata")));
    runner.SetPatchInfo(std::move(packages), U8(step.from), U8(step.to));
    runner.SetAbortEvent(request.abortEvent);
    runner.SetProgressCallback(request.onFileProgress);
    runner.SetGameRunningGuard(request.isGameRunning);
    if (request.onWorkPhase) {
        const auto onWorkPhase = request.onWorkPhase;
        runner.SetStateCallback([onWorkPhase](MO_PATCH_USER_STATE state) {
            switch (state) {
            case MO_PATCH_STATE_UNZIP:
                onWorkPhase(KXEngineWorkPhase::PatchUnzipping);
                break;
            case MO_PATCH_STATE_ANALYSE:
            case MO_PATCH_STATE_START:
                onWorkPhase(KXEngineWorkPhase::PatchApplying);
                break;
            case MO_PATCH_STATE_COPY:
                onWorkPhase(KXEngineWorkPhase::PatchCopying);
                break;
            }
        });
    }

    const int moRet = runner.UpdatePatchFile();
    if (moRet == MoPatchUser::kStopped) {
        KX_LOG_INFO("KXPatchApplier::Apply aborted appkey=%s %s->%s moRet=%d", U8(request.appkey).c_str(),
                    U8(step.from).c_str(), U8(step.to).c_str(), moRet);
        return KXEngineResult::Aborted;
    }
    if (moRet != MoPatchUser::kOk) {
        KX_LOG_WARN("KXPatchApplier::Apply failed appkey=%s %s->%s install=%s tempDir=%s moRet=%d",
                    U8(request.appkey).c_str(), U8(step.from).c_str(), U8(step.to).c_str(),
                    U8(request.installPath).c_str(), U8(stepFolder).c_str(), moRet);
        return KXEngineResult::PatchFailed;
    }

    // A step that left the game at another version did not do its job.
    std::wstring reached;
    KXFileListManifest::ReadLocalVersion(KXVersionSource::RepairInfo, PathJoin(request.installPath, L"GameInfo.ini"),
                                         reached);
    if (reached != step.to) {
        KX_LOG_WARN("KXPatchApplier::Apply version not reached appkey=%s %s->%s got=%s", U8(request.appkey).c_str(),
                    U8(step.from).c_str(), U8(step.to).c_str(), U8(reached).c_str());
        return KXEngineResult::PatchFailed;
    }
    KX_LOG_INFO("KXPatchApplier::Apply done appkey=%s %s->%s", U8(request.appkey).c_str(), U8(step.from).c_str(),
                U8(step.to).c_str());
    return KXEngineResult::Success;
}

} // namespace KXEngine
