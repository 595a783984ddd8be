#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

class KXEvent;

// Zip extraction into a folder (zziplib), on the caller's thread, with cancellation.
class CComPress {
public:
    // Entries are copied in blocks of this size; the abort event is looked at before each.
    static constexpr size_t kBlockSize = 1024 * 1024;
    // The largest single write of an extracted file.
    static constexpr size_t kWriteSlice = 16 * 1024;

    // How extracted files are written and closed; tests replace these to make a write or
    // a close fail. They behave like write(2) and close(2).
    struct FileOps {
        std::function<ssize_t(int fd, const void* data, size_t size)> write;
        std::function<int(int fd)> close;
    };

    CComPress();
    explicit CComPress(FileOps ops);

    // Extracts every entry of zipPath below destDir, replacing existing files: 0 done,
    // 1 failed, 2 cancelled (abortEvent may be null). An archive with an entry name that
    // would leave destDir (absolute, "..", a drive prefix, an empty part, a NUL) fails
    // before anything is written; other failures and a cancel leave what was written.
    // A file entry made on Unix gets the read and execute bits of its mode and the owner's
    // write bit; other files are created 0666 less the umask, an existing file keeps its
    // mode. Folders and links never get a mode from the archive.
    int UnComPress(KXEvent* abortEvent, const std::string& zipPath, const std::string& destDir);

private:
    FileOps m_ops;
};
