#include "mo/MoPatchUser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <sys/stat.h>
#include <utility>

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "mo/ComPress.h"
#include "mo/MoChecksum.h"
#include "mo/MoFileUtil.h"
#include "mo/MoLzmaDecode.h"
#include "mo/MoNativePath.h"
#include "mo/MoPatchInfo.h"
#include "mo/MoPatcher_xdelta.h"
#include "mo/MoVersionRepairInfo.h"
#include "platform/fs/KXFileSystem.h"

namespace {

// The closing NUL is part of each tag, so content that begins with the same four letters but goes
// on with another byte is not taken for a tag.
const char kWholeHeader[5] = {'M', 'O', 'C', 'P', '\0'};
const char kDeltaHeader[5] = {'M', 'O', 'X', 'D', '\0'};
const char kRsHeader[5] = {'M', 'O', 'R', 'S', '\0'};
constexpr size_t kHeaderSize = 5;

// root joined with a relative path from data; empty when the path would leave root.
std::string JoinInside(const std::string& root, const std::string& relative)
{
    std::wstring joined;
    if (!SafeJoinPath(Utf8OrGbkStringToCString(root), Utf8OrGbkStringToCString(relative), joined))
        return {};
    return CStringToUtf8(joined);
}

std::wstring Wide(const std::string& path)
{
    return Utf8OrGbkStringToCString(path);
}

bool EnsureParent(const std::string& path)
{
    return !path.empty() && EnsureParentDirectory(Wide(path));
}

bool Md5Hex(const std::string& path, std::string& hex)
{
    hex.clear();
    return MoGetChecksum(3)->HashFileHex(path, hex);
}

// lstat of the entry itself: a link counts as there.
bool EntryExists(const std::string& path)
{
    std::string native;
    struct stat st;
    return MoUtf8ToNativePath(path, native) && ::lstat(native.c_str(), &st) == 0;
}

// error is set only on failure. A path that cannot be converted gives EINVAL, which PlaceFile does
// not mistake for a move between volumes.
bool RenameFile(const std::string& from, const std::string& to, int& error)
{
    std::string nativeFrom, nativeTo;
    if (!MoUtf8ToNativePath(from, nativeFrom) || !MoUtf8ToNativePath(to, nativeTo)) {
        error = EINVAL;
        return false;
    }
    if (std::rename(nativeFrom.c_str(), nativeTo.c_str()) == 0)
        return true;
    // Saved at once, before the string destructors or another call can change errno.
    error = errno;
    return false;
}

// Puts a finished file in place of target without a moment in which target is missing
// or half written: a rename on the same volume, else a copy to a temporary name beside
// target renamed over it.
bool PlaceFile(const std::string& staged, const std::string& target)
{
    std::string nativeStaged, nativeTarget;
    // The new version keeps the installed file's mode (a game program its execute bit).
    if (MoUtf8ToNativePath(staged, nativeStaged) && MoUtf8ToNativePath(target, nativeTarget))
        KXFileSystem::TakeOverMode(nativeTarget, nativeStaged, -1);
    int error = 0;
    // The mode was handled while the file was still staged, so target does not appear first and
    // get its mode afterwards.
    if (RenameFile(staged, target, error))
        return true;
    // EXDEV means the two names lie on different file systems, the one case where copying can
    // help. Any other error ends the attempt.
    if (error != EXDEV)
        return false;
    return !nativeStaged.empty() && !nativeTarget.empty() &&
           KXFileSystem::CopyFile(nativeStaged, nativeTarget) == KXFsError::kNone;
}

// A staged file carries on the mode of its source (an added program from a package made
// on Unix its execute bit).
void KeepSourceMode(const std::string& source, const std::string& destination)
{
    std::string nativeSource, nativeDestination;
    if (MoUtf8ToNativePath(source, nativeSource) && MoUtf8ToNativePath(destination, nativeDestination))
        KXFileSystem::TakeOverMode(nativeSource, nativeDestination, -1);
}

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// 10 00 01 00 (hex) gives 0x00010010, which is 65552. The casts come before the shifts so that the
// top byte is not shifted into the sign bit of an int.
uint32_t ReadLe32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The repair-info file decides the version, so it is replaced after every other file.
bool IsGameInfoPath(const std::string& path)
{
    // The whole relative path is compared, without regard to case: gameinfo.INI in the game folder
    // matches, Sub/GameInfo.ini does not.
    return StrEqualsNoCase(ToNativeSeparators(Wide(path)), L"GameInfo.ini");
}

// length is the number of valid bytes in data. A tag looked for behind another one, at offset 5,
// therefore needs at least 10 bytes.
bool StartsWith(const std::vector<char>& data, size_t offset, size_t length, const char (&header)[kHeaderSize])
{
    return length >= offset + kHeaderSize && std::memcmp(data.data() + offset, header, kHeaderSize) == 0;
}

} // namespace

