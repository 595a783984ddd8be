#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "mo/MoFileHandle.h"

// The Mo file library's file operations on narrow paths. Paths are UTF-8 unless the
// name says ANSI (see MoNativePath.h); either separator is accepted. Nothing here
// logs or throws; failures are false, -1, an empty text or an invalid handle.

struct MoFileCloser {
    void operator()(FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using MoFilePtr = std::unique_ptr<FILE, MoFileCloser>;

// Strict conversion; an empty or invalid input gives false and an empty output.
bool MoUtf8ToWide(const std::string& utf8, std::wstring& wide);

// Replaces every '/' by '\' in place (the Mo form of a path; the operations here
// accept it).
void MoBackslashPath(std::string& path);

// Creates the folder and any missing parents. An existing path (file or folder) is true.
bool MoCreateDirectoryChain(const std::wstring& folder);

// Creates the folder named by path, or with parentOnly the folder that would hold it.
bool MoCreateDirectoryForPath(const std::string& path, bool parentOnly);

// fopen of the path; null for an empty path or mode or an invalid path.
MoFilePtr MoFOpenUtf8(const std::string& path, const char* mode);

// An existing file opened for reading; folders do not open.
MoFileHandle MoOpenFileForRead(const std::string& path);

// True for an existing file or folder.
bool MoFileExists(const std::string& path);

// Copies overwrite the destination (a read-only one is made writable first); the
// source must be an existing file. The copy is written beside the destination and
// renamed over it, so a link at the destination is replaced, never written through.
bool MoCopyFileToAnsiPath(const std::string& source, const std::string& ansiDestination);
bool MoCopyFileFromAnsiPath(const std::string& ansiSource, const std::string& destination);
bool MoCopyFile(const std::string& source, const std::string& destination);

// Deletes a file (a link itself, never its target); folders are not deleted.
bool MoDeleteFile(const std::string& path);

// The size's low 32 bits as an int; -1 for an empty path or a file that cannot be
// opened. Sizes of 2 GiB and more do not fit: use MoGetFileSize64.
int MoGetFileSize(const std::string& path);

// The full size; -1 for an empty path or a file that cannot be opened.
int64_t MoGetFileSize64(const std::string& path);

// Deletes the folder with everything in it; the first entry that cannot be deleted
// stops the walk and fails the call. Links inside are removed, never followed; a
// link as the folder itself, the root, the home folder and any folder holding this
// program are refused.
bool MoDeleteDirectoryTree(const std::wstring& folder);
bool MoDeleteDirectoryTreeUtf8(const std::string& folder);

// Reads at most size bytes into buffer and stores the count read in size. True only
// when fewer bytes than size were read, so the whole file fitted.
bool MoReadFileUtf8(const std::string& path, char* buffer, size_t& size);

// Replaces the file's content with length bytes (a read-only file is made writable
// first). True only when every byte was written and the file closed cleanly.
bool MoWriteFileUtf8(const std::string& path, const char* data, int64_t length);

// As MoWriteFileUtf8 for an ANSI path of a file that must already exist.
bool MoWriteFile(const std::string& ansiPath, const char* data, int64_t length);

// The path made absolute against the current folder (for log lines); the path as given
// when the current folder is unknown; empty for an empty or unconvertible path.
std::string ToAbsolutePathUtf8(const std::wstring& path);
