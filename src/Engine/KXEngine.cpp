#include "Engine/KXEngine.h"

#include <mutex>

#include <curl/curl.h>

#include "Download/KXDownloadService.h"
#include "Install/KXGameInstallFlow.h"
#include "Patch/KXGamePatchFlow.h"
#include "Repair/KXRepairFlow.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"

namespace KXEngine {

namespace {

// Guards both counters below, and is held during curl_global_init so that engines constructed on
// two threads can't start the library twice or use it half started.
std::mutex g_curlLock;
int g_startedEngines = 0;
int g_curlInitCalls = 0;

// libcurl is started by the first engine and stays up until the process ends.
void StartCurlOnce()
{
    std::lock_guard<std::mutex> lock(g_curlLock);
    if (g_startedEngines == 0) {
        curl_global_init(CURL_GLOBAL_ALL);
        ++g_curlInitCalls;
    }
    // Counts constructions and is never lowered, so an engine created after all others are gone
    // does not start libcurl again.
    ++g_startedEngines;
}

// The repair scenarios carry the numbers of the kinds.
KXRepairScenario ScenarioOf(KXEngineKind kind)
{
    // Valid only for a kind that IsRepairKind has accepted.
    return static_cast<KXRepairScenario>(static_cast<int>(kind));
}

bool IsRepairKind(int kind)
{
    return kind >= static_cast<int>(KXEngineKind::LauncherUpdate) &&
           kind <= static_cast<int>(KXEngineKind::GameResource);
}

} // namespace

const char* KXEngineResultName(int code)
{
    static const char* const kNames[] = {
        "Success",
        "FailedFileList",
        "Aborted",
        "DownloadFailed",
        "CopyFailed",
        "Md5Failed",
        "VersionMismatch",
        "InstallFailed",
        "UnzipFailed",
        "CreateDirFailed",
        "ServerVersionFailed",
        "LocalVersionFailed",
        "ParseLocalVersionFailed",
        "ParseServerVersionFailed",
        "PatchListFailed",
        "PatchFailed",
        "InsufficientDiskSpace",
        "UpdateNeeded",
        "NoUpdateNeeded",
    };
    if (code < 0 || code >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
        return "Unknown";
    return kNames[code];
}

CKXEngine::CKXEngine() : m_service(std::make_unique<KXDownloadService>())
{
    StartCurlOnce();
}

// Defined here because the header only declares KXDownloadService, and unique_ptr needs the
// complete type to delete it.
CKXEngine::~CKXEngine() = default;

int CKXEngine::CurlGlobalInitCount()
{
    std::lock_guard<std::mutex> lock(g_curlLock);
    return g_curlInitCalls;
}

KXEngineResult CKXEngine::DoInstall()
{
    KX_LOG_INFO("DoInstall start appkey=%s path=%s", CStringToUtf8(m_request.appkey).c_str(),
                CStringToUtf8(m_request.installPath).c_str());
    const KXEngineResult result = KXGameInstallFlow::Run(m_request, m_service.get());
    KX_LOG_INFO("DoInstall done result=%s", KXEngineResultName(result));
    return result;
}

KXEngineResult CKXEngine::DoRepair()
{
    KX_LOG_INFO("DoRepair start appkey=%s path=%s", CStringToUtf8(m_request.appkey).c_str(),
                CStringToUtf8(m_request.installPath).c_str());
    const KXEngineResult result = KXRepairFlow::Run(KXRepairScenario::GameRepair, m_request, m_service.get());
    KX_LOG_INFO("DoRepair done result=%s", KXEngineResultName(result));
    return result;
}

KXEngineResult CKXEngine::DoUpdate(int kind)
{
    KX_LOG_INFO("DoUpdate kind=%d", kind);
    if (kind == static_cast<int>(KXEngineKind::Game)) {
        const KXEngineResult result = m_request.updateMode == 1
                                          ? KXRepairFlow::Run(KXRepairScenario::GameRepair, m_request, m_service.get())
                                          : KXGamePatchFlow::Run(m_request, m_service.get());
        KX_LOG_INFO("DoUpdate Game mode=%d result=%s", m_request.updateMode, KXEngineResultName(result));
        return result;
    }
    if (!IsRepairKind(kind)) {
        KX_LOG_WARN("DoUpdate: unknown kind");
        return KXEngineResult::Unknown;
    }
    const KXEngineResult result = KXRepairFlow::Run(ScenarioOf(static_cast<KXEngineKind>(kind)), m_request,
                                                    m_service.get());
    KX_LOG_INFO("DoUpdate done result=%s", KXEngineResultName(result));
    return result;
}

KXEngineResult CKXEngine::CheckUpdateNeeded(int kind)
{
    KXEngineResult result = KXEngineResult::Unknown;
    if (kind == static_cast<int>(KXEngineKind::Game)) {
        result = m_request.updateMode == 1
                     ? KXRepairFlow::CheckNeeded(KXRepairScenario::GameRepair, m_request, m_service.get())
                     : KXGamePatchFlow::CheckNeeded(m_request, m_service.get());
    } else if (IsRepairKind(kind)) {
        result = KXRepairFlow::CheckNeeded(ScenarioOf(static_cast<KXEngineKind>(kind)), m_request, m_service.get());
    }
    KX_LOG_DEBUG("CheckUpdateNeeded kind=%d result=%s", kind, KXEngineResultName(result));
    return result;
}

KXEngineResult CKXEngine::VerifyLocalResources(int kind)
{
    KXEngineResult result = KXEngineResult::Unknown;
    // Unlike the other repair calls, this one hands over no download service.
    if (IsRepairKind(kind))
        result = KXRepairFlow::VerifyLocal(ScenarioOf(static_cast<KXEngineKind>(kind)), m_request);
    else
        KX_LOG_WARN("VerifyLocalResources: unsupported kind=%d", kind);
    KX_LOG_DEBUG("VerifyLocalResources kind=%d result=%s", kind, KXEngineResultName(result));
    return result;
}

void ReportWorkPhase(const KXEngineRequest& request, KXEngineWorkPhase phase)
{
    // Callbacks are optional, and calling an empty std::function throws.
    if (request.onWorkPhase)
        request.onWorkPhase(phase);
}

void ReportVersionInfo(const KXEngineRequest& request, const std::wstring& localVersion,
                       const std::wstring& serverVersion, const std::wstring& patchFrom, const std::wstring& patchTo)
{
    if (!request.onVersionInfo)
        return;
    KXEngineVersionInfo info{localVersion, serverVersion, patchFrom, patchTo};
    request.onVersionInfo(info);
}

} // namespace KXEngine
