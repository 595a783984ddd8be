#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Engine/KXEngineRequest.h"
#include "Install/KXInstallPackage.h"

namespace KXEngine {

enum class KXInstallEntryState : int {
    Done = 0,
    ToDownload = 1,
    ToExtract = 2,
};

// The progress of one package, in package-list order.
struct KXInstallProgressEntry {
    std::wstring name;
    std::wstring md5;
    int64_t zipBytes = 0;
    bool downloaded = false;
    bool extracted = false;
    KXInstallEntryState state = KXInstallEntryState::ToDownload;
};

// What survives an interrupted install: install_progress.json in the version folder.
// Not locked: the pipeline guards it with its store lock.
class KXInstallProgressStore {
public:
    static constexpr const wchar_t* kFileName = L"install_progress.json";

    // Reads the file of the version folder; false (and an empty, not valid store) when it
    // is missing, does not parse or was written for another key, version or install path.
    bool Load(const std::wstring& versionFolder, const KXEngineRequest& request, const std::wstring& installVersion);
    // A fresh store: one entry per package, nothing downloaded.
    void InitFromPackages(const std::wstring& versionFolder, const KXEngineRequest& request,
                          const std::wstring& installVersion, const std::vector<KXInstallPackage>& packages);
    // Derives each entry's state from the package list and the zips in the version folder.
    void Reconcile(const std::wstring& versionFolder, const std::vector<KXInstallPackage>& packages);
    // Writes the file through a temporary name and a rename.
    bool Save() const;
    // Sets downloaded and extracted; an index out of range is ignored.
    void MarkExtracted(size_t index);
    int ExtractedCount() const;
    // Forgets the entries and marks the store not valid.
    void Clear();

    bool IsValid() const { return m_valid; }
    std::vector<KXInstallProgressEntry>& Entries() { return m_entries; }
    const std::vector<KXInstallProgressEntry>& Entries() const { return m_entries; }
    std::wstring FilePath() const;

    // Trimmed, '/' separators, no trailing separator (a root stays a root).
    static std::wstring NormalizeInstallPath(const std::wstring& path);
    // True when the file is there and its MD5 matches; an empty MD5 always matches.
    static bool ZipMatchesMd5(const std::wstring& zipPath, const std::wstring& md5);

private:
    void ResetEntries(const std::vector<KXInstallPackage>& packages);

    bool m_valid = false;
    std::wstring m_folder;
    std::wstring m_appKey;
    std::wstring m_version;
    std::wstring m_installPath;
    std::vector<KXInstallProgressEntry> m_entries;
};

} // namespace KXEngine
