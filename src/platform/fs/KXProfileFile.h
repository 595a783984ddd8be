#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One INI file parsed the way the Windows profile functions read it. The free functions
// in KXPrivateProfile.h load one of these per call; a caller that reads many keys of one
// file can load it once and ask it directly, with the same results.
//
// Reading rules: UTF-16LE with a BOM, UTF-8 with a BOM, otherwise strict UTF-8 when the
// whole file is valid UTF-8 and GBK when it is not. Lines end with CR LF, LF or CR. A line
// whose first non-blank character is ';' is a comment (a ';' later in a line is text).
// Section and key names compare ignoring ASCII case; names and values are trimmed; the
// first section of a name and the first key of a name within it win, later ones are not
// seen. Lines before the first section header belong to no section.
//
// Results follow the Windows buffer rules: `size` is the caller's buffer size in
// characters and `out` receives exactly the characters the return value counts. A string
// is cut to size - 1 characters. A list holds each item followed by a NUL; when the list
// and its closing NUL do not fit, it is cut to size - 2 characters (Windows then writes
// two NULs there) and size - 2 is returned.
class KXProfileFile {
public:
    // Reads and parses the file (a '\' in the path is taken as a separator). A missing or
    // unreadable file leaves an empty profile and gives false; it then answers like
    // Windows does for a missing file.
    bool Load(const std::wstring& path);

    // GetPrivateProfileString: the value of the key (quotes of a value enclosed in one
    // matching pair of " or ' are dropped), else the default with its trailing blanks
    // removed (null means empty). A null section lists the section names; a null key lists
    // the key names of the section, or gives the default when it has none.
    uint32_t GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue, std::wstring& out,
                       uint32_t size) const;

    // GetPrivateProfileSection: the section's lines as a list of "key=value" items (values
    // as written, quotes kept; a line without '=' as itself); 0 for a missing section.
    uint32_t GetSection(const std::wstring& section, std::wstring& out, uint32_t size) const;

private:
    struct Line {
        std::wstring name; // the whole trimmed line when it has no '='
        std::wstring value;
        bool hasValue = false;
    };
    struct Section {
        std::wstring name;
        std::vector<Line> lines;
        std::unordered_map<std::wstring, size_t> keys; // folded name -> index into lines
    };

    void Parse(std::wstring_view text);
    const Section* FindSection(std::wstring_view name) const;
    const Line* FindKey(std::wstring_view section, std::wstring_view key) const;

    std::vector<Section> m_sections;
    std::unordered_map<std::wstring, size_t> m_sectionIndex; // folded name -> index
};
