/*
 * Turns files held in memory into a server tree or a local folder of one repair scenario, together
 * with the list that describes them. A generated list is digested from the same bytes that are
 * written, so the two agree. The scenario picks the folders and the list format: JSON for the two
 * resource scenarios, repair-info text for the others. Local and server builders share the same
 * file and list writers, and a failure throws, leaving what was already written in place.
 */
#include "support/KXServerFixture.h"

#include <fstream>
#include <stdexcept>

#include <json/json.h>

#include "mo/MoRepairInfoWriter.h"
#include "support/KXCipherFixture.h"

namespace fs = std::filesystem;
using KXEngine::KXRepairScenario;

namespace {

bool IsJsonScenario(KXRepairScenario scenario)
{
    return scenario == KXRepairScenario::BaseResource || scenario == KXRepairScenario::GameResource;
}

// Every scenario but BaseResource gets the games' name here, so callers first make sure that it is
// a JSON one.
std::string JsonListName(KXRepairScenario scenario)
{
    return scenario == KXRepairScenario::BaseResource ? "baseFileList.json" : "gamesFileList.json";
}

// A list path as the OS sees it below a folder.
fs::path Below(const fs::path& folder, const std::string& listPath)
{
    // On Linux a backslash is an ordinary character of a name: without the swap "a\b.txt" would
    // become one oddly named file instead of b.txt in folder a. The path must be relative, since
    // an absolute one would replace the folder when joined.
    std::string p = listPath;
    for (char& c : p) {
        if (c == '\\')
            c = '/';
    }
    return folder / p;
}

void WriteFiles(const fs::path& folder, const KXFixtureFiles& files)
{
    for (const KXFixtureFile& f : files)
        KXWriteFixtureBytes(Below(folder, f.path), f.bytes);
}

std::string ListText(KXRepairScenario scenario, const std::string& version, const KXFixtureFiles& files)
{
    const auto entries = KXFixtureEntries(files);
    return IsJsonScenario(scenario) ? KXJsonFileListText(version, entries) : KXRepairInfoText(version, entries);
}

// The cipher counts for repair-info lists only; a JSON list is written plain whatever is passed.
void WriteList(KXRepairScenario scenario, const fs::path& path, const std::string& text, KXListCipher cipher)
{
    if (IsJsonScenario(scenario))
        KXWriteFixtureBytes(path, text);
    else
        KXWriteRepairInfoFile(path, text, cipher);
}

} // namespace

KXFileListEntry KXFixtureEntry(const KXFixtureFile& file)
{
    KXFileListEntry e;
    if (!MoRepairInfoWriter::EntryOf(file.path, file.bytes, e))
        throw std::runtime_error("digests of a fixture file failed");
    return e;
}

// Keeps the order of the files and any duplicates, so entry i belongs to file i.
std::vector<KXFileListEntry> KXFixtureEntries(const KXFixtureFiles& files)
{
    std::vector<KXFileListEntry> out;
    for (const KXFixtureFile& f : files)
        out.push_back(KXFixtureEntry(f));
    return out;
}

// The CRC of an entry is left out. JsonCpp keeps members sorted by name, so "filelist" comes
// before "version" in the text whatever the order of assignment.
std::string KXJsonFileListText(const std::string& version, const std::vector<KXFileListEntry>& entries)
{
    Json::Value root(Json::objectValue);
    root["version"] = version;
    Json::Value list(Json::arrayValue);
    for (const KXFileListEntry& e : entries) {
        Json::Value item(Json::objectValue);
        item["fileName"] = e.path;
        item["size"] = static_cast<Json::Int64>(e.size);
        item["md5"] = e.md5;
        list.append(item);
    }
    root["filelist"] = list;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    return Json::writeString(builder, root);
}

std::string KXRepairInfoText(const std::string& version, const std::vector<KXFileListEntry>& entries,
                             long long fileCount)
{
    return MoRepairInfoWriter::Text(version, entries, fileCount);
}

void KXWriteFixtureBytes(const fs::path& path, const std::string& bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also sees an error that shows up only then,
    // such as a full disk.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void KXWriteRepairInfoFile(const fs::path& path, const std::string& text, KXListCipher cipher)
{
    if (cipher == KXListCipher::Enciphered)
        KXWriteEncipheredFile(path, text);
    else
        KXWriteFixtureBytes(path, text);
}

// For version 1.0.3 a game repair gets GameVersion/Game_1.0.3 with GameInfo.ini inside it. The
// resource layouts ignore the version: writing a second version to the same root goes into the
// same folder and replaces the list.
KXServerLayout KXServerLayoutOf(KXRepairScenario scenario, const std::string& version)
{
    switch (scenario) {
    case KXRepairScenario::GameRepair:
        return {"GameVersion/version", "GameVersion/Game_" + version + "/GameInfo.ini", "GameVersion/Game_" + version};
    case KXRepairScenario::LauncherUpdate:
        return {"LauncherVersion/version", "LauncherVersion/Launcher_" + version + "/GameInfo.ini",
                "LauncherVersion/Launcher_" + version};
    case KXRepairScenario::BaseResource:
    case KXRepairScenario::GameResource:
        return {"", "ResourceVersion/" + JsonListName(scenario), "ResourceVersion"};
    }
    throw std::invalid_argument("unknown scenario");
}

void KXWriteServerTree(const fs::path& serverRoot, KXRepairScenario scenario, const std::string& version,
                       const KXFixtureFiles& files, KXListCipher cipher, const std::string& listText)
{
    const KXServerLayout layout = KXServerLayoutOf(scenario, version);
    if (!layout.versionFile.empty())
        KXWriteFixtureBytes(serverRoot / layout.versionFile, version);
    // Digests are computed only when no text is given. A given text still goes through the cipher
    // for the repair-info scenarios, and an empty one means "generate", so an empty list cannot be
    // asked for here.
    WriteList(scenario, serverRoot / layout.listPath, listText.empty() ? ListText(scenario, version, files) : listText,
              cipher);
    // The files come after the list and may share its folder, so a file with the list's own name
    // replaces the list.
    WriteFiles(serverRoot / layout.filesFolder, files);
}

fs::path KXLocalRepairDir(KXRepairScenario scenario, const fs::path& launcherDir, const fs::path& installDir)
{
    switch (scenario) {
    case KXRepairScenario::GameRepair:
        return installDir;
    case KXRepairScenario::LauncherUpdate:
        return launcherDir;
    case KXRepairScenario::BaseResource:
    case KXRepairScenario::GameResource:
        return launcherDir / "dest";
    }
    throw std::invalid_argument("unknown scenario");
}

// With launcher folder /l, BaseResource gives /l/dest/baseFileList.json and LauncherUpdate gives
// /l/GameInfo.ini.
fs::path KXLocalListPath(KXRepairScenario scenario, const fs::path& launcherDir, const fs::path& installDir)
{
    const fs::path dir = KXLocalRepairDir(scenario, launcherDir, installDir);
    return IsJsonScenario(scenario) ? dir / JsonListName(scenario) : dir / "GameInfo.ini";
}

void KXWriteLocalFolder(KXRepairScenario scenario, const fs::path& launcherDir, const fs::path& installDir,
                        const std::string& version, const KXFixtureFiles& files, KXListCipher cipher)
{
    // Here the list is written last, so it wins over a file of the same name, the other way round
    // than in KXWriteServerTree.
    WriteFiles(KXLocalRepairDir(scenario, launcherDir, installDir), files);
    WriteList(scenario, KXLocalListPath(scenario, launcherDir, installDir), ListText(scenario, version, files), cipher);
}
