#include "common/KXPathUtil.h"

#include "common/KXStringUtil.h"
#include "platform/fs/KXDirectoryListing.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/process/KXCommandLineArgs.h"
#include "platform/text/KXTextCodec.h"

namespace {

// Pauses fall between attempts only, so a file that stays locked costs 19 pauses of 100 ms, about
// 1.9 s, before the call gives up.
constexpr int kFileRetries = 20;
constexpr uint32_t kFileRetryDelayMs = 100;

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Gives the form used for comparison only. Letters outside 'A' to 'Z' are not folded, so an
// accented capital does not match its small letter.
wchar_t FoldPathChar(wchar_t c)
{
    if (c == L'\\')
        return L'/';
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
}

// Compares the first aLength characters of a with the whole of b, so IsPathWithin can test a
// prefix without copying it. aLength must not exceed a.size(), as the loop does not check it.
bool EqualsFolded(const std::wstring& a, size_t aLength, const std::wstring& b)
{
    if (aLength != b.size())
        return false;
    for (size_t i = 0; i < aLength; ++i) {
        if (FoldPathChar(a[i]) != FoldPathChar(b[i]))
            return false;
    }
    return true;
}

void Pause(const KXSleepFunction& sleep, uint32_t ms)
{
    // Calling an empty std::function throws, so the real sleep takes its place.
    if (sleep)
        sleep(ms);
    else
        KXSleepMs(ms);
}

// The path as the OS takes it: '/' separators, strict UTF-8, no NUL inside.
bool ToOsPath(const std::wstring& path, std::string& out)
{
    // A C string ends at its first NUL, so a path with one inside could name a different, shorter
    // path to the OS.
    if (path.find(L'\0') != std::wstring::npos)
        return false;
    return KXEncodeUtf8(ToNativeSeparators(path), out, true);
}

std::wstring FromOsName(const std::string& name)
{
    // Names on disk are plain bytes, so the decode is lenient and its result is not checked; a
    // listing goes on past a name that is not valid UTF-8.
    std::wstring out;
    KXDecodeUtf8(name, out, false);
    return out;
}

// Works on converted paths, where '/' is the sole separator. A path of slashes only comes out
// empty, and DeleteDirectoryTree relies on that to refuse the root.
std::string TrimTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

KXFsError Attributes(const std::string& path, KXFileAttributes& attributes)
{
    return KXFileSystem::GetAttributes(path, attributes);
}

// Asks about the entry itself, so a link to a folder is reported as a link and gives false.
bool IsRealFolder(const std::string& path)
{
    KXFileAttributes a;
    return Attributes(path, a) == KXFsError::kNone && a.kind == KXFileKind::kDirectory;
}

bool IsFolderThroughLinks(const std::string& path)
{
    KXFileAttributes a;
    return KXFileSystem::GetTargetAttributes(path, a) == KXFsError::kNone && a.kind == KXFileKind::kDirectory;
}

// Deletes one non-folder entry: looks up its kind, clears a read-only mark, then tries the delete
// until it works or the attempts run out. It serves DeleteFileWithRetry directly and
// DeleteTreeNative for each entry.
bool DeleteFileNative(const std::string& path, const KXSleepFunction& sleep)
{
    KXFileAttributes a;
    const KXFsError error = Attributes(path, a);
    if (error != KXFsError::kNone)
        return error == KXFsError::kFileNotFound;
    if (a.kind == KXFileKind::kDirectory)
        return false;
    // Clearing the mark of a link could act on the file it points to, so links are left out.
    if (a.readOnly && a.kind != KXFileKind::kSymlink)
        KXFileSystem::ClearReadOnly(path);
    for (int attempt = 1; attempt <= kFileRetries; ++attempt) {
        const KXFsError e = KXFileSystem::DeleteFile(path);
        // The entry may vanish between two attempts when another program deletes it; the wanted
        // state is then reached.
        if (e == KXFsError::kNone || e == KXFsError::kFileNotFound)
            return true;
        if (attempt < kFileRetries)
            Pause(sleep, kFileRetryDelayMs);
    }
    return false;
}

bool RemoveFolderNative(const std::string& dir)
{
    KXFileSystem::ClearReadOnly(dir);
    const KXFsError e = KXFileSystem::RemoveDirectory(dir);
    // Either not-found code means there is nothing left to remove.
    return e == KXFsError::kNone || e == KXFsError::kPathNotFound || e == KXFsError::kFileNotFound;
}

// Leaves the walk to KXFileSystem::DeleteTree and supplies the two actions: entries get the
// retrying delete, folders a single attempt. The sleep function is captured by reference, so the
// steps must not outlive this call.
bool DeleteTreeNative(const std::string& dir, const KXSleepFunction& sleep)
{
    KXTreeDeleteSteps steps;
    steps.deleteEntry = [&sleep](int, const std::string&, const std::string& path) {
        return DeleteFileNative(path, sleep);
    };
    steps.removeFolder = [](int, const std::string&, const std::string& path) { return RemoveFolderNative(path); };
    steps.removeUnlistable = true;
    steps.writableFolders = true;
    return KXFileSystem::DeleteTree(dir, steps);
}

// Appends paths relative to dir; each level puts its folder name before what the level below
// returned. For a/b/c.txt the call for b yields "c.txt", the call for a yields "b/c.txt" and the
// top call adds "a/b/c.txt". Empty folders leave no trace in the list.
bool ListNative(const std::string& dir, std::vector<std::wstring>& list)
{
    KXDirectoryListing listing;
    const KXFsError error = listing.Open(dir);
    // A folder reported as not found, for instance because it vanished since its parent was read,
    // counts as empty.
    if (error != KXFsError::kNone)
        return error == KXFsError::kFileNotFound;
    KXDirectoryEntry entry;
    KXFsError end;
    while ((end = listing.Next(entry)) == KXFsError::kNone) {
        const std::wstring name = FromOsName(entry.name);
        if (entry.kind != KXFileKind::kDirectory) {
            list.push_back(name);
            continue;
        }
        // A folder that cannot be listed fails the whole listing, so a copy or a delete
        // never takes a partial list for the tree.
        std::vector<std::wstring> sub;
        // The recursion uses the raw bytes of entry.name, not the decoded text, so a folder whose
        // name is not valid UTF-8 is still looked up under its real name.
        if (!ListNative(dir + "/" + entry.name, sub))
            return false;
        for (auto& item : sub)
            list.push_back(name + L"/" + item);
    }
    // Any end code other than kNoMoreFiles means that reading broke off and the list is
    // incomplete.
    return end == KXFsError::kNoMoreFiles;
}

// True does not mean the folder is gone: one that holds entries is left alone and gives true as
// well. Only a failed removal gives false.
bool RemoveIfEmptyNative(const std::string& dir)
{
    KXDirectoryListing listing;
    bool empty = true;
    // If the folder cannot be opened, empty stays true and RemoveDirectory decides the result.
    if (listing.Open(dir) == KXFsError::kNone) {
        KXDirectoryEntry entry;
        const KXFsError e = listing.Next(entry);
        // A read error counts as an entry, so a folder with unknown contents is kept.
        if (e != KXFsError::kNoMoreFiles)
            empty = false;
    }
    if (!empty)
        return true;
    const KXFsError e = KXFileSystem::RemoveDirectory(dir);
    return e == KXFsError::kNone || e == KXFsError::kPathNotFound || e == KXFsError::kFileNotFound;
}

// Handles subfolders before dir itself, so nested empty folders go in one call: for a/b/c without
// files, c goes first, then b, then a. The result is that of dir alone.
bool SweepEmptyNative(const std::string& dir)
{
    KXDirectoryListing listing;
    if (listing.Open(dir) == KXFsError::kNone) {
        KXDirectoryEntry entry;
        // The names are gathered first, so no folder is removed while its parent is still being
        // read.
        std::vector<std::string> folders;
        while (listing.Next(entry) == KXFsError::kNone) {
            if (entry.kind == KXFileKind::kDirectory)
                folders.push_back(entry.name);
        }
        // Results are dropped here, because a subfolder that stays makes its parent non-empty and
        // so keeps it too.
        for (const auto& name : folders)
            SweepEmptyNative(dir + "/" + name);
    }
    return RemoveIfEmptyNative(dir);
}

bool CopyTree(const std::wstring& source, const std::wstring& target, const KXFileProgress* progress,
              const KXSleepFunction& sleep)
{
    if (source.empty() || target.empty())
        return false;
    std::string nativeSource;
    if (!ToOsPath(TrimTrailingSeparators(source), nativeSource) || nativeSource.empty() || !IsRealFolder(nativeSource))
        return false;
    if (!CreateDirectoryPath(target))
        return false;
    std::vector<std::wstring> list;
    if (!ListFilesRecursive(source, list))
        return false;
    const int total = static_cast<int>(list.size());
    bool ok = true;
    for (int i = 0; i < total; ++i) {
        std::wstring from;
        std::wstring to;
        // Names on disk may hold a '\', which reads as a separator here; never let one
        // lead outside either tree.
        if (!SafeJoinPath(source, list[i], from) || !SafeJoinPath(target, list[i], to)) {
            ok = false;
        } else {
            const std::wstring parent = GetParentDirectory(to);
            if (!parent.empty() && !CreateDirectoryPath(parent))
                ok = false;
            else if (!CopyFileWithRetry(from, to, sleep))
                ok = false;
        }
        if (progress && *progress)
            (*progress)(i + 1, total);
    }
    if (total == 0 && progress && *progress)
        (*progress)(0, 0);
    return ok;
}

} // namespace

