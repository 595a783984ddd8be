/*
 * Turns an INI file's bytes into wide text, parses that into sections kept in file order with
 * indexes of folded names beside them, and answers lookups from these. Load drops the earlier
 * content before it reads, so queries see the last load only, and an empty profile when it failed.
 * Names are folded the same way when stored and when looked up, and results leave through
 * CopyString or CopyList, which apply the buffer size.
 */
#include "platform/fs/KXProfileFile.h"

#include "platform/fs/KXFileSystem.h"
#include "platform/text/KXTextCodec.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Joins a surrogate pair into one wchar_t, which has 32 bits on Linux: D83D DE00 becomes 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD, and an odd last
// byte is dropped.
void DecodeUtf16Le(std::string_view bytes, std::wstring& out)
{
    out.clear();
    out.reserve(bytes.size() / 2);
    const auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
                i += 2;
                continue;
            }
        }
        out.push_back(u >= 0xD800 && u <= 0xDFFF ? kReplacement : static_cast<wchar_t>(u));
    }
}

std::wstring DecodeFile(std::string_view bytes)
{
    std::wstring text;
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        DecodeUtf16Le(bytes.substr(2), text);
        return text;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        KXDecodeUtf8(bytes.substr(3), text, false);
        return text;
    }
    // This first pass decides the encoding: only bytes it rejects go to GBK, and UTF-8 is tried
    // again with the flag off when GBK decoding fails too.
    if (KXDecodeUtf8(bytes, text, true))
        return text;
    if (!KXDecodeGbk(bytes, text, false))
        KXDecodeUtf8(bytes, text, false);
    return text;
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f';
}

std::wstring_view Trim(std::wstring_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The form both indexes use: trimmed, with A to Z lowered and other letters left alone, so "Main"
// and " MAIN " meet while É and é stay apart.
std::wstring Fold(std::wstring_view s)
{
    std::wstring folded(Trim(s));
    for (wchar_t& c : folded) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return folded;
}

// A lone quote character is shorter than two and stays as it is; of nested pairs only the outer
// one goes.
std::wstring_view StripQuotes(std::wstring_view value)
{
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// One place of size is kept for the terminating NUL, which is not stored in out: with size 4,
// "abcde" gives "abc" and 3.
uint32_t CopyString(std::wstring_view text, std::wstring& out, uint32_t size)
{
    out.clear();
    if (size == 0)
        return 0;
    out.assign(text.substr(0, size - 1));
    return static_cast<uint32_t>(out.size());
}

// items ends each entry with a NUL, and the closing NUL of the list needs one place more, hence
// the strict comparison: "a\0b\0" has 4 characters, fits size 5 whole and is cut to 2 at size 4.
// Size 1 leaves a non-empty list with nothing.
uint32_t CopyList(const std::wstring& items, std::wstring& out, uint32_t size)
{
    out.clear();
    if (size == 0)
        return 0;
    if (items.size() < size)
        out = items;
    else if (size >= 2)
        out.assign(items, 0, size - 2);
    return static_cast<uint32_t>(out.size());
}

void AppendItem(std::wstring& items, std::wstring_view item)
{
    items.append(item);
    items.push_back(L'\0');
}

} // namespace

bool KXProfileFile::Load(const std::wstring& path)
{
    m_sections.clear();
    m_sectionIndex.clear();
    std::wstring native = path;
    for (wchar_t& c : native) {
        if (c == L'\\')
            c = L'/';
    }
    std::string utf8;
    if (native.empty() || !KXEncodeUtf8(native, utf8, true))
        return false;
    std::string bytes;
    if (KXFileSystem::ReadFile(utf8, bytes) != KXFsError::kNone)
        return false;
    Parse(DecodeFile(bytes));
    return true;
}

void KXProfileFile::Parse(std::wstring_view text)
{
    // Index of the section being read; none before the first header and inside a
    // repeated section, whose lines are never seen.
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t current = kNone;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of(L"\r\n", pos);
        if (end == std::wstring_view::npos)
            end = text.size();
        std::wstring_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (end + 1 < text.size() && text[end] == L'\r' && text[end + 1] == L'\n')
            ++pos;
        // Text after a NUL in a line is ignored; without a NUL, find gives npos and the whole line
        // stays.
        line = Trim(line.substr(0, line.find(L'\0')));
        if (line.empty() || line.front() == L';')
            continue;

        if (line.front() == L'[') {
            // The last ']' closes the header, so "[a]b]" names the section "a]b". A line with '['
            // but no ']' falls through and is read as an ordinary line of the current section.
            const size_t close = line.rfind(L']');
            if (close != std::wstring_view::npos) {
                const std::wstring_view name = Trim(line.substr(1, close - 1));
                // The stored index is the place the push_back below fills, so the entry and the
                // section must be added together.
                const bool added = m_sectionIndex.emplace(Fold(name), m_sections.size()).second;
                current = added ? m_sections.size() : kNone;
                if (added)
                    m_sections.push_back(Section{std::wstring(name), {}, {}});
                continue;
            }
        }
        if (current == kNone)
            continue;
        Section& section = m_sections[current];

        Line entry;
        const size_t eq = line.find(L'=');
        if (eq == std::wstring_view::npos) {
            entry.name = line;
        } else {
            entry.name = Trim(line.substr(0, eq));
            entry.value = Trim(line.substr(eq + 1));
            entry.hasValue = true;
            // With "A=1" before "a=2" the value stays 1. Lines without '=' get no index entry, so
            // FindKey cannot find them, but they stay in lines for GetSection.
            if (!section.keys.emplace(Fold(entry.name), section.lines.size()).second)
                continue;
        }
        section.lines.push_back(std::move(entry));
    }
}

// The pointer goes into m_sections and holds until the next Load.
const KXProfileFile::Section* KXProfileFile::FindSection(std::wstring_view name) const
{
    const auto it = m_sectionIndex.find(Fold(name));
    return it == m_sectionIndex.end() ? nullptr : &m_sections[it->second];
}

const KXProfileFile::Line* KXProfileFile::FindKey(std::wstring_view section, std::wstring_view key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    const auto it = s->keys.find(Fold(key));
    return it == s->keys.end() ? nullptr : &s->lines[it->second];
}

uint32_t KXProfileFile::GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                  std::wstring& out, uint32_t size) const
{
    std::wstring_view fallback = defaultValue ? defaultValue : L"";
    while (!fallback.empty() && fallback.back() == L' ')
        fallback.remove_suffix(1);

    std::wstring items;
    if (!section) {
        for (const Section& s : m_sections) {
            // An empty name would end the list early.
            if (!s.name.empty())
                AppendItem(items, s.name);
        }
        return CopyList(items, out, size);
    }
    if (!key) {
        if (const Section* s = FindSection(section)) {
            for (const Line& line : s->lines) {
                if (line.hasValue && !line.name.empty())
                    AppendItem(items, line.name);
            }
        }
        if (items.empty())
            return CopyString(fallback, out, size);
        return CopyList(items, out, size);
    }
    // A key that is present with an empty value gives an empty string, not the default.
    const Line* line = FindKey(section, key);
    return CopyString(line ? StripQuotes(line->value) : fallback, out, size);
}

uint32_t KXProfileFile::GetSection(const std::wstring& section, std::wstring& out, uint32_t size) const
{
    std::wstring items;
    if (const Section* s = FindSection(section)) {
        for (const Line& line : s->lines) {
            if (line.hasValue)
                AppendItem(items, line.name + L'=' + line.value);
            else
                AppendItem(items, line.name);
        }
    }
    return CopyList(items, out, size);
}
