/*
 * Runs KXGameUninstallImpl on a folder tree, registry key, shortcuts and game list made for the
 * test, and checks what goes and what stays. SetUp registers game 1001 with its install folder; a
 * test then writes files and a file list, starts the job, and compares the events caught by window
 * with what is left on disk and in the data center. Success takes away the key and the game's
 * entry, while a refused or failed run leaves both.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Engine/impl/KXGameUninstallImpl.h"
#include "Engine/impl/KXTaskEngineHelper.h"
#include "KXTaskEventRecorder.h"
#include "Shell/KXShortcutSpec.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"
#include "platform/registry/KXRegKey.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

using namespace KXEngine;
namespace fs = std::filesystem;

namespace {

// Must name the same key as game 1001 in the games.json of SetUp. There the doubled backslash is a
// JSON escape inside a raw string, here it is a C++ escape; both stand for one backslash.
constexpr char kRegKey[] = "SOFTWARE\\Olvaris\\g1001";

class KXGameUninstallTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        KXLog::InitOnce(KXLog::kDebug, "uninstall.log");
        WriteFile("dest/config/games.json",
                  R"([{"appkey":"1001","regKey":"SOFTWARE\\Olvaris\\g1001","gameBin":"bin/game"},
                                               {"appkey":"1002","regKey":"SOFTWARE\\Olvaris\\g1002"}])");
        ASSERT_TRUE(Center().Init(L"./dest/"));
        install = Root() / "games" / "g1001";
        fs::create_directories(install);
        ASSERT_TRUE(Center().AddMyGame(L"1001", Utf8StringToCString(install.string()), L"Game", true, true, 100, L""));
        // Shows that AddMyGame made the key, so a key missing later is the uninstall's doing.
        ASSERT_TRUE(RegKeyExists());
    }

    // The game installed again, with an empty install folder.
    void Reinstall()
    {
        // Clears leftovers of an earlier case before adding the game, which brings back the key
        // and entry that a successful run removed.
        fs::remove_all(install);
        fs::create_directories(install);
        ASSERT_TRUE(Center().AddMyGame(L"1001", Utf8StringToCString(install.string()), L"Game", true, true, 100, L""));
    }

    static CKXGameDataCenter& Center() { return CKXGameDataCenter::Instance(); }
    static bool RegKeyExists()
    {
        // Opening the key is the test for it; a result other than kOk counts as absent.
        KXRegKey key;
        return KXRegKey::Open(KXRegRoot::kCurrentUser, Utf8StringToCString(kRegKey), key) == KXRegResult::kOk;
    }

    // Writes the files below the install folder and a gameinfo.ini listing the paths given.
    void WriteGame(const KXFixtureFiles& files, const std::vector<std::string>& listed,
                   const std::string& iniName = "GameInfo.ini")
    {
        // Files and list are separate arguments, so a test can leave a file unlisted or list a
        // path that has no file.
        for (const auto& f : files)
            WriteFile(install / f.path, f.bytes);
        std::vector<KXFileListEntry> entries;
        for (const auto& path : listed) {
            KXFileListEntry e;
            e.path = path;
            // The entries share one hash, checksum and size whatever their files hold. Listed
            // files are still expected to go, so removal must follow the path and not a match of
            // the content.
            e.md5 = "D41D8CD98F00B204E9800998ECF8427E";
            e.crc = "00000000";
            e.size = 1;
            entries.push_back(e);
        }
        // The list is written enciphered, so the job has to decode it before it sees a path.
        KXWriteRepairInfoFile(install / iniName, KXRepairInfoText("1.0.0", entries), KXListCipher::Enciphered);
    }

    KXEngineResult Run(std::function<bool(const std::wstring&)> running = nullptr, int previousStatus = 100)
    {
        // An empty running callback lets the job go ahead without asking. The previous status is
        // handed in because the job sends it back in its closing event when it refuses or leaves
        // files.
        KXGameUninstallImpl job;
        job.appkey = L"1001";
        job.notifyWindow = window.hwnd;
        job.previousGameStatus = previousStatus;
        job.isGameRunning = std::move(running);
        return job.Run();
    }

    static void MakeShortcut(const std::string& key, const std::string& name)
    {
        KXTask task;
        task.appkey = key;
        task.gameName = name;
        task.createShortcut = 1;
        // The launcher's own helper makes the entry, on the desktop and in the programs folder,
        // with the game name as file name: "Old Name" gives "Old Name.desktop".
        KXTaskEngineHelper::TryCreateLauncherGameShortcut(task);
    }
    static std::vector<std::string> Entries(KXShellFolder folder)
    {
        std::wstring dir;
        std::vector<std::string> names;
        // An unknown or absent folder gives an empty list, so a check for no shortcuts also holds
        // where the folder was never made.
        if (!GetSpecialFolderPath(folder, dir) || !fs::exists(CStringToUtf8(dir)))
            return names;
        for (const auto& e : fs::directory_iterator(CStringToUtf8(dir)))
            names.push_back(e.path().filename().string());
        // The order of directory_iterator is unspecified, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A test may point this elsewhere before calling WriteGame, which writes below its current
    // value.
    fs::path install;
    KXTaskEventRecorder window;
};

} // namespace

TEST_F(KXGameUninstallTest, RemovesTheListedFilesWithProgressAndKeepsEverythingElse)
{
    KXFixtureFiles files;
    std::vector<std::string> listed;
    // Each turn lists two files, 60 in all; the seven top files make 67 and the three odd entries
    // 70, which is enough for two full progress steps and a remainder.
    for (int i = 0; i < 30; ++i) {
        files.push_back({"a/b/f" + std::to_string(i) + ".dat", "x"});
        listed.push_back("a/b/f" + std::to_string(i) + ".dat");
        files.push_back({"data/f" + std::to_string(i) + ".bin", "y"});
        // Listed with a backslash although the file was made with a slash, so both must lead to
        // the same file.
        listed.push_back("data\\f" + std::to_string(i) + ".bin");
    }
    for (int i = 0; i < 7; ++i) {
        files.push_back({"top" + std::to_string(i) + ".txt", "z"});
        listed.push_back("top" + std::to_string(i) + ".txt");
    }
    // Hostile or odd entries: through a link out of the folder, a folder, a missing file.
    files.push_back({"sub/keep.txt", "not listed"});
    listed.push_back("link/victim.txt");
    // This folder holds sub/keep.txt, which is not listed; removing the entry with all its
    // contents would lose that file.
    listed.push_back("sub");
    listed.push_back("gone/never.txt");
    ASSERT_EQ(listed.size(), 70u);
    // The player's own files and folders.
    files.push_back({"saves/user.sav", "mine"});
    files.push_back({"data/mine.txt", "mine"});
    WriteGame(files, listed);
    fs::create_directories(install / "screenshots");
    WriteFile(Root() / "outside" / "victim.txt", "outside");
    // Through this link, link/victim.txt leads to outside/victim.txt, so removing the listed path
    // as it stands would delete a file beyond the install folder.
    fs::create_directory_symlink(Root() / "outside", install / "link");

    // Shortcuts: the game's (also under an old name), another game's, and the player's own.
    MakeShortcut("1001", "Game");
    MakeShortcut("1001", "Old Name");
    MakeShortcut("1002", "Other");
    std::wstring desktop;
    ASSERT_TRUE(GetSpecialFolderPath(KXShellFolder::kDesktop, desktop));
    // Starts the launcher with -game=1001 but was not made by the helper. It must stay, so the
    // program and argument alone cannot be what marks a shortcut for removal.
    WriteFile(fs::path(CStringToUtf8(desktop)) / "Notes.desktop",
              "[Desktop Entry]\nType=Application\nName=Notes\nExec=" +
                  CStringToUtf8(KXTaskEngineHelper::LauncherProgramPath()) + " -game=1001\n");
    ASSERT_EQ(Entries(KXShellFolder::kDesktop),
              (std::vector<std::string>{"Game.desktop", "Notes.desktop", "Old Name.desktop", "Other.desktop"}));

    for (const char* dir : {"temp_game/1001", "temp_game_install/1001", "temp_game_patch/1001", "temp_game/1002"})
        WriteFile(fs::path(dir) / "part", "p");

    EXPECT_EQ(Run(), KXEngineResult::Success);
    // Progress is sent at 0, after each 32 entries and at the end: 0, 32, 64, 70. The entries that
    // are left alone count too, or the last value would fall short of 70.
    EXPECT_EQ(window.Lines(), (std::vector<std::string>{
                                  "4B27 {}",
                                  "4B28 {\"current\":0,\"total\":70}",
                                  "4B28 {\"current\":32,\"total\":70}",
                                  "4B28 {\"current\":64,\"total\":70}",
                                  "4B28 {\"current\":70,\"total\":70}",
                                  "4B2A {}",
                              }));
    for (const auto& e : window.events)
        EXPECT_EQ(e.appkey, "1001");

    EXPECT_FALSE(fs::exists(install / "a")) << "folders emptied by the uninstall go";
    EXPECT_FALSE(fs::exists(install / "GameInfo.ini"));
    EXPECT_FALSE(fs::exists(install / "top0.txt"));
    EXPECT_FALSE(fs::exists(install / "data" / "f0.bin"));
    EXPECT_EQ(ReadFile(install / "data" / "mine.txt"), "mine");
    EXPECT_EQ(ReadFile(install / "saves" / "user.sav"), "mine");
    EXPECT_EQ(ReadFile(install / "sub" / "keep.txt"), "not listed");
    EXPECT_TRUE(fs::is_directory(install / "screenshots")) << "an empty folder nobody listed stays";
    EXPECT_EQ(ReadFile(Root() / "outside" / "victim.txt"), "outside");
    EXPECT_TRUE(fs::is_symlink(install / "link"));

    EXPECT_EQ(Entries(KXShellFolder::kDesktop), (std::vector<std::string>{"Notes.desktop", "Other.desktop"}));
    EXPECT_EQ(Entries(KXShellFolder::kPrograms), std::vector<std::string>{"Other.desktop"});

    EXPECT_FALSE(fs::exists("temp_game/1001"));
    EXPECT_FALSE(fs::exists("temp_game_install/1001"));
    EXPECT_FALSE(fs::exists("temp_game_patch/1001"));
    EXPECT_TRUE(fs::exists("temp_game/1002/part"));

    EXPECT_FALSE(RegKeyExists());
    // The installed entry goes but the catalogue entry stays, so the game can be added again.
    EXPECT_TRUE(Center().GetMyGameEntry(L"1001").empty());
    EXPECT_FALSE(Center().GetCatalogEntry(L"1001").empty());
}

TEST_F(KXGameUninstallTest, AnInstallFolderLeftEmptyIsRemoved)
{
    // With each file listed, nothing is left once the list itself goes, so the install folder is
    // removed too, though not its parent. The list's name is in lower case here and must be found
    // all the same.
    WriteGame({{"bin/game", "g"}, {"bin/lib/x.so", "l"}, {"readme", "r"}}, {"bin/game", "bin/lib/x.so", "readme"},
              "gameinfo.ini");
    EXPECT_EQ(Run(), KXEngineResult::Success);
    EXPECT_FALSE(fs::exists(install));
    EXPECT_TRUE(fs::is_directory(install.parent_path()));
}

TEST_F(KXGameUninstallTest, WithoutAUsableFileListTheGameFilesStayAndTheGameStaysInstalled)
{
    struct {
        const char* name;
        std::function<void()> prepare;
        KXEngineResult expected;
        // Whether GameInfo.ini is expected to remain; looked at only when the run fails.
        bool listThere;
    } const cases[] = {
        {"no gameinfo.ini", [this] { WriteFile(install / "bin/game", "g"); }, KXEngineResult::FailedFileList, false},
        {"blank names only",
         [this] {
             WriteGame({{"bin/game", "g"}}, {"   ", "  \t "});
         },
         KXEngineResult::FailedFileList, true},
        {"a list leaving the folder",
         [this] {
             // One path that leaves the folder spoils the whole list: bin/game is a valid entry
             // and must stay too.
             WriteGame({{"bin/game", "g"}}, {"bin/game", "../../escape"});
         },
         KXEngineResult::FailedFileList, true},
        {"garbage list",
         [this] {
             WriteFile(install / "bin/game", "g");
             // The length 15 takes in the literal's closing zero byte, as the text itself has 14
             // bytes.
             WriteFile(install / "GameInfo.ini", std::string("\x01\x02\x03 not a list", 15));
         },
         KXEngineResult::FailedFileList, true},
        {"only a garbage list", [this] { WriteFile(install / "gameinfo.INI", "garbage"); }, KXEngineResult::Success,
         false},
        {"install folder already gone", [this] { fs::remove_all(install); }, KXEngineResult::Success, false},
    };
    // An unusable list beside bin/game is a failure, because game files would be left behind. The
    // same kind of list alone in the folder, or no folder at all, leaves nothing behind and counts
    // as success.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reinstall();
        MakeShortcut("1001", "Game");
        c.prepare();
        window.events.clear();
        EXPECT_EQ(Run(nullptr, 12), c.expected);
        // Both outcomes close with event 4B2A. The failed one adds the path, the status 12 given
        // to Run, and code 1, the value of FailedFileList.
        const std::string filesLeft = "4B2A {\"installPath\":\"" + install.string() +
                                      "\",\"previousGameStatus\":12,\"result\":\"files_left\",\"resultCode\":1}";
        const bool failed = c.expected != KXEngineResult::Success;
        EXPECT_EQ(window.Lines(), (std::vector<std::string>{"4B27 {}", failed ? filesLeft : "4B2A {}"}));
        if (failed) {
            // Nothing of the game went: files, list, shortcut, key and entry stay.
            EXPECT_EQ(ReadFile(install / "bin/game"), "g");
            EXPECT_EQ(fs::exists(install / "GameInfo.ini"), c.listThere);
            EXPECT_EQ(Entries(KXShellFolder::kDesktop), std::vector<std::string>{"Game.desktop"});
            EXPECT_TRUE(RegKeyExists());
            EXPECT_FALSE(Center().GetMyGameEntry(L"1001").empty());
        } else {
            EXPECT_FALSE(fs::exists(install / "gameinfo.INI")) << "a list that lists nothing goes";
            EXPECT_TRUE(Entries(KXShellFolder::kDesktop).empty());
            EXPECT_FALSE(RegKeyExists());
            EXPECT_TRUE(Center().GetMyGameEntry(L"1001").empty());
        }
        fs::remove_all(install);
    }
}

TEST_F(KXGameUninstallTest, AnInstallFolderThatIsTheHomeFolderIsNeverSwept)
{
    const fs::path home = getenv("HOME");
    // Set before WriteGame, so files and list land in the home folder. The list is a valid one,
    // which leaves the folder itself as the reason for the refusal.
    install = home;
    ASSERT_TRUE(Center().AddMyGame(L"1001", Utf8StringToCString(home.string()), L"Game", true, true, 100, L""));
    WriteGame({{"victim.txt", "v"}}, {"victim.txt"});
    EXPECT_EQ(Run(), KXEngineResult::FailedFileList);
    EXPECT_EQ(ReadFile(home / "victim.txt"), "v");
    EXPECT_TRUE(fs::exists(home / "GameInfo.ini"));
    EXPECT_TRUE(RegKeyExists()) << "the game stays installed";
}

TEST_F(KXGameUninstallTest, ARunningGameIsRefusedBeforeAnythingIsTouched)
{
    WriteGame({{"bin/game", "g"}}, {"bin/game"});
    MakeShortcut("1001", "Game");
    std::wstring asked;
    EXPECT_EQ(Run(
                  [&](const std::wstring& key) {
                      asked = key;
                      return true;
                  },
                  7),
              KXEngineResult::Aborted);
    EXPECT_EQ(asked, L"1001");
    // The refusal is the sole event: no 4B27 comes before it, and the status 7 given to Run is
    // sent back.
    EXPECT_EQ(window.Lines(), std::vector<std::string>{"4B29 {\"previousGameStatus\":7}"});
    EXPECT_TRUE(fs::exists(install / "bin/game"));
    EXPECT_TRUE(fs::exists(install / "GameInfo.ini"));
    EXPECT_EQ(Entries(KXShellFolder::kDesktop), std::vector<std::string>{"Game.desktop"});
    EXPECT_TRUE(RegKeyExists());
    EXPECT_FALSE(Center().GetMyGameEntry(L"1001").empty());
}

TEST_F(KXGameUninstallTest, KeysThatAreEmptyOrNotDigitsAreRefused)
{
    WriteFile("temp_game/x/part", "p");
    // Appended to "temp_game/", the second key would lead back to temp_game/x, the folder made
    // above. The third starts with digits, so a check of the leading characters alone would let it
    // pass.
    for (const wchar_t* key : {L"", L"../temp_game/x", L"12a"}) {
        KXGameUninstallImpl job;
        job.appkey = key;
        job.notifyWindow = window.hwnd;
        EXPECT_EQ(job.Run(), KXEngineResult::Unknown);
    }
    // Even with a window set, a refused key sends no event.
    EXPECT_TRUE(window.events.empty());
    EXPECT_TRUE(fs::exists("temp_game/x/part"));
    EXPECT_TRUE(RegKeyExists());
}