std::wstring ToNativeSeparators(const std::wstring& path)
{
    std::wstring out = path;
    for (auto& c : out) {
        if (c == L'\\')
            c = L'/';
    }
    return out;
}

// A path of separators only becomes empty. Callers that must keep the root have to test for that,
// as PathJoin and CreateDirectoryPath do.
std::wstring TrimTrailingSeparators(const std::wstring& path)
{
    size_t end = path.size();
    while (end > 0 && IsSeparator(path[end - 1]))
        --end;
    return path.substr(0, end);
}

std::wstring TrimLeadingSeparators(const std::wstring& path)
{
    size_t start = 0;
    while (start < path.size() && IsSeparator(path[start]))
        ++start;
    return path.substr(start);
}

std::wstring NormalizePathOrModule(const std::wstring& path)
{
    if (!path.empty())
        return ToNativeSeparators(path);
    std::wstring program;
    // The strict decode gives an empty result for a program path that is not valid UTF-8, rather
    // than a path with altered characters.
    if (!KXDecodeUtf8(KXFileSystem::GetProgramPath(), program, true))
        return {};
    return program;
}

std::wstring NormalizePath(const std::wstring& path)
{
    return NormalizePathOrModule(path);
}

std::wstring PathJoin(const std::wstring& dir, const std::wstring& name)
{
    const std::wstring d = ToNativeSeparators(dir);
    const std::wstring n = TrimLeadingSeparators(ToNativeSeparators(name));
    const std::wstring trimmed = TrimTrailingSeparators(d);
    // Both "/" and "" trim to nothing, and d tells them apart: joining "/" with an empty name
    // gives "/", joining two empty texts gives an empty one.
    if (n.empty())
        return trimmed.empty() && !d.empty() ? std::wstring(L"/") : trimmed;
    if (d.empty())
        return n;
    // "/data//" and "\a.txt" become "/data" and "a.txt", hence "/data/a.txt". For the root,
    // trimmed is empty and the result is "/a.txt".
    return trimmed + L"/" + n;
}

