#pragma once

#include <string>
#include <sys/types.h>

// Shortcut removal by target and process lookup, which only the uninstaller needs.
//
// Shortcuts are desktop entries ("*.desktop"); an entry's target is its
// X-KXLauncher-Target value, which the launcher's own entries carry. Entries without it are
// never ours and are kept, whatever they start. Links are never followed: a link named
// "*.desktop" is neither read nor deleted, and no linked folder is searched.

// The user's desktop (top level) and applications menu (with its sub-folders): the number
// of entries aimed at target that were deleted. 0 for an empty target.
int DeleteLinksByTargetAtKnownFolders(const std::wstring& target);
void DeleteLinksByTargetInFolder(const std::wstring& folder, const std::wstring& target, bool recursive, int& count);
bool DeleteLinkIfTargetMatches(const std::wstring& linkPath, const std::wstring& target);
bool GetLinkTargetPath(const std::wstring& linkPath, std::wstring& target);

// Made absolute with "." and ".." folded; false (empty output) for an empty name.
bool GetFullPathNormalized(const std::wstring& name, std::wstring& fullPath);
// The same full path, or the same file once links are resolved. Linux names are
// case-sensitive, so case counts.
bool IsSamePath(const std::wstring& a, const std::wstring& b);

// The first process running that program file, or -1.
pid_t FindFirstProcessIdByPath(const std::wstring& programPath);
// The first process that has the file mapped (a loaded module), or -1.
pid_t FindFirstProcessIdMappingFile(const std::wstring& filePath);