MoPatchUser::MoPatchUser() = default;

MoPatchUser::~MoPatchUser() = default;

// patchInfoFile is a name inside patchDir, not a full path; CheckPatchFile joins the two.
void MoPatchUser::SetPaths(const std::string& appkey, const std::string& gameDir, const std::string& patchInfoFile,
                           const std::string& patchDir)
{
    m_appkey = appkey;
    m_gameDir = gameDir;
    m_patchInfoFile = patchInfoFile;
    m_patchDir = patchDir;
}

// The run deletes this whole folder at its start and again after success, so it must not hold
// anything else of value.
void MoPatchUser::SetWorkDir(const std::string& workDir)
{
    m_workDir = workDir;
}

// Spares the next run from reading the information file, though its name must still be set. The
// preload lasts for one successful CheckPatchFile; after that the file is read again unless this
// is called anew.
void MoPatchUser::SetPatchInfo(std::vector<MoPatchPackage> packages, const std::string& oldVersion,
                               const std::string& newVersion)
{
    m_packages = std::move(packages);
    m_oldVersion = oldVersion;
    m_newVersion = newVersion;
    m_preloaded = true;
}

void MoPatchUser::SetAbortEvent(KXEventHandle abortEvent)
{
    m_abortEvent = std::move(abortEvent);
}

void MoPatchUser::SetProgressCallback(ProgressCallback callback)
{
    m_progress = std::move(callback);
}

void MoPatchUser::SetStateCallback(StateCallback callback)
{
    m_state = std::move(callback);
}

void MoPatchUser::SetGameRunningGuard(GameRunningGuard guard)
{
    m_gameRunning = std::move(guard);
}

void MoPatchUser::SetSleepFunction(KXSleepFunction sleep)
{
    m_sleep = std::move(sleep);
}

// The event is optional: with none set, this is always false.
bool MoPatchUser::IsAbortRequested() const
{
    return m_abortEvent && m_abortEvent->IsSet();
}

void MoPatchUser::ReportState(MO_PATCH_USER_STATE state)
{
    if (m_state)
        m_state(state);
}

void MoPatchUser::ReportProgress(int current, int total)
{
    if (m_progress)
        m_progress(current, total);
}

// One folder per package index keeps equal paths in two packages apart and lets a retry clear a
// single package.
std::string MoPatchUser::UnzipDir(size_t package) const
{
    return JoinInside(m_workDir, "Unzip/" + std::to_string(package));
}

std::string MoPatchUser::UnzipPath(size_t package, const std::string& path) const
{
    return JoinInside(UnzipDir(package), path);
}

std::string MoPatchUser::LzmaTempPath(size_t package, const std::string& path) const
{
    return JoinInside(JoinInside(m_workDir, "Lzma/" + std::to_string(package)), path);
}

// New, Delta and Updated are keyed by the entry's path alone, unlike Unzip and Lzma, so they rely
// on a path being added or updated once per step.
std::string MoPatchUser::NewPath(const std::string& path) const
{
    return JoinInside(JoinInside(m_workDir, "New"), path);
}

std::string MoPatchUser::DeltaPath(const std::string& path) const
{
    return JoinInside(JoinInside(m_workDir, "Delta"), path);
}

std::string MoPatchUser::UpdatedPath(const std::string& path) const
{
    return JoinInside(JoinInside(m_workDir, "Updated"), path);
}

std::string MoPatchUser::GamePath(const std::string& path) const
{
    return JoinInside(m_gameDir, path);
}

