#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Setup/KXSetupPayloadFormat.h"

class KXSetupPayload;

// One record of the carried-file table: the id of the carried file and its path under
// the install folder (UTF-8, '\' separators, NUL-terminated, zero-padded).
struct InstallFileRecord {
    uint32_t resId = 0;
    char fileDir[KXSetupPayloadFormat::kRecordPathSize] = {};
};
static_assert(sizeof(InstallFileRecord) == KXSetupPayloadFormat::kRecordSize);

// Reads the carried-file table from the setup's payload and writes carried files into
// the install folder. A file is written to a temporary name beside its target,
// size-checked, given its permission bits and only then renamed into place, so an
// interrupted install never leaves a half-written program where a working one was.
class CKXSetupResourceHelper {
public:
    // A carried file written to its temporary name, waiting to be renamed over its target.
    struct StagedFile {
        std::string temp;
        std::string target;
    };

    explicit CKXSetupResourceHelper(const KXSetupPayload& payload) : m_payload(payload) {}

    // Fills the list from the table. The whole table is refused when its size is not a
    // non-zero multiple of 264, or a record has no NUL within its 260 path bytes or a path
    // that is not a plain relative path inside the install folder.
    bool doReadInstallFileList(std::vector<InstallFileRecord>& list) const;
    static bool ParseInstallFileTable(const std::string& bytes, std::vector<InstallFileRecord>& list);

    // The record's path as a relative path with '/' separators; false when it is unsafe.
    static bool RecordRelativePath(const InstallFileRecord& record, std::wstring& path);

    // Stages and renames one file.
    bool WriteInstallPageToFile(const std::wstring& installFolder, const InstallFileRecord& record) const;

    // Writes the record's file to a temporary name in its target's folder; false (with
    // nothing left behind) on any failure.
    bool StageInstallPage(const std::wstring& installFolder, const InstallFileRecord& record, StagedFile& staged) const;
    // Renames the staged files over their targets in order; stops at the first failure.
    static bool CommitStaged(const std::vector<StagedFile>& files);
    // Removes temporary files that were not renamed.
    static void DiscardStaged(const std::vector<StagedFile>& files);

private:
    const KXSetupPayload& m_payload;
};
