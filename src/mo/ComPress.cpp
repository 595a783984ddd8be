#include "mo/ComPress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

// lib.h describes zziplib's directory list (struct zzip_dir_hdr), which carries each
// entry's name length and position; the public dirent has neither.
#include <zzip/lib.h>
#include <zzip/zzip.h>

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "mo/MoNativePath.h"
#include "mo/MoZipCentralDirectory.h"
#include "platform/sync/KXEvent.h"
#include "platform/text/KXTextCodec.h"

namespace fs = std::filesystem;

namespace {

struct DirCloser {
    void operator()(ZZIP_DIR* dir) const { zzip_dir_close(dir); }
};
struct FileCloser {
    void operator()(ZZIP_FILE* file) const { zzip_file_close(file); }
};
using ZipDir = std::unique_ptr<ZZIP_DIR, DirCloser>;
using ZipFile = std::unique_ptr<ZZIP_FILE, FileCloser>;

struct Entry {
    const zzip_dir_hdr* hdr;
    std::string rel; // below the destination, '/' separated
    bool folder;
};

bool IsSet(KXEvent* event)
{
    return event && event->IsSet();
}

const zzip_dir_hdr* NextHeader(const zzip_dir_hdr* hdr)
{
    if (!hdr || hdr->d_reclen == 0)
        return nullptr;
    return reinterpret_cast<const zzip_dir_hdr*>(reinterpret_cast<const char*>(hdr) + hdr->d_reclen);
}

// An entry name from the archive as a path below the destination: '\' and '/' both
// separate, one trailing separator marks a folder, and the rest must be a safe relative
// path. The name's bytes are kept as they are; decoding them (leniently) only serves the
// check, which looks at separators, dots, colons and NULs alone.
bool ToRelativePath(std::string_view name, std::string& rel, bool& folder)
{
    rel.assign(name);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    folder = !rel.empty() && rel.back() == '/';
    if (folder)
        rel.pop_back();
    std::wstring wide;
    KXDecodeUtf8(rel, wide, false);
    return IsSafeRelativePath(wide);
}

// zzip_file_open looks a name up from the head of the directory list. Starting the list
// at the entry itself opens exactly that entry in constant time, also when another entry
// has the same name.
ZipFile OpenAt(ZZIP_DIR* dir, const zzip_dir_hdr* hdr)
{
    zzip_dir_hdr* const head = dir->hdr0;
    dir->hdr0 = const_cast<zzip_dir_hdr*>(hdr);
    ZipFile file(zzip_file_open(dir, hdr->d_name, 0));
    dir->hdr0 = head;
    return file;
}

// zziplib reads an encrypted entry as if it were plain; its local header flag tells.
bool IsEncrypted(ZZIP_DIR* dir, const zzip_dir_hdr* hdr)
{
    unsigned char local[30];
    if (::pread(zzip_dirfd(dir), local, sizeof local, hdr->d_off) != static_cast<ssize_t>(sizeof local))
        return false; // zzip_file_open reports the unreadable header
    return (local[6] & 0x01) != 0;
}

ssize_t PosixWrite(int fd, const void* data, size_t size)
{
    return ::write(fd, data, size);
}

int PosixClose(int fd)
{
    return ::close(fd);
}

// One extracted file being written; closed through the file operations on every path.
class OutFile {
public:
    OutFile(const CComPress::FileOps& ops, int fd) : m_ops(ops), m_fd(fd) {}
    ~OutFile() { Close(); }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    int Fd() const { return m_fd; }
    // 0, or -1 with errno when the close failed.
    int Close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 ? 0 : m_ops.close(fd);
    }

private:
    const CComPress::FileOps& m_ops;
    int m_fd;
};

} // namespace

CComPress::CComPress() : CComPress(FileOps{PosixWrite, PosixClose}) {}

CComPress::CComPress(FileOps ops) : m_ops(std::move(ops))
{
    if (!m_ops.write)
        m_ops.write = PosixWrite;
    if (!m_ops.close)
        m_ops.close = PosixClose;
}