// Returns kOk only after each planned entry has been dealt with. Returns before CopyStage leave
// the game folder as it was; the work folder may stay behind and is cleared by the next run.
int MoPatchUser::UpdatePatchFile()
{
    KX_LOG_INFO("MoPatchUser::UpdatePatchFile start appkey=%s game=%s patchDir=%s patchInfo=%s work=%s",
                m_appkey.c_str(), m_gameDir.c_str(), m_patchDir.c_str(), m_patchInfoFile.c_str(), m_workDir.c_str());
    ReportState(MO_PATCH_STATE_START);

    // Creating the folder and then deleting it shows early that the location can be written and
    // drops leftovers of an earlier run. Later steps create the subfolders they need.
    if (!CreateDirectoryChain(Wide(m_workDir))) {
        KX_LOG_WARN("MoPatchUser::UpdatePatchFile create temp dir failed appkey=%s path=%s", m_appkey.c_str(),
                    m_workDir.c_str());
        return kMissingOrFolderFailed;
    }
    if (!MoDeleteDirectoryTreeUtf8(m_workDir)) {
        KX_LOG_WARN("MoPatchUser::UpdatePatchFile delete temp dir failed appkey=%s path=%s", m_appkey.c_str(),
                    m_workDir.c_str());
        return kMissingOrFolderFailed;
    }

    if (const int ret = CheckPatchFile(); ret != kOk) {
        KX_LOG_WARN("MoPatchUser::UpdatePatchFile check patch file failed appkey=%s moRet=%d", m_appkey.c_str(), ret);
        return ret;
    }

    m_fileCount = m_addCount = m_updateCount = m_deleteCount = 0;
    m_plan.clear();
    for (size_t k = 0; k < m_packages.size(); ++k) {
        for (const MoPatchFileEntry& entry : m_packages[k].files) {
            if (IsAbortRequested())
                return kStopped;
            // Other kinds never enter the plan, so the totals and the progress count planned
            // entries only.
            if (entry.kind < MoPatchFileEntry::kAdd || entry.kind > MoPatchFileEntry::kDelete)
                continue;
            ++m_fileCount;
            m_addCount += entry.kind == MoPatchFileEntry::kAdd;
            m_updateCount += entry.kind == MoPatchFileEntry::kUpdate;
            m_deleteCount += entry.kind == MoPatchFileEntry::kDelete;
            // The plan stores a pointer to the entry, not a copy. Changing m_packages or one of
            // its file lists while the plan is in use would leave that pointer dangling.
            m_plan.push_back(PlannedEntry{k, &entry, false});
        }
    }
    const int files = m_fileCount;

    ReportState(MO_PATCH_STATE_UNZIP);
    KX_LOG_INFO("MoPatchUser::UpdatePatchFile unzip start appkey=%s packages=%u files=%d", m_appkey.c_str(),
                static_cast<unsigned>(m_packages.size()), files);
    const int packages = static_cast<int>(m_packages.size());
    ReportProgress(0, packages);
    for (size_t k = 0; k < m_packages.size(); ++k) {
        // Reported before the work is done, so the last package already shows as full while it is
        // still being unpacked.
        ReportProgress(static_cast<int>(k) + 1, packages);
        const std::string zip = JoinInside(m_patchDir, m_packages[k].name);
        // Looked up again right before use, since the zip can have gone since CheckPatchFile found
        // it.
        if (zip.empty() || !MoFileExists(zip)) {
            KX_LOG_WARN("MoPatchUser::UpdatePatchFile unzip package not found appkey=%s package=%s", m_appkey.c_str(),
                        m_packages[k].name.c_str());
            return kMissingOrFolderFailed;
        }
        if (IsAbortRequested()) {
            KX_LOG_INFO("MoPatchUser::UpdatePatchFile aborted during unzip appkey=%s", m_appkey.c_str());
            return kStopped;
        }
        if (const int ret = TryUnzipPackageWithRetry(zip, UnzipDir(k)); ret != kOk)
            return ret;
    }

    ReportState(MO_PATCH_STATE_ANALYSE);
    KX_LOG_INFO("MoPatchUser::UpdatePatchFile analyze start appkey=%s add=%d update=%d del=%d", m_appkey.c_str(),
                m_addCount, m_updateCount, m_deleteCount);
    ReportProgress(0, files);
    int index = 0;
    // Taken by reference because AnalysisFileUpdate writes planned.inPlace, which CopyEntry reads
    // later. Deletions pass through here without any work beyond progress.
    for (PlannedEntry& planned : m_plan) {
        if (IsAbortRequested()) {
            KX_LOG_INFO("MoPatchUser::UpdatePatchFile aborted during analyze appkey=%s", m_appkey.c_str());
            return kStopped;
        }
        ReportProgress(++index, files);
        const MoPatchFileEntry& entry = *planned.entry;
        if (entry.kind == MoPatchFileEntry::kAdd && !AnalysisFileNew(planned.package, entry)) {
            KX_LOG_WARN("MoPatchUser::UpdatePatchFile analyze new failed appkey=%s path=%s", m_appkey.c_str(),
                        entry.path.c_str());
            return kAnalysisFailed;
        }
        if (entry.kind == MoPatchFileEntry::kUpdate && !AnalysisFileUpdate(planned.package, entry, planned.inPlace)) {
            KX_LOG_WARN("MoPatchUser::UpdatePatchFile analyze update failed appkey=%s path=%s", m_appkey.c_str(),
                        entry.path.c_str());
            return kAnalysisFailed;
        }
    }

    // Nothing in the game folder has changed up to here.
    if (m_gameRunning && m_gameRunning(m_appkey.c_str())) {
        // The guard is asked after the long build work and right before the first change, so its
        // answer is as fresh as possible. It returns the same code as an abort, so the caller
        // cannot tell the two apart by the result.
        KX_LOG_INFO("MoPatchUser::UpdatePatchFile aborted game running guard appkey=%s", m_appkey.c_str());
        return kStopped;
    }

    if (const int ret = CopyStage(); ret != kOk)
        return ret;

    // The step has already succeeded here, so a failed cleanup is logged but does not change the
    // result.
    if (!MoDeleteDirectoryTreeUtf8(m_workDir))
        KX_LOG_WARN("MoPatchUser::UpdatePatchFile cleanup temp dir failed appkey=%s path=%s", m_appkey.c_str(),
                    m_workDir.c_str());
    ReportProgress(files, files);
    KX_LOG_INFO("MoPatchUser::UpdatePatchFile done appkey=%s newVer=%s", m_appkey.c_str(), m_newVersion.c_str());
    // The zips and the information file are deleted only after full success. After a failure they
    // remain, and the step can be tried again without fetching them.
    MoDeleteDirectoryTreeUtf8(m_patchDir);
    return kOk;
}

