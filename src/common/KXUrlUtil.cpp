/*
 * Cleans, joins and percent-encodes URLs as plain text, without shared state. EncodeUrlPath runs
 * the whole chain: NormalizeUrl turns backslashes round and collapses runs of slashes, then
 * PercentEncodeUrl escapes what follows the host. The order matters because escaping keeps both
 * kinds of slash as they are.
 */
#include "common/KXUrlUtil.h"

#include "platform/text/KXTextCodec.h"

namespace {

// Works on single UTF-8 bytes: those of a non-ASCII character are all 0x80 or above and so are
// always escaped.
bool IsKeptByte(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '&':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '@':
    case '\\':
    case '_':
        return true;
    default:
        return false;
    }
}

} // namespace

std::wstring CollapseUrlSlashes(const std::wstring& url)
{
    const size_t scheme = url.find(L"://");
    const size_t start = scheme == std::wstring::npos ? 0 : scheme + 3;
    std::wstring out = url.substr(0, start);
    out.reserve(url.size());
    for (size_t i = start; i < url.size(); ++i) {
        if (url[i] == L'/' && !out.empty() && out.size() > start && out.back() == L'/')
            continue;
        out.push_back(url[i]);
    }
    return out;
}

std::wstring NormalizeUrl(const std::wstring& url)
{
    std::wstring out = url;
    for (auto& c : out) {
        if (c == L'\\')
            c = L'/';
    }
    return CollapseUrlSlashes(out);
}

std::wstring JoinUrl(const std::wstring& base, const std::wstring& path)
{
    size_t end = base.size();
    while (end > 0 && (base[end - 1] == L'/' || base[end - 1] == L'\\'))
        --end;
    const std::wstring trimmed = base.substr(0, end);
    if (path.empty())
        return trimmed;
    if (trimmed.empty())
        return path;
    return trimmed + L"/" + path;
}

std::wstring PercentEncodeUrl(const std::wstring& text)
{
    std::string bytes;
    if (!KXEncodeUtf8(text, bytes, true))
        return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::wstring out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0)
            continue;
        if (IsKeptByte(c)) {
            out.push_back(static_cast<wchar_t>(c));
        } else {
            out.push_back(L'%');
            out.push_back(static_cast<wchar_t>(kHex[c >> 4]));
            out.push_back(static_cast<wchar_t>(kHex[c & 0x0F]));
        }
    }
    return out;
}

std::wstring EncodeUrlPath(const std::wstring& url)
{
    if (url.empty())
        return {};
    const std::wstring u = NormalizeUrl(url);
    const size_t scheme = u.find(L"://");
    // Without a NUL, find gives npos and substr then takes the whole text.
    if (scheme == std::wstring::npos)
        return PercentEncodeUrl(u.substr(0, u.find(L'\0')));
    const size_t slash = u.find(L'/', scheme + 3);
    if (slash == std::wstring::npos)
        return u;
    return u.substr(0, slash) + PercentEncodeUrl(u.substr(slash));
}
