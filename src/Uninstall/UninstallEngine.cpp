/*
 * Runs one uninstall from start to finish and reports its progress to a dialog. Run drives four
 * phases in a fixed order: checking, games, launcher, cleanup. Checking fills the shared members
 * the later phases read (the resolved launcher folder, registry paths, the game list and the file
 * plans), and it alone can abort the run. After that a failure stops nothing: it is logged and,
 * where something that had to go is left behind, counted. Those counts decide which traces stay
 * for another run (a game's list and key, the launcher's list and marker, the uninstall entry) and
 * whether the outcome is done or incomplete.
 */
#include "Uninstall/UninstallEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <functional>
#include <cstdio>
#include <unistd.h>

#include "Config/KXAppInfo.h"
#include "Config/KXGameRegistry.h"
#include "Config/KXInstallMarker.h"
#include "Shell/KXRunOnBoot.h"
#include "Uninstall/Scan/ScanInstalledGames.h"
#include "Uninstall/UninstallDeleteOps.h"
#include "Uninstall/UninstallShellOps.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/registry/KXRegistry.h"
#include "platform/sync/KXClock.h"

// The engine's lines carry the engine's source name, also from the files that hold its
// operations.
#define KX_LOG_SOURCE "Engine\\UninstallEngine"

using namespace UninstallOps;

