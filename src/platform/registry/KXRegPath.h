#pragma once

#include <string>
#include <string_view>
#include <vector>

// A registry key path checked and converted to the stored form: UTF-8 components as
// given, and the folded form (ASCII upper-case) that lookups compare. Upper-case, as
// Win32 does, so that sub-keys enumerate in the order Windows shows them.
class KXRegPath {
public:
    static constexpr size_t kMaxComponent = 255; // characters, as in Win32
    static constexpr size_t kMaxValueName = 16383;

    // False for text that is not valid Unicode, holds a NUL, or has an empty or too long
    // component. The empty path is the root key.
    static bool ParseKey(std::wstring_view path, KXRegPath& out);

    // A value name in its stored form; false on invalid text, a NUL or too long a name.
    static bool ParseValueName(std::wstring_view name, std::string& text, std::string& fold);

    static std::string FoldAscii(std::string_view utf8);

    bool IsRoot() const { return m_components.empty(); }
    const std::string& Fold() const { return m_fold; }
    const std::vector<std::string>& Components() const { return m_components; }

    // Every strict descendant's folded path lies in [Fold() + "\", Fold() + "]"): ']'
    // is the byte after '\'. Not meaningful for the root.
    std::string DescendantLow() const { return m_fold + '\\'; }
    std::string DescendantHigh() const { return m_fold + ']'; }

    // True when this key is a strict ancestor of the folded path.
    bool IsAncestorOf(const std::string& fold) const;

private:
    std::vector<std::string> m_components;
    std::string m_fold;
};
