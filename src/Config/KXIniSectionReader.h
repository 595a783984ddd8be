#pragma once

#include <map>
#include <string>

// Reads one section of an INI file into a map from key to value (a repeated key keeps
// its last value). The file is parsed directly, tolerating a UTF-8 byte-order mark, CR,
// LF or CR LF line ends, GBK text and inline comments; when that finds no pairs the
// private-profile reader is asked instead (it also reads UTF-16LE files).
class CKXIniSectionReader {
public:
    using SectionMap = std::map<std::wstring, std::wstring>;

    // True when the section was found with at least one pair; the map is cleared first.
    static bool ReadSection(const std::wstring& path, const std::wstring& section, SectionMap& out);

private:
    static bool ReadStreaming(const std::wstring& path, const std::wstring& section, SectionMap& out);
    static bool ReadFromProfile(const std::wstring& path, const std::wstring& section, SectionMap& out);
};
