#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mo/MoPatcher.h"
#include "platform/process/KXChildProcess.h"

// The VCDIFF patcher: drives the xdelta3 program as a child process. Delta files it
// writes start with the five bytes "MOXD" + NUL; DoPatchFile takes the raw VCDIFF.
class MoPatcher_xdelta : public MoPatcher {
public:
    static constexpr const char* kDefaultProgram = "/usr/bin/xdelta3";
    static constexpr char kHeader[5] = {'M', 'O', 'X', 'D', '\0'};

    // The one instance of the process, made on first use.
    static MoPatcher_xdelta& GetInstance();

    int GetType() override { return 2; }

    // Writes "MOXD" + NUL and the delta from oldFile to newFile into outFile (an existing
    // one is replaced). The paths are ANSI (MoNativePath.h). 0, or 2 xdelta failed, 3 an empty argument, 4 the output missing
    // or not openable, 6 a read error, 7 a staging or write failure; after a failure past
    // xdelta the raw delta is left under outFile.
    int MakeDiffFile(const std::string& oldFile, const std::string& newFile, const std::string& outFile) override;

    // Rebuilds outFile from oldFile and a raw VCDIFF delta (UTF-8 paths). 0, or 2 xdelta failed,
    // 4 the output folder or its temporary failed, 7 writing or placing the result failed.
    // outFile may be oldFile; on failure an existing outFile is left as it was.
    int DoPatchFile(const std::string& oldFile, const std::string& diffFile, const std::string& outFile) override;

    // The same, and the upper-case MD5 of the new file, taken as its bytes pass by.
    int DoPatchFileWithMd5(const std::string& oldFile, const std::string& diffFile, const std::string& outFile,
                           std::string& md5Hex);

    // The xdelta3 program; when it is not there, "xdelta3" is looked up on PATH.
    void SetProgramPath(const std::string& path);
    std::string ProgramPath() const;

private:
    MoPatcher_xdelta() = default;

    int RunXdelta(const std::vector<std::string>& options,
                  const KXChildProcess::Options& child = KXChildProcess::Options{}) const;
    int Patch(const std::string& oldFile, const std::string& diffFile, const std::string& outFile, std::string* md5Hex);

    mutable std::mutex m_lock;
    std::string m_program = kDefaultProgram;
};