std::wstring GetParentDirectory(const std::wstring& path)
{
    const size_t last = path.find_last_of(L"\\/");
    if (last == std::wstring::npos)
        return {};
    // Without this test "/" would be its own parent, and a loop that walks upwards would not end.
    if (path.find_first_not_of(L"\\/") == std::wstring::npos)
        return {};
    if (last == 0)
        return path.substr(0, 1);
    // Only the last separator counts, so a path that ends in one loses just that: "/a/b/" gives
    // "/a/b".
    return path.substr(0, last);
}

// The start moves only at a separator with another character after it, so separators at the end
// stay in the result: "/a/b/" gives "b/". Writing the bound as i + 1 keeps an empty path from
// wrapping below zero.
std::wstring GetFileNamePart(const std::wstring& path)
{
    size_t start = 0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (IsSeparator(path[i]) && !IsSeparator(path[i + 1]))
            start = i + 1;
    }
    return path.substr(start);
}

std::wstring GetFileTitlePart(const std::wstring& path)
{
    const std::wstring name = GetFileNamePart(path);
    // The dot is sought in the name alone, so one in a folder name does not count. "a.tar.gz"
    // gives "a.tar", and ".profile" gives an empty text.
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring StripCommandArguments(const std::wstring& command)
{
    const std::vector<std::wstring> argv = KXSplitCommandLine(command);
    if (argv.empty())
        return {};
    return ToNativeSeparators(argv[0]);
}

bool IsSafeRelativePath(const std::wstring& item)
{
    if (item.empty() || item.find(L'\0') != std::wstring::npos)
        return false;
    // A drive prefix needs its own test, because "C:x" holds no separator and would pass below as
    // a plain name.
    if (item.size() >= 2 && item[1] == L':' &&
        ((item[0] >= L'A' && item[0] <= L'Z') || (item[0] >= L'a' && item[0] <= L'z')))
        return false;
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < item.size() && !IsSeparator(item[end]))
            ++end;
        const std::wstring_view part(item.data() + start, end - start);
        if (part.empty() || part == L"." || part == L"..")
            return false;
        if (end == item.size())
            return true;
        // After a separator at the very end, start equals item.size() and the next round sees an
        // empty part. "a/" is refused this way, as its parts are "a" and "".
        start = end + 1;
    }
}

