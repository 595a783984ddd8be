#include "mo/MoPatcher_xdelta.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <utility>
#include <vector>

#include "common/KXLog.h"
#include "mo/MoChecksumDetail.h"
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
    // A relative name such as "-s.bin" becomes "./-s.bin", which names the same file; absolute
    // paths pass unchanged.
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// A file that is already absent counts as removed, so this can run before a file is known to
// exist. Otherwise false, with the reason in errno.
bool RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// A file of ours made with mkstemps; it is removed when the holder goes.
class TempFile {
public:
    // Creates the file at once, so the name is reserved and no other process can be given it. The
    // descriptor is closed and the caller opens the path again with its own flags.
    bool Create(const fs::path& folder, const char* prefix)
    {
        std::string name = (folder / (std::string(prefix) + "XXXXXX.tmp")).string();
        // The 4 is the length of ".tmp", the suffix mkstemps must keep; it replaces the six X
        // characters before it in the buffer of name itself.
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
    // Empty means nothing is owned, which is what makes Remove after Release, or a second Remove,
    // do nothing.
    std::string m_path;
};

// Hashes a file on a second thread while it is being written, reading back from the
// page cache what the writer has published, so the digest adds no time of its own.
class GrowingFileDigest {
public:
    // The descriptor is borrowed: it must be readable and stay open until Finish has returned.
    explicit GrowingFileDigest(int fd) : m_fd(fd), m_thread([this] { Run(); }) {}
    ~GrowingFileDigest() { Finish(); }
    GrowingFileDigest(const GrowingFileDigest&) = delete;
    GrowingFileDigest& operator=(const GrowingFileDigest&) = delete;

    // Takes the total written so far, not the size of the last block: blocks of 100 and 50 bytes
    // are published as 100, then 150. Call it only after the bytes are in the file, since the
    // reader treats an early end of file as a failure.
    void Published(uint64_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_published = bytes;
        }
        m_changed.notify_one();
    }

    // Waits for the digest of everything published; false when reading back failed.
    bool Finish(std::string* hex = nullptr)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_changed.notify_one();
        // Once joined, the worker no longer touches m_ok and m_md5, so they are read below without
        // the lock. The destructor's later call finds nothing to join and passes no hex, so the
        // digest isn't finalised twice.
        if (m_thread.joinable())
            m_thread.join();
        return m_ok && (!hex || m_md5.FinalHex(*hex));
    }

private:
    void Run()
    {
        std::vector<unsigned char> block(1 << 20);
        uint64_t hashed = 0;
        for (;;) {
            uint64_t target;
            bool done;
            {
                // Target and done are taken under one lock. Since Finish comes after the last
                // Published, a true done means target is the final size, and the loop below hashes
                // up to it before the thread ends. An empty file wakes here with target 0 and gets
                // the digest of no bytes.
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [&] { return m_done || m_published > hashed; });
                target = m_published;
                done = m_done;
            }
            while (m_ok && hashed < target) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), target - hashed));
                // pread carries its own offset, so reading leaves the file position alone that the
                // writer relies on through the same descriptor. A short read only advances hashed
                // by what came, and the loop asks for the rest.
                const ssize_t n = ::pread(m_fd, block.data(), want, static_cast<off_t>(hashed));
                if (n <= 0 || !m_md5.Update(block.data(), static_cast<size_t>(n)))
                    m_ok = false;
                else
                    hashed += static_cast<uint64_t>(n);
            }
            if (done || !m_ok)
                return;
        }
    }

    int m_fd;
    MoChecksumDetail::Stream m_md5{MoChecksumDetail::Algorithm::Md5};
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_published = 0;
    bool m_done = false;
    bool m_ok = true;
    // Declared last because members are built in this order: the thread starts in the constructor
    // and uses the lock, the condition and the flags right away.
    std::thread m_thread;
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

