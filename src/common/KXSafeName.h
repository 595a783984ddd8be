#pragma once

#include <string>

// Names from outside data that end up naming folders and files.

// An application key: decimal digits only, never empty.
bool IsDecimalAppKey(const std::wstring& appkey);

// A version used in a folder or file name: [A-Za-z0-9._-]+, never "." or "..".
bool IsSafeVersionName(const std::wstring& version);

// A language code: [A-Za-z0-9_-]+. Codes end up in URLs and file names.
bool IsLanguageCode(const std::wstring& text);