bool SafeJoinPath(const std::wstring& root, const std::wstring& item, std::wstring& out)
{
    if (!IsSafeRelativePath(item))
        return false;
    const std::wstring relative = ToNativeSeparators(item);
    // Without this case the join would turn "a.txt" into "/a.txt", a path at the file-system root.
    // out is written only on success.
    if (root.empty()) {
        out = relative;
        return true;
    }
    // Every component of the item is a plain name, so the joined path cannot leave the root.
    const std::wstring base = TrimTrailingSeparators(ToNativeSeparators(root));
    out = base + L"/" + relative;
    return true;
}

KXFolderWalk WalkRealFolders(const std::wstring& root, const std::wstring& relative)
{
    if (root.empty() || !IsSafeRelativePath(relative))
        return KXFolderWalk::kBlocked;
    std::wstring path = TrimTrailingSeparators(ToNativeSeparators(root));
    for (const std::wstring& part : SplitByChar(ToNativeSeparators(relative), L'/')) {
        path += L"/" + part;
        std::string native;
        if (!ToOsPath(path, native))
            return KXFolderWalk::kBlocked;
        KXFileAttributes a;
        const KXFsError error = Attributes(native, a);
        if (error == KXFsError::kFileNotFound || error == KXFsError::kPathNotFound)
            return KXFolderWalk::kMissing;
        if (error != KXFsError::kNone || a.kind != KXFileKind::kDirectory)
            return KXFolderWalk::kBlocked;
    }
    return KXFolderWalk::kFolder;
}