// Settles packages and versions, from the preload or from the file, then tests names, installed
// version and zips in that order. The names must come before the zips, because the zip test
// already joins package names into paths.
int MoPatchUser::CheckPatchFile()
{
    if (m_patchDir.empty() || m_patchInfoFile.empty()) {
        KX_LOG_ERROR("patchFileDir=%s,patchInfoFile =%s not found", m_patchDir.c_str(), m_patchInfoFile.c_str());
        return kMissingOrFolderFailed;
    }
    if (!m_preloaded) {
        const std::string infoPath = JoinInside(m_patchDir, m_patchInfoFile);
        if (infoPath.empty() || !MoFileExists(infoPath)) {
            KX_LOG_ERROR("patchFile=%s not found", infoPath.empty() ? m_patchInfoFile.c_str() : infoPath.c_str());
            return kMissingOrFolderFailed;
        }
        MoPatchInfo info;
        // A file that could not be deciphered also returns 0 here, but with empty versions. It is
        // then turned down by the version comparison below, as a non-empty installed version does
        // not match.
        if (info.InputPatchInfoFile(infoPath) != 0) {
            KX_LOG_ERROR("InputPatchInfoFile error ,patchFile=%s", infoPath.c_str());
            return kPatchInfoUnusable;
        }
        m_oldVersion = info.GetVersionOld();
        m_newVersion = info.GetVersionNew();
        m_packages = info.TakePackages();
    } else if (m_packages.empty() || m_oldVersion.empty() || m_newVersion.empty()) {
        KX_LOG_ERROR("MoPatchUser::CheckPatchFile preloaded packages invalid appkey=%s", m_appkey.c_str());
        return kPatchInfoUnusable;
    }
    // Names from the patch information become paths in the patch and game folders.
    std::string bad;
    if (!MoPatchInfo::CheckNamesSafe(m_packages, bad)) {
        KX_LOG_ERROR("MoPatchUser::CheckPatchFile unsafe name appkey=%s name=%s", m_appkey.c_str(), bad.c_str());
        return kPatchInfoUnusable;
    }

    const std::string gameInfo = JoinInside(m_gameDir, "GameInfo.ini");
    if (gameInfo.empty() || !MoFileExists(gameInfo)) {
        KX_LOG_ERROR("Cant Find GameInfo.ini,PathofGameInfo=%s", gameInfo.c_str());
        return kGameInfoMissing;
    }
    MoVersionRepairInfo repairInfo;
    if (!repairInfo.InputVersionFromProfile(gameInfo))
        return kAnalysisFailed;
    const std::string installed = repairInfo.GetVersion();
    // Versions are compared as exact text: a step from 1.0 does not apply to an installed 1.0.0.
    if (installed != m_oldVersion) {
        KX_LOG_ERROR("GameVersion not mate,GameVersion=%s,updateVersion=%s", installed.c_str(), m_oldVersion.c_str());
        return kVersionMismatch;
    }

    // Finds a missing zip before any time is spent on unpacking the others.
    for (const MoPatchPackage& package : m_packages) {
        if (IsAbortRequested())
            return kStopped;
        const std::string zip = JoinInside(m_patchDir, package.name);
        if (!MoFileExists(zip)) {
            KX_LOG_ERROR("UpdatePackge cant find,Package=%s", zip.c_str());
            return kMissingOrFolderFailed;
        }
    }
    // Cleared only on success, so a failed check can be repeated with the same preloaded packages.
    m_preloaded = false;
    return kOk;
}

