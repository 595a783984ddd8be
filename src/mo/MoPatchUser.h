#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "mo/MoPatchPackage.h"
#include "platform/sync/KXClock.h"
#include "platform/sync/KXEvent.h"

// States a step passes through, in the order 3, 0, 1, 2.
enum MO_PATCH_USER_STATE {
    MO_PATCH_STATE_UNZIP = 0,
    MO_PATCH_STATE_ANALYSE = 1,
    MO_PATCH_STATE_COPY = 2,
    MO_PATCH_STATE_START = 3,
};

// Applies one patch step to a game folder: checks that the step fits the installed
// game, unzips the step's packages, turns every entry into its final file and checks its
// MD5, asks whether the game runs, and only then changes the game folder. One object per
// step, run once, on the caller's thread.
//
// The work folder holds sibling staging folders that never nest: Unzip/<k> (package k,
// counted from 0, unzipped), Lzma/<k> (unwrapping), New (finished adds), Delta (analysed
// update entries: a delta or a whole file) and Updated (finished updates). Only one runner
// may use a work folder at a time.
class MoPatchUser {
public:
    using ProgressCallback = std::function<void(int current, int total)>;
    using StateCallback = std::function<void(MO_PATCH_USER_STATE state)>;
    // True means the game runs and the step must not touch its files.
    using GameRunningGuard = std::function<bool(const char* appkey)>;

    // Result codes of UpdatePatchFile and the stages.
    static constexpr int kOk = 0;
    static constexpr int kVersionMismatch = 1;
    static constexpr int kMissingOrFolderFailed = 2;
    static constexpr int kCopyFailed = 3;
    static constexpr int kPatchInfoUnusable = 4;
    static constexpr int kGameInfoMissing = 5;
    static constexpr int kUnzipFailed = 8;
    static constexpr int kAnalysisFailed = 9;
    static constexpr int kStopped = 11;

    static constexpr int kUnzipAttempts = 3;
    static constexpr uint32_t kUnzipRetryDelayMs = 500;
    static constexpr size_t kAnalysisBlock = 10 * 1024 * 1024;

    MoPatchUser();
    virtual ~MoPatchUser();
    MoPatchUser(const MoPatchUser&) = delete;
    MoPatchUser& operator=(const MoPatchUser&) = delete;

    // All texts UTF-8. patchDir holds the patch information file and the package zips.
    void SetPaths(const std::string& appkey, const std::string& gameDir, const std::string& patchInfoFile,
                  const std::string& patchDir);
    // Where the staging folders go; "TempUpdata" below the current folder unless set.
    void SetWorkDir(const std::string& workDir);
    // Packages and versions handed in already: the patch information is not read again.
    void SetPatchInfo(std::vector<MoPatchPackage> packages, const std::string& oldVersion,
                      const std::string& newVersion);
    void SetAbortEvent(KXEventHandle abortEvent);
    void SetProgressCallback(ProgressCallback callback);
    void SetStateCallback(StateCallback callback);
    void SetGameRunningGuard(GameRunningGuard guard);
    // The wait between unzip attempts (a real sleep unless set).
    void SetSleepFunction(KXSleepFunction sleep);

    // Runs the step: 0, or a code above.
    int UpdatePatchFile();

    // The stages.
    int CheckPatchFile();
    int TryUnzipPackageWithRetry(const std::string& zipPath, const std::string& unzipDir);
    bool AnalysisFileNew(size_t package, const MoPatchFileEntry& entry);
    // alreadyInPlace: an xdelta entry whose game file has its new MD5 already (from an
    // earlier run that stopped in the copy stage); the copy stage skips it.
    bool AnalysisFileUpdate(size_t package, const MoPatchFileEntry& entry, bool& alreadyInPlace);

    // Entry decoders. CheckIsLzma: the file starts with "LZMA" (and holds a chunk start).
    bool CheckIsLzma(const std::string& path);
    // Unwraps the LZMA chunks of an entry of package k (path relative to its unzip folder)
    // in place.
    bool DoUnLzma(size_t package, const std::string& path);
    // Copies source to destination without the "MOCP", "MOXD" and "MORS" headers at its
    // start; sets the xdelta flag when "MOXD" was there.
    bool DoAnalysisFile(const std::string& source, const std::string& destination);
    bool UsesXdelta() const { return m_useXdelta; }

    void ReportProgress(int current, int total);

    // Staging paths of an entry ("" when the path would leave its folder).
    std::string UnzipDir(size_t package) const;
    std::string UnzipPath(size_t package, const std::string& path) const;
    std::string NewPath(const std::string& path) const;
    std::string DeltaPath(const std::string& path) const;
    std::string UpdatedPath(const std::string& path) const;
    std::string GamePath(const std::string& path) const;

private:
    struct PlannedEntry {
        size_t package = 0;
        const MoPatchFileEntry* entry = nullptr;
        // An update whose game file already has its new content (an earlier run got that far).
        bool inPlace = false;
    };

    bool IsAbortRequested() const;
    void ReportState(MO_PATCH_USER_STATE state);
    std::string LzmaTempPath(size_t package, const std::string& path) const;
    int CopyStage();
    int CopyEntry(const PlannedEntry& planned);

    std::string m_appkey;
    std::string m_gameDir;
    std::string m_patchInfoFile;
    std::string m_patchDir;
    std::string m_workDir = "TempUpdata";
    std::string m_oldVersion;
    std::string m_newVersion;
    bool m_preloaded = false;
    std::vector<MoPatchPackage> m_packages;
    std::vector<PlannedEntry> m_plan;

    int m_fileCount = 0;
    int m_addCount = 0;
    int m_updateCount = 0;
    int m_deleteCount = 0;
    bool m_useXdelta = false;

    KXEventHandle m_abortEvent;
    ProgressCallback m_progress;
    StateCallback m_state;
    GameRunningGuard m_gameRunning;
    KXSleepFunction m_sleep;
};
