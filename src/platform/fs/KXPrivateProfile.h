#pragma once

#include <cstdint>
#include <string>

// The Windows private-profile readers, in their Windows shape: each call reads the file
// afresh (no cache) and answers by the rules and buffer-size cuts described in
// KXProfileFile.h. Paths are wide text, relative ones taken from the current folder.

// GetPrivateProfileStringW. A null section lists the section names, a null key the key
// names of the section (NUL-separated items). Returns the number of characters copied.
uint32_t KXGetPrivateProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                   std::wstring& out, uint32_t size, const std::wstring& path);

// GetPrivateProfileSectionW: "key=value" items, NUL-separated. Returns the number of
// characters copied.
uint32_t KXGetPrivateProfileSection(const std::wstring& section, std::wstring& out, uint32_t size,
                                    const std::wstring& path);
