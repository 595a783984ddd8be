/*
 * Sets up both ends of a launcher test: a resource server tree made from the source tree's dest
 * folder, and a launcher folder whose INI points at that server. The two sides agree because they
 * draw on the same version constant and the same launcher file list.
 */
#include "support/KXLauncherFolder.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Repair/KXRepairScenario.h"
#include "support/KXLoopbackServer.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using KXEngine::KXRepairScenario;

namespace {

constexpr const char* kLauncherVersion = "3.0.0";

// Built on first use and shared by the server tree and the local folder, so the two cannot differ.
const KXFixtureFiles& LauncherFiles()
{
    static const KXFixtureFiles files = {{"launcher_notes.txt", "launcher files"}};
    return files;
}

} // namespace

void KXWriteLauncherServerTree(const fs::path& serverRoot)
{
    const fs::path page = fs::path(KX_SOURCE_DIR) / "dest";
    KXFixtureFiles base;
    KXFixtureFiles games;
    for (const auto& e : fs::recursive_directory_iterator(page)) {
        if (e.is_directory())
            continue;
        // Each file goes into exactly one set: config/games.json into games, the rest into base.
        const std::string rel = fs::relative(e.path(), page).generic_string();
        (rel == "config/games.json" ? games : base).push_back({rel, KXReadFileBytes(e.path())});
    }
    KXWriteServerTree(serverRoot, KXRepairScenario::BaseResource, "1.0.5", base);
    KXWriteServerTree(serverRoot, KXRepairScenario::GameResource, "2.0.1", games);
    KXWriteServerTree(serverRoot, KXRepairScenario::LauncherUpdate, kLauncherVersion, LauncherFiles());
}

void KXWriteLauncherFolder(const fs::path& app, const KXLoopbackServer& server, const fs::path& programs)
{
    fs::create_directories(app);
    for (const char* name : {"KXLauncher", "VTWebviewWindow.so"})
        fs::copy_file(programs / name, app / name, fs::copy_options::overwrite_existing);
    KXWriteLocalFolder(KXRepairScenario::LauncherUpdate, app, app, kLauncherVersion, LauncherFiles());
    KXWriteFixtureBytes(app / "launcher.ini", KXLauncherIniFor(server));
}

std::string KXLauncherIniFor(const KXLoopbackServer& server)
{
    std::string ini;
    for (const char* section : {"Launcher", "BaseResource", "GameResource"}) {
        // The Launcher section names its mirrors updateUrl1 to updateUrl3, the two resource
        // sections resourceUrl1 to resourceUrl3.
        const char* key = std::strcmp(section, "Launcher") == 0 ? "updateUrl" : "resourceUrl";
        ini += std::string("[") + section + "]\n";
        for (int i = 1; i <= 3; ++i)
            ini += std::string(key) + std::to_string(i) + "=" + server.MirrorUrl(i) + "\n";
    }
    return ini;
}