int MoPatcher_xdelta::RunXdelta(const std::vector<std::string>& options, const KXChildProcess::Options& child) const
{
    // Works on a copy, so a SetProgramPath from another thread affects the next run and not this
    // one.
    std::string program = ProgramPath();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0)
        program = "xdelta3";
    std::vector<std::string> argv;
    argv.reserve(options.size() + 1);
    argv.push_back(std::move(program));
    argv.insert(argv.end(), options.begin(), options.end());
    return KXChildProcess::Run(argv, child);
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

    // The header has to precede the delta, and a file can't be extended at its front, so the raw
    // delta steps aside and the output is written anew. A sidecar left by an earlier run is
    // cleared first.
    const std::string sidecar = outFile + ".mptxdtmp";
    RemoveFile(sidecar);
    struct stat st;
    if (::stat(outFile.c_str(), &st) != 0) {
        KX_LOG_ERROR("MakeDiffFile GetFileSize after xdelta path=%s", outFile.c_str());
        return 4;
    }

    if (::rename(outFile.c_str(), sidecar.c_str()) != 0) {
        // When the rename fails, a copy followed by removing the original does the same job. If
        // that fails too, the sidecar goes and the raw delta stays under the output name.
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
        // errno is saved before the rename, logging or restore can overwrite it; the failure
        // branches below do the same.
        const int err = errno;
        ::rename(sidecar.c_str(), outFile.c_str());
        KX_LOG_ERROR("xdelta Fail open out Fail  ErrorCode = %d", err);
        return 4;
    }
    // sizeof counts the NUL, so five bytes go out and a raw delta of 1000 bytes gives a file of
    // 1005.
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
    // A 600 KiB delta is read as up to 256, 256 and 88 KiB, then 0 for the end; shorter reads are
    // fine, and one interrupted by a signal is repeated.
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
    // The output is complete by now, so a sidecar that stays behind is only worth a warning.
    if (!RemoveFile(sidecar))
        KX_LOG_WARN("MakeDiffFile delete sidecar warn err=%u", static_cast<unsigned>(errno));
    return 0;
}

int MoPatcher_xdelta::DoPatchFile(const std::string& oldPath, const std::string& diffPath, const std::string& outPath)
{
    return Patch(oldPath, diffPath, outPath, nullptr);
}

int MoPatcher_xdelta::DoPatchFileWithMd5(const std::string& oldPath, const std::string& diffPath,
                                         const std::string& outPath, std::string& md5Hex)
{
    return Patch(oldPath, diffPath, outPath, &md5Hex);
}

int MoPatcher_xdelta::Patch(const std::string& oldPath, const std::string& diffPath, const std::string& outPath,
                            std::string* md5Hex)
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

    struct stat input;
    if (::stat(oldFile.c_str(), &input) != 0 || !S_ISREG(input.st_mode) || ::access(oldFile.c_str(), R_OK) != 0) {
        KX_LOG_ERROR("xdelta copy src failed path=%s", oldFile.c_str());
        return 4;
    }
    if (::stat(diffFile.c_str(), &input) != 0 || !S_ISREG(input.st_mode) || ::access(diffFile.c_str(), R_OK) != 0) {
        KX_LOG_ERROR("xdelta copy diff failed path=%s", diffFile.c_str());
        return 4;
    }

    // The result is written beside the output (a game file can be far larger than the
    // system's temporary folder) and lands by a rename. xdelta3 reads the old file and
    // the delta where they are: argv carries any path as it is, so no copies are needed.
    fs::path folder = fs::path(outFile).parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return 4;
    TempFile des;
    if (!des.Create(folder, "MoXdDes_")) {
        KX_LOG_ERROR("xdelta copy result failed path=%s", outFile.c_str());
        return 4;
    }
    MoFileHandle out(::open(des.Path().c_str(), O_RDWR | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!out.IsValid()) {
        KX_LOG_ERROR("xdelta copy result failed path=%s", outFile.c_str());
        return 4;
    }

    // The new file's bytes come through a pipe, so its digest costs no second read.
    std::optional<GrowingFileDigest> digest;
    if (md5Hex)
        digest.emplace(out.Get());
    uint64_t written = 0;
    bool writeFailed = false;
    KXChildProcess::Options options;
    options.out = KXChildProcess::Stream::kCapture;
    options.outSink = [&](const char* data, size_t size) {
        if (!KXFileSystem::WriteAll(out.Get(), data, size)) {
            writeFailed = true;
            return false;
        }
        written += size;
        if (digest)
            digest->Published(written);
        return true;
    };
    const int rc = RunXdelta({"-d", "-c", "-s", AsArgument(oldFile), AsArgument(diffFile)}, options);
    const bool hashed = !digest || digest->Finish(md5Hex);
    if (writeFailed) {
        KX_LOG_ERROR("xdelta copy result failed path=%s", outFile.c_str());
        return 7;
    }
    if (rc != 0) {
        KX_LOG_ERROR("xdelta Fail ErrorCode = %d", rc);
        return 2;
    }
    if (!hashed || !out.Close()) {
        KX_LOG_ERROR("xdelta copy result failed path=%s", outFile.c_str());
        return 7;
    }

    // The new version keeps the old file's mode (a game program keeps its execute bit).
    KXFileSystem::TakeOverMode(oldFile, des.Path(), -1);
    if (::rename(des.Path().c_str(), outFile.c_str()) != 0) {
        KX_LOG_ERROR("xdelta copy result failed path=%s", outFile.c_str());
        return 7;
    }
    des.Release();
    return 0;
}
