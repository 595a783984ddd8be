#pragma once

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/KXInstallMarker.h"
#include "Shell/KXProcessUtil.h"
#include "Uninstall/UninstallDeleteOps.h"
#include "Uninstall/UninstallEngine.h"
#include "common/KXStringUtil.h"
#include "mo/KXFileListEntry.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/registry/KXRegKey.h"
#include "platform/registry/KXRegistry.h"
#include "support/KXFakeGame.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

inline std::wstring W(const fs::path& p)
{
    return Utf8StringToCString(p.string());
}

// A launcher installed below the test's root, with games, keys and desktop entries, as
// the setup and the launcher leave them.
class UninstallFixture : public KXTempDirTest {
protected:
    static constexpr const wchar_t* kLauncherKey = L"SOFTWARE\\KXLauncher";
    static constexpr const wchar_t* kEntryName = L"{2E9C6569-EC16-43B5-A163-65C2D0FC95B3}";

    void SetUp() override
    {
        KXTempDirTest::SetUp();
        // Retries would otherwise really wait between attempts; a sleep that does nothing keeps
        // tests with denied deletions fast.
        UninstallOps::SetRetrySleep([](uint32_t) {});
    }

    void TearDown() override
    {
        // Programs started by a test run from below the temporary root, so they are ended before
        // the base class cleans up.
        KXKillProcesses(m_started);
        // The hook is global, so one left set by a failed test would reach into the next test.
        KXFileSystem::SetFaultHook(nullptr);
        UninstallOps::SetRetrySleep({});
        // The window's handler holds a pointer to this fixture and must not outlive it.
        if (m_window)
            DestroyWindow(m_window);
        KXTempDirTest::TearDown();
    }

    // Only builds the path. The folder exists once a helper writes into it, which lets a test lay
    // out a launcher folder without a marker.
    fs::path Launcher() const { return Root() / "opt/KXLauncher"; }
    fs::path Home() const { return Root() / "home"; }
    fs::path Desktop() const { return Home() / "Desktop"; }
    fs::path Apps() const { return Home() / ".local/share/applications"; }

    // A repair-info list of the paths (contents do not matter to the uninstaller).
    static void WriteList(const fs::path& file, const std::vector<std::string>& paths,
                          KXListCipher cipher = KXListCipher::Enciphered)
    {
        std::vector<KXFileListEntry> entries;
        for (const auto& p : paths) {
            KXFileListEntry e;
            e.path = p;
            e.size = 1;
            // Every entry gets the same size and checksums, whatever its file holds: a file
            // containing "program" has seven bytes but is listed with size 1.
            e.md5 = "0CC175B9C0F1B6A831C399E269772661";
            e.crc = "E8B7BE43";
            entries.push_back(e);
        }
        KXWriteRepairInfoFile(file, KXRepairInfoText("1.0.0", entries), cipher);
    }