bool IsDirectoryPath(const std::wstring& path)
{
    std::string native;
    return !path.empty() && ToOsPath(path, native) && IsFolderThroughLinks(native);
}

// A link whose target is missing gives false here, although listings and deletes still see the
// link itself.
bool FileExists(const std::wstring& path)
{
    std::string native;
    KXFileAttributes a;
    return !path.empty() && ToOsPath(path, native) &&
           KXFileSystem::GetTargetAttributes(native, a) == KXFsError::kNone && a.kind != KXFileKind::kDirectory;
}

bool DirectoryExists(const std::wstring& path)
{
    return IsDirectoryPath(path);
}

bool IsDirectoryEmpty(const std::wstring& dir)
{
    std::string native;
    if (!ToOsPath(dir, native))
        return false;
    KXDirectoryListing listing;
    const KXFsError error = listing.Open(native, true);
    if (error != KXFsError::kNone)
        return error == KXFsError::kFileNotFound;
    KXDirectoryEntry entry;
    // An entry and a read error both count as not empty, so RemoveParentDirIfEmpty leaves such a
    // folder alone.
    return listing.Next(entry) == KXFsError::kNoMoreFiles;
}

bool IsPathWithin(const std::wstring& path, const std::wstring& root)
{
    if (path.empty() || root.empty())
        return false;
    if (EqualsFolded(path, path.size(), root))
        return true;
    return path.size() > root.size() + 1 && IsSeparator(path[root.size()]) && EqualsFolded(path, root.size(), root);
}

uint32_t GetFileSize32(const std::wstring& path)
{
    const int64_t size = GetFileSize64(path);
    // Sizes from 4 GiB on wrap, so 4 GiB + 5 bytes gives 5. A file of 4 GiB - 1 byte gives the
    // same value as a failure.
    return size < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(static_cast<uint64_t>(size) & 0xFFFFFFFFu);
}

int64_t GetFileSize64(const std::wstring& path)
{
    std::string native;
    int64_t size = 0;
    if (path.empty() || !ToOsPath(path, native) || KXFileSystem::GetFileSize(native, size) != KXFsError::kNone)
        return -1;
    return size;
}

std::wstring GetTempDirectory()
{
    std::wstring dir;
    if (!KXDecodeUtf8(KXFileSystem::GetTempDirectory(), dir, true))
        return {};
    // Blanks go first, so that a separator in front of them ends up last and is trimmed too.
    return TrimTrailingSeparators(ToNativeSeparators(TrimmedCopy(dir)));
}

// An unreadable file and an empty one give the same empty text.
std::wstring ReadTextFileUtf8(const std::wstring& path)
{
    std::string native;
    std::string bytes;
    if (path.empty() || !ToOsPath(path, native) || KXFileSystem::ReadFile(native, bytes) != KXFsError::kNone)
        return {};
    // The cut is made before decoding; in UTF-8 a zero byte stands for NUL alone, so no character
    // is split.
    const size_t nul = bytes.find('\0');
    if (nul != std::string::npos)
        bytes.resize(nul);
    std::wstring text;
    KXDecodeUtf8(bytes, text, false);
    return text;
}

bool CreateDirectoryChain(const std::wstring& path)
{
    std::string native;
    return !path.empty() && ToOsPath(path, native) && KXFileSystem::CreateDirectoryChain(native);
}

bool CreateDirectoryPath(const std::wstring& path)
{
    if (path.empty())
        return false;
    std::wstring trimmed = TrimTrailingSeparators(ToNativeSeparators(path));
    // Trimming turns the root into an empty path, which CreateDirectoryChain refuses, so it is put
    // back.
    if (trimmed.empty())
        trimmed = L"/";
    return CreateDirectoryChain(trimmed);
}