int CComPress::UnComPress(KXEvent* abortEvent, const std::string& zipPath, const std::string& destDir)
{
    const char* zip = zipPath.c_str();
    const char* dir = destDir.c_str();
    std::string nativeZip, nativeDir;
    if (zipPath.empty() || !MoUtf8ToNativePath(destDir, nativeDir)) {
        KX_LOG_ERROR("CComPress::UnComPress invalid args zip=%s dir=%s", zip, dir);
        return 1;
    }
    if (IsSet(abortEvent)) {
        KX_LOG_INFO("CComPress::UnComPress cancelled before start zip=%s dir=%s", zip, dir);
        return 2;
    }
    KX_LOG_INFO("CComPress::UnComPress start zip=%s dir=%s", zip, dir);

    const int fd = MoUtf8ToNativePath(zipPath, nativeZip) ? ::open(nativeZip.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        KX_LOG_ERROR("CComPress::UnComPress open zip failed zip=%s", zip);
        return 1;
    }
    zzip_error_t zerr = ZZIP_NO_ERROR;
    // From here zziplib owns the descriptor, on failure too (it closes it then).
    ZipDir archive(zzip_dir_fdopen(fd, &zerr));
    if (!archive) {
        KX_LOG_ERROR("CComPress::UnComPress zzip_dir_fdopen failed zip=%s err=%d", zip, static_cast<int>(zerr));
        return 1;
    }

    // Every name is checked before anything is written: a package that would write
    // outside the folder is refused whole.
    std::vector<Entry> entries;
    for (const zzip_dir_hdr* hdr = archive->hdr0; hdr; hdr = NextHeader(hdr)) {
        const std::string_view name(hdr->d_name, hdr->d_namlen);
        Entry entry{hdr, {}, false};
        if (!ToRelativePath(name, entry.rel, entry.folder)) {
            KX_LOG_ERROR("CComPress::UnComPress unsafe entry zip=%s entry=%s", zip, hdr->d_name);
            return 1;
        }
        entries.push_back(std::move(entry));
    }
    // zziplib lists what it could read of a damaged directory and says nothing; the
    // directory is read here as well, and a package is extracted only when it is whole.
    // Unix modes travel in its external attributes.
    MoZipCentralDirectory attributes;
    if (!attributes.Read(zzip_dirfd(archive.get()))) {
        KX_LOG_ERROR("CComPress::UnComPress central directory unreadable zip=%s", zip);
        return 1;
    }
    if (attributes.EntryCount() != entries.size()) {
        KX_LOG_ERROR("CComPress::UnComPress directory incomplete zip=%s listed=%u entries=%llu", zip,
                     static_cast<unsigned>(entries.size()), static_cast<unsigned long long>(attributes.EntryCount()));
        return 1;
    }

    const fs::path root(nativeDir);
    std::unordered_set<std::string> madeFolders;
    auto makeFolder = [&](const fs::path& folder) {
        if (madeFolders.count(folder.native()))
            return true;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return false;
        madeFolders.insert(folder.native());
        return true;
    };
    std::unique_ptr<char[]> block;

    for (const Entry& entry : entries) {
        const char* name = entry.hdr->d_name;
        if (IsSet(abortEvent)) {
            KX_LOG_INFO("CComPress::UnComPress cancelled during unzip zip=%s dir=%s", zip, dir);
            return 2;
        }
        const fs::path outPath = root / entry.rel;
        const char* out = outPath.c_str();
        if (entry.folder) {
            if (!makeFolder(outPath)) {
                KX_LOG_ERROR("CComPress::UnComPress create dir failed zip=%s entry=%s out=%s", zip, name, out);
                return 1;
            }
            continue;
        }

        const bool encrypted = IsEncrypted(archive.get(), entry.hdr);
        ZipFile file = encrypted ? ZipFile() : OpenAt(archive.get(), entry.hdr);
        if (!file) {
            const int err = encrypted ? static_cast<int>(ZZIP_UNSUPP_COMPR) : zzip_error(archive.get());
            KX_LOG_ERROR("CComPress::UnComPress open entry failed zip=%s entry=%s err=%d", zip, name, err);
            return 1;
        }
        uint64_t remaining = entry.hdr->d_usize;

        if (!makeFolder(outPath.parent_path())) {
            KX_LOG_ERROR("CComPress::UnComPress create dir failed zip=%s entry=%s out=%s", zip, name, out);
            return 1;
        }
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
        int outFd = ::open(out, flags, 0666);
        if (outFd < 0 && errno == ELOOP && ::unlink(out) == 0) // a link is replaced, never written through
            outFd = ::open(out, flags, 0666);
        if (outFd < 0) {
            KX_LOG_ERROR("CComPress::UnComPress open output failed zip=%s entry=%s out=%s", zip, name, out);
            return 1;
        }
        OutFile output(m_ops, outFd);
        const std::string_view entryName(name, entry.hdr->d_namlen);
        const int mode = MoZipCentralDirectory::ExtractedFileMode(attributes.Find(entry.hdr->d_off, entryName));
        if (mode >= 0 && ::fchmod(outFd, static_cast<mode_t>(mode)) != 0) {
            const int err = errno;
            output.Close();
            KX_LOG_ERROR("CComPress::UnComPress set mode failed zip=%s entry=%s out=%s err=%d", zip, name, out, err);
            return 1;
        }

        if (remaining > 0 && !block)
            block = std::make_unique<char[]>(kBlockSize);
        while (remaining > 0) {
            if (IsSet(abortEvent)) {
                output.Close();
                KX_LOG_INFO("CComPress::UnComPress cancelled during write zip=%s entry=%s out=%s", zip, name, out);
                return 2;
            }
            const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kBlockSize));
            size_t got = 0;
            while (got < want) {
                const zzip_ssize_t n = zzip_file_read(file.get(), block.get() + got, want - got);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            if (got < want) {
                output.Close();
                KX_LOG_ERROR("CComPress::UnComPress read zip entry failed zip=%s entry=%s expect=%d got=%d", zip, name,
                             static_cast<int>(want), static_cast<int>(got));
                return 1;
            }
            for (size_t done = 0; done < got;) {
                // Written in slices: one large write makes the page cache take large folios,
                // which cost several times the copy on fresh memory.
                const ssize_t n = m_ops.write(output.Fd(), block.get() + done, std::min(got - done, kWriteSlice));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    const int err = n < 0 ? errno : ENOSPC;
                    output.Close();
                    KX_LOG_ERROR("CComPress::UnComPress write output failed zip=%s entry=%s out=%s err=%d", zip, name,
                                 out, err);
                    return 1;
                }
                done += static_cast<size_t>(n);
            }
            remaining -= got;
        }
        if (output.Close() != 0) {
            KX_LOG_ERROR("CComPress::UnComPress close output failed zip=%s entry=%s out=%s err=%d", zip, name, out,
                         errno);
            return 1;
        }
    }

    archive.reset();
    KX_LOG_INFO("CComPress::UnComPress done zip=%s dir=%s", zip, dir);
    return 0;
}
