#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mo/MoPatchPackage.h"

// Fixture builders for the patch servers' content and the installed game: the patch
// history (AutoPatch.ini), patch information (patchinfo_<from>_<to>.ini, plain or
// enciphered), step packages and the game's GameInfo.ini.

// Upper-case MD5 hex of bytes or of a file, as the system writes them.
std::string KXMd5Hex(const std::string& bytes);
std::string KXMd5HexOfFile(const std::filesystem::path& file);

// AutoPatch.ini: [PatchHistory] VersionNow and PatchNum, then one Patch_<i> section per
// pair (from, to) in the given order.
std::string KXAutoPatchIniText(const std::string& versionNow,
                               const std::vector<std::pair<std::string, std::string>>& patches);

// The text of a patch information file for the packages (their name, fileCount, size,
// md5 and file lines as given).
std::string KXPatchInfoText(const std::string& versionOld, const std::string& versionNew,
                            const std::vector<MoPatchPackage>& packages);

// Writes text to path, creating its folders, enciphered or plain.
void KXWriteInfoFile(const std::filesystem::path& path, const std::string& text, bool enciphered);

// The repair-info text of a game at the version (no file lines), and the game's
// GameInfo.ini with it, stored enciphered as installs keep it.
std::string KXGameInfoText(const std::string& version);
void KXWriteGameInfo(const std::filesystem::path& gameDir, const std::string& version);

// One patch step: packages of entries, written as the servers hold them into the step's
// folder (AutoPatch/AutoPatch_<from>_<to> below a server root).
class KXPatchStepBuilder {
public:
    KXPatchStepBuilder(std::string from, std::string to);
    ~KXPatchStepBuilder();
    KXPatchStepBuilder(const KXPatchStepBuilder&) = delete;
    KXPatchStepBuilder& operator=(const KXPatchStepBuilder&) = delete;

    const std::string& From() const { return m_from; }
    const std::string& To() const { return m_to; }
    // "AutoPatch/AutoPatch_<from>_<to>" and "patchinfo_<from>_<to>.ini".
    std::string RemoteFolder() const;
    std::string InfoName() const;

    // Later entries go into a new package of this name (the first package is
    // "patch_0.zip" unless this is called before any entry).
    KXPatchStepBuilder& NewPackage(const std::string& name);

    // Kind 1, whole file ("MOCP" header), optionally LZMA-wrapped in chunks.
    KXPatchStepBuilder& Add(const std::string& path, const std::string& content, size_t lzmaChunks = 0);
    // Kind 2, whole file.
    KXPatchStepBuilder& UpdateWhole(const std::string& path, const std::string& content, size_t lzmaChunks = 0);
    // Kind 2, xdelta delta from oldContent to newContent ("MOXD" header).
    KXPatchStepBuilder& UpdateDelta(const std::string& path, const std::string& oldContent,
                                    const std::string& newContent, size_t lzmaChunks = 0);
    // Kind 2, xdelta delta between two files on disk (large content), not wrapped.
    KXPatchStepBuilder& UpdateDeltaFromFiles(const std::string& path, const std::filesystem::path& oldFile,
                                             const std::filesystem::path& newFile);
    // Kind 3.
    KXPatchStepBuilder& Delete(const std::string& path);
    // The new GameInfo.ini of the target version, as an update (whole file).
    KXPatchStepBuilder& UpdateGameInfo();
    // Any line and zip entry, for damaged or hostile steps. An empty zipName puts no
    // entry into the zip.
    KXPatchStepBuilder& AddRaw(const MoPatchFileEntry& entry, const std::string& zipName, const std::string& bytes);

    // Writes the packages and the patch information (enciphered unless told otherwise)
    // into serverRoot / RemoteFolder(), and returns the package list the information
    // holds (sizes and MD5s filled).
    std::vector<MoPatchPackage> Write(const std::filesystem::path& serverRoot, bool encipherInfo = true) const;

    // Writes only the package zips into folder (for a step folder that is already local).
    std::vector<MoPatchPackage> WritePackages(const std::filesystem::path& folder) const;

private:
    struct Entry {
        MoPatchFileEntry line;
        std::string zipName;
        std::string bytes;
        std::filesystem::path file; // bytes come from here when set
    };
    struct Package {
        std::string name;
        std::vector<Entry> entries;
    };

    Package& Current();
    std::filesystem::path Scratch();
    KXPatchStepBuilder& AddEntry(int kind, const std::string& path, std::string payload, size_t lzmaChunks,
                                 const std::string& md5New, const std::string& md5Old);

    std::string m_from;
    std::string m_to;
    std::vector<Package> m_packages;
    // Holds large delta files until the packages are written.
    std::filesystem::path m_scratch;
};
