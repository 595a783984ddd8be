/*
 * Reads the list of supported locales and keeps the texts and font settings of the selected one.
 * Load checks the list and the default, then selects the default through SetLocale, which resolves
 * the id and calls ReloadStrings when the locale changes. The element passed to Load is kept and
 * read again on each change, so its document must outlive this object's use of it.
 */
#include "UIControl/KXSkinLocales.h"

#include <tinyxml2.h>

#include "common/KXStringUtil.h"

namespace {

std::wstring TrimBlanksAndTabs(const std::wstring& s)
{
    const size_t first = s.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return {};
    const size_t last = s.find_last_not_of(L" \t");
    return s.substr(first, last - first + 1);
}

// A missing attribute and an empty one look the same to the callers.
std::wstring AttrW(const tinyxml2::XMLElement* e, const char* name)
{
    const char* v = e->Attribute(name);
    return v ? Utf8ToCString(v) : std::wstring();
}

} // namespace

// m_reloads is left alone, so the count runs on across loads.
void KXSkinLocales::Reset()
{
    m_element = nullptr;
    m_strings.clear();
    m_supported.clear();
    m_defaultId.clear();
    m_currentId.clear();
    m_fontFamily.clear();
    m_fontName.clear();
    m_loaded = false;
}

bool KXSkinLocales::Load(const tinyxml2::XMLElement* locales)
{
    Reset();
    m_element = locales;
    if (!locales)
        return false;
    const std::wstring supported = AttrW(locales, "supportedLocales");
    if (supported.empty())
        return false;
    for (const std::wstring& piece : SplitByChar(supported, L',')) {
        const std::wstring id = TrimBlanksAndTabs(piece);
        if (id.empty())
            continue;
        // Duplicates are dropped ignoring case and the first spelling stays: "en-US, EN-us, de"
        // gives en-US and de.
        bool seen = false;
        for (const std::wstring& have : m_supported)
            seen = seen || StrEqualsNoCase(have, id);
        if (!seen)
            m_supported.push_back(id);
    }
    if (m_supported.empty())
        return false;
    m_defaultId = AttrW(locales, "defaultLocale");
    if (m_defaultId.empty()) {
        m_supported.clear();
        return false;
    }
    // Must be set before SetLocale, which refuses to work on an unloaded object.
    m_loaded = true;
    if (!SetLocale(m_defaultId)) {
        m_loaded = false;
        return false;
    }
    return true;
}

// Returns the spelling of the supported list, not the caller's. With en and de supported and en as
// default, "DE" gives de and "fr" gives en.
std::wstring KXSkinLocales::ResolveLocale(const std::wstring& requested) const
{
    for (const std::wstring& id : m_supported) {
        if (StrEqualsNoCase(id, requested))
            return id;
    }
    if (!m_defaultId.empty())
        return m_defaultId;
    return m_supported.empty() ? std::wstring() : m_supported.front();
}

// An unsupported id still succeeds by selecting the fallback, so true does not mean that the
// requested locale is now current.
bool KXSkinLocales::SetLocale(const std::wstring& id)
{
    if (!m_loaded || id.empty())
        return false;
    const std::wstring resolved = ResolveLocale(id);
    if (resolved.empty())
        return false;
    // Selecting the current locale again keeps the loaded texts and skips the reload.
    if (!m_currentId.empty() && StrEqualsNoCase(m_currentId, resolved))
        return true;
    m_currentId = resolved;
    ReloadStrings();
    return true;
}

// Only the first locale element with the current id is read. If none matches, the texts and font
// settings stay empty and GetText returns its default.
void KXSkinLocales::ReloadStrings()
{
    ++m_reloads;
    m_strings.clear();
    m_fontFamily.clear();
    m_fontName.clear();
    if (!m_element)
        return;
    for (const tinyxml2::XMLElement* locale = m_element->FirstChildElement("locale"); locale;
         locale = locale->NextSiblingElement("locale")) {
        if (!StrEqualsNoCase(AttrW(locale, "id"), m_currentId))
            continue;
        for (const tinyxml2::XMLElement* s = locale->FirstChildElement("s"); s; s = s->NextSiblingElement("s")) {
            const std::wstring key = AttrW(s, "key");
            if (key.empty())
                continue;
            // Only the first text node counts. An entry without one is stored as an empty string,
            // which GetText then returns instead of the default.
            std::wstring text;
            for (const tinyxml2::XMLNode* n = s->FirstChild(); n; n = n->NextSibling()) {
                if (const tinyxml2::XMLText* t = n->ToText()) {
                    text = Utf8ToCString(t->Value());
                    break;
                }
            }
            m_strings[key] = text;
        }
        m_fontFamily = TrimmedCopy(AttrW(locale, "fontFamily"));
        m_fontName = TrimmedCopy(AttrW(locale, "fontName"));
        break;
    }
}

std::wstring KXSkinLocales::GetText(const std::wstring& key, const std::wstring& def) const
{
    if (!m_loaded || key.empty())
        return def;
    auto it = m_strings.find(key);
    return it == m_strings.end() ? def : it->second;
}