// Only a failed unpack is tried again, up to kUnzipAttempts attempts in all. An abort or a folder
// that cannot be made ends the call at once.
int MoPatchUser::TryUnzipPackageWithRetry(const std::string& zipPath, const std::string& unzipDir)
{
    if (unzipDir.empty() || !CreateDirectoryChain(Wide(unzipDir))) {
        KX_LOG_WARN("MoPatchUser::TryUnzipPackageWithRetry create dir failed appkey=%s path=%s", m_appkey.c_str(),
                    unzipDir.c_str());
        return kMissingOrFolderFailed;
    }
    CComPress unzip;
    for (int attempt = 1; attempt <= kUnzipAttempts; ++attempt) {
        if (IsAbortRequested()) {
            KX_LOG_INFO("MoPatchUser::TryUnzipPackageWithRetry aborted appkey=%s package=%s attempt=%d",
                        m_appkey.c_str(), zipPath.c_str(), attempt);
            return kStopped;
        }
        // The first attempt finds a new folder, because the work folder was emptied at the start
        // of the run. Later attempts must first remove what a failed one left half unpacked.
        if (attempt > 1) {
            // Only this package's own folder is cleared.
            if (!MoDeleteDirectoryTreeUtf8(unzipDir) || !CreateDirectoryChain(Wide(unzipDir))) {
                KX_LOG_WARN("MoPatchUser::TryUnzipPackageWithRetry recreate dir failed appkey=%s path=%s attempt=%d",
                            m_appkey.c_str(), unzipDir.c_str(), attempt);
                return kMissingOrFolderFailed;
            }
            if (m_sleep)
                m_sleep(kUnzipRetryDelayMs);
            else
                KXSleepMs(kUnzipRetryDelayMs);
            KX_LOG_INFO("MoPatchUser::TryUnzipPackageWithRetry retry appkey=%s package=%s attempt=%d/%d",
                        m_appkey.c_str(), zipPath.c_str(), attempt, kUnzipAttempts);
        }
        const int ret = unzip.UnComPress(m_abortEvent.get(), zipPath, unzipDir);
        if (ret == 0)
            return kOk;
        // A result of 2 is handled as an abort and not retried; values other than 0 and 2 lead to
        // the next attempt.
        if (ret == 2) {
            KX_LOG_INFO("MoPatchUser::TryUnzipPackageWithRetry aborted during unzip appkey=%s package=%s attempt=%d",
                        m_appkey.c_str(), zipPath.c_str(), attempt);
            return kStopped;
        }
        KX_LOG_WARN("MoPatchUser::TryUnzipPackageWithRetry unzip failed appkey=%s package=%s attempt=%d/%d",
                    m_appkey.c_str(), zipPath.c_str(), attempt, kUnzipAttempts);
    }
    KX_LOG_WARN("MoPatchUser::TryUnzipPackageWithRetry exhausted appkey=%s package=%s attempts=%d", m_appkey.c_str(),
                zipPath.c_str(), kUnzipAttempts);
    return kUnzipFailed;
}

bool MoPatchUser::AnalysisFileNew(size_t package, const MoPatchFileEntry& entry)
{
    const std::string unzipped = UnzipPath(package, entry.path);
    const std::string output = NewPath(entry.path);
    if (unzipped.empty() || output.empty() || !MoFileExists(unzipped)) {
        KX_LOG_ERROR("Analysis Error, FileExist error  Path =%s",
                     unzipped.empty() ? entry.path.c_str() : unzipped.c_str());
        return false;
    }
    if (CheckIsLzma(unzipped) && !DoUnLzma(package, entry.path)) {
        KX_LOG_ERROR("Analysis Error, DoUnLzma error  Path =%s", unzipped.c_str());
        return false;
    }
    if (!DoAnalysisFile(unzipped, output)) {
        KX_LOG_ERROR("Analysis Error, DoAnalysisFile error  Path =%s", unzipped.c_str());
        return false;
    }
    std::string md5;
    if (!Md5Hex(output, md5)) {
        KX_LOG_ERROR("Analysis Error, CCT_MD5 error  Path =%s", output.c_str());
        return false;
    }
    if (md5 != entry.md5New) {
        KX_LOG_ERROR("Analysis Error, mate md5 error ");
        return false;
    }
    return true;
}

