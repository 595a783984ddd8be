#include "UIControl/KXSkinNode.h"

#include <tinyxml2.h>

#include <climits>

#include "UIControl/KXSkinConfig.h"
#include "common/KXStringUtil.h"

namespace {

const tinyxml2::XMLText* FirstText(const tinyxml2::XMLElement* e)
{
    for (const tinyxml2::XMLNode* n = e->FirstChild(); n; n = n->NextSibling()) {
        if (const tinyxml2::XMLText* t = n->ToText())
            return t;
    }
    return nullptr;
}

} // namespace

bool KXSkinNode::IsEmpty() const
{
    return !m_config || !m_element || !m_config->IsLoaded();
}

std::string KXSkinNode::GetName() const
{
    return IsEmpty() ? std::string() : std::string(m_element->Name());
}

std::vector<KXSkinNode> KXSkinNode::GetChildren(const char* name) const
{
    std::vector<KXSkinNode> out;
    if (IsEmpty())
        return out;
    // A null or empty name lists all child elements, whereas GetChild returns an empty node for
    // one.
    const char* filter = (name && *name) ? name : nullptr;
    for (const tinyxml2::XMLElement* c = m_element->FirstChildElement(filter); c; c = c->NextSiblingElement(filter))
        out.emplace_back(m_config, c);
    return out;
}

KXSkinNode KXSkinNode::GetChild(const char* name) const
{
    if (IsEmpty() || !name || !*name)
        return {};
    const tinyxml2::XMLElement* c = m_element->FirstChildElement(name);
    return c ? KXSkinNode(m_config, c) : KXSkinNode();
}

// The default also replaces an element that exists but holds only blanks, because GetText trims.
std::wstring KXSkinNode::GetChildText(const char* name, const std::wstring& def) const
{
    const std::wstring text = GetChild(name).GetText();
    return text.empty() ? def : text;
}

std::wstring KXSkinNode::GetAttr(const char* name) const
{
    if (IsEmpty() || !name)
        return {};
    const char* value = m_element->Attribute(name);
    return value ? Utf8ToCString(value) : std::wstring();
}

// Accepts leading blanks, one sign and digits, and ignores what follows, so "-12px" gives -12. On
// failure out is left unchanged.
bool KXSkinNode::ParseInt(const char* text, int& out)
{
    if (!text)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // One more than INT_MAX is let through so that "-2147483648" can be read; the range check
        // after the sign refuses the same digits without a minus. Stopping here also keeps value
        // from overflowing.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return false;
    out = static_cast<int>(value);
    return true;
}

int KXSkinNode::GetIntAttr(const char* name, int def) const
{
    if (IsEmpty() || !name)
        return def;
    int value = 0;
    // A missing attribute arrives as null, which ParseInt refuses, so it gives the default too.
    return ParseInt(m_element->Attribute(name), value) ? value : def;
}

uint32_t KXSkinNode::GetAssetAttr(const char* name) const
{
    const std::wstring asset = GetAttr(name);
    // A non-empty attribute proves that the node is not empty, so m_config can be used without a
    // check.
    return asset.empty() ? 0 : m_config->FindAssetId(asset);
}

// The attribute holds a key, not the text itself. The default is returned both when the attribute
// is missing and when the locale lacks the key.
std::wstring KXSkinNode::GetLocalTextAttr(const std::wstring& def) const
{
    const std::wstring key = GetAttr("text");
    if (key.empty())
        return def;
    return m_config->GetLocalText(key.c_str(), def);
}

std::wstring KXSkinNode::GetText() const
{
    if (IsEmpty())
        return {};
    const tinyxml2::XMLText* t = FirstText(m_element);
    return t && t->Value() ? TrimmedCopy(Utf8ToCString(t->Value())) : std::wstring();
}

// Reads displayGroup, or group when that is missing or empty. "always" in any case gives -1, "2"
// gives 2, and a missing or non-numeric value gives 0.
int KXSkinNode::GetDisplayGroup() const
{
    std::wstring text = GetAttr("displayGroup");
    if (text.empty())
        text = GetAttr("group");
    text = TrimmedCopy(text);
    if (text.empty())
        return 0;
    if (StrEqualsNoCase(text, L"always"))
        return -1;
    int value = 0;
    return ParseInt(CStringToUtf8(text).c_str(), value) ? value : 0;
}
