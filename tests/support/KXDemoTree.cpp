#include "support/KXDemoTree.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <json/json.h>

#include "Repair/KXRepairScenario.h"
#include "support/KXCipherFixture.h"
#include "support/KXInstallFixture.h"
#include "support/KXPatchFixture.h"
#include "support/KXServerFixture.h"
#include "support/KXTestData.h"

namespace fs = std::filesystem;
using KXEngine::KXRepairScenario;

namespace {

// The launcher folder's programs, as the build tree names them.
const char* const kLauncherPrograms[] = {"KXLauncher", "KXUpdate", "KXUninstall", "VTWebviewWindow.so"};

// Reads the file whole and unchanged; a file that can't be opened throws, so it can't slip into
// the tree as an empty one.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Trimmed(std::string url)
{
    // All trailing slashes go, so that the URL functions can add their own: "base//" becomes
    // "base", and the result has a single slash before "launcher/".
    while (url.ends_with('/'))
        url.pop_back();
    return url;
}

// A world file that 1.1 changes in the middle only, so its patch is a small delta.
std::string WorldData(const std::string& version)
{
    // The seed and length are the same for both versions, so they start from the same 262144
    // bytes. For 1.1 the 4096 bytes from offset 102400 up to 106496 are then overwritten; the
    // length stays the same.
    std::string bytes = KXRandomBytes(256 * 1024, 7);
    if (version != KXDemoTree::kInstallVersion) {
        const std::string change = KXRandomBytes(4096, 11);
        std::copy(change.begin(), change.end(), bytes.begin() + 100 * 1024);
    }
    return bytes;
}

const char kNews[] = "New in 1.1: the harbour district is open.";

struct GameVersionFiles {
    KXFixtureFiles files; // everything but GameInfo.ini
    std::string gameInfo; // enciphered repair info listing them
};

GameVersionFiles GameFiles(const std::string& version, const std::string& program)
{
    GameVersionFiles v;
    v.files = {{KXDemoTree::kGameBin, program},
               {"game.txt", KXDemoTree::GameText(version)},
               {"data/world.dat", WorldData(version)},
               {"data/music.dat", KXRandomBytes(96 * 1024, 5)}};
    // Any version other than the install version gets the news file, so 1.0 has four files and 1.1
    // has five.
    if (version != KXDemoTree::kInstallVersion)
        v.files.push_back({"data/news.txt", kNews});
    // The repair info is made last, from the complete list; a file added after this would be
    // missing from it.
    v.gameInfo = KXEncipherBytes(KXRepairInfoText(version, KXFixtureEntries(v.files)));
    return v;
}

// The result refers into files, so files has to outlive it. Asking for a path that isn't there is
// a mistake in this code, hence the logic_error.
const std::string& FileBytes(const KXFixtureFiles& files, const std::string& path)
{
    for (const auto& f : files) {
        if (f.path == path)
            return f.bytes;
    }
    throw std::logic_error("no file " + path);
}

void WriteGame(const fs::path& root, const std::string& program)
{
    const GameVersionFiles v10 = GameFiles(KXDemoTree::kInstallVersion, program);
    const GameVersionFiles v11 = GameFiles(KXDemoTree::kPatchedVersion, program);

    // The install of 1.0: the program, the data, and the game's text with its repair info.
    std::vector<KXInstallFixture::PackageSpec> packages = {
        {"kestrune_program.zip", {{KXDemoTree::kGameBin, program}}, {{KXDemoTree::kGameBin, 0755}}},
        {"kestrune_data.zip",
         {{"data/world.dat", FileBytes(v10.files, "data/world.dat")},
          {"data/music.dat", FileBytes(v10.files, "data/music.dat")}}},
        {"kestrune_info.zip", {{"game.txt", FileBytes(v10.files, "game.txt")}, {"GameInfo.ini", v10.gameInfo}}},
    };
    KXInstallFixture::WriteServerTree(root, KXDemoTree::kInstallVersion, packages);

    // Repair lists and files of both versions; the current one is written last.
    KXWriteServerTree(root, KXRepairScenario::GameRepair, KXDemoTree::kInstallVersion, v10.files);
    KXWriteServerTree(root, KXRepairScenario::GameRepair, KXDemoTree::kPatchedVersion, v11.files);

    // One patch step 1.0 -> 1.1 in two packages.
    KXWriteFixtureBytes(
        root / "AutoPatch" / "AutoPatch.ini",
        KXAutoPatchIniText(KXDemoTree::kPatchedVersion, {{KXDemoTree::kInstallVersion, KXDemoTree::kPatchedVersion}}));
    KXPatchStepBuilder step(KXDemoTree::kInstallVersion, KXDemoTree::kPatchedVersion);
    step.NewPackage("kestrune_1.1_game.zip")
        .UpdateWhole("game.txt", FileBytes(v11.files, "game.txt"))
        .UpdateDelta("data/world.dat", FileBytes(v10.files, "data/world.dat"), FileBytes(v11.files, "data/world.dat"))
        .NewPackage("kestrune_1.1_news.zip")
        .Add("data/news.txt", kNews, 2)
        .UpdateWhole("GameInfo.ini", v11.gameInfo);
    step.Write(root);
}

KXFixtureFiles FolderFiles(const fs::path& folder, const std::vector<std::string>& leaveOut)
{
    KXFixtureFiles files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        // is_regular_file follows links, so a link to a file would pass it; the second test leaves
        // links out.
        if (!e.is_regular_file() || e.is_symlink())
            continue;
        const std::string rel = fs::relative(e.path(), folder).generic_string();
        // Paths are compared relative to the folder and with forward slashes: "config/games.json"
        // leaves out that one file, not a games.json in some other subfolder.
        if (std::find(leaveOut.begin(), leaveOut.end(), rel) == leaveOut.end())
            files.push_back({rel, ReadBytes(e.path())});
    }
    // A directory is read in no fixed order; sorting makes the list the same on every run.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

Json::Value UrlList(const std::string& url)
{
    Json::Value list(Json::arrayValue);
    // All three entries name the same server.
    for (int i = 0; i < 3; ++i)
        list.append(url);
    return list;
}

Json::Value Texts(const char* name, const char* desc)
{
    Json::Value texts;
    texts["name"] = name;
    texts["desc"] = desc;
    return texts;
}

} // namespace