bool MoPatchUser::AnalysisFileUpdate(size_t package, const MoPatchFileEntry& entry, bool& alreadyInPlace)
{
    alreadyInPlace = false;
    KX_LOG_INFO("Start AnalysisFileUpdate");
    const std::string unzipped = UnzipPath(package, entry.path);
    const std::string analysed = DeltaPath(entry.path);
    const std::string updated = UpdatedPath(entry.path);
    const std::string game = GamePath(entry.path);
    if (unzipped.empty() || analysed.empty() || updated.empty() || game.empty()) {
        KX_LOG_ERROR("Analysis Error, FileExist error  Path =%s", entry.path.c_str());
        return false;
    }
    EnsureParent(unzipped);
    if (!MoFileExists(unzipped)) {
        KX_LOG_ERROR("Analysis Error, FileExist error  Path =%s", unzipped.c_str());
        return false;
    }
    if (CheckIsLzma(unzipped) && !DoUnLzma(package, entry.path)) {
        KX_LOG_ERROR("Analysis Error, DoUnLzma error  Path =%s", unzipped.c_str());
        return false;
    }
    if (!DoAnalysisFile(unzipped, analysed)) {
        KX_LOG_ERROR("Analysis Error, DoAnalysisFile error  Path =%s", unzipped.c_str());
        return false;
    }
    if (!EnsureParent(updated)) {
        KX_LOG_ERROR("Analysis Error, MoveFile error  Path =%s", updated.c_str());
        return false;
    }

    // The patcher hashes the new file as it writes it; a plain move must hash it here.
    std::string updatedMd5;
    if (m_useXdelta) {
        KX_LOG_INFO("start m_bUserXdel");
        // The installed file is hashed while xdelta3 rebuilds from it; both only read it.
        auto installedMd5 = std::async(std::launch::async, [&game] {
            std::string hex;
            const bool ok = Md5Hex(game, hex);
            return std::make_pair(ok, hex);
        });
        const int patched = MoFileExists(game) ? MoPatcher_xdelta::GetInstance().DoPatchFileWithMd5(game, analysed,
                                                                                                    updated, updatedMd5)
                                               : 2;
        const auto [hashed, md5] = installedMd5.get();
        if (!hashed) {
            KX_LOG_ERROR("Analysis Error, CCT_MD5 error  Path =%s", game.c_str());
            return false;
        }
        if (md5 != entry.md5Old) {
            if (md5 == entry.md5New) {
                KX_LOG_INFO("MoPatchUser::AnalysisFileUpdate already updated appkey=%s path=%s", m_appkey.c_str(),
                            entry.path.c_str());
                MoDeleteFile(updated);
                alreadyInPlace = true;
                return true;
            }
            KX_LOG_ERROR("Analysis Error, mate md5 error file=%s", game.c_str());
            return false;
        }
        if (patched != 0) {
            KX_LOG_ERROR("MPT_XDELTA Error, mate md5 error SrcDir =%s,DifDir =%s,DstDir =%s", game.c_str(),
                         analysed.c_str(), updated.c_str());
            return false;
        }
    } else {
        if (EntryExists(updated) && !MoDeleteFile(updated)) {
            KX_LOG_ERROR("Analysis Error, DeleteFile error  Path =%s", updated.c_str());
            return false;
        }
        int error = 0;
        if (!RenameFile(analysed, updated, error)) {
            KX_LOG_ERROR("Analysis Error, MoveFile error  Path =%s", updated.c_str());
            return false;
        }
    }

    std::string md5 = updatedMd5;
    if (md5.empty() && !Md5Hex(updated, md5)) {
        KX_LOG_ERROR("Analysis Error, CCT_MD5 error  Path =%s", updated.c_str());
        return false;
    }
    if (md5 != entry.md5New) {
        KX_LOG_ERROR("Analysis Error, mate md5 errorPath =%s strmD5 =%s,itPatchFileInfoVec->m_md5Check =%s",
                     updated.c_str(), md5.c_str(), entry.md5New.c_str());
        return false;
    }
    return true;
}

// Looks at the first chunk's start only. A file that cannot be opened or is shorter than 12 bytes
// is logged and also gives false, so the caller goes on and treats it as not compressed.
bool MoPatchUser::CheckIsLzma(const std::string& path)
{
    MoFilePtr file = MoFOpenUtf8(path, "rb");
    if (!file) {
        KX_LOG_ERROR("Analysis Error, CheckIsLzma error  Path =%s", path.c_str());
        return false;
    }
    unsigned char start[kMoLzmaChunkStartSize];
    if (std::fread(start, 1, sizeof start, file.get()) != sizeof start) {
        KX_LOG_ERROR("Analysis Error, file read error  Path =%s", path.c_str());
        return false;
    }
    return std::memcmp(start, "LZMA", 4) == 0;
}

