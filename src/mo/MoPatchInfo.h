#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mo/MoPatchPackage.h"

// The patch information of one step (patchinfo_<from>_<to>.ini, stored enciphered):
// the two versions and the packages with their file lines.
class MoPatchInfo {
public:
    MoPatchInfo() = default;
    virtual ~MoPatchInfo() = default;

    // Reads the file (UTF-8 path) through a deciphered temporary copy. -1 for an empty
    // path, or when a count claims more lines than its section holds; 0 otherwise. A
    // file that cannot be copied or deciphered reads as 0 with no versions and no
    // packages, which callers reject as a version mismatch.
    int InputPatchInfoFile(const std::string& path);

    const std::string& GetVersionOld() const { return m_versionOld; }
    const std::string& GetVersionNew() const { return m_versionNew; }
    std::vector<MoPatchPackage> GetPackages() const { return m_packages; }
    // Hands the packages over, leaving none.
    std::vector<MoPatchPackage> TakePackages() { return std::move(m_packages); }

    // Every package name and every entry path must be a safe relative path (no root,
    // no empty, "." or ".." part, no NUL), since they name files in the step and game
    // folders. On failure, bad receives the offending text.
    static bool CheckNamesSafe(const std::vector<MoPatchPackage>& packages, std::string& bad);

private:
    std::string m_versionOld;
    std::string m_versionNew;
    std::vector<MoPatchPackage> m_packages;
};