bool EnsureParentDirectory(const std::wstring& filePath)
{
    if (filePath.empty())
        return false;
    const std::wstring parent = GetParentDirectory(ToNativeSeparators(filePath));
    return !parent.empty() && CreateDirectoryPath(parent);
}

bool DeleteFileWithRetry(const std::wstring& path, const KXSleepFunction& sleep)
{
    std::string native;
    return !path.empty() && ToOsPath(path, native) && DeleteFileNative(native, sleep);
}

bool CopyFileWithRetry(const std::wstring& source, const std::wstring& target, const KXSleepFunction& sleep)
{
    std::string from;
    std::string to;
    if (source.empty() || target.empty() || !ToOsPath(source, from) || !ToOsPath(target, to))
        return false;
    KXFileAttributes a;
    // The source is judged through links: a link to a regular file is accepted, a link to a folder
    // or to nothing is refused.
    if (KXFileSystem::GetTargetAttributes(from, a) != KXFsError::kNone || a.kind != KXFileKind::kFile)
        return false;
    // The target is judged as itself, so the read-only mark of a file behind a link is not
    // touched. A missing target fails the lookup and needs no preparation.
    if (Attributes(to, a) == KXFsError::kNone && a.kind == KXFileKind::kFile && a.readOnly)
        KXFileSystem::ClearReadOnly(to);
    for (int attempt = 1; attempt <= kFileRetries; ++attempt) {
        // Any error is retried, even one that waiting cannot cure, so a hopeless copy takes the
        // full series of pauses.
        if (KXFileSystem::CopyFile(from, to) == KXFsError::kNone)
            return true;
        if (attempt < kFileRetries)
            Pause(sleep, kFileRetryDelayMs);
    }
    return false;
}

bool DeleteDirectoryTree(const std::wstring& dir, const KXSleepFunction& sleep)
{
    std::string native;
    if (dir.empty() || !ToOsPath(dir, native))
        return false;
    // A trailing '/' would make the OS resolve a link at the end.
    native = TrimTrailingSlashes(native);
    if (native.empty() || KXFileSystem::IsProtectedTreeRoot(native))
        return false;
    KXFileAttributes a;
    // Only a link is refused here; a failed lookup goes on, and DeleteTreeNative gives the result
    // for a missing folder.
    if (Attributes(native, a) == KXFsError::kNone && a.kind == KXFileKind::kSymlink)
        return false;
    return DeleteTreeNative(native, sleep);
}

// Adds the check on the kind of entry that DeleteDirectoryTree leaves out, so a file is refused
// before the tree delete starts.
bool DeleteDirectoryIfExists(const std::wstring& dir, const KXSleepFunction& sleep)
{
    std::string native;
    if (dir.empty() || !ToOsPath(TrimTrailingSeparators(dir), native) || native.empty())
        return false;
    KXFileAttributes a;
    const KXFsError error = Attributes(native, a);
    if (error != KXFsError::kNone)
        return error == KXFsError::kFileNotFound;
    if (a.kind != KXFileKind::kDirectory)
        return false;
    return DeleteDirectoryTree(dir, sleep);
}

bool ListFilesRecursive(const std::wstring& dir, std::vector<std::wstring>& list)
{
    // ListNative only appends, so old contents must go first. Clearing here also covers the early
    // returns, so a false result comes with an empty list.
    list.clear();
    std::string native;
    if (dir.empty() || !ToOsPath(TrimTrailingSeparators(dir), native) || native.empty())
        return false;
    KXFileAttributes a;
    const KXFsError error = Attributes(native, a);
    if (error != KXFsError::kNone)
        return error == KXFsError::kFileNotFound;
    if (a.kind != KXFileKind::kDirectory)
        return false;
    if (!ListNative(native, list)) {
        list.clear();
        return false;
    }
    return true;
}

