#pragma once

#include <cstddef>
#include <string>

// Names from outside data that end up naming folders and files.

// The longest application key: keys name folders and files, and every part of the
// launcher (catalogue, page actions, engine, setup) goes by this one rule.
constexpr size_t kMaxAppKeyLength = 32;

// An application key: 1 to kMaxAppKeyLength decimal digits.
bool IsDecimalAppKey(const std::wstring& appkey);
bool IsDecimalAppKey(const std::string& appkey);

// A version used in a folder or file name: [A-Za-z0-9._-]+, never "." or "..".
bool IsSafeVersionName(const std::wstring& version);

// A language code: [A-Za-z0-9_-]+. Codes end up in URLs and file names.
bool IsLanguageCode(const std::wstring& text);