namespace {

// Six checking steps of 100 units each; the scan, the process check and the first plan load move
// the bar inside their own hundred.
constexpr int kCheckingTotal = 600;
constexpr uint64_t kProgressIntervalMs = 80;

// Programs of the launcher folder that must not run while it is removed: the launcher
// and its self-copy, the updater and its self-copy.
constexpr const wchar_t* kLauncherPrograms[] = {L"KXLauncher.bin", L"KXLauncher", L"KXUpdate", L"KXUpdate.bin"};
// The browser module; the web processes that loaded it hold the launcher folder's files.
constexpr wchar_t kBrowserModule[] = L"VTWebviewWindow.so";

// The result is a temporary: U8(x).c_str() may be passed straight into a call, but a pointer kept
// beyond that statement dangles.
std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// The attribute has the compiler check the arguments against the format string, so a wrong type is
// reported at build time.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Meant for short labels: vsnprintf cuts the text at 511 bytes and still ends it with a null, so a
// long name is shortened and never overruns the buffer.
std::string Format(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Can return an empty string when both names are empty. Callers have to cope: the running-game
// alert then carries no name, and the shortcut step is skipped.
std::wstring LinkNameOf(const InstalledGame& game)
{
    return game.gameName.empty() ? game.name : game.gameName;
}

// Per-file progress, at most one post per percent step and per 80 ms; the last file is
// always reported. The launcher variant also starts over when a new list begins.
class FileProgress {
public:
    // post is called synchronously from operator(), so whatever it captures by reference must
    // outlive this object. Both phases therefore declare their record before the FileProgress.
    FileProgress(std::function<void(int, int)> post, bool launcherVariant)
        : m_post(std::move(post)), m_launcherVariant(launcherVariant)
    {
    }

    // Needed between two lists when launcherVariant is false. Without it a one-file game following
    // another would report nothing: its single step is 100 percent, the same as the last one
    // posted.
    void Reset()
    {
        m_lastPercent = -1;
        m_lastMs = 0;
        m_lastTotal = -1;
        m_lastDone = 0;
    }

    void operator()(int done, int total)
    {
        // An empty list reports nothing; the check also keeps the division below from dividing by
        // zero.
        if (total <= 0)
            return;
        done = std::clamp(done, 0, total);
        if (m_launcherVariant) {
            // A changed total or a count that runs backwards means a new list. Going from 40/40 to
            // 1/40 clears the percent, so 1/40 is posted at once even if 80 ms have not passed.
            if (total != m_lastTotal || done < m_lastDone) {
                m_lastPercent = -1;
                m_lastTotal = total;
            }
            m_lastDone = done;
        }
        // Widened before multiplying, since done * 100 would overflow an int from about 21.4
        // million files. With 300 files, 1 and 2 both give 0 percent, so the second is dropped; 3
        // gives 1 percent and is posted if the interval has passed.
        const int percent = static_cast<int>(static_cast<int64_t>(done) * 100 / total);
        const uint64_t now = KXMonotonicMs();
        if (percent == m_lastPercent)
            return;
        // A negative last percent marks the first report of a list, which skips the time limit, as
        // does done == total. A percent dropped here is not remembered, so the next call can still
        // post it.
        if (m_lastPercent >= 0 && done < total && now - m_lastMs < kProgressIntervalMs)
            return;
        m_lastPercent = percent;
        m_lastMs = now;
        m_post(done, total);
    }

private:
    std::function<void(int, int)> m_post;
    bool m_launcherVariant;
    int m_lastPercent = -1;
    uint64_t m_lastMs = 0;
    int m_lastTotal = -1;
    int m_lastDone = 0;
};

} // namespace

CUninstallEngine::CUninstallEngine(HWND dialog, bool delGames, bool delUserData, const std::wstring& launcherPath,
                                   const std::wstring& fallbackFolder)
    : m_launcherPath(launcherPath), m_delGames(delGames), m_delUserData(delUserData), m_dialog(dialog),
      m_fallbackFolder(fallbackFolder)
{
}

// Covers an engine destroyed without a finished Run. After a Run this is a second Stop, because
// Run stops the prefetcher on each of its exits.
CUninstallEngine::~CUninstallEngine()
{
    m_prefetcher.Stop();
}

// Names relative to the launcher folder. PhaseDeleteLauncher removes each with its whole tree,
// whatever is inside, so add a name only if nothing of the user's can be stored under it.
const std::vector<std::wstring>& CUninstallEngine::FixedFolders()
{
    static const std::vector<std::wstring> folders = {
        L"temp_d", L"temp_launcher", L"temp_game_install", L"temp_game_patch", L"temp_game_repair",
        L"temp_launcher_res", L"cache", L"dest", L"locales", L"swiftshader", L"temp_game", L"GPUCache",
        // The browser's data folder.
        L"webdata"};
    return folders;
}

// Single files in the launcher folder, removed whether or not the launcher's own list names them.
// The entry equal to kLauncherGameInfoFileName is treated specially: it stays while earlier
// launcher deletions have failed.
const std::vector<std::wstring>& CUninstallEngine::FixedFiles()
{
    static const std::vector<std::wstring> files = {
        L"GameInfo.ini", L"geInfo.ini",     L"Launch.log",   L"Launch.log.bak", L"launcher.ini",
        L"VTLauncher",   L"KXLauncher.bin", L"KXUpdate.bin", L"webview.log",    L"debug.log"};
    return files;
}

void CUninstallEngine::Post(int flags, const UninstallProgressMsg& record) const
{
    PostUninstallProgress(m_dialog, flags, record);
}

// Raises the count that Run tests at the end. It does not stop the current phase, so one locked
// file does not keep the rest from being removed.
void CUninstallEngine::Fail(int count)
{
    m_result.failures += count;
}

// Starts from a fresh result and launcher failure count, then runs the phases in an order they
// depend on: the launcher's failures must be known before cleanup decides about the uninstall
// entry. The caller gets the outcome as the return value, while the dialog follows the posted
// states.
UninstallRunResult CUninstallEngine::Run()
{
    m_result = UninstallRunResult();
    m_launcherFailures = 0;
    KX_LOG_INFO("UninstallEngine::Run start");
    PostUninstallState(m_dialog, UninstallState::CHECKING);
    if (!PhaseChecking()) {
        m_prefetcher.Stop();
        KX_LOG_WARN("UninstallEngine::Run aborted at PhaseChecking");
        PostUninstallState(m_dialog, UninstallState::ABORTED);
        m_result.outcome = UninstallOutcome::kAborted;
        return m_result;
    }
    PhaseDeleteGames();
    PhaseDeleteLauncher();
    PostUninstallState(m_dialog, UninstallState::CLEANUP);
    PhaseCleanup();
    m_prefetcher.Stop();
    // Counts from all phases meet here. The dialog is sent ABORTED as in the early exit above, so
    // m_result.outcome is what tells the two apart: kAborted means checking refused, kIncomplete
    // means deletion ran and left something.
    if (m_result.failures > 0) {
        // Left-overs are not a success: the user is told to close what holds them and
        // run the uninstaller again, which the kept uninstall entry still offers.
        m_result.outcome = UninstallOutcome::kIncomplete;
        PostUninstallState(m_dialog, UninstallState::ABORTED);
        KX_LOG_WARN("UninstallEngine::Run incomplete failures=%d uninstallEntryKept=%d", m_result.failures,
                    m_result.uninstallEntryKept ? 1 : 0);
        return m_result;
    }
    m_result.outcome = UninstallOutcome::kDone;
    PostUninstallState(m_dialog, UninstallState::DONE);
    KX_LOG_INFO("UninstallEngine::Run done");
    return m_result;
}

// Picks a path without judging it: the folder given to the constructor wins, and the fallback is
// used when that one is empty. True means just that the path is not empty; PhaseChecking validates
// it afterwards.
bool CUninstallEngine::ResolveLauncherPath()
{
    if (!m_launcherPath.empty()) {
        KX_LOG_DEBUG("ResolveLauncherPath: source=workdir path=%s", U8(m_launcherPath).c_str());
        return true;
    }
    if (!m_fallbackFolder.empty()) {
        m_launcherPath = m_fallbackFolder;
        KX_LOG_DEBUG("ResolveLauncherPath: source=fallback_workdir path=%s", U8(m_launcherPath).c_str());
        return true;
    }
    KX_LOG_WARN("ResolveLauncherPath: no workdir source available");
    return false;
}

// Returns true when the run must be refused. It builds its paths from m_launcherPath, so
// PhaseChecking calls it after that path has been replaced by the resolved one. Programs that are
// not on disk are skipped without a process lookup.
bool CUninstallEngine::RefuseIfLauncherRunning()
{
    for (const wchar_t* program : kLauncherPrograms) {
        const std::wstring path = PathJoin(m_launcherPath, program);
        if (FileExists(path) && FindFirstProcessIdByPath(path) > 0) {
            KX_LOG_WARN("PhaseChecking failed: launcher process running bin=%s", U8(path).c_str());
            return true;
        }
    }
    const std::wstring module = PathJoin(m_launcherPath, kBrowserModule);
    if (FileExists(module) && FindFirstProcessIdMappingFile(module) > 0) {
        KX_LOG_WARN("PhaseChecking failed: launcher process running bin=%s", U8(module).c_str());
        return true;
    }
    return false;
}

// Gathers what the later phases need and makes every refusal before the first delete operation is
// called. On false the alert has already been posted and stored in m_result.alertType. Unreadable
// file lists are no reason to refuse: they are logged and the run goes on.
bool CUninstallEngine::PhaseChecking()
{
    KX_LOG_INFO("PhaseChecking start delGames=%d delUserData=%d", m_delGames ? 1 : 0, m_delUserData ? 1 : 0);
    m_record = UninstallProgressMsg();
    m_record.total = kCheckingTotal;
    // Sets bar and text together at the start of a step. m_record is reused throughout the phase,
    // so fields set by one step stay until another overwrites them.
    const auto step = [this](int cur, const wchar_t* key) {
        m_record.cur = cur;
        m_record.textKey = key;
        Post(kUninstallFlagStateProgress | kUninstallFlagStateText, m_record);
    };
    // Turns a callee's done/total into one step's hundred units. With base 300, 50 of 200 gives
    // 325; a total of 0 stays at 300, and a count above the total is held at 400. Equal values in
    // a row are posted once, which is why the lambda keeps its own last value and is mutable.
    const auto ranged = [this](int base) {
        return [this, base, last = -1](int done, int total) mutable {
            const int cur = total <= 0 ? base
                                       : std::min(base + static_cast<int>(int64_t(done) * 100 / total), base + 100);
            if (cur == last)
                return;
            last = cur;
            m_record.cur = cur;
            Post(kUninstallFlagStateProgress, m_record);
        };
    };

    KX_LOG_DEBUG("PhaseChecking step 1/6 appInfo");
    step(100, L"txt_checking_phase0");
    const CKXAppInfo& info = CKXAppInfo::GetInstance();
    m_launcherRegPath = info.GetLauncherRegPath();
    m_uninstallRegKey = info.GetUninstallRegKey();
    m_uninstallDisplayName = info.GetUninstallDisplayName();

    KX_LOG_DEBUG("PhaseChecking step 2/6 resolve launcher path");
    step(200, L"txt_checking_phase1");
    if (!ResolveLauncherPath()) {
        KX_LOG_ERROR("PhaseChecking failed: ResolveLauncherPath");
        m_result.alertType = kUninstallAlertNotFound;
        PostUninstallAlert(m_dialog, kUninstallAlertNotFound, {});
        return false;
    }
    KX_LOG_INFO("ResolveLauncherPath ok source=workdir path=%s", U8(m_launcherPath).c_str());
    std::wstring canonical;
    // Both checks are needed: the first demands the install marker, the second yields the
    // link-free path. canonical is filled by the second, so it must not be used unless the whole
    // condition passes.
    if (!IsValidLauncherInstallRoot(m_launcherPath) || !ResolveDeletionRoot(m_launcherPath, canonical)) {
        KX_LOG_WARN("PhaseChecking failed: launcher path validation failed path=%s", U8(m_launcherPath).c_str());
        m_result.alertType = kUninstallAlertNotFound;
        PostUninstallAlert(m_dialog, kUninstallAlertNotFound, {});
        return false;
    }
    // Every later step works on the folder itself, never through a link to it.
    m_launcherPath = canonical;
    if (RefuseIfLauncherRunning()) {
        m_result.alertType = kUninstallAlertLauncherRunning;
        PostUninstallAlert(m_dialog, kUninstallAlertLauncherRunning, {});
        return false;
    }

    KX_LOG_DEBUG("PhaseChecking step 3/6 scan games");
    step(300, L"txt_checking_phase2");
    ScanInstalledGames(m_games, m_launcherPath, m_launcherRegPath, ranged(300));
    KX_LOG_INFO("PhaseChecking scan done games=%u", static_cast<unsigned>(m_games.size()));

    // Games that are to be kept may go on running, so their processes matter only when they will
    // be deleted.
    if (m_delGames) {
        KX_LOG_DEBUG("PhaseChecking step 4/6 check game processes");
        step(400, L"txt_checking_phase3");
        const int n = static_cast<int>(m_games.size());
        for (int i = 0; i < n; ++i) {
            // With 4 games the bar goes 425, 450, 475, 500. An empty list never enters the loop,
            // so n is not zero in the division.
            m_record.cur = std::min(400 + 100 * (i + 1) / n, 500);
            Post(kUninstallFlagStateProgress, m_record);
            const InstalledGame& game = m_games[i];
            const std::wstring exe = GameProgramPath(game.installPath, game.gameBin);
            // A game without a usable program path, or whose program is already gone, does not
            // block the run. One running game is enough to refuse it.
            if (exe.empty() || !FileExists(exe) || FindFirstProcessIdByPath(exe) <= 0)
                continue;
            const std::wstring name = LinkNameOf(game);
            m_record.detail = name;
            Post(kUninstallFlagStateText, m_record);
            KX_LOG_WARN("PhaseChecking failed: game process running name=%s exe=%s", U8(name).c_str(), U8(exe).c_str());
            m_result.alertType = kUninstallAlertGameRunning;
            PostUninstallAlert(m_dialog, kUninstallAlertGameRunning, name.empty() ? std::wstring() : L"\n" + name);
            return false;
        }
    }

    m_record.detail.clear();
    KX_LOG_DEBUG("PhaseChecking step 5/6 load gameinfo");
    step(500, L"txt_checking_phase4");
    // Just the first game's list is read here, so deletion can begin without waiting; the lists of
    // the others come from the prefetcher. A failed read is a warning, because PhaseDeleteGames
    // checks the plan again before using it.
    if (!m_games.empty()) {
        InstalledGame& first = m_games.front();
        if (LoadGameInfoFromIni(first.installPath, kGameInfoFileName, first.plan, ranged(500)))
            KX_LOG_DEBUG("PhaseChecking: first game gameinfo files=%d", first.plan.count);
        else
            KX_LOG_WARN("PhaseChecking: LoadGameInfo failed first game path=%s",
                        U8(PathJoin(first.installPath, kGameInfoFileName)).c_str());
    }
    if (LoadGameInfoFromIni(m_launcherPath, kLauncherGameInfoFileName, m_launcherPlan, nullptr))
        KX_LOG_DEBUG("PhaseChecking: launcher GameInfo.ini files=%d", m_launcherPlan.count);
    else
        KX_LOG_WARN("PhaseChecking: LoadGameInfo failed launcher path=%s",
                    U8(PathJoin(m_launcherPath, kLauncherGameInfoFileName)).c_str());

    KX_LOG_DEBUG("PhaseChecking step 6/6 prefetch launcherFiles=%d", m_launcherPlan.ready ? 1 : 0);
    // With a single game the prefetcher is never started, and PhaseDeleteGames does not ask it for
    // anything either.
    if (m_games.size() > 1)
        m_prefetcher.Start(m_games);
    // This post moves the dialog to UNINSTALLING; Run itself posts the other states.
    m_record.state = static_cast<int>(UninstallState::UNINSTALLING);
    m_record.cur = kCheckingTotal;
    Post(kUninstallFlagState | kUninstallFlagStateProgress, m_record);
    KX_LOG_INFO("PhaseChecking done");
    return true;
}

// Reports k finished games out of n, for instance "...2/5". It uses a record of its own and does
// not set the state progress flag, so the per-file bar is left as it is.
void CUninstallEngine::PostOverall(int k, int n) const
{
    UninstallProgressMsg record;
    record.state = static_cast<int>(UninstallState::UNINSTALLING);
    record.overallCur = k;
    record.overallTotal = n;
    record.overallFlag = 1;
    record.textKey = L"txt_uninstalling";
    record.detail = Utf8StringToCString(Format("...%d/%d", k, n));
    Post(kUninstallFlagOverallProgress | kUninstallFlagStateText, record);
}

// Handles each game by itself: listed files, then the list file, then empty folders, shortcuts and
// registry key. A game whose files could not all be removed keeps its list and key, and the loop
// goes on with the next one.
void CUninstallEngine::PhaseDeleteGames()
{
    KX_LOG_INFO("PhaseDeleteGames start");
    if (!m_delGames || m_games.empty()) {
        KX_LOG_INFO("PhaseDeleteGames skipped delGames=%d games=%u", m_delGames ? 1 : 0,
                    static_cast<unsigned>(m_games.size()));
        return;
    }
    const int n = static_cast<int>(m_games.size());
    if (n > 1)
        PostOverall(0, n);
    const std::wstring launcherExe = PathJoin(m_launcherPath, L"KXLauncher");
    const std::wstring publisher = CKXAppInfo::GetInstance().GetPublisher();
    UninstallProgressMsg record;
    record.state = static_cast<int>(UninstallState::UNINSTALLING);
    FileProgress progress(
        [this, &record](int done, int total) {
            record.cur = done;
            record.total = total;
            Post(kUninstallFlagStateProgress, record);
        },
        false);

    for (int i = 1; i <= n; ++i) {
        const InstalledGame& game = m_games[i - 1];
        KX_LOG_INFO("PhaseDeleteGames game %d/%d path=%s", i, n, U8(game.installPath).c_str());
        // i counts from 1 while the plans count from 0. For i = 2 this waits for plan 1, the
        // second game, and then requests plan 2, the third. The first plan was already read by
        // PhaseChecking.
        const GameInfoPlan plan = i == 1 ? game.plan : m_prefetcher.WaitReady(i - 1);
        if (i < n)
            m_prefetcher.Request(i);
        // Without a usable list no game files are deleted, as there is no telling which belong to
        // the game. The list file, shortcuts and key are still dealt with.
        const bool listed = plan.ready && !plan.files.empty();
        if (!listed)
            KX_LOG_WARN("PhaseDeleteGames game %d/%d: gameinfo not ready or empty (ready=%d files=%u)", i, n,
                        plan.ready ? 1 : 0, static_cast<unsigned>(plan.files.size()));

        // A game that keeps files keeps its list and key too, so a later run finds it.
        bool keepRecord = false;
        std::wstring folder;
        // From here on the deletions use folder, the resolved path, and not the install path as
        // recorded. A refused path counts as one failure and its registry key stays.
        if (!ResolveGameFolder(game.installPath, m_launcherPath, folder)) {
            KX_LOG_WARN("PhaseDeleteGames game %d/%d: install path refused, files kept path=%s", i, n,
                        U8(game.installPath).c_str());
            Fail();
            keepRecord = true;
        } else {
            if (listed) {
                // progress is passed by std::ref below, so the callee updates this very object; a
                // plain copy would keep its state apart from what Reset clears here.
                progress.Reset();
                const std::string name = Format("PhaseDeleteGames game %d/%d files", i, n);
                const DeleteStats stats = DeleteFilesFromListLogged(name.c_str(), folder, plan.files,
                                                                    std::ref(progress));
                // With 100 listed files and 3 that cannot be deleted, the failure count rises by 3
                // and the list and key are kept. Files already missing are not in failed.
                if (stats.failed > 0) {
                    KX_LOG_WARN("PhaseDeleteGames game %d/%d file delete incomplete path=%s failed=%d", i, n,
                                U8(folder).c_str(), stats.failed);
                    Fail(stats.failed);
                    keepRecord = true;
                }
                // Posted past the FileProgress filter, so the bar ends full even when files
                // failed.
                record.cur = record.total = static_cast<int>(plan.files.size());
                Post(kUninstallFlagStateProgress, record);
            }
            if (keepRecord)
                KX_LOG_WARN("PhaseDeleteGames game %d/%d: gameinfo and key kept, files remain path=%s", i, n,
                            U8(folder).c_str());
            else if (!DeleteGameInfoIniIfExists(folder))
                Fail();
            // Has to follow the removal of the list file, which would otherwise keep the folder
            // from being empty. A folder that remains is logged and not counted as a failure,
            // since it may hold files the list does not name.
            if (listed) {
                KX_LOG_DEBUG("PhaseDeleteGames game %d/%d: RemoveEmptyDirectoriesBottomUp path=%s", i, n,
                             U8(folder).c_str());
                if (!RemoveEmptyDirectoriesBottomUp(folder))
                    KX_LOG_WARN("PhaseDeleteGames game %d/%d: RemoveEmptyDirectoriesBottomUp failed path=%s "
                                "error=%lu",
                                i, n, U8(folder).c_str(), static_cast<unsigned long>(errno));
                else if (DirectoryExists(folder))
                    KX_LOG_WARN("PhaseDeleteGames game %d/%d: install path remains path=%s", i, n, U8(folder).c_str());
            }
        }

        // Done even for a game that keeps files. The entries are matched by name and by the
        // launcher as their target, not by the game's program.
        const std::wstring linkName = LinkNameOf(game);
        if (linkName.empty())
            KX_LOG_DEBUG("PhaseDeleteGames game %d: skip shortcuts, link name empty", i);
        else
            DeleteKnownShortcuts(linkName, publisher, launcherExe);

        if (game.regKey.empty()) {
            KX_LOG_DEBUG("PhaseDeleteGames game %d: skip registry, regKey empty", i);
        } else if (keepRecord) {
            // A refused key is logged and left alone without counting as a failure; a permitted
            // key that cannot be deleted does count.
            KX_LOG_WARN("PhaseDeleteGames game %d: registry key kept regKey=%s", i, U8(game.regKey).c_str());
        } else if (!IsDeletableGameKey(game.regKey, m_launcherRegPath)) {
            // The key comes from the catalogue: only keys below the launcher's own prefix go.
            KX_LOG_WARN("PhaseDeleteGames game %d: registry key refused regKey=%s launcherRegPath=%s", i,
                        U8(game.regKey).c_str(), U8(m_launcherRegPath).c_str());
        } else {
            const std::string name = Format("PhaseDeleteGames game %d reg", i);
            if (!DeleteRegistryKeyLogged(name.c_str(), game.regKey))
                Fail();
        }
        if (n > 1)
            PostOverall(i, n);
    }
    DeleteShortcutsByTargetExe(m_launcherPath, "PhaseDeleteGames");
    KX_LOG_INFO("PhaseDeleteGames done");
}

// Removes the listed files, then the fixed folders, then the fixed files, and finally the marker.
// The order matters: each later stage looks at the failures so far to decide whether the list and
// the marker may go.
void CUninstallEngine::PhaseDeleteLauncher()
{
    KX_LOG_INFO("PhaseDeleteLauncher start");
    if (m_launcherPath.empty()) {
        KX_LOG_INFO("PhaseDeleteLauncher skipped: launcher path empty");
        return;
    }
    UninstallProgressMsg record;
    record.state = static_cast<int>(UninstallState::UNINSTALLING);
    record.textKey = L"txt_uninstalling_launcher";
    record.cur = 0;
    record.total = 100;
    Post(kUninstallFlagStateProgress, record);
    FileProgress progress(
        [this, &record](int done, int total) {
            record.cur = done;
            record.total = total;
            Post(kUninstallFlagStateProgress, record);
        },
        true);
    // Raises two counters: the overall one that makes the run incomplete, and m_launcherFailures,
    // which keeps the marker here and the uninstall entry in PhaseCleanup. Use this instead of
    // Fail for anything left in the launcher folder.
    const auto failLauncher = [this](int count) {
        m_launcherFailures += count;
        Fail(count);
    };

    if (m_launcherPlan.ready && !m_launcherPlan.files.empty()) {
        KX_LOG_DEBUG("PhaseDeleteLauncher: deleting %u files from GameInfo.ini",
                     static_cast<unsigned>(m_launcherPlan.files.size()));
        const DeleteStats stats = DeleteFilesFromListLogged("PhaseDeleteLauncher GameInfo files", m_launcherPath,
                                                            m_launcherPlan.files, std::ref(progress));
        if (stats.failed > 0) {
            KX_LOG_WARN("PhaseDeleteLauncher: GameInfo file delete incomplete path=%s failed=%d",
                        U8(m_launcherPath).c_str(), stats.failed);
            failLauncher(stats.failed);
        }
        record.cur = record.total = static_cast<int>(m_launcherPlan.files.size());
        Post(kUninstallFlagStateProgress, record);
    } else {
        KX_LOG_WARN("PhaseDeleteLauncher: skip GameInfo list ready=%d files=%u", m_launcherPlan.ready ? 1 : 0,
                    static_cast<unsigned>(m_launcherPlan.files.size()));
    }

    for (const auto& folder : FixedFolders()) {
        progress.Reset();
        const std::string name = Format("PhaseDeleteLauncher fixed dir %s", U8(folder).c_str());
        DeleteStats stats;
        // The tree can fail with no failed file, for example when just a folder could not be
        // removed. Then failed is 0 and 1 is counted; with 7 failed files, 7 are counted.
        if (!DeleteDirectoryTreeLogged(name.c_str(), PathJoin(m_launcherPath, folder), std::ref(progress), &stats))
            failLauncher(std::max(1, stats.failed));
        if (stats.total > 0) {
            record.cur = record.total = stats.total;
            Post(kUninstallFlagStateProgress, record);
        }
    }
    // Taken before the loop, so it covers the listed files and the fixed folders but not the fixed
    // files. A log file that fails to go therefore does not keep the list, though it does keep the
    // marker.
    const int listFailures = m_launcherFailures;
    for (const auto& file : FixedFiles()) {
        const std::string name = Format("PhaseDeleteLauncher fixed file %s", U8(file).c_str());
        // The list names the files that remain; a later run needs it to remove them.
        if (listFailures > 0 && file == kLauncherGameInfoFileName) {
            KX_LOG_WARN("%s kept, listed files remain failed=%d", name.c_str(), listFailures);
            continue;
        }
        if (!DeleteSingleFileLogged(name.c_str(), PathJoin(m_launcherPath, file)))
            failLauncher(1);
    }
    // The marker goes last, and only with everything else: a folder that still holds
    // launcher files stays recognisable, so the uninstaller can be run again on it.
    if (m_launcherFailures == 0) {
        // If this deletion fails, the added failure also keeps the uninstall entry.
        if (!DeleteSingleFileLogged("PhaseDeleteLauncher install marker", KXInstallMarker::PathIn(m_launcherPath)))
            failLauncher(1);
    } else {
        KX_LOG_WARN("PhaseDeleteLauncher: install marker kept, launcher files remain failed=%d", m_launcherFailures);
    }
    KX_LOG_INFO("PhaseDeleteLauncher done path=%s", U8(m_launcherPath).c_str());
}

// Removes what is left outside the file lists: empty folders, the logon start, the user key on
// request, shortcuts and the uninstall entry. The entry comes last because it depends on how the
// launcher's removal went.
void CUninstallEngine::PhaseCleanup()
{
    KX_LOG_INFO("PhaseCleanup start deleteUserData=%d", m_delUserData ? 1 : 0);
    const CKXAppInfo& info = CKXAppInfo::GetInstance();
    UninstallProgressMsg record;
    record.state = static_cast<int>(UninstallState::CLEANUP);
    // One unit for each step that calls next; deleting user data adds the fifth. A skipped step
    // does not call next, so the bar can end below the total.
    record.total = m_delUserData ? 5 : 4;
    const auto next = [this, &record] {
        ++record.cur;
        Post(kUninstallFlagStateProgress, record);
    };
    const std::wstring launcherExe = PathJoin(m_launcherPath, L"KXLauncher");

    if (m_launcherPath.empty()) {
        KX_LOG_WARN("PhaseCleanup: skip remove empty dirs, launcher path empty");
    } else {
        next();
        // Moves the process out of the launcher folder first, so that its working directory is not
        // a folder about to be removed. If this fails, the removal is tried all the same.
        const std::wstring temp = GetTempDirectory();
        if (temp.empty() || chdir(U8(temp).c_str()) != 0)
            KX_LOG_WARN("PhaseCleanup: GetTempDirectory empty, cwd not changed");
        KX_LOG_DEBUG("PhaseCleanup: RemoveEmptyDirectoriesBottomUp path=%s", U8(m_launcherPath).c_str());
        // A folder that stays is logged but not counted here; files that failed to go were counted
        // in PhaseDeleteLauncher.
        if (!RemoveEmptyDirectoriesBottomUp(m_launcherPath))
            KX_LOG_WARN("PhaseCleanup: RemoveEmptyDirectoriesBottomUp failed path=%s error=%lu",
                        U8(m_launcherPath).c_str(), static_cast<unsigned long>(errno));
        else if (DirectoryExists(m_launcherPath))
            KX_LOG_WARN("PhaseCleanup: launcher path remains path=%s", U8(m_launcherPath).c_str());
        else
            KX_LOG_DEBUG("PhaseCleanup: launcher path removed path=%s", U8(m_launcherPath).c_str());
    }

    const std::wstring taskName = info.GetBootAutoRunTaskName();
    if (m_launcherRegPath.empty()) {
        KX_LOG_DEBUG("PhaseCleanup: skip boot/user reg, launcherRegPath empty");
    } else if (taskName.empty()) {
        KX_LOG_DEBUG("PhaseCleanup: skip boot autorun, task name empty");
    } else {
        next();
        // Switching off is handed m_launcherRegPath, so it stands before the step that may delete
        // that key. A failure is logged and does not make the run incomplete.
        if (RunOnBoot(false, launcherExe, taskName, m_launcherRegPath))
            KX_LOG_DEBUG("ApplyBootAutoRun(FALSE) ok task=%s", U8(taskName).c_str());
        else
            KX_LOG_ERROR("ApplyBootAutoRun(FALSE) failed task=%s reg=%s", U8(taskName).c_str(),
                         U8(m_launcherRegPath).c_str());
        // Switched off, the logon entry would outlive the launcher it starts.
        std::wstring entry;
        // The target is compared as well as the name, so an entry of the same name that starts
        // another program stays.
        if (GetAutostartEntryPath(taskName, entry) && DeleteLinkIfTargetMatches(entry, launcherExe))
            KX_LOG_DEBUG("PhaseCleanup: logon entry removed path=%s", U8(entry).c_str());
    }

    if (m_delUserData) {
        if (m_launcherRegPath.empty()) {
            KX_LOG_DEBUG("PhaseCleanup: skip user registry, launcherRegPath empty");
        } else {
            next();
            KX_LOG_INFO("PhaseCleanup delete user registry key=%s", U8(m_launcherRegPath).c_str());
            // A key that is not deep enough is refused and left in place without a failure being
            // counted.
            if (!IsDeletableLauncherKey(m_launcherRegPath)) {
                KX_LOG_WARN("PhaseCleanup: user registry key refused key=%s", U8(m_launcherRegPath).c_str());
            } else if (!DeleteRegistryKeyLogged("PhaseCleanup user reg", m_launcherRegPath)) {
                Fail();
            }
        }
    }

    next();
    std::wstring linkName = m_uninstallDisplayName.empty() ? info.GetUninstallDisplayName() : m_uninstallDisplayName;
    if (linkName.empty()) {
        KX_LOG_DEBUG("PhaseCleanup: skip shortcuts, link name empty");
    } else {
        KX_LOG_DEBUG("PhaseCleanup: delete shortcuts name=%s", U8(linkName).c_str());
        DeleteKnownShortcuts(linkName, info.GetPublisher(), launcherExe);
    }
    // Catches launcher entries the lookup by name above did not remove, such as renamed ones. The
    // group folder goes after these sweeps, since it is removed only once no entry is left in it.
    DeleteShortcutsByTargetExe(m_launcherPath, "PhaseCleanup");
    // The setup's "Uninstall" entry starts the uninstaller.
    DeleteShortcutsByTargetExe(m_launcherPath, "PhaseCleanup", L"KXUninstall");
    RemoveEmptyShortcutGroup(info.GetPublisher());

    next();
    const std::wstring entryKey = UninstallEntryKeyPath(m_uninstallRegKey);
    // Either sign is enough: a counted launcher failure, or a marker still on disk. Failures of
    // games alone do not set it, as they are not added to m_launcherFailures.
    const bool launcherFilesRemain = m_launcherFailures > 0 || KXInstallMarker::IsPresent(m_launcherPath);
    if (m_uninstallRegKey.empty()) {
        KX_LOG_DEBUG("PhaseCleanup: skip uninstall registry, key empty");
    } else if (entryKey.empty()) {
        KX_LOG_WARN("PhaseCleanup: uninstall registry key refused key=%s", U8(m_uninstallRegKey).c_str());
    } else if (launcherFilesRemain) {
        // The entry is how the user reaches the uninstaller again.
        m_result.uninstallEntryKept = true;
        KX_LOG_WARN("PhaseCleanup: keep uninstall reg, launcher files remain key=%s", U8(entryKey).c_str());
    } else {
        KX_LOG_INFO("PhaseCleanup delete uninstall reg=%s", U8(m_uninstallRegKey).c_str());
        const KXRegResult result = KXRegistry::DeleteTree(KXRegRoot::kLocalMachine, entryKey);
        // A key that is already gone is as good as deleted. Any other result counts as a failure
        // and makes the run incomplete, with uninstallEntryKept still false because the entry was
        // not kept on purpose.
        if (result == KXRegResult::kOk || result == KXRegResult::kNotFound) {
            KX_LOG_DEBUG("PhaseCleanup delete uninstall reg ok key=%s", U8(entryKey).c_str());
        } else {
            KX_LOG_WARN("PhaseCleanup delete uninstall reg failed key=%s error=%lu", U8(entryKey).c_str(),
                        static_cast<unsigned long>(result));
            Fail();
        }
    }
    KX_LOG_INFO("PhaseCleanup done");
}
