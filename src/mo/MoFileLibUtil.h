#pragma once

#include <string>
#include <vector>

class KXEvent;

// True when the whole zip was extracted below destDir (CComPress::UnComPress gave 0).
bool MoUnzipToDir(const std::string& zipPath, const std::string& destDir, KXEvent* abortEvent);

// The size of a file as a 32-bit value (MoGetFileSize), or -1 for an empty path or a file
// that cannot be opened for reading (a folder included). The path is ANSI (MoNativePath.h).
int MoGetFileSizeA(const std::string& path);

// Fills parts with the non-empty pieces of text between commas, in order, and returns
// their count; 0 for a null or empty text.
int MoSplitString(const char* text, std::vector<std::string>& parts);
