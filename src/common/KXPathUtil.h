#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sync/KXClock.h"

// Paths and file-system operations over wide-text paths. Either '\' or '/' separates
// components on input; a normalised path has every '\' turned into '/', the only separator
// the OS knows. Relative paths are taken from the current folder. Nothing here throws or
// logs; failures are false, an empty text or -1.
//
// Single-file deletes and copies are tried 20 times, 100 ms apart, because other programs
// hold files briefly; a sleep can be passed in so tests do not wait (none: a real sleep).
// Tree deletes, listings and copies never follow symbolic links: a link is listed and
// removed as a link, never descended, and a copy replaces a link at its target instead of
// writing through it. A link at the top of a tree is not taken for a folder.

// (done, total) after each file of a tree operation.
using KXFileProgress = std::function<void(int done, int total)>;

// Path composition (no file-system access unless noted).

// Every '\' becomes '/'.
std::wstring ToNativeSeparators(const std::wstring& path);
std::wstring TrimTrailingSeparators(const std::wstring& path);
std::wstring TrimLeadingSeparators(const std::wstring& path);
// Normalised copy; an empty path gives this program's own file path (empty on failure).
std::wstring NormalizePathOrModule(const std::wstring& path);
std::wstring NormalizePath(const std::wstring& path);
// dir + "/" + name, both normalised, without doubled separators at the joint. An empty
// name gives the dir without trailing separators, an empty dir the name. A dir of
// separators only is the root: "/" + name.
std::wstring PathJoin(const std::wstring& dir, const std::wstring& name);
// The path without its last component ("/a/b" -> "/a", "/a" -> "/"); empty for an empty
// path, a bare name or a root.
std::wstring GetParentDirectory(const std::wstring& path);
// The last component; empty for an empty path.
std::wstring GetFileNamePart(const std::wstring& path);
// The file name without the text from its last dot on.
std::wstring GetFileTitlePart(const std::wstring& path);
// The program of a command line, split by the Windows command-line rules, normalised.
std::wstring StripCommandArguments(const std::wstring& command);

// Paths from data (file lists, zip and patch entries, names from servers or INI files).

// True for a relative path whose every component (split at '\' or '/') is a name: no
// empty component (so no leading, trailing or doubled separator), no "." or "..", no
// drive prefix ("C:"), no NUL.
bool IsSafeRelativePath(const std::wstring& item);
// root + "/" + item, normalised, when the item is a safe relative path; the result then
// lies inside the root. An empty root gives the item alone (inside the current folder).
bool SafeJoinPath(const std::wstring& root, const std::wstring& item, std::wstring& out);

// How a relative path below root is reached without following a link: every component
// is a real folder (kFolder), one is missing (kMissing; nothing below it exists), or one
// is a link, a file or otherwise not a folder, or the path is not a safe relative path
// (kBlocked). The root itself is taken as it is.
enum class KXFolderWalk { kFolder, kMissing, kBlocked };
KXFolderWalk WalkRealFolders(const std::wstring& root, const std::wstring& relative);

// Queries.

// A folder, through links; the path is used as given (separators converted).
bool IsDirectoryPath(const std::wstring& path);
// An existing entry that is not a folder, through links.
bool FileExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);
// The folder holds no entries; a folder that cannot be listed is empty only when the
// listing reports "file not found".
bool IsDirectoryEmpty(const std::wstring& dir);
// path equals root, or lies below root + separator; ASCII case and the two separators
// are not told apart.
bool IsPathWithin(const std::wstring& path, const std::wstring& root);
// The low 32 bits of the size; 0xFFFFFFFF when the file cannot be opened.
uint32_t GetFileSize32(const std::wstring& path);
// The size; -1 when the file cannot be opened. Use this for game files.
int64_t GetFileSize64(const std::wstring& path);
// $TMPDIR (else /tmp), trimmed, normalised, without trailing separators.
std::wstring GetTempDirectory();
// The whole file as lenient UTF-8 up to the first NUL; a byte-order mark is kept.
std::wstring ReadTextFileUtf8(const std::wstring& path);

// Changes.

// Creates the folder and every missing folder above it.
bool CreateDirectoryChain(const std::wstring& path);
bool CreateDirectoryPath(const std::wstring& path);
// Creates the folder of a file path; false when the path has no folder part.
bool EnsureParentDirectory(const std::wstring& filePath);
// True when the file is gone afterwards, also when it was missing in an existing folder;
// false for a folder or a missing folder on the way. A link is removed as a link.
bool DeleteFileWithRetry(const std::wstring& path, const KXSleepFunction& sleep = {});
// Copies a file over the target (a read-only target too).
bool CopyFileWithRetry(const std::wstring& source, const std::wstring& target, const KXSleepFunction& sleep = {});
// Deletes the folder and everything in it; the first failure stops and gives false. A
// missing folder is true. Refuses the file-system root, the home folder and this
// program's folder or any folder above it.
bool DeleteDirectoryTree(const std::wstring& dir, const KXSleepFunction& sleep = {});
// DeleteDirectoryTree of an existing folder; true when nothing is there; false for a file,
// a link or a missing folder on the way.
bool DeleteDirectoryIfExists(const std::wstring& dir, const KXSleepFunction& sleep = {});
// Root-relative paths of every non-folder entry below dir ("sub/name"), depth first in
// the system's order. A missing dir is true with an empty list.
bool ListFilesRecursive(const std::wstring& dir, std::vector<std::wstring>& list);
// Deletes root + item for every item, removes each emptied parent folder (one level,
// never the root) and reports progress per item. Individual failures are not reported;
// false when an item was not a safe relative path (it is left alone, the others go on).
bool DeleteListedFiles(const std::wstring& root, const std::vector<std::wstring>& list, const KXFileProgress& progress,
                       const KXSleepFunction& sleep = {});
// Deletes a tree file by file with progress, then sweeps its empty folders; a folder that
// still holds a file that could not be deleted stays, with its parents.
bool DeleteTreeWithProgress(const std::wstring& dir, const KXFileProgress& progress, const KXSleepFunction& sleep = {});
// Removes the file's folder when it is empty, lies below stopRoot and is not stopRoot.
void RemoveParentDirIfEmpty(const std::wstring& filePath, const std::wstring& stopRoot);
// Removes every empty folder of the tree, dir included, deepest first.
bool RemoveEmptyDirectoriesBottomUp(const std::wstring& dir);
// Copies every file of the tree; each is attempted, false when any failed. Files copied
// before a failure stay.
bool CopyDirectoryTree(const std::wstring& source, const std::wstring& target, const KXSleepFunction& sleep = {});
// The same with progress(i, total) after the i-th file, or progress(0, 0) once for a tree
// without files.
bool CopyDirectoryTreeWithProgress(const std::wstring& source, const std::wstring& target,
                                   const KXFileProgress& progress, const KXSleepFunction& sleep = {});
