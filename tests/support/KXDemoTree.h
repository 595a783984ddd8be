#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A complete demo resource server: one folder that a plain file server serves below one base
// URL, built with the fixture builders of this folder.
//
//   launcher/   LauncherVersion/...  the launcher folder's programs and repair info
//   base/       ResourceVersion/...  the page (a dest/ folder without its catalogue)
//   games/      ResourceVersion/...  the catalogue config/games.json naming the demo game
//   game/<appkey>/                   the demo game: InstallVersion/ (1.0, several packages),
//                                    GameVersion/ (repair lists of 1.0 and 1.1, current 1.1),
//                                    AutoPatch/ (one step 1.0 -> 1.1)
//
// The demo game is kx_demo_game installed as "kestrune" beside its game.txt; version 1.1
// changes game.txt, delta-patches a data file and adds data/news.txt, so the patch shows.
class KXDemoTree {
public:
    static constexpr const char* kAppkey = "1000000000001";
    static constexpr const char* kGameName = "Kestrune";
    static constexpr const char* kGameRegPath = "SOFTWARE\\olvarisgame\\kestrune";
    static constexpr const char* kGameBin = "kestrune";
    static constexpr const char* kInstallVersion = "1.0";
    static constexpr const char* kPatchedVersion = "1.1";
    static constexpr const char* kLauncherVersion = "1.0.0";
    static constexpr const char* kResourceVersion = "1.0.0";

    struct Options {
        std::string baseUrl;               // where the tree will be served, no trailing '/'
        std::filesystem::path programsDir; // KXLauncher, KXUpdate, KXUninstall, VTWebviewWindow.so
        std::filesystem::path gameProgram; // the built kx_demo_game
        std::filesystem::path destDir;     // the repository's dest/
    };

    struct Result {
        std::vector<std::string> launcherFiles; // program files the launcher folder carries
        std::filesystem::path launcherGameInfo; // the launcher's enciphered repair info
    };

    // Options with the build tree's and the source tree's paths.
    static Options DefaultOptions(const std::string& baseUrl);

    // Writes the whole tree below root (created; existing files are replaced). Throws on failure.
    static Result Write(const std::filesystem::path& root, const Options& options);

    // Mirror base URLs (with trailing '/') of each part below a base URL.
    static std::string LauncherUrl(const std::string& baseUrl);
    static std::string BaseResourceUrl(const std::string& baseUrl);
    static std::string GameResourceUrl(const std::string& baseUrl);
    static std::string GameUrl(const std::string& baseUrl);

    // launcher.ini pointing all three mirrors of every resource kind and the demo game's
    // section at the tree.
    static std::string LauncherIniText(const std::string& baseUrl);

    // The catalogue naming the demo game.
    static std::string GamesJsonText(const std::string& baseUrl);

    // game.txt of a version.
    static std::string GameText(const std::string& version);
};