bool DeleteListedFiles(const std::wstring& root, const std::vector<std::wstring>& list, const KXFileProgress& progress,
                       const KXSleepFunction& sleep)
{
    const int total = static_cast<int>(list.size());
    int done = 0;
    bool allSafe = true;
    for (const auto& item : list) {
        std::wstring path;
        if (!SafeJoinPath(root, item, path))
            allSafe = false;
        else if (DeleteFileWithRetry(path, sleep))
            RemoveParentDirIfEmpty(path, root);
        ++done;
        if (progress)
            progress(done, total);
    }
    return allSafe;
}

bool DeleteTreeWithProgress(const std::wstring& dir, const KXFileProgress& progress, const KXSleepFunction& sleep)
{
    if (dir.empty())
        return false;
    const std::wstring d = TrimTrailingSeparators(ToNativeSeparators(dir));
    std::string native;
    // The protected folders must be refused here, since DeleteListedFiles deletes file by file and
    // does not check for them.
    if (d.empty() || !ToOsPath(d, native) || KXFileSystem::IsProtectedTreeRoot(native))
        return false;
    std::vector<std::wstring> list;
    if (!ListFilesRecursive(d, list))
        return false;
    // An empty list means a missing dir or a tree without files; the plain delete handles both,
    // and progress is not called.
    if (list.empty())
        return DeleteDirectoryIfExists(d, sleep);
    // The result is dropped, as is that of the sweep. True therefore means the tree was listed and
    // worked through, not that it is gone.
    DeleteListedFiles(d, list, progress, sleep);
    // DeleteListedFiles removes one level of emptied parents at most, so the sweep takes the
    // folders above them and those that were empty from the start.
    RemoveEmptyDirectoriesBottomUp(d);
    return true;
}

void RemoveParentDirIfEmpty(const std::wstring& filePath, const std::wstring& stopRoot)
{
    const std::wstring dir = TrimTrailingSeparators(GetParentDirectory(ToNativeSeparators(filePath)));
    const std::wstring root = TrimTrailingSeparators(ToNativeSeparators(stopRoot));
    // IsPathWithin also accepts the root itself, so equality is ruled out first; this also leaves
    // at least one character for the substr below. For root "/r" and file "/r/a/x", dir is "/r/a"
    // and the part checked is "a".
    if (dir.empty() || root.empty() || EqualsFolded(dir, dir.size(), root) || !IsPathWithin(dir, root))
        return;
    // "root/a/../.." is within the root by its text only.
    if (!IsSafeRelativePath(dir.substr(root.size() + 1)))
        return;
    std::string native;
    // The folder test comes first, so a link to an empty folder is not taken for the folder.
    if (!ToOsPath(dir, native) || !IsRealFolder(native) || !IsDirectoryEmpty(dir))
        return;
    KXFileSystem::RemoveDirectory(native);
}

// Checks the top folder once; SweepEmptyNative makes no such checks. True may leave dir in place
// when something in it stays.
bool RemoveEmptyDirectoriesBottomUp(const std::wstring& dir)
{
    std::string native;
    if (dir.empty() || !ToOsPath(TrimTrailingSeparators(dir), native) || native.empty())
        return false;
    if (KXFileSystem::IsProtectedTreeRoot(native))
        return false;
    KXFileAttributes a;
    const KXFsError error = Attributes(native, a);
    if (error != KXFsError::kNone)
        return error == KXFsError::kFileNotFound;
    if (a.kind != KXFileKind::kDirectory)
        return false;
    return SweepEmptyNative(native);
}

bool CopyDirectoryTree(const std::wstring& source, const std::wstring& target, const KXSleepFunction& sleep)
{
    return CopyTree(source, target, nullptr, sleep);
}

// The function is passed on by pointer for the length of the call; an empty one is allowed and is
// not called.
bool CopyDirectoryTreeWithProgress(const std::wstring& source, const std::wstring& target,
                                   const KXFileProgress& progress, const KXSleepFunction& sleep)
{
    return CopyTree(source, target, &progress, sleep);
}
