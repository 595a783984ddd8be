#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "Engine/impl/KXTask.h"
#include "platform/msg/KXMsgTypes.h"
#include "platform/sync/KXClock.h"
#include "platform/sync/KXEvent.h"

// The game-running guard every game worker's request carries: application key (UTF-8)
// in, true while the game still runs after the user was asked.
using KXGameRunningGuard = std::function<bool(const char* appkey)>;

// Turns one queued game task into one synchronous engine run on the calling thread and
// the engine's callbacks and result into task events for the window: the request
// builder, the install, full-update/repair and patch workers, the game update checks and
// the desktop shortcut after an install. Every worker and the locked checks hold
// g_gameWorkLock for the whole engine operation; the no-lock checks take nothing.
//
// Application keys must be decimal digits: they name the engine's work folders, so any
// other key is refused (result 19) before an engine is made.
class KXTaskEngineHelper {
public:
    // Which of the game's URL triples a request gets.
    enum UrlKind : int { kInstallUrls = 0, kUpdateUrls = 1, kRepairUrls = 2 };

    // The engine as the workers use it: one object per run, loaded with one request.
    class Engine {
    public:
        virtual ~Engine() = default;
        virtual void SetRequest(const KXEngine::KXEngineRequest& request) = 0;
        virtual KXEngine::KXEngineResult DoInstall() = 0;
        virtual KXEngine::KXEngineResult DoRepair() = 0;
        virtual KXEngine::KXEngineResult DoUpdate(int kind) = 0;
        virtual KXEngine::KXEngineResult CheckUpdateNeeded(int kind) = 0;
    };
    using EngineFactory = std::function<std::unique_ptr<Engine>()>;

    // Seams for tests; set them before any worker runs. Null restores the real engine and
    // the real sleep.
    static void SetEngineFactory(EngineFactory factory);
    static void SetCheckSleep(KXSleepFunction sleep);
    static std::unique_ptr<Engine> MakeEngine();

    // Fills the request from the task: defaults, key, install path, window, abort event,
    // tempDir "temp_game/<key>", updateMode 1 for a task of updateType 1, the URL triple of
    // the kind and the guard.
    static void BuildEngineRequestFromTask(HWND window, const KXEventHandle& abortEvent, int urlKind,
                                           const KXGameRunningGuard& guard, KXEngine::KXEngineRequest& request,
                                           const KXTask& task);
    // The URL step: install, update or (any other kind) repair URLs of the game.
    static void SetUrlsByKind(KXEngine::KXEngineRequest& request, const std::wstring& appkey, int urlKind);

    // The workers; each returns the engine result (19 for a key that is not decimal).
    static KXEngine::KXEngineResult RunInstallTask(const KXTask& task, HWND window, const KXEventHandle& abortEvent,
                                                   const KXGameRunningGuard& guard);
    static KXEngine::KXEngineResult RunFullUpdateOrRepairTask(const KXTask& task, bool repair, HWND window,
                                                              const KXEventHandle& abortEvent,
                                                              const KXGameRunningGuard& guard);
    static KXEngine::KXEngineResult RunPatchUpdateTask(const KXTask& task, HWND window, const KXEventHandle& abortEvent,
                                                       const KXGameRunningGuard& guard);

    // CheckUpdateNeeded of the game up to three times while it answers 10, 1000 ms apart:
    // 17 means an update is due, 18 none, anything else an error. The no-lock checks run
    // on the main window's work threads and take its stop event as their abort event
    // (null: none), so a window that closes does not wait for a server.
    static KXEngine::KXEngineResult CheckGameFullUpdateNeeded(const KXTask& task);
    static KXEngine::KXEngineResult CheckGamePatchUpdateNeeded(const KXTask& task);
    static KXEngine::KXEngineResult CheckGameFullUpdateNeededNoLock(const KXTask& task,
                                                                    const KXEventHandle& abortEvent = nullptr);
    static KXEngine::KXEngineResult CheckGamePatchUpdateNeededNoLock(const KXTask& task,
                                                                     const KXEventHandle& abortEvent = nullptr);

    // The retry rule of every update check, on one engine: up to three calls while the
    // result is ServerVersionFailed, with a 1000 ms sleep between calls; a set abort event
    // (may be null) ends the retries.
    static KXEngine::KXEngineResult CheckWithRetry(Engine& engine, int kind, const KXSleepFunction& sleep,
                                                   const KXEventHandle& abortEvent = nullptr);

    // The desktop and menu shortcut of a freshly installed game, when the task asks for it:
    // the launcher program with "-game=<key>".
    static void TryCreateLauncherGameShortcut(const KXTask& task);
    // The launcher program the game shortcuts start: KXLauncher in the running program's
    // folder.
    static std::wstring LauncherProgramPath();
};
