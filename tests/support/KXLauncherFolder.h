#pragma once

#include <filesystem>
#include <string>

class KXLoopbackServer;

// The built launcher in a folder of its own as after a fresh install (no dest yet), and a
// resource server tree for it: the source tree's dest/ as the base resource set, its
// config/games.json as the game resource set, and a launcher update of the version the
// folder already has, so no update is due. Throws on failure.

// Writes the server tree below serverRoot.
void KXWriteLauncherServerTree(const std::filesystem::path& serverRoot);

// launcher.ini text naming the server's three mirrors for every section.
std::string KXLauncherIniFor(const KXLoopbackServer& server);

// Copies KXLauncher and VTWebviewWindow.so from programs (the build tree unless given) into
// app, writes its launcher files at the server's version and a launcher.ini naming the
// server's three mirrors for every section.
void KXWriteLauncherFolder(const std::filesystem::path& app, const KXLoopbackServer& server,
                           const std::filesystem::path& programs = KX_TEST_BINARY_ROOT);
