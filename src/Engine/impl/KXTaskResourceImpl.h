#pragma once

#include <functional>
#include <memory>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "platform/msg/KXMsgTypes.h"
#include "platform/sync/KXClock.h"

// The launcher's resource workers: the base resources (kind 2) and the game resources
// (kind 3) below ./dest are checked, updated and verified through the engine, with a
// backup copy of dest (temp_launcher_res/dest_game_bak) that a failed update can be rolled
// back to; and the launcher's own update check (kind 1). Every call runs on the calling
// thread and holds g_resourceWorkLock (g_launcherCheckLock for the launcher check) for the
// whole operation. Steps are reported to the window as task events with an empty
// application key; a null or dead window gets nothing and the work goes on.
//
// The backup only ever holds a destination that an update or a verification found good:
// a failed update or verification leaves it alone.
class KXTaskResourceImpl {
public:
    static constexpr const wchar_t* kDestDir = L"./dest/";
    static constexpr const wchar_t* kBackupDir = L"temp_launcher_res/dest_game_bak";

    // CheckUpdateNeeded of the kind, up to three times while it answers 10
    // (ServerVersionFailed), 1000 ms apart: 17 update needed, 18 none, else an error.
    static KXEngine::KXEngineResult CheckNeedUpdate(HWND window, int kind);
    // Up to three update attempts, 1000 ms apart; after the last failure the destination
    // is rolled back from the backup when restoreOnFailure is set. The last attempt's
    // result (0 on success).
    static KXEngine::KXEngineResult Update(HWND window, int kind, bool restoreOnFailure);
    // The destination against its local file list, offline.
    static KXEngine::KXEngineResult Verify(HWND window, int kind);
    // Copies the destination over the backup.
    static bool RefreshDestSnapshot();
    // The launcher's own check (kind 1), retried as CheckNeedUpdate. Callers take 17 and
    // 11 (LocalVersionFailed) as a due launcher update.
    static KXEngine::KXEngineResult CheckLauncherUpdateNeeded(HWND window);

    // "base" for kind 2, "game" for any other kind.
    static const char* ResourceKindName(int kind);
    // Request defaults, the window, tempDir "temp_launcher_res" and the base resource URLs
    // of launcher.ini for kind 2, else the game resource URLs.
    static void BuildResourceRequest(HWND window, int kind, KXEngine::KXEngineRequest& request);
    // Request defaults, the window, tempDir "temp_launcher" and the launcher update URLs.
    static void BuildLauncherCheckRequest(HWND window, KXEngine::KXEngineRequest& request);

    // The engine as these workers use it: one object per operation, made with its request.
    class Engine {
    public:
        virtual ~Engine() = default;
        virtual KXEngine::KXEngineResult DoUpdate(int kind) = 0;
        virtual KXEngine::KXEngineResult CheckUpdateNeeded(int kind) = 0;
        virtual KXEngine::KXEngineResult VerifyLocalResources(int kind) = 0;
    };
    using EngineFactory = std::function<std::unique_ptr<Engine>(const KXEngine::KXEngineRequest& request)>;

    // Seams for tests; set them before any worker runs. Null restores the real engine and
    // the real sleep.
    static void SetEngineFactory(EngineFactory factory);
    static void SetRetrySleep(KXSleepFunction sleep);
};