// Replaces the unzipped entry with its decoded content. The chunks are decoded one after another
// into a temporary file, which is renamed over the source only after the last one, so a failure on
// the way leaves the source as it was.
bool MoPatchUser::DoUnLzma(size_t package, const std::string& path)
{
    if (path.empty()) {
        KX_LOG_ERROR("Analysis Error,DoUnLzma error  Path =%s", path.c_str());
        return false;
    }
    const std::string source = UnzipPath(package, path);
    const std::string temp = LzmaTempPath(package, path);
    if (source.empty() || temp.empty())
        return false;
    const int64_t size = MoGetFileSize64(source);
    MoFilePtr in = MoFOpenUtf8(source, "rb");
    if (size < 0 || !in || !EnsureParent(temp))
        return false;
    MoFilePtr out = MoFOpenUtf8(temp, "wb");
    if (!out)
        return false;

    const uint64_t total = static_cast<uint64_t>(size);
    uint64_t offset = 0;
    std::vector<unsigned char> chunk;
    // offset moves on by each chunk's full length, header included, and the length check keeps it
    // from passing total. An entry of 100 bytes with chunks of 60 and 40 goes through offsets 0
    // and 60 and ends at 100.
    while (offset < total) {
        unsigned char start[kMoLzmaChunkStartSize];
        if (std::fread(start, 1, sizeof start, in.get()) != sizeof start || std::memcmp(start, "LZMA", 4) != 0) {
            KX_LOG_ERROR("Analysis Error, DoUnLzma bad chunk  Path =%s offset=%llu", source.c_str(),
                         static_cast<unsigned long long>(offset));
            return false;
        }
        // Held in 64 bits so that the limit below cannot wrap. For unpacked 8000 it allows 8000 +
        // 1000 + 1024 = 10024 bytes after the header, so length may be at most 10041.
        const uint64_t unpacked = ReadLe32(start + 4);
        const uint64_t length = ReadLe32(start + 8);
        // Sizes come from the package: the chunk must lie inside the entry, and its claim
        // must fit what one chunk may hold (LZMA never grows data by more than a little).
        if (length < kMoLzmaHeaderSize || length > total - offset || unpacked > kMoLzmaMaxChunkUnpacked ||
            length - kMoLzmaHeaderSize > unpacked + unpacked / 8 + 1024) {
            KX_LOG_ERROR("Analysis Error, DoUnLzma bad chunk  Path =%s offset=%llu unpacked=%llu length=%llu",
                         source.c_str(), static_cast<unsigned long long>(offset),
                         static_cast<unsigned long long>(unpacked), static_cast<unsigned long long>(length));
            return false;
        }
        // Comes after the checks, so the size is bounded by the bytes left in the file rather than
        // by the header's claim alone.
        chunk.resize(static_cast<size_t>(length));
        // MoLzmaDecode wants the chunk whole, so the 12 bytes already read go back in front.
        std::memcpy(chunk.data(), start, sizeof start);
        // At least 5, because length is 17 or more here, so the subtraction cannot wrap.
        const size_t rest = chunk.size() - sizeof start;
        if (std::fread(chunk.data() + sizeof start, 1, rest, in.get()) != rest)
            return false;
        const unsigned char* decoded = nullptr;
        size_t decodedCount = 0;
        if (!MoLzmaDecode(chunk.data(), chunk.size(), &decoded, &decodedCount)) {
            KX_LOG_ERROR("Analysis Error, DoUnLzma decode failed  Path =%s offset=%llu", source.c_str(),
                         static_cast<unsigned long long>(offset));
            return false;
        }
        // The bytes sit in a buffer that the next MoLzmaDecode call reuses, so they must be
        // written before the loop goes on. A chunk that decodes to nothing is valid and writes
        // nothing.
        if (decodedCount > 0 && std::fwrite(decoded, 1, decodedCount, out.get()) != decodedCount)
            return false;
        offset += length;
    }
    in.reset();
    // Buffered data may meet a full disk only at this point, so both results count. release()
    // gives up ownership before fclose, which prevents a second close; if the flush fails, fclose
    // is skipped and out still owns the file.
    const bool closed = std::fflush(out.get()) == 0 && std::fclose(out.release()) == 0;
    int error = 0;
    return closed && RenameFile(temp, source, error);
}

// Copies source without its leading tags and notes in m_useXdelta whether the delta tag was among
// them. The destination is written directly, so after a false return it may be incomplete and must
// not be used.
bool MoPatchUser::DoAnalysisFile(const std::string& source, const std::string& destination)
{
    if (source.empty() || destination.empty() || !MoFileExists(source))
        return false;
    const int64_t size = MoGetFileSize64(source);
    MoFilePtr in = MoFOpenUtf8(source, "rb");
    if (size < 0 || !in || !EnsureParent(destination))
        return false;
    MoFilePtr out = MoFOpenUtf8(destination, "wb");
    if (!out)
        return false;
    // Reset for each file; a value left from the previous entry would send a full file to the
    // patcher.
    m_useXdelta = false;

    // An empty file gives an empty block, the loop does not run, and an empty destination is the
    // correct result.
    std::vector<char> block(static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(kAnalysisBlock))));
    int64_t remaining = size;
    bool first = true;
    while (remaining > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(block.size())));
        if (std::fread(block.data(), 1, want, in.get()) != want)
            return false;
        size_t skip = 0;
        // Tags are looked for in the first block only and in this fixed order, each one optional.
        // A file starting with MOCP, NUL, MOXD, NUL has 10 bytes skipped and sets m_useXdelta. The
        // first block must be able to hold all three tags, 15 bytes, so kAnalysisBlock may not be
        // smaller.
        if (first) {
            if (StartsWith(block, skip, want, kWholeHeader))
                skip += kHeaderSize;
            if (StartsWith(block, skip, want, kDeltaHeader)) {
                skip += kHeaderSize;
                m_useXdelta = true;
            }
            if (StartsWith(block, skip, want, kRsHeader))
                skip += kHeaderSize;
            first = false;
        }
        // A block made up of tags alone has nothing to write but still counts as read below.
        if (want > skip && std::fwrite(block.data() + skip, 1, want - skip, out.get()) != want - skip)
            return false;
        remaining -= static_cast<int64_t>(want);
    }
    if (std::fflush(out.get()) != 0 || std::fclose(out.release()) != 0)
        return false;
    KeepSourceMode(source, destination);
    return true;
}