    static void SetValue(KXRegRoot root, const std::wstring& key, const std::wstring& name, const std::wstring& text)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on
        // without the value.
        KXRegKey k;
        ASSERT_EQ(KXRegKey::Create(root, key, k), KXRegResult::kOk);
        ASSERT_EQ(k.SetString(name, text), KXRegResult::kOk);
    }

    static bool KeyExists(KXRegRoot root, const std::wstring& key)
    {
        // Opens without creating, so asking about a key never brings it into being. Any result
        // other than kOk counts as absent.
        KXRegKey k;
        return KXRegKey::Open(root, key, k) == KXRegResult::kOk;
    }

    static std::wstring EntryKey() { return UninstallOps::UninstallEntryKeyPath(kEntryName); }

    // A desktop entry as the launcher writes one.
    void WriteEntry(const fs::path& path, const std::string& target)
    {
        // The target appears twice: quoted with an argument in Exec, and bare in
        // X-KXLauncher-Target. The uninstaller matches on the second, so an entry with Exec alone
        // is left in place.
        WriteFile(path, "[Desktop Entry]\nType=Application\nName=x\nExec=\"" + target +
                            "\" -game=1\nX-KXLauncher-Target=" + target + "\n");
    }

    // Can be called again in the same test to restore an installation, since it writes the same
    // paths each time.
    void InstallLauncher()
    {
        const fs::path l = Launcher();
        // These five are exactly the files named in the list written next.
        for (const char* f : {"KXLauncher", "KXUpdate", "KXUninstall", "VTWebviewWindow.so", "libcef/runtime.so"})
            WriteFile(l / f, "program");
        WriteList(l / "GameInfo.ini",
                  {"KXLauncher", "KXUpdate", "KXUninstall", "VTWebviewWindow.so", "libcef/runtime.so"});
        // None of these is in the list, so a run that followed the list alone would leave them
        // behind.
        for (const char* f : {"KXLauncher.bin", "Launch.log", "launcher.ini", "dest/index.html", "dest/js/app.js",
                              "cache/blob", "temp_game/1001/part", "locales/cn.pak"})
            WriteFile(l / f, "x");
        // Folders without any file have to go too, or the launcher folder could not be removed.
        fs::create_directories(l / "GPUCache/empty");
        // The engine refuses a folder without this marker, whatever else it contains.
        ASSERT_TRUE(KXInstallMarker::Write(W(l)));
        SetValue(KXRegRoot::kLocalMachine, EntryKey(), L"DisplayName", L"launcher");
        SetValue(KXRegRoot::kCurrentUser, kLauncherKey, L"Language", L"cn");
        WriteEntry(Desktop() / "Olvaris游戏启动器.desktop", (l / "KXLauncher").string());
        WriteEntry(Apps() / "Olvaris游戏/Olvaris游戏启动器.desktop", (l / "KXLauncher").string());
        // Points at the uninstaller, not the launcher, so removing shortcuts for one target only
        // would miss it.
        WriteEntry(Apps() / "Uninstall.desktop", (l / "KXUninstall").string());
    }

    // Tests fill this by position, so the order of the members matters; new ones belong at the end
    // with a default.
    struct Game {
        std::string appkey;
        // Relative to the current user's root. It may be empty or malformed to test how such keys
        // are handled.
        std::string regKey;
        fs::path installPath;
        std::vector<std::string> listed;
        // A path relative to installPath, optionally followed by arguments.
        std::string gameBin = "bin/game";
        std::string name = "Star Game";
    };

    // Writes the game's listed files and gameinfo.ini and registers it.
    void AddGame(const Game& game, bool writeFiles = true)
    {
        // False leaves the disk alone, for games registered at folders whose list the test has
        // written itself.
        if (writeFiles) {
            for (const auto& f : game.listed)
                WriteFile(game.installPath / f, "game");
            WriteList(game.installPath / "GameInfo.ini", game.listed);
        }
        KXRegKey key;
        // An empty regKey gets no installPath value, as that would land outside any game's key.
        if (KXRegKey::Create(KXRegRoot::kCurrentUser, Utf8StringToCString(game.regKey), key) == KXRegResult::kOk &&
            !game.regKey.empty())
            key.SetString(L"installPath", W(game.installPath));
        // Grows by one object per game, with a comma before all but the first: two games give
        // {..},{..}. Only regKey is escaped, so the other fields must not contain quotes or
        // backslashes.
        m_catalog += std::string(m_catalog.empty() ? "" : ",") + "{\"appkey\":\"" + game.appkey +
                     "\",\"regKey\":" + Json(game.regKey) + ",\"gameBin\":\"" + game.gameBin +
                     "\",\"cn\":{\"name\":\"" + game.name + "\"}}";
        // The whole file is rewritten on each call, so it is complete JSON after every game.
        // InstallLauncher does not touch it, so the two can be called in either order.
        WriteFile(Launcher() / "dest/config/games.json", "[" + m_catalog + "]");
    }

    static std::string Json(const std::string& text)
    {
        std::string out = "\"";
        for (char c : text) {
            // Each backslash or quote gets a backslash in front, so SOFTWARE\Game becomes
            // "SOFTWARE\\Game". Control characters are not escaped and must not occur.
            if (c == '\\' || c == '"')
                out += '\\';
            out += c;
        }
        return out + "\"";
    }

    // A window on this thread that records what the engine posts.
    HWND RecordingWindow()
    {
        m_window = KXCreateWindowHandle([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_UNINSTALL_PROGRESS) {
                // Takes over the payload that was posted as a bare pointer value, so it is freed
                // when the handler returns.
                auto record = KXAdoptPayload<UninstallProgressMsg>(lParam);
                // Progress posts carry a state as well; only those flagged as a state change go
                // into m_states.
                if (wParam & kUninstallFlagState)
                    m_states.push_back(static_cast<UninstallState>(record->state));
                m_progress.push_back({static_cast<int>(wParam), *record});
            } else if (message == WM_UNINSTALL_ALERT) {
                auto detail = KXAdoptPayload<std::wstring>(lParam);
                // An alert may come without a detail, which is recorded as an empty string.
                m_alerts.push_back({static_cast<int>(wParam), detail ? *detail : std::wstring()});
            }
            return 0;
        });
        return m_window;
    }

    UninstallRunResult RunEngine(bool delGames, bool delUserData)
    {
        CUninstallEngine engine(RecordingWindow(), delGames, delUserData, W(Launcher()), {});
        const UninstallRunResult result = engine.Run();
        // The engine's posts wait in this thread's queue until they are pumped. Returning earlier
        // would leave the recordings empty or partial.
        while (KXPumpMessages()) {
        }
        return result;
    }

    pid_t StartProgram(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        // Overwrites a placeholder of the same name, so a program of the installed launcher can be
        // started in place.
        fs::copy_file(KXFakeGameProgram(), path, fs::copy_options::overwrite_existing);
        // Numbered by the programs started so far, so each one writes its own record.
        const fs::path record = Root() / ("record-" + std::to_string(m_started.size()));
        // The child inherits these settings at launch. They are removed right after it, so that
        // later processes do not pick them up.
        setenv("KX_FAKE_GAME_RECORD", record.c_str(), 1);
        setenv("KX_FAKE_GAME_STAY", "1", 1);
        pid_t pid = -1;
        EXPECT_TRUE(KXLaunchProcess(W(path), L"", nullptr, &pid));
        unsetenv("KX_FAKE_GAME_RECORD");
        unsetenv("KX_FAKE_GAME_STAY");
        KXFakeGameRecord r;
        // The record comes from the child itself, so having it shows that the program runs before
        // the test goes looking for it.
        EXPECT_TRUE(KXReadFakeGameRecord(record, r));
        m_started.push_back(pid);
        return pid;
    }

    std::string m_catalog;
    HWND m_window;
    std::vector<UninstallState> m_states;
    std::vector<std::pair<int, UninstallProgressMsg>> m_progress;
    std::vector<std::pair<int, std::wstring>> m_alerts;
    std::vector<pid_t> m_started;
};
