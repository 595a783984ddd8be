#pragma once

#include <map>
#include <set>
#include <string>

// The three mirror base URLs of one resource kind, in the order they are tried.
struct KXUrlTriple {
    std::wstring url1;
    std::wstring url2;
    std::wstring url3;
};

// The launcher.ini URL table of the process: for the sections Launcher (updateUrl1..3),
// BaseResource and GameResource (resourceUrl1..3) a key found in launcher.ini (current
// folder) wins over the skin's override, which wins over the built-in default. Other
// sections (a game's application key with updateUrl, repairUrl, installUrl) are read from
// the file directly. Section and key names ignore case and surrounding blanks.
//
// Set up on the user-interface thread before any worker starts; afterwards only read.
class CKXLauncherIniConfig {
public:
    // The first call reads launcher.ini of the current folder.
    static CKXLauncherIniConfig& GetInstance();

    CKXLauncherIniConfig(const CKXLauncherIniConfig&) = delete;
    CKXLauncherIniConfig& operator=(const CKXLauncherIniConfig&) = delete;

    // The skin's value of one URL of the three sections; blank values, other sections and
    // keys present in the file are ignored. Returns true.
    bool SetOverride(const std::wstring& section, const std::wstring& key, const std::wstring& value);

    // Table sections: the file's or the skin's non-blank value, else the default, else
    // defaultValue, else empty. Other sections: the file's non-blank value as read, else
    // defaultValue (empty when null).
    std::wstring GetValue(const std::wstring& section, const std::wstring& key,
                          const wchar_t* defaultValue = nullptr) const;

    void GetLauncherUpdateUrls(KXUrlTriple& out) const;
    void GetBaseResourceUrls(KXUrlTriple& out) const;
    void GetGameResourceUrls(KXUrlTriple& out) const;

    // Every table key set to the resource server's base URL.
    void LoadDefaults();
    // Forgets file values and overrides, then reads the file again when it exists.
    void Reload();
    // Reads the three table sections of the file into the table.
    void LoadFileSections();

    // Lower-case trimmed section, U+0001, lower-case trimmed key.
    static std::wstring MakeKey(const std::wstring& section, const std::wstring& key);
    static bool IsKnownSection(const std::wstring& section);
    static bool IsUrlKey(const std::wstring& key);
    // URL values end at their first NUL; other values are kept as they are.
    static std::wstring NormalizeValue(const std::wstring& key, const std::wstring& value);

private:
    CKXLauncherIniConfig();

    std::wstring GetFromTable(const std::wstring& section, const std::wstring& key, const wchar_t* defaultValue) const;
    std::wstring ReadIniValue(const std::wstring& section, const std::wstring& key, const wchar_t* defaultValue) const;
    bool IniFileExists() const;
    void FillTriple(const wchar_t* section, const wchar_t* keyStem, KXUrlTriple& out) const;

    std::wstring m_iniPath;
    std::map<std::wstring, std::wstring> m_defaults;
    std::map<std::wstring, std::wstring> m_values;
    std::set<std::wstring> m_fileKeys;
};