// The first stage that changes the game folder. It does not look at the abort event, since a stop
// half way would leave old and new files mixed. The first entry that fails ends it, and entries
// already placed stay as they are.
int MoPatchUser::CopyStage()
{
    ReportState(MO_PATCH_STATE_COPY);
    KX_LOG_INFO("MoPatchUser::UpdatePatchFile copy start appkey=%s", m_appkey.c_str());
    const int files = m_fileCount;
    ReportProgress(0, files);
    // Two passes keep the plan's order and put GameInfo.ini at the end. If the run stops before
    // that entry, the folder still states the old version, so CheckPatchFile accepts the same step
    // again.
    std::vector<const PlannedEntry*> order;
    order.reserve(m_plan.size());
    for (const PlannedEntry& planned : m_plan) {
        if (!IsGameInfoPath(planned.entry->path))
            order.push_back(&planned);
    }
    for (const PlannedEntry& planned : m_plan) {
        if (IsGameInfoPath(planned.entry->path))
            order.push_back(&planned);
    }
    int index = 0;
    for (const PlannedEntry* planned : order) {
        ReportProgress(++index, files);
        if (const int ret = CopyEntry(*planned); ret != kOk)
            return ret;
    }
    return kOk;
}

// Each kind can meet its own earlier result when a step is run again: an add replaces the file, an
// update found in place returns at once, and a file already gone counts as deleted.
int MoPatchUser::CopyEntry(const PlannedEntry& planned)
{
    const MoPatchFileEntry& entry = *planned.entry;
    const std::string target = GamePath(entry.path);
    switch (entry.kind) {
    case MoPatchFileEntry::kAdd:
        if (!EnsureParent(target)) {
            KX_LOG_WARN("MoPatchUser::UpdatePatchFile copy new create dir failed appkey=%s path=%s", m_appkey.c_str(),
                        target.c_str());
            return kMissingOrFolderFailed;
        }
        // A file already standing at target is replaced, so an add does not require the name to be
        // free.
        if (!PlaceFile(NewPath(entry.path), target)) {
            KX_LOG_WARN("MoPatchUser::UpdatePatchFile copy new failed appkey=%s src=%s", m_appkey.c_str(),
                        NewPath(entry.path).c_str());
            return kCopyFailed;
        }
        return kOk;
    case MoPatchFileEntry::kUpdate:
        // AnalysisFileUpdate removed the staged file in this case, so there is nothing to move.
        if (planned.inPlace)
            return kOk;
        if (!EnsureParent(target)) {
            KX_LOG_WARN("MoPatchUser::UpdatePatchFile copy update create dir failed appkey=%s path=%s",
                        m_appkey.c_str(), target.c_str());
            return kMissingOrFolderFailed;
        }
        if (!PlaceFile(UpdatedPath(entry.path), target)) {
            KX_LOG_WARN("MoPatchUser::UpdatePatchFile copy update failed appkey=%s src=%s", m_appkey.c_str(),
                        UpdatedPath(entry.path).c_str());
            return kCopyFailed;
        }
        return kOk;
    case MoPatchFileEntry::kDelete:
        // Already gone counts as done, so a step that stopped here can run again.
        if (!EntryExists(target))
            return kOk;
        if (!DeleteFileWithRetry(Wide(target), m_sleep)) {
            KX_LOG_WARN("MoPatchUser::UpdatePatchFile copy delete failed appkey=%s path=%s", m_appkey.c_str(),
                        target.c_str());
            return kMissingOrFolderFailed;
        }
        return kOk;
    // Not reached through the plan, because UpdatePatchFile lets only the three kinds above into
    // it.
    default:
        return kOk;
    }
}