// Apart from the URL, the paths come from macros set when this is compiled, so the defaults fit
// only the build and source trees it was made from.
KXDemoTree::Options KXDemoTree::DefaultOptions(const std::string& baseUrl)
{
    Options options;
    options.baseUrl = baseUrl;
    options.programsDir = KX_TEST_BINARY_ROOT;
    options.gameProgram = fs::path(KX_TEST_HELPER_DIR) / "kx_demo_game";
    options.destDir = fs::path(KX_SOURCE_DIR) / "dest";
    return options;
}

std::string KXDemoTree::LauncherUrl(const std::string& baseUrl)
{
    return Trimmed(baseUrl) + "/launcher/";
}

std::string KXDemoTree::BaseResourceUrl(const std::string& baseUrl)
{
    return Trimmed(baseUrl) + "/base/";
}

std::string KXDemoTree::GameResourceUrl(const std::string& baseUrl)
{
    return Trimmed(baseUrl) + "/games/";
}

std::string KXDemoTree::GameUrl(const std::string& baseUrl)
{
    // This must match the folder that Write passes to WriteGame.
    return Trimmed(baseUrl) + "/game/" + kAppkey + "/";
}

std::string KXDemoTree::GameText(const std::string& version)
{
    return std::string("name=") + kGameName + "\nversion=" + version + "\n";
}

