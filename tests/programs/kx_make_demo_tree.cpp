// Writes the demo resource server tree (support/KXDemoTree.h) into a folder.
//
//   kx_make_demo_tree [--base-url URL] [--programs DIR] [--game-program FILE] [--dest DIR]
//                     [--launcher-ini FILE] <folder>
//
// URL is where the folder will be served (default http://127.0.0.1:8080); the programs default
// to the build tree, dest/ to the source tree. --launcher-ini also writes a launcher.ini that
// points at the served tree. Prints what it wrote as key=value lines.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "support/KXDemoTree.h"
#include "support/KXServerFixture.h"

namespace fs = std::filesystem;

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: kx_make_demo_tree [--base-url URL] [--programs DIR] [--game-program FILE]\n"
                         "                         [--dest DIR] [--launcher-ini FILE] <folder>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    KXDemoTree::Options options = KXDemoTree::DefaultOptions("http://127.0.0.1:8080");
    fs::path launcherIni;
    fs::path folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--base-url" && hasValue)
            options.baseUrl = argv[++i];
        else if (arg == "--programs" && hasValue)
            options.programsDir = argv[++i];
        else if (arg == "--game-program" && hasValue)
            options.gameProgram = argv[++i];
        else if (arg == "--dest" && hasValue)
            options.destDir = argv[++i];
        else if (arg == "--launcher-ini" && hasValue)
            launcherIni = argv[++i];
        else if (!arg.starts_with("--") && folder.empty())
            folder = arg;
        else
            return Usage();
    }
    if (folder.empty())
        return Usage();
    while (options.baseUrl.ends_with('/'))
        options.baseUrl.pop_back();

    try {
        const KXDemoTree::Result result = KXDemoTree::Write(folder, options);
        if (!launcherIni.empty())
            KXWriteFixtureBytes(launcherIni, KXDemoTree::LauncherIniText(options.baseUrl));
        std::string programs;
        for (const std::string& name : result.launcherFiles)
            programs += (programs.empty() ? "" : " ") + name;
        std::printf("tree=%s\n", fs::absolute(folder).c_str());
        std::printf("base_url=%s\n", options.baseUrl.c_str());
        std::printf("appkey=%s\n", KXDemoTree::kAppkey);
        std::printf("game_name=%s\n", KXDemoTree::kGameName);
        std::printf("game_reg_path=%s\n", KXDemoTree::kGameRegPath);
        std::printf("game_versions=%s %s\n", KXDemoTree::kInstallVersion, KXDemoTree::kPatchedVersion);
        std::printf("launcher_version=%s\n", KXDemoTree::kLauncherVersion);
        std::printf("launcher_programs=%s\n", programs.c_str());
        std::printf("launcher_gameinfo=%s\n", fs::absolute(result.launcherGameInfo).c_str());
        if (!launcherIni.empty())
            std::printf("launcher_ini=%s\n", fs::absolute(launcherIni).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx_make_demo_tree: %s\n", e.what());
        return 1;
    }
    return 0;
}
