#include "Install/KXGameInstallFlow.h"

#include <system_error>
#include <thread>

#include "Download/KXDownloadService.h"
#include "Engine/KXEngine.h"
#include "Install/KXInstallManifest.h"
#include "Install/KXInstallPackageDownloader.h"
#include "Install/KXInstallPipelineState.h"
#include "Install/KXInstallProgressStore.h"
#include "Repair/KXRepairFlow.h"
#include "Repair/KXServerBundle.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXSafeName.h"
#include "common/KXStringUtil.h"

namespace KXEngine {

namespace {

constexpr const char kAbortEventName[] = "installGame";
// Upper bound on how long an idle worker sleeps before it looks again at abort, errors and the
// queue.
constexpr uint32_t kWorkerWaitMs = 200;

std::string Utf8(const std::wstring& text)
{
    return CStringToUtf8(text);
}
std::string Utf8OrEmpty(const std::wstring& text)
{
    return text.empty() ? std::string("(empty)") : Utf8(text);
}

void ReportAborted(const KXEngineRequest& request)
{
    if (request.onAborted)
        request.onAborted(kAbortEventName);
}

void ReportBytes(const KXEngineRequest& request, int64_t done, int64_t total)
{
    if (!request.onDownloadProgress)
        return;
    KXDownloadProgress progress;
    progress.appkey = request.appkey;
    progress.bytesDone = done;
    progress.bytesTotal = total;
    request.onDownloadProgress(progress);
}

// Called from the calling thread and from the extraction worker, so onPackageProgress must cope
// with both. The name is only valid during the call, and it is null when the count stands for the
// whole install.
void ReportPackages(const KXEngineRequest& request, int done, int total, const char* name)
{
    if (request.onPackageProgress)
        request.onPackageProgress(done, total, name);
}

int64_t NotToDownloadBytes(const KXInstallPipelineState& state)
{
    int64_t bytes = 0;
    const auto& entries = state.store->Entries();
    for (size_t i = 0; i < state.packages.size() && i < entries.size(); ++i) {
        if (entries[i].state != KXInstallEntryState::ToDownload)
            bytes += state.packages[i].zipBytes;
    }
    return bytes;
}

void AddDoneBytes(KXInstallPipelineState& state, int64_t bytes)
{
    // A failed exchange reloads current, so the sum is recomputed from the newest value and no
    // concurrent change is lost.
    int64_t current = state.doneBytes.load();
    while (!state.doneBytes.compare_exchange_weak(current, current + bytes)) {
    }
}

void SetDoneBytes(KXInstallPipelineState& state, int64_t bytes)
{
    int64_t current = state.doneBytes.load();
    while (!state.doneBytes.compare_exchange_weak(current, bytes)) {
    }
}

KXEngineResult DownloadOnePackage(KXInstallPipelineState& state, size_t index)
{
    const KXInstallPackage& package = state.packages[index];
    if (state.hooks.download)
        return state.hooks.download(index, package);
    const KXInstallPackageDownloader downloader(state.service, state.request, state.hooks.freeSpaceProbe);
    return downloader.DownloadPackage(state.remoteFolder, state.versionFolder, package, state.doneBytes.load(),
                                      state.totalBytes);
}

// The download loop on the calling thread; the result of the loop.
KXEngineResult DownloadLoop(KXInstallPipelineState& state)
{
    for (;;) {
        // An error recorded earlier wins over the abort, so the caller learns what first went
        // wrong. The worker tests AbortRequested for itself, so nothing has to be recorded here.
        if (state.AbortRequested())
            return state.Stopped() ? state.FirstError() : KXEngineResult::Aborted;
        if (state.Stopped())
            return state.FirstError();

        // The package count serves as "none found". Each pass scans from the start, so packages
        // are downloaded in list order and those finished by an earlier run are skipped.
        size_t index = state.packages.size();
        {
            std::lock_guard<std::mutex> lock(state.storeLock);
            const auto& entries = state.store->Entries();
            for (size_t i = 0; i < entries.size() && i < state.packages.size(); ++i) {
                if (entries[i].state == KXInstallEntryState::ToDownload) {
                    index = i;
                    break;
                }
            }
        }
        if (index >= state.packages.size())
            return KXEngineResult::Success;

        KXEngineResult result = DownloadOnePackage(state, index);
        if (result == KXEngineResult::Aborted || state.AbortRequested()) {
            // Recorded, so the worker stops too instead of waiting for a zip that never comes.
            state.RecordError(KXEngineResult::Aborted);
            if (state.hooks.afterDownload)
                state.hooks.afterDownload(index, KXEngineResult::Aborted);
            return KXEngineResult::Aborted;
        }
        if (result != KXEngineResult::Success) {
            state.RecordError(result);
            if (state.hooks.afterDownload)
                state.hooks.afterDownload(index, result);
            return result;
        }

        {
            // The new state is saved before the index is pushed. If the process ends in between,
            // the file already says ToExtract, and a later run can queue the zip without
            // downloading it again.
            std::lock_guard<std::mutex> lock(state.storeLock);
            auto& entry = state.store->Entries()[index];
            entry.downloaded = true;
            entry.state = KXInstallEntryState::ToExtract;
            state.store->Save();
        }
        AddDoneBytes(state, state.packages[index].zipBytes);
        ReportBytes(state.request, state.doneBytes.load(), state.totalBytes);
        state.Push(index);
        if (state.hooks.afterDownload)
            state.hooks.afterDownload(index, result);
    }
}

} // namespace

// Body of the extraction thread. std::thread discards the return value, so failures reach the
// pipeline only through RecordError, and a missing package shows up in the extracted count checked
// after the join.
int ExtractWorkerThreadProc(KXInstallPipelineState* state)
{
    if (!state || !state->store)
        return 1;
    const int packageCount = static_cast<int>(state->packages.size());
    // Negative margins are clamped before the cast to unsigned, where -1 would turn into the
    // largest 64-bit value and no disk would have enough space.
    const uint64_t margin = static_cast<uint64_t>(state->request.diskMargin > 0 ? state->request.diskMargin : 0);
    for (;;) {
        if (state->AbortRequested()) {
            state->RecordError(KXEngineResult::Aborted);
            break;
        }
        // After an error on either side the worker leaves even if zips are still queued; their
        // entries remain ToExtract.
        if (state->Stopped())
            break;

        // Read before the pop: every push happens before the flag is raised, so a set flag
        // and an empty queue mean nothing more will come.
        const bool finished = state->downloadsFinished.load() != 0;
        const std::optional<size_t> popped = state->Pop();
        if (!popped) {
            if (finished)
                break;
            // Wakes on a push, the end of downloads or an abort, and otherwise after the timeout.
            // Going back to the top repeats all the checks, so it doesn't matter which of these
            // ended the wait.
            KXEvent::WaitAny({state->wakeEvent.get(), state->request.abortEvent.get()}, kWorkerWaitMs);
            continue;
        }
        const size_t index = *popped;

        bool extracted = false;
        int extractedCount = 0;
        {
            // The values needed are copied out under the lock, which is released before the slow
            // extraction so that the download loop can keep recording its progress.
            std::lock_guard<std::mutex> lock(state->storeLock);
            if (index >= state->packages.size() || index >= state->store->Entries().size())
                continue;
            extracted = state->store->Entries()[index].extracted;
            extractedCount = state->store->ExtractedCount();
        }
        const KXInstallPackage& package = state->packages[index];
        const std::string name = Utf8(package.name);
        // A package already extracted is only reported, with the current count, and is not
        // unpacked a second time.
        if (extracted) {
            ReportPackages(state->request, extractedCount, packageCount, name.c_str());
            continue;
        }

        std::wstring zipPath;
        // The name comes from the downloaded manifest. One that SafeJoinPath refuses makes the
        // whole list unusable, so the install ends instead of skipping the package.
        if (!SafeJoinPath(state->versionFolder, package.name, zipPath)) {
            state->RecordError(KXEngineResult::FailedFileList);
            break;
        }
        KXEngineResult result;
        {
            std::lock_guard<std::mutex> lock(state->extractLock);
            result = state->extractor.Extract(state->installPath, zipPath, margin, state->request.abortEvent);
        }
        // An abort also overrides a completed extraction: the entry is not marked and the zip is
        // not deleted here, so the package still counts as ToExtract.
        if (result == KXEngineResult::Aborted || state->AbortRequested()) {
            state->RecordError(KXEngineResult::Aborted);
            break;
        }
        if (result != KXEngineResult::Success) {
            state->RecordError(result);
            break;
        }

        DeleteFileWithRetry(zipPath);
        {
            std::lock_guard<std::mutex> lock(state->storeLock);
            state->store->MarkExtracted(index);
            state->store->Save();
            // Read under the same lock as the marking, so the number reported below includes this
            // package.
            extractedCount = state->store->ExtractedCount();
        }
        ReportPackages(state->request, extractedCount, packageCount, name.c_str());
    }
    return 0;
}

KXEngineResult RunInstallPipeline(KXDownloadService* service, const KXEngineRequest& request,
                                  const std::wstring& remoteFolder, const std::wstring& versionFolder,
                                  const std::wstring& installVersion, const std::vector<KXInstallPackage>& packages,
                                  const KXInstallHooks& hooks)
{
    if (!service || packages.empty() || versionFolder.empty() || request.installPath.empty())
        return KXEngineResult::Unknown;

    KXInstallProgressStore store;
    if (!store.Load(versionFolder, request, installVersion))
        store.InitFromPackages(versionFolder, request, installVersion, packages);
    store.Reconcile(versionFolder, packages);
    store.Save();

    KXInstallPipelineState state(service, request, remoteFolder, versionFolder, packages, &store, hooks);
    state.doneBytes.store(NotToDownloadBytes(state));

    const int packageCount = static_cast<int>(packages.size());
    ReportBytes(state.request, state.doneBytes.load(), state.totalBytes);
    ReportPackages(state.request, store.ExtractedCount(), packageCount, nullptr);

    for (size_t i = 0; i < packages.size(); ++i) {
        if (store.Entries()[i].state == KXInstallEntryState::ToExtract)
            state.Push(i);
    }

    ReportWorkPhase(state.request, KXEngineWorkPhase::InstallPipeline);
    std::thread worker;
    try {
        worker = std::thread(ExtractWorkerThreadProc, &state);
    } catch (const std::system_error&) {
        return KXEngineResult::Unknown;
    }

    KXEngineResult result = DownloadLoop(state);

    {
        std::lock_guard<std::mutex> lock(state.storeLock);
        SetDoneBytes(state, NotToDownloadBytes(state));
    }
    ReportBytes(state.request, state.doneBytes.load(), state.totalBytes);
    state.downloadsFinished.store(1);
    state.wakeEvent->Set();

    if (result == KXEngineResult::Success && state.Stopped())
        result = state.FirstError();
    worker.join();

    if (result == KXEngineResult::Success) {
        int extracted = 0;
        {
            std::lock_guard<std::mutex> lock(state.storeLock);
            extracted = store.ExtractedCount();
        }
        if (state.AbortRequested()) {
            result = KXEngineResult::Aborted;
        } else if (state.Stopped()) {
            result = state.FirstError();
        } else if (extracted < packageCount) {
            result = KXEngineResult::InstallFailed;
        } else {
            ReportPackages(state.request, packageCount, packageCount, nullptr);
            DeleteFileWithRetry(store.FilePath());
            store.Clear();
        }
    }
    return result;
}

KXEngineResult KXGameInstallFlow::Run(const KXEngineRequest& request, KXDownloadService* service,
                                      const KXInstallHooks& hooks)
{
    const std::string appkey = Utf8OrEmpty(request.appkey);
    const std::string installPath = Utf8OrEmpty(request.installPath);
    if (!service || !IsDecimalAppKey(request.appkey) || request.installPath.empty()) {
        KX_LOG_WARN("KXGameInstallFlow::Run invalid args downloadService=%p appkey=%s path=%s",
                    static_cast<void*>(service), appkey.c_str(), installPath.c_str());
        return KXEngineResult::Unknown;
    }
    KX_LOG_INFO("KXGameInstallFlow::Run start appkey=%s path=%s", appkey.c_str(), installPath.c_str());
    // A stop asked for before the start is honoured, not forgotten.
    if (KXIsAbortRequested(request)) {
        KX_LOG_INFO("KXGameInstallFlow::Run aborted before start appkey=%s", appkey.c_str());
        ReportAborted(request);
        return KXEngineResult::Aborted;
    }

    if (!CreateDirectoryChain(request.installPath)) {
        KX_LOG_WARN("KXGameInstallFlow::Run CreateDirectoryTree failed path=%s", installPath.c_str());
        return KXEngineResult::CreateDirFailed;
    }

    const std::wstring tempRoot = request.tempDir.empty() ? PathJoin(L"temp_game_install", request.appkey)
                                                          : request.tempDir;
    ReportWorkPhase(request, KXEngineWorkPhase::InstallChecking);
    if (KXIsAbortRequested(request)) {
        KX_LOG_INFO("KXGameInstallFlow::Run aborted after InstallChecking appkey=%s", appkey.c_str());
        ReportAborted(request);
        return KXEngineResult::Aborted;
    }

    CreateDirectoryChain(tempRoot);
    // The version file and the INI are not the install's bytes: they report no progress.
    const KXEngineRequest quiet = CopyRequestWithoutProgress(request);
    const std::wstring remoteVersion = L"InstallVersion\\version";
    const std::wstring localVersion = PathJoin(tempRoot, L"version");
    std::wstring version;
    KXEngineResult result = FetchVersionFile(service, quiet, remoteVersion, localVersion, KXVersionSource::VersionFile,
                                             version);
    if (result == KXEngineResult::Aborted) {
        KX_LOG_INFO("KXGameInstallFlow::Run aborted fetch server version appkey=%s remote=%s local=%s", appkey.c_str(),
                    Utf8(remoteVersion).c_str(), Utf8(localVersion).c_str());
        ReportAborted(request);
        return result;
    }
    // The version names folders and files below; anything else is no usable version.
    if (result == KXEngineResult::Success && !IsSafeVersionName(version))
        result = KXEngineResult::ServerVersionFailed;
    if (result != KXEngineResult::Success) {
        KX_LOG_WARN("KXGameInstallFlow::Run fetch server version failed appkey=%s remote=%s local=%s result=%s "
                    "serverVersion=%s",
                    appkey.c_str(), Utf8(remoteVersion).c_str(), Utf8(localVersion).c_str(), KXEngineResultName(result),
                    Utf8(version).c_str());
        return result;
    }

    ReportVersionInfo(request, L"", version, L"", L"");

    const std::wstring remoteFolder = L"InstallVersion\\InstallPage_" + version;
    const std::wstring iniName = L"intallinfo_" + version + L".ini";
    const std::wstring remoteIni = remoteFolder + L"\\" + iniName;
    const std::wstring versionFolder = PathJoin(tempRoot, version);
    CreateDirectoryChain(versionFolder);
    const std::wstring localIni = PathJoin(versionFolder, iniName);

    result = DownloadFileUnchecked(service, quiet, remoteIni, localIni);
    if (result == KXEngineResult::Aborted) {
        KX_LOG_INFO("KXGameInstallFlow::Run aborted download installInfo appkey=%s remote=%s local=%s", appkey.c_str(),
                    Utf8(remoteIni).c_str(), Utf8(localIni).c_str());
        ReportAborted(request);
        return result;
    }
    if (result != KXEngineResult::Success) {
        KX_LOG_WARN("KXGameInstallFlow::Run download installInfo failed appkey=%s remote=%s local=%s result=%s",
                    appkey.c_str(), Utf8(remoteIni).c_str(), Utf8(localIni).c_str(), KXEngineResultName(result));
        return KXEngineResult::FailedFileList;
    }

    if (KXIsAbortRequested(request)) {
        KX_LOG_INFO("KXGameInstallFlow::Run aborted before load manifest appkey=%s path=%s", appkey.c_str(),
                    Utf8(localIni).c_str());
        ReportAborted(request);
        return KXEngineResult::Aborted;
    }

    std::vector<KXInstallPackage> packages;
    if (!KXInstallManifest::LoadFromFile(localIni, packages) || packages.empty()) {
        KX_LOG_WARN("KXGameInstallFlow::Run load install manifest failed appkey=%s path=%s", appkey.c_str(),
                    Utf8(localIni).c_str());
        return KXEngineResult::FailedFileList;
    }

    ReportWorkPhase(request, KXEngineWorkPhase::InstallManifestReady);
    result = RunInstallPipeline(service, request, remoteFolder, versionFolder, version, packages, hooks);
    if (result == KXEngineResult::Aborted) {
        KX_LOG_INFO("KXGameInstallFlow::Run aborted install pipeline appkey=%s version=%s", appkey.c_str(),
                    Utf8(version).c_str());
        ReportAborted(request);
        return result;
    }
    if (result != KXEngineResult::Success) {
        KX_LOG_WARN("KXGameInstallFlow::Run install pipeline failed appkey=%s version=%s result=%s", appkey.c_str(),
                    Utf8(version).c_str(), KXEngineResultName(result));
        return result;
    }

    if (KXIsAbortRequested(request)) {
        KX_LOG_INFO("KXGameInstallFlow::Run aborted after pipeline appkey=%s version=%s", appkey.c_str(),
                    Utf8(version).c_str());
        ReportAborted(request);
        return KXEngineResult::Aborted;
    }

    DeleteDirectoryTree(tempRoot);
    KX_LOG_INFO("KXGameInstallFlow::Run done version=%s", Utf8(version).c_str());
    return KXEngineResult::Success;
}

} // namespace KXEngine