std::string KXDemoTree::LauncherIniText(const std::string& baseUrl)
{
    std::string text = "[Launcher]\n";
    // The keys are numbered from 1: updateUrl1, updateUrl2, updateUrl3, all with the same URL. The
    // game's own section further down uses unnumbered keys.
    for (int i = 1; i <= 3; ++i)
        text += "updateUrl" + std::to_string(i) + "=" + LauncherUrl(baseUrl) + "\n";
    text += "\n[BaseResource]\n";
    for (int i = 1; i <= 3; ++i)
        text += "resourceUrl" + std::to_string(i) + "=" + BaseResourceUrl(baseUrl) + "\n";
    text += "\n[GameResource]\n";
    for (int i = 1; i <= 3; ++i)
        text += "resourceUrl" + std::to_string(i) + "=" + GameResourceUrl(baseUrl) + "\n";
    text += std::string("\n[") + kAppkey + "]\n";
    for (const char* key : {"updateUrl", "repairUrl", "installUrl"})
        text += std::string(key) + "=" + GameUrl(baseUrl) + "\n";
    return text;
}

std::string KXDemoTree::GamesJsonText(const std::string& baseUrl)
{
    Json::Value game;
    game["appkey"] = kAppkey;
    game["regKey"] = kGameRegPath;
    game["updateURI"] = UrlList(GameUrl(baseUrl));
    game["repairURI"] = UrlList(GameUrl(baseUrl));
    game["installURI"] = UrlList(GameUrl(baseUrl));
    game["updateType"] = 0;
    game["gameBin"] = kGameBin;
    game["statue"] = 0;
    game["size"] = "1MB";
    game["multiOpen"] = 0;
    game["gameInstallPathKey"] = kGameName;
    game["cacheDir"] = "cache";
    game["cn"] = Texts(kGameName, "一个小小的演示游戏：安装、更新和修复都从本机的资源服务器进行。");
    game["tw"] = Texts(kGameName, "一個小小的示範遊戲：安裝、更新和修復都從本機的資源伺服器進行。");
    game["en"] = Texts(kGameName,
                       "A tiny demo game, installed, patched and repaired from a resource server on this machine.");
    game["kr"] = Texts(kGameName, "이 컴퓨터의 리소스 서버에서 설치, 패치, 복구되는 작은 데모 게임입니다.");
    game["ja"] = Texts(kGameName, "このマシンのリソースサーバーからインストール、更新、修復される小さなデモゲーム。");
    Json::Value catalogue(Json::arrayValue);
    catalogue.append(game);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, catalogue) + "\n";
}

KXDemoTree::Result KXDemoTree::Write(const fs::path& root, const Options& options)
{
    if (options.baseUrl.empty())
        throw std::invalid_argument("no base URL");
    fs::create_directories(root);
    Result result;

    // The launcher folder's programs, as many as the build has.
    KXFixtureFiles programs;
    for (const char* name : kLauncherPrograms) {
        const fs::path file = options.programsDir / name;
        if (fs::is_regular_file(file)) {
            programs.push_back({name, ReadBytes(file)});
            result.launcherFiles.push_back(name);
        }
    }
    const fs::path launcherRoot = root / "launcher";
    KXWriteServerTree(launcherRoot, KXRepairScenario::LauncherUpdate, kLauncherVersion, programs);
    result.launcherGameInfo = launcherRoot /
                              KXServerLayoutOf(KXRepairScenario::LauncherUpdate, kLauncherVersion).listPath;

    // The page without its catalogue, which comes with the game resources.
    const std::string catalogue = "config/games.json";
    KXWriteServerTree(root / "base", KXRepairScenario::BaseResource, kResourceVersion,
                      FolderFiles(options.destDir, {catalogue, "baseFileList.json", "gamesFileList.json"}));
    KXWriteServerTree(root / "games", KXRepairScenario::GameResource, kResourceVersion,
                      {{catalogue, GamesJsonText(options.baseUrl)}});

    WriteGame(root / "game" / kAppkey, ReadBytes(options.gameProgram));
    return result;
}
