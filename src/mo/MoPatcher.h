#pragma once

#include <string>

// A file patcher: makes a delta between two files and applies one. Results are small
// codes that each implementation documents; 0 is success.
class MoPatcher {
public:
    virtual int GetType() = 0;
    virtual int MakeDiffFile(const std::string& oldFile, const std::string& newFile, const std::string& outFile) = 0;
    virtual int DoPatchFile(const std::string& oldFile, const std::string& diffFile, const std::string& outFile) = 0;
    virtual ~MoPatcher() = default;
};
