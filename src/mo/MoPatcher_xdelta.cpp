#include "mo/MoPatcher_xdelta.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "common/KXLog.h"
#include "mo/MoFileHandle.h"
#include "mo/MoFileUtil.h"
#include "mo/MoNativePath.h"
#include "platform/process/KXChildProcess.h"
#include "platform/fs/KXFileSystem.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kAppendBlock = 256 * 1024;

// xdelta3 reads options until its first plain argument; a path must never pass as one.
std::string AsArgument(const std::string& path)
{
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

bool RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// A file of ours made with mkstemps; it is removed when the holder goes.
class TempFile {
public:
    bool Create(const fs::path& folder, const char* prefix)
    {
        std::string name = (folder / (std::string(prefix) + "XXXXXX.tmp")).string();
        const int fd = ::mkstemps(name.data(), 4);
        if (fd < 0)
            return false;
        ::close(fd);
        m_path = std::move(name);
        return true;
    }
    ~TempFile() { Remove(); }
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return m_path; }
    void Remove()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
        m_path.clear();
    }
    // The file now lives on under another name.
    void Release() { m_path.clear(); }

private:
    std::string m_path;
};

} // namespace

MoPatcher_xdelta& MoPatcher_xdelta::GetInstance()
{
    static MoPatcher_xdelta instance;
    return instance;
}

void MoPatcher_xdelta::SetProgramPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_program = path;
}

std::string MoPatcher_xdelta::ProgramPath() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_program;
}

int MoPatcher_xdelta::RunXdelta(const std::vector<std::string>& options) const
{
    std::string program = ProgramPath();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0)
        program = "xdelta3";
    std::vector<std::string> argv;
    argv.reserve(options.size() + 1);
    argv.push_back(std::move(program));
    argv.insert(argv.end(), options.begin(), options.end());
    return KXChildProcess::Run(argv);
}

int MoPatcher_xdelta::MakeDiffFile(const std::string& ansiOld, const std::string& ansiNew, const std::string& ansiOut)
{
    std::string oldFile, newFile, outFile;
    if (!MoAnsiToNativePath(ansiOld, oldFile) || !MoAnsiToNativePath(ansiNew, newFile) ||
        !MoAnsiToNativePath(ansiOut, outFile))
        return 3;

    // -f: xdelta3 refuses to replace an existing output without it.
    const int rc = RunXdelta({"-v", "-e", "-f", "-s", AsArgument(oldFile), AsArgument(newFile), AsArgument(outFile)});
    if (rc != 0) {
        KX_LOG_ERROR("xdelta Fail ErrorCode = %d", rc);
        return 2;
    }

    const std::string sidecar = outFile + ".mptxdtmp";
    RemoveFile(sidecar);
    struct stat st;
    if (::stat(outFile.c_str(), &st) != 0) {
        KX_LOG_ERROR("MakeDiffFile GetFileSize after xdelta path=%s", outFile.c_str());
        return 4;
    }

    if (::rename(outFile.c_str(), sidecar.c_str()) != 0) {
        if (!MoCopyFile(outFile, sidecar) || !RemoveFile(outFile)) {
            KX_LOG_WARN("MakeDiffFile could not stage raw xdelta err=%u", static_cast<unsigned>(errno));
            RemoveFile(sidecar);
            return 7;
        }
    }

    MoFileHandle out(::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    // Leaves the raw delta under the output name.
    auto restore = [&] {
        out.Close();
        RemoveFile(outFile);
        ::rename(sidecar.c_str(), outFile.c_str());
    };
    if (!out.IsValid()) {
        const int err = errno;
        ::rename(sidecar.c_str(), outFile.c_str());
        KX_LOG_ERROR("xdelta Fail open out Fail  ErrorCode = %d", err);
        return 4;
    }
    if (!KXFileSystem::WriteAll(out.Get(), kHeader, sizeof kHeader)) {
        const int err = errno;
        restore();
        KX_LOG_ERROR("xdelta Fail Write flag  ErrorCode = %d", err);
        return 7;
    }

    MoFileHandle in(::open(sidecar.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.IsValid()) {
        const int err = errno;
        restore();
        KX_LOG_ERROR("xdelta open sidecar Fail  ErrorCode = %d", err);
        return 4;
    }
    std::vector<char> block(kAppendBlock);
    for (;;) {
        const ssize_t n = ::read(in.Get(), block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            in.Close();
            restore();
            KX_LOG_ERROR("xdelta Fail fread sidecar  ErrorCode = %d", err);
            return 6;
        }
        if (n == 0)
            break;
        if (!KXFileSystem::WriteAll(out.Get(), block.data(), static_cast<size_t>(n))) {
            const int err = errno;
            in.Close();
            restore();
            KX_LOG_ERROR("xdelta Fail stream write  ErrorCode = %d", err);
            return 7;
        }
    }
    in.Close();
    // A failing close can be the first sign of a write that did not land.
    if (!out.Close()) {
        const int err = errno;
        restore();
        KX_LOG_ERROR("xdelta Fail stream write  ErrorCode = %d", err);
        return 7;
    }
    if (!RemoveFile(sidecar))
        KX_LOG_WARN("MakeDiffFile delete sidecar warn err=%u", static_cast<unsigned>(errno));
    return 0;
}

int MoPatcher_xdelta::DoPatchFile(const std::string& oldPath, const std::string& diffPath, const std::string& outPath)
{
    std::string oldFile, diffFile, outFile;
    if (!MoUtf8ToNativePath(oldPath, oldFile)) {
        KX_LOG_ERROR("xdelta copy src failed path=%s", oldPath.c_str());
        return 4;
    }
    if (!MoUtf8ToNativePath(diffPath, diffFile)) {
        KX_LOG_ERROR("xdelta copy diff failed path=%s", diffPath.c_str());
        return 4;
    }
    if (!MoUtf8ToNativePath(outPath, outFile))
        return 4;

    // The temporaries live beside the output: a game file can be far larger than the
    // system's temporary folder, and the result then lands by a rename.
    fs::path folder = fs::path(outFile).parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return 4;

    TempFile src;
    if (!src.Create(folder, "MoXdSrc_") || !MoCopyFile(oldFile, src.Path())) {
        KX_LOG_ERROR("xdelta copy src failed path=%s", oldFile.c_str());
        return 4;
    }
    TempFile diff;
    if (!diff.Create(folder, "MoXdDiff_") || !MoCopyFile(diffFile, diff.Path())) {
        KX_LOG_ERROR("xdelta copy diff failed path=%s", diffFile.c_str());
        return 4;
    }
    TempFile des;
    if (!des.Create(folder, "MoXdDes_")) {
        KX_LOG_ERROR("xdelta copy result failed path=%s", outFile.c_str());
        return 4;
    }

    const int rc = RunXdelta({"-v", "-d", "-f", "-s", AsArgument(src.Path()), AsArgument(diff.Path()),
                              AsArgument(des.Path())});
    src.Remove();
    diff.Remove();
    if (rc != 0) {
        KX_LOG_ERROR("xdelta Fail ErrorCode = %d", rc);
        return 2;
    }

    // The new version keeps the old file's mode (a game program keeps its execute bit).
    struct stat st;
    if (::stat(oldFile.c_str(), &st) == 0)
        ::chmod(des.Path().c_str(), st.st_mode & 07777);
    if (::rename(des.Path().c_str(), outFile.c_str()) != 0) {
        KX_LOG_ERROR("xdelta copy result failed path=%s", outFile.c_str());
        return 7;
    }
    des.Release();
    return 0;
}
