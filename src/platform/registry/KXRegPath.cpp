/*
 * Checks wide-character key paths and value names and converts them to UTF-8, once as spelled and
 * once folded for comparison. Both parsers pass their text through ToStoredText, which applies the
 * length, NUL and Unicode rules, and then through FoldAscii.
 */
#include "platform/registry/KXRegPath.h"

#include "platform/text/KXTextCodec.h"

namespace {

bool ToStoredText(std::wstring_view text, size_t maxChars, std::string& out)
{
    // The limit counts wchar_t units before encoding, so the UTF-8 text can have more bytes than
    // maxChars.
    if (text.size() > maxChars || text.find(L'\0') != std::wstring_view::npos)
        return false;
    return KXEncodeUtf8(text, out, true);
}

} // namespace

std::string KXRegPath::FoldAscii(std::string_view utf8)
{
    std::string folded(utf8);
    for (char& c : folded) {
        // Bytes of multi-byte UTF-8 characters lie outside a to z and pass unchanged, so folding
        // keeps the length and the validity of the text.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

bool KXRegPath::ParseKey(std::wstring_view path, KXRegPath& out)
{
    // A refused path leaves out looking like the root, so callers must test the return value
    // first.
    out = KXRegPath();
    if (path.empty())
        return true;
    std::vector<std::string> components;
    size_t start = 0;
    while (true) {
        const size_t end = path.find(L'\\', start);
        const std::wstring_view part = path.substr(start, end == std::wstring_view::npos ? end : end - start);
        std::string text;
        // A leading, trailing or doubled backslash produces an empty part and is refused here.
        if (part.empty() || !ToStoredText(part, kMaxComponent, text))
            return false;
        components.push_back(std::move(text));
        if (end == std::wstring_view::npos)
            break;
        start = end + 1;
    }
    std::string joined;
    for (const std::string& c : components) {
        if (!joined.empty())
            joined += '\\';
        joined += c;
    }
    out.m_components = std::move(components);
    out.m_fold = FoldAscii(joined);
    return true;
}

bool KXRegPath::ParseValueName(std::wstring_view name, std::string& text, std::string& fold)
{
    text.clear();
    fold.clear();
    if (!ToStoredText(name, kMaxValueName, text))
        return false;
    fold = FoldAscii(text);
    return true;
}

bool KXRegPath::IsAncestorOf(const std::string& fold) const
{
    if (IsRoot())
        return !fold.empty();
    // The backslash test keeps similar names apart: SOFT is an ancestor of SOFT\APP but not of
    // SOFTWARE.
    return fold.size() > m_fold.size() + 1 && fold.compare(0, m_fold.size(), m_fold) == 0 &&
           fold[m_fold.size()] == '\\';
}
