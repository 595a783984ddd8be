#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KXSkinConfig;
namespace tinyxml2 {
class XMLElement;
}

// A read handle on one element of the skin. Owns nothing; valid until the configuration
// is initialised again. Every read on an empty node gives its default.
class KXSkinNode {
public:
    KXSkinNode() = default;
    KXSkinNode(const KXSkinConfig* config, const tinyxml2::XMLElement* element) : m_config(config), m_element(element)
    {
    }

    bool IsEmpty() const;
    // The element's name (empty on an empty node).
    std::string GetName() const;

    // Child elements with that name in document order; every child element when name is empty.
    std::vector<KXSkinNode> GetChildren(const char* name) const;
    KXSkinNode GetChild(const char* name) const;
    // Trimmed text of the first such child; def when missing or blank.
    std::wstring GetChildText(const char* name, const std::wstring& def) const;
    std::wstring GetAttr(const char* name) const;
    // Signed decimal after optional blanks, trailing characters ignored ("12px" gives 12);
    // def when missing, when no number starts the text, or when it does not fit an int.
    int GetIntAttr(const char* name, int def) const;
    // The attribute as an asset name resolved through the asset map; 0 when unknown.
    uint32_t GetAssetAttr(const char* name) const;
    // The text attribute as a locale key; def when empty or unknown.
    std::wstring GetLocalTextAttr(const std::wstring& def) const;
    // First text content (comments skipped), trimmed.
    std::wstring GetText() const;
    // The display group of a control: displayGroup, else group; "always" is -1.
    int GetDisplayGroup() const;

    // The number parsing of GetIntAttr on a plain text.
    static bool ParseInt(const char* text, int& out);

private:
    const KXSkinConfig* m_config = nullptr;
    const tinyxml2::XMLElement* m_element = nullptr;
};
