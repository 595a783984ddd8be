#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mo/KXFileListEntry.h"

// (index, total, path): index 0 with an empty path before the first entry, then one call
// per entry taken, numbered from 1; total is the file's FileCount.
using RepairInfoEntryCallback = std::function<void(int index, int total, const std::string& path)>;

// Reads a repair-info file (GameInfo.ini: [Version] Version and a [FileList] of
// "path,md5,crc,size,extra" lines), enciphered or plain. Each read works on a deciphered
// copy in the temporary folder that is removed before the read returns. Paths are UTF-8.
// Failures are false; the callers log them.
class MoVersionRepairInfo {
public:
    virtual ~MoVersionRepairInfo() = default;

    // Version and file list. Lines without exactly five non-empty values, or whose size is
    // not a decimal number that fits 64 bits, are skipped. A path that is empty, absolute or
    // has an empty, "." or ".." component fails the whole file.
    bool InputVerRepairInfoFile(const std::string& path, const RepairInfoEntryCallback& onEntry);
    bool LoadRepairInfoFile(const std::string& path);

    // The version through the private-profile reader; true even when it is empty.
    bool InputVersionFromProfile(const std::string& path);

    // The version through IniDocument; it must not be empty.
    bool InputVersionFromIniDocument(const std::string& path);

    std::string GetVersion() const { return m_version; }
    const std::vector<KXFileListEntry>& GetEntries() const { return m_entries; }

private:
    std::string m_version;
    std::vector<KXFileListEntry> m_entries;
};
