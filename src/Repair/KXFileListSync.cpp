#include "Repair/KXFileListSync.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "Download/KXDownloadService.h"
#include "Engine/KXEngine.h"
#include "Manifest/KXFileListCheckPool.h"
#include "Shell/KXProcessUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"

namespace KXEngine {

namespace {

// Gives the normalised form that the system calls need; Text below keeps the path as it was
// written, for log lines.
std::string Native(const std::wstring& path)
{
    return CStringToUtf8(NormalizePath(path));
}

std::string Text(const std::wstring& path)
{
    return CStringToUtf8(path);
}

// Walks up from the path until stat succeeds, because a destination and its folders may not exist
// yet. For a/b/c.bin where only a exists, it tries a/b/c.bin, then a/b, then a, and reports the
// device of a.
bool DeviceOf(const std::wstring& path, dev_t& device)
{
    std::wstring probe = NormalizePath(path);
    while (!probe.empty()) {
        struct stat st;
        if (::stat(CStringToUtf8(probe).c_str(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        probe = GetParentDirectory(probe);
    }
    // A relative path whose folders do not exist yet lies below the current folder.
    struct stat st;
    if (::stat(".", &st) != 0)
        return false;
    device = st.st_dev;
    return true;
}

// Compares the raw bytes of the listed paths, so Data/a.txt and data/a.txt count as two files.
// Both sorts and set_difference in Run must use this same order, or the difference would be wrong.
bool ByPath(const KXFileListEntry& a, const KXFileListEntry& b)
{
    return a.path < b.path;
}

// The entry's place below the root; false (logged) when its path would leave the root.
bool EntryDestination(const std::wstring& root, const KXFileListEntry& entry, std::wstring& destination)
{
    // List paths may be UTF-8 or GBK, so the text is decoded before it is joined; the log line
    // below prints the undecoded bytes.
    if (SafeJoinPath(root, Utf8OrGbkStringToCString(entry.path), destination))
        return true;
    KX_LOG_WARN("KXFileListSync::Run unsafe path skipped file=%s", entry.path.c_str());
    return false;
}

// The file name of a list path: the text after its last '\', else its last '/'.
std::wstring EntryFileName(const std::wstring& path)
{
    // Whichever separator stands last wins: data\maps/x.bin gives x.bin, and a path without a
    // separator is returned whole.
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

bool KXFileListSync::IsSameFileSystem(const std::wstring& a, const std::wstring& b)
{
    dev_t first = 0;
    dev_t second = 0;
    // An empty path or a failed lookup also gives false, which sends MoveTempToLocalOrCopy down
    // the copy branch, the one that works across file systems.
    return !a.empty() && !b.empty() && DeviceOf(a, first) && DeviceOf(b, second) && first == second;
}

bool KXFileListSync::MoveTempToLocalOrCopy(const std::wstring& temp, const std::wstring& destination)
{
    if (temp.empty() || destination.empty())
        return false;
    const std::string tempText = Text(temp);
    const std::string localText = Text(destination);
    KXFileSystem::ClearReadOnly(Native(destination));
    // The new file takes the place of the old one with its mode, so a game program stays
    // startable; a file new to the folder is an ordinary data file.
    if (!KXFileSystem::TakeOverMode(Native(destination), Native(temp), kNewFileMode))
        KX_LOG_WARN("KXFileListSync::MoveTempToLocalOrCopy keep mode failed err=%lu temp=%s local=%s",
                    static_cast<unsigned long>(errno), tempText.c_str(), localText.c_str());

    if (IsSameFileSystem(temp, destination)) {
        if (::rename(Native(temp).c_str(), Native(destination).c_str()) == 0) {
            KX_LOG_INFO("KXFileListSync::MoveTempToLocalOrCopy move ok temp=%s local=%s", tempText.c_str(),
                        localText.c_str());
            return true;
        }
        const unsigned long err = static_cast<unsigned long>(errno);
        KX_LOG_WARN("KXFileListSync::MoveTempToLocalOrCopy move failed err=%lu temp=%s local=%s", err, tempText.c_str(),
                    localText.c_str());
        return false;
    }
    if (CopyFileWithRetry(temp, destination)) {
        DeleteFileWithRetry(temp);
        KX_LOG_INFO("KXFileListSync::MoveTempToLocalOrCopy copy ok temp=%s local=%s", tempText.c_str(),
                    localText.c_str());
        return true;
    }
    const unsigned long err = static_cast<unsigned long>(errno);
    KX_LOG_WARN("KXFileListSync::MoveTempToLocalOrCopy copy failed err=%lu temp=%s local=%s", err, tempText.c_str(),
                localText.c_str());
    return false;
}

KXEngineResult KXFileListSync::Run(const KXFileListSyncJob& job, KXDownloadService* service,
                                   const KXEngineRequest& request)
{
    std::vector<KXFileListEntry> local = job.localEntries;
    std::vector<KXFileListEntry> server = job.serverEntries;
    const bool isJson = job.manifestKind == KXManifestKind::JsonFileList;

    ReportWorkPhase(request, KXEngineWorkPhase::Repairing);
    KX_LOG_INFO("KXFileListSync::Run start repairDir=%s tempDir=%s remotePrefix=%s manifest=%s localFiles=%u "
                "serverFiles=%u",
                Text(job.repairDir).c_str(), Text(job.tempDownloadDir).c_str(), Text(job.remotePrefix).c_str(),
                KXManifestKindName(job.manifestKind), static_cast<unsigned>(local.size()),
                static_cast<unsigned>(server.size()));
    if (KXIsAbortRequested(request)) {
        KX_LOG_INFO("KXFileListSync::Run aborted before sync");
        return KXEngineResult::Aborted;
    }

    int total = static_cast<int>(server.size());
    int index = 0;
    int deleted = 0;
    int skipped = 0;
    int downloaded = 0;
    auto progress = [&] {
        if (request.onFileProgress && total > 0)
            request.onFileProgress(index, total);
    };

    if (!local.empty()) {
        std::sort(local.begin(), local.end(), ByPath);
        std::sort(server.begin(), server.end(), ByPath);
        std::vector<KXFileListEntry> obsolete;
        std::set_difference(local.begin(), local.end(), server.begin(), server.end(), std::back_inserter(obsolete),
                            ByPath);
        total = static_cast<int>(server.size() + obsolete.size());
        KX_LOG_INFO("KXFileListSync::Run remove obsolete files count=%u", static_cast<unsigned>(obsolete.size()));
        for (const KXFileListEntry& entry : obsolete) {
            if (KXIsAbortRequested(request)) {
                KX_LOG_INFO("KXFileListSync::Run aborted during delete index=%d/%d", index, total);
                return KXEngineResult::Aborted;
            }
            std::wstring fullPath;
            std::vector<pid_t> running;
            if (EntryDestination(job.repairDir, entry, fullPath) && job.keepRunningPrograms)
                FindProcessIdsByImagePath(fullPath, running);
            if (!running.empty()) {
                KX_LOG_WARN("KXFileListSync::Run keep running program file=%s pid=%d", Text(fullPath).c_str(),
                            static_cast<int>(running.front()));
            } else if (!fullPath.empty()) {
                const std::string fileText = Text(fullPath);
                if (DeleteFileWithRetry(fullPath)) {
                    KX_LOG_INFO("KXFileListSync::Run delete ok file=%s", fileText.c_str());
                    ++deleted;
                } else {
                    const unsigned long err = static_cast<unsigned long>(errno);
                    KX_LOG_WARN("KXFileListSync::Run delete failed err=%lu file=%s", err, fileText.c_str());
                }
            }
            ++index;
            progress();
        }
    }

    if (!service) {
        KX_LOG_WARN("KXFileListSync::Run download service is null");
        return KXEngineResult::DownloadFailed;
    }

    // The local copies are hashed ahead on a small pool while this thread downloads.
    std::vector<std::string> checkPaths(server.size());
    for (size_t i = 0; i < server.size(); ++i) {
        std::wstring destination; // the loop below logs an unsafe path once
        if (SafeJoinPath(job.repairDir, Utf8OrGbkStringToCString(server[i].path), destination))
            checkPaths[i] = Text(destination);
    }
    KXFileListCheckPool checks(std::move(checkPaths), server, isJson, request.abortEvent);
    size_t checkIndex = 0;
    for (const KXFileListEntry& entry : server) {
        const size_t entryIndex = checkIndex++;
        ++index;
        if (KXIsAbortRequested(request)) {
            KX_LOG_INFO("KXFileListSync::Run aborted during sync index=%d/%d", index, total);
            return KXEngineResult::Aborted;
        }
        progress();

        std::wstring destination;
        if (!EntryDestination(job.repairDir, entry, destination))
            continue;
        if (checks.Matches(entryIndex)) {
            ++skipped;
            if (KXIsAbortRequested(request))
                return KXEngineResult::Aborted;
            continue;
        }

        const std::wstring path = Utf8OrGbkStringToCString(entry.path);
        const std::wstring remote = PathJoin(job.remotePrefix, path);
        const std::wstring temp = PathJoin(job.tempDownloadDir, EntryFileName(path));
        const std::string fileText = entry.path;
        KX_LOG_INFO("KXFileListSync::Run download file=%s remote=%s", fileText.c_str(), Text(remote).c_str());

        const KXEngineResult result = service->DownloadOne(remote, temp, Utf8ToCString(entry.md5.c_str()), request,
                                                           entry.size);
        if (result == KXEngineResult::Aborted) {
            KX_LOG_INFO("KXFileListSync::Run download aborted file=%s", fileText.c_str());
            return KXEngineResult::Aborted;
        }
        if (result != KXEngineResult::Success) {
            KX_LOG_WARN("KXFileListSync::Run download failed file=%s remote=%s result=%s", fileText.c_str(),
                        Text(remote).c_str(), KXEngineResultName(result));
            // No disk space and an uncreatable folder say what the user must fix; keep them.
            const bool keep = result == KXEngineResult::Md5Failed || result == KXEngineResult::InsufficientDiskSpace ||
                              result == KXEngineResult::CreateDirFailed;
            return keep ? result : KXEngineResult::DownloadFailed;
        }
        // The download checked the MD5 only; size and CRC decide as well before anything is replaced.
        if (!CheckLocalFileAgainstEntry(Text(temp), entry, isJson)) {
            DeleteFileWithRetry(temp);
            KX_LOG_WARN("KXFileListSync::Run downloaded file does not match entry file=%s remote=%s", fileText.c_str(),
                        Text(remote).c_str());
            return KXEngineResult::Md5Failed;
        }

        if (KXIsAbortRequested(request))
            return KXEngineResult::Aborted;
        if (!EnsureParentDirectory(destination))
            return KXEngineResult::CreateDirFailed;
        if (KXIsAbortRequested(request))
            return KXEngineResult::Aborted;

        if (!MoveTempToLocalOrCopy(temp, destination)) {
            DeleteFileWithRetry(temp);
            KX_LOG_WARN("KXFileListSync::Run install file failed src=%s dst=%s", Text(temp).c_str(),
                        Text(destination).c_str());
            return KXEngineResult::CopyFailed;
        }
        ++downloaded;
    }

    KX_LOG_INFO("KXFileListSync::Run done deleted=%d skipped=%d downloaded=%d total=%d", deleted, skipped, downloaded,
                total);
    return KXEngineResult::Success;
}

} // namespace KXEngine
