#pragma once

#include <memory>
#include <string>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"

namespace KXEngine {

class KXDownloadService;

// The one door to the resource engine: one object per operation, loaded with a
// request, one synchronous call on the caller's thread. KXEngineRequest says which
// callbacks arrive on which thread and who resets the abort event.
class CKXEngine {
public:
    CKXEngine();
    ~CKXEngine();
    CKXEngine(const CKXEngine&) = delete;
    CKXEngine& operator=(const CKXEngine&) = delete;

    KXEngineRequest& Request() { return m_request; }
    const KXEngineRequest& Request() const { return m_request; }
    void SetRequest(const KXEngineRequest& request) { m_request = request; }

    // On success the install deletes its whole temporary folder (the request's tempDir, or
    // temp_game_install\<appkey>); after a failure it stays so that the next run resumes.
    KXEngineResult DoInstall();
    KXEngineResult DoRepair();
    KXEngineResult DoUpdate(int kind);
    KXEngineResult CheckUpdateNeeded(int kind);
    KXEngineResult VerifyLocalResources(int kind);

    // How many times this process has started libcurl (once at most).
    static int CurlGlobalInitCount();

private:
    KXEngineRequest m_request;
    std::unique_ptr<KXDownloadService> m_service;
};

void ReportWorkPhase(const KXEngineRequest& request, KXEngineWorkPhase phase);
void ReportVersionInfo(const KXEngineRequest& request, const std::wstring& localVersion,
                       const std::wstring& serverVersion, const std::wstring& patchFrom, const std::wstring& patchTo);

} // namespace KXEngine
