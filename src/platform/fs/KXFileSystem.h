#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The file operations the path helpers take from the system, over POSIX. Paths are UTF-8
// with '/' separators, exactly as the OS gets them. Nothing here follows a symbolic link
// at the last component of a path unless its comment says so.

// The error kinds callers tell apart.
enum class KXFsError {
    kNone,
    kFileNotFound, // the last component is missing, its folder exists
    kPathNotFound, // a folder on the way is missing or is not a folder
    kNoMoreFiles,  // a listing is exhausted
    kAlreadyExists,
    kNotDirectory, // the entry exists but is not a folder
    kNotEmpty,
    kAccessDenied,
    kInvalidName,
    kOther,
};

enum class KXFileKind { kFile, kDirectory, kSymlink, kOther };

struct KXFileAttributes {
    KXFileKind kind = KXFileKind::kOther;
    bool readOnly = false; // no write permission for the owner
    int64_t size = 0;
};

// How KXFileSystem::DeleteTree removes what it meets. Each step gets the entry as a name
// in the folder open as dirFd (AT_FDCWD and the whole path for the top folder) and as
// its path, for the callers that work by path.
struct KXTreeDeleteSteps {
    // An entry that is not a folder; a link is such an entry, removed as a link.
    std::function<bool(int dirFd, const std::string& name, const std::string& path)> deleteEntry;
    // A folder whose entries are gone.
    std::function<bool(int dirFd, const std::string& name, const std::string& path)> removeFolder;
    // A folder that cannot be listed goes to removeFolder instead of failing the walk.
    bool removeUnlistable = false;
    // A listed folder gets owner write permission before its entries go: Windows lets a
    // read-only folder's entries be deleted, Linux does not.
    bool writableFolders = false;
};

// Which operation a test fault applies to.
enum class KXFsOperation { kDeleteFile, kCopyFile };

class KXFileSystem {
public:
    // The entry itself: a link is reported as kSymlink.
    static KXFsError GetAttributes(const std::string& path, KXFileAttributes& out);
    // What the path leads to through links.
    static KXFsError GetTargetAttributes(const std::string& path, KXFileAttributes& out);

    // Gives the owner write permission to a file or folder; a link is left alone.
    static KXFsError ClearReadOnly(const std::string& path);

    // Gives replacement, a file about to take the place of replaced, the read, write and
    // execute bits of the regular file at replaced (never set-id or sticky bits), so a game
    // program keeps its execute bit; fallbackMode when no regular file is there (a link
    // counts as none), nothing when fallbackMode is negative. A link at replacement is left
    // alone. False when a mode was due and could not be set.
    static bool TakeOverMode(const std::string& replaced, const std::string& replacement, int fallbackMode);

    // Removes a file or a link (as a link); a folder gives kAccessDenied.
    static KXFsError DeleteFile(const std::string& path);
    static KXFsError RemoveDirectory(const std::string& path);
    static KXFsError CreateDirectory(const std::string& path);
    // Creates the folder and every missing folder above it; true when path is a folder
    // (through links) afterwards.
    static bool CreateDirectoryChain(const std::string& path);

    // Deletes the folder and everything below it, depth first; the first step that fails
    // stops the walk and gives false. Each folder is opened below the one holding it
    // without following links, so the walk never enters a link, also when one replaces a
    // folder meanwhile; steps that work by name stay as safe, steps by path do not. A
    // link as the top folder is not listed.
    static bool DeleteTree(const std::string& path, const KXTreeDeleteSteps& steps);

    // A tree operation never starts here: the root, the home folder, or this program's
    // folder or one above it (compared after resolving links). A missing path is not
    // protected.
    static bool IsProtectedTreeRoot(const std::string& path);

    // Copies content, permissions and modification time, replacing the target. The copy is
    // written to a temporary name in the target's folder and renamed over the target, so a
    // link at the target is replaced, never written through, and a running program is
    // swapped rather than overwritten. The source is read through links.
    static KXFsError CopyFile(const std::string& source, const std::string& target);

    // Opens a regular file for reading: never blocks on a FIFO or device planted at the
    // name, which gives -1 with errno EINVAL like any other file that is no regular file.
    // A link at the last component is followed only when followLinks says so (else ELOOP).
    static int OpenRegularFile(const std::string& path, bool followLinks);

    // A folder only this user can use, for files others must not read, plant or redirect
    // in a shared place such as the temporary folder: path itself when it is a real folder
    // (no link) of this user with mode 0700, made so when missing; otherwise a new folder
    // "<path>.XXXXXX" beside it. Empty when neither can be had.
    static std::string PrivateFolder(const std::string& path);

    // Size of a regular file opened for reading (through links).
    static KXFsError GetFileSize(const std::string& path, int64_t& size);
    static KXFsError ReadFile(const std::string& path, std::string& bytes);
    // Reads the regular file open as fd when it holds 1 to maxSize bytes; bytes holds what was
    // read. False when it is no such file (bytes empty) or the read stopped short (bytes holds
    // the part read).
    static bool ReadLimited(int fd, int64_t maxSize, std::string& bytes);
    // Writes every byte, going on after short writes and EINTR; false on a failed write.
    static bool WriteAll(int fd, const void* data, size_t size);

    // The path with every link and "." or ".." resolved; false when it does not exist.
    static bool GetCanonicalPath(const std::string& path, std::string& out);

    // This program's file (/proc/self/exe); empty on failure.
    static std::string GetProgramPath();
    // $TMPDIR, else /tmp.
    static std::string GetTempDirectory();

    // A process-wide hook for tests: when set, it is asked before each delete (with the
    // file) and copy (with the target), and an answer other than kNone fails the operation
    // with that error.
    using FaultHook = std::function<KXFsError(KXFsOperation operation, const std::string& path)>;
    static void SetFaultHook(FaultHook hook);

    // errno after a failed call on path, as an error kind.
    static KXFsError FromErrno(int error, const std::string& path);
};
