#pragma once

#include <string>
#include <vector>

#include "mo/KXFileListEntry.h"

namespace KXEngine {

// Which file list describes a folder.
enum class KXManifestKind : int {
    GameInfoIni = 0, // the enciphered repair-info INI
    JsonFileList = 1,
};

// "GameInfoIni" or "JsonFileList", as log lines name the kinds.
const char* KXManifestKindName(KXManifestKind kind);

// Where ReadLocalVersion finds a version text.
enum class KXVersionSource : int {
    RepairInfo = 0,   // [Version] Version of a repair-info file
    JsonList = 1,     // "version" of a JSON file list
    VersionFile = 2,  // a server's plain version file
    PatchHistory = 3, // [PatchHistory] VersionNow of AutoPatch.ini
};

struct KXLocalBundle {
    std::wstring version;
    std::vector<KXFileListEntry> entries;
};

// Loads file lists and version texts. A list that names a path that is empty, absolute or
// has an empty, "." or ".." component, or whose "filelist" holds an element that is not an
// object, is refused as a whole; an entry whose size is not a non-negative integer that
// fits 64 bits is skipped.
class KXFileListManifest {
public:
    // Clears entries first; false for a missing or unreadable list.
    static bool LoadFileList(KXManifestKind kind, const std::wstring& path, std::vector<KXFileListEntry>& entries);

    // The list and its version; a missing or unreadable file leaves an empty bundle.
    static void ReadLocalBundle(KXManifestKind kind, const std::wstring& path, KXLocalBundle& bundle);

    // Clears version first; true when a non-empty version was read.
    static bool ReadLocalVersion(KXVersionSource source, const std::wstring& path, std::wstring& version);
};

// The file exists with the entry's size and, unless the size is 0, its MD5 (JSON lists) or
// CRC-32 (repair-info lists) matches the entry's, ignoring case.
bool CheckLocalFileAgainstEntry(const std::string& fullPath, const KXFileListEntry& entry, bool isJsonKind);

} // namespace KXEngine
