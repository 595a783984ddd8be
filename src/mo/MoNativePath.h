#pragma once

#include <string>

// Where a Mo path meets the file system. Paths from data may use '\' or '/'; the
// system sees '/' only. An "ANSI" path is UTF-8 when it is valid UTF-8 and GBK bytes
// (code page 936) otherwise, so legacy narrow names still open.

// Strict UTF-8 path to the name the system sees; false for an empty or invalid path.
bool MoUtf8ToNativePath(const std::string& utf8, std::string& native);

// ANSI path to the name the system sees; false for an empty path or bytes that are
// neither UTF-8 nor GBK.
bool MoAnsiToNativePath(const std::string& ansi, std::string& native);

// Wide path to the name the system sees; false for an empty path or a lone surrogate.
bool MoWideToNativePath(const std::wstring& wide, std::string& native);
