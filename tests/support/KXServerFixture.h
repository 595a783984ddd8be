#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Repair/KXRepairScenario.h"
#include "mo/KXFileListEntry.h"

// Builders for the resource servers' content and for local folders of the four file-list
// scenarios, laid out as the servers and the launcher keep them:
//
//   game repair      GameVersion/version, GameVersion/Game_<v>/GameInfo.ini and files
//   launcher update  LauncherVersion/version, LauncherVersion/Launcher_<v>/GameInfo.ini and files
//   base resources   ResourceVersion/baseFileList.json and ResourceVersion/<files>
//   game resources   ResourceVersion/gamesFileList.json and ResourceVersion/<files>
//
// Locally the game's files and GameInfo.ini lie in its install folder, the launcher's in the
// launcher folder, the resources below <launcher folder>/dest. Builders throw on failure.

// One file: its path as a list names it ('\' or '/' separators) and its bytes.
struct KXFixtureFile {
    std::string path;
    std::string bytes;
};
using KXFixtureFiles = std::vector<KXFixtureFile>;

enum class KXListCipher { Enciphered, Plain };

// The entry a list carries for the file: size, upper-case MD5 and CRC-32.
KXFileListEntry KXFixtureEntry(const KXFixtureFile& file);
std::vector<KXFileListEntry> KXFixtureEntries(const KXFixtureFiles& files);

// {"version": ..., "filelist": [{"fileName", "size", "md5"}, ...]}.
std::string KXJsonFileListText(const std::string& version, const std::vector<KXFileListEntry>& entries);

// [Version] Version and [FileList] with FileCount (the number of entries unless given) and
// one "File<i>=path,md5,crc,size,extra" line per entry.
std::string KXRepairInfoText(const std::string& version, const std::vector<KXFileListEntry>& entries,
                             long long fileCount = -1);

// Writes bytes to path, creating its folders.
void KXWriteFixtureBytes(const std::filesystem::path& path, const std::string& bytes);

// Writes a repair-info text, enciphered with the system's keystream or plain.
void KXWriteRepairInfoFile(const std::filesystem::path& path, const std::string& text, KXListCipher cipher);

// The scenario's layout on a mirror (paths relative to the mirror, '/' separators).
struct KXServerLayout {
    std::string versionFile; // empty for the JSON scenarios (the list holds the version)
    std::string listPath;    // for version <v>
    std::string filesFolder; // for version <v>
};
KXServerLayout KXServerLayoutOf(KXEngine::KXRepairScenario scenario, const std::string& version);

// Writes the scenario's server content for the version below serverRoot (one mirror's tree).
// The repair-info list is enciphered unless told otherwise; listText replaces the generated
// list when it is not empty.
void KXWriteServerTree(const std::filesystem::path& serverRoot, KXEngine::KXRepairScenario scenario,
                       const std::string& version, const KXFixtureFiles& files,
                       KXListCipher cipher = KXListCipher::Enciphered, const std::string& listText = {});

// The scenario's local folder and local list, for a launcher folder and a game install folder.
std::filesystem::path KXLocalRepairDir(KXEngine::KXRepairScenario scenario, const std::filesystem::path& launcherDir,
                                       const std::filesystem::path& installDir);
std::filesystem::path KXLocalListPath(KXEngine::KXRepairScenario scenario, const std::filesystem::path& launcherDir,
                                      const std::filesystem::path& installDir);

// A local folder at the version: the files in the scenario's folder and its local list.
void KXWriteLocalFolder(KXEngine::KXRepairScenario scenario, const std::filesystem::path& launcherDir,
                        const std::filesystem::path& installDir, const std::string& version,
                        const KXFixtureFiles& files, KXListCipher cipher = KXListCipher::Enciphered);
