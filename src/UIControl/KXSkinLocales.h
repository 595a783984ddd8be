#pragma once

#include <map>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

// The locale texts of the skin: the supported ids, the default, and the texts and font
// settings of the current locale only.
class KXSkinLocales {
public:
    // Reads the locales element and selects the default locale.
    bool Load(const tinyxml2::XMLElement* locales);
    void Reset();

    // Selects a locale (matched ignoring case, else the default, else the first supported).
    bool SetLocale(const std::wstring& id);
    std::wstring ResolveLocale(const std::wstring& requested) const;

    bool IsLoaded() const { return m_loaded; }
    const std::wstring& GetCurrentLocale() const { return m_currentId; }
    const std::wstring& GetDefaultLocale() const { return m_defaultId; }
    const std::vector<std::wstring>& GetSupportedLocales() const { return m_supported; }
    const std::wstring& GetFontFamily() const { return m_fontFamily; }
    const std::wstring& GetFontName() const { return m_fontName; }
    // The text of key (case-sensitive); def when unknown.
    std::wstring GetText(const std::wstring& key, const std::wstring& def) const;
    // How many times the texts were read, so callers can tell a re-selection did not reload.
    int ReloadCount() const { return m_reloads; }

private:
    void ReloadStrings();

    const tinyxml2::XMLElement* m_element = nullptr;
    std::map<std::wstring, std::wstring> m_strings;
    std::vector<std::wstring> m_supported;
    std::wstring m_defaultId;
    std::wstring m_currentId;
    std::wstring m_fontFamily;
    std::wstring m_fontName;
    bool m_loaded = false;
    int m_reloads = 0;
};
