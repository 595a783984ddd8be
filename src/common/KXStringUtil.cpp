/*
 * Converts between wide text, UTF-8, GBK, hex and Base64, and parses, formats, trims, compares and
 * splits short texts. The functions keep no state and return new values or fill an out parameter.
 * Decoding and encoding go through KXDecodeUtf8, KXDecodeGbk and KXEncodeUtf8, whose last argument
 * chooses strict or lenient handling. Several functions cut their text at the first NUL through
 * CutAtNul or CStringLengthToNul, while others work on the full length, which matters when a
 * string carries embedded NULs.
 */
#include "common/KXStringUtil.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string_view>
#include <system_error>

#include "platform/text/KXTextCodec.h"

namespace {

constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Six ASCII characters only: wider Unicode spaces, such as the no-break space, are neither trimmed
// nor counted as blank.
constexpr std::wstring_view kWhiteSpace = L" \t\r\n\v\f";

bool IsWhiteSpace(wchar_t c)
{
    return kWhiteSpace.find(c) != std::wstring_view::npos;
}

// The C run time folds ASCII only in its default locale; non-ASCII goes through the
// current C locale, so a program that sets a locale gets its folding there too.
wchar_t FoldLower(wchar_t c)
{
    if (c < 0x80)
        return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

wchar_t FoldUpper(wchar_t c)
{
    if (c < 0x80)
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - (L'a' - L'A')) : c;
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

// Gives 0 to 15, or -1 for any other character; HexToBytes uses the negative value as its error
// sign.
int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

std::wstring HexOf(const uint8_t* data, size_t length)
{
    std::wstring out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kHexDigits[data[i] >> 4]);
        out.push_back(kHexDigits[data[i] & 0x0F]);
    }
    return out;
}

// The order matters: many valid UTF-8 sequences also decode as GBK into wrong characters, so GBK
// is tried only after strict UTF-8 has failed or given nothing.
std::wstring Utf8OrGbk(std::string_view bytes)
{
    std::wstring out;
    if (KXDecodeUtf8(bytes, out, true) && !out.empty())
        return out;
    if (!KXDecodeGbk(bytes, out, false))
        out.clear();
    return out;
}

std::string LenientUtf8(const std::wstring& text)
{
    std::string out;
    KXEncodeUtf8(text, out, false);
    return out;
}

} // namespace

// Encodes strictly and only up to the first NUL. When encoding fails the result is empty, not the
// part converted so far.
std::string CStringToUtf8(const std::wstring& text)
{
    std::string out;
    if (!KXEncodeUtf8(std::wstring_view(text.data(), CStringLengthToNul(text)), out, true))
        return {};
    return out;
}

std::wstring Utf8ToCString(const char* text)
{
    if (!text)
        return {};
    std::wstring out;
    // Lenient, unlike Utf8StringToCString, which is strict and gives empty text when decoding
    // fails.
    KXDecodeUtf8(text, out, false);
    return out;
}

std::wstring Utf8StringToCString(const std::string& text)
{
    std::wstring out;
    if (!KXDecodeUtf8(text, out, true))
        return {};
    return out;
}

std::wstring Utf8OrGbkToCString(const char* text)
{
    if (!text)
        return {};
    return Utf8OrGbk(text);
}

std::wstring Utf8OrGbkStringToCString(const std::string& text)
{
    return Utf8OrGbk(text);
}

std::wstring MultiByteToCString(unsigned int codePage, uint32_t flags, const char* bytes, int length)
{
    if (!bytes || length == 0 || length < -1)
        return {};
    // strlen runs only for length -1; a counted buffer needs no terminator.
    const std::string_view in(bytes, length == -1 ? std::strlen(bytes) : static_cast<size_t>(length));
    const bool strict = (flags & kMbErrInvalidChars) != 0;
    std::wstring out;
    bool ok = false;
    switch (codePage) {
    case kCodePageUtf8:
        ok = KXDecodeUtf8(in, out, strict);
        break;
    case kCodePageAnsi:
    case kCodePageGbk:
        ok = KXDecodeGbk(in, out, strict);
        break;
    default:
        return {};
    }
    if (!ok)
        return {};
    // A counted buffer may include its terminator or padding: four bytes "ab" plus two NULs give
    // "ab".
    return CutAtNul(out);
}

std::wstring Utf8BytesToCString(const std::vector<uint8_t>& bytes)
{
    const std::string_view in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::wstring out;
    if (KXDecodeUtf8(in, out, true) && !out.empty())
        return out;
    // Bytes that fail the strict attempt are still decoded leniently, so this one returns
    // something readable where possible; GBK is not tried here.
    KXDecodeUtf8(in, out, false);
    return out;
}

// Collects bytes in acc and emits six bits at a time. After each byte 0, 2 or 4 bits remain; older
// bits pushed out of acc have already been written. "Ma" gives T and W, the four left-over bits
// are padded to E, and one '=' fills the group: "TWE=".
std::string Base64Encode(const std::string& bytes)
{
    std::string out;
    // Rounds up to whole groups of four: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kBase64Alphabet[(acc >> bits) & 0x3F]);
        }
    }
    if (bits > 0)
        out.push_back(kBase64Alphabet[(acc << (6 - bits)) & 0x3F]);
    while (out.size() % 4 != 0)
        out.push_back('=');
    return out;
}

std::wstring ByteVectorToHex(const std::vector<uint8_t>& bytes)
{
    return HexOf(bytes.data(), bytes.size());
}

std::wstring BytesToHex(const uint8_t* data, size_t length)
{
    if (!data || length == 0)
        return {};
    return HexOf(data, length);
}

std::wstring CStringToUtf8Hex(const std::wstring& text)
{
    const std::string utf8 = LenientUtf8(text);
    return HexOf(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
}

std::wstring CStringToUtf8HexWithNul(const std::wstring& text)
{
    return CStringToUtf8Hex(text) + L"00";
}

// Spaces, tabs and line breaks are dropped before pairing, so "4 1" gives the single byte 0x41. On
// failure out is left empty, never half filled; empty text succeeds with no bytes.
bool HexToBytes(const std::wstring& hex, std::vector<uint8_t>& out)
{
    out.clear();
    std::wstring digits;
    digits.reserve(hex.size());
    for (wchar_t c : hex) {
        if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n')
            digits.push_back(c);
    }
    if (digits.size() % 2 != 0)
        return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexValue(digits[i]);
        const int low = HexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>((high << 4) | low));
    }
    out = std::move(bytes);
    return true;
}

// Leading white space is accepted, trailing characters of any kind are not. On failure out keeps
// its old value.
bool ParseUInt32(const std::wstring& text, uint32_t& out)
{
    size_t i = 0;
    while (i < text.size() && IsWhiteSpace(text[i]))
        ++i;
    // No sign: a "-1" would otherwise wrap round to a huge count.
    const size_t start = i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
        // "4294967296" stops here.
        if (value > UINT32_MAX)
            return false;
    }
    if (i == start || i != text.size())
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// Reads a size such as "1.5 GB" as 1.5 * 2^30 = 1610612736 bytes. Units are binary and case does
// not matter; a number with no unit counts as GB. Unreadable text, zero, negative and too large
// sizes all give 0.
uint64_t ParseByteSizeText(const std::wstring& text)
{
    std::wstring t = TrimmedCopy(text);
    for (auto& c : t)
        c = FoldUpper(c);
    if (t.empty())
        return 0;

    // The number is read in the C locale's form whatever locale the program set.
    size_t i = t[0] == L'+' ? 1 : 0;
    // from_chars takes no leading '+', which is why it was skipped. Copying stops at the first
    // non-ASCII character, so the digits before it still count.
    std::string number;
    for (; i < t.size() && t[i] < 0x80; ++i)
        number.push_back(static_cast<char>(t[i]));
    double value = 0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars also accepts "INF" and "NAN", which the finite test rejects.
    if (parsed.ec != std::errc() || !std::isfinite(value) || value <= 0)
        return 0;

    // Two-letter units are looked for anywhere in the text, so "12 MB free" is 12 * 2^20. A single
    // G, M or K counts only as the last character. The lone B comes after them all because each
    // two-letter unit contains it.
    double scale;
    const auto has = [&t](const wchar_t* unit) { return t.find(unit) != std::wstring::npos; };
    const wchar_t last = t.back();
    if (has(L"PB"))
        scale = 0x1p50;
    else if (has(L"TB"))
        scale = 0x1p40;
    else if (has(L"GB"))
        scale = 0x1p30;
    else if (has(L"MB"))
        scale = 0x1p20;
    else if (has(L"KB"))
        scale = 0x1p10;
    else if (last == L'G')
        scale = 0x1p30;
    else if (last == L'M')
        scale = 0x1p20;
    else if (last == L'K')
        scale = 0x1p10;
    else if (has(L"B"))
        scale = 1;
    else
        scale = 0x1p30;

    const double bytes = value * scale;
    // Converting a double of 2^64 or more to uint64_t is undefined, so such sizes give 0: 16384 PB
    // is exactly 2^64.
    if (!(bytes < 0x1p64))
        return 0;
    return static_cast<uint64_t>(bytes);
}

std::wstring FormatByteSize(uint64_t bytes)
{
    if (bytes < 1024) {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "%llu B", static_cast<unsigned long long>(bytes));
        return std::wstring(buf, buf + std::strlen(buf));
    }
    static constexpr const wchar_t* kUnits[] = {L"B", L"KB", L"MB", L"GB", L"TB", L"PB"};
    double value = static_cast<double>(bytes);
    int divisions = 0;
    // Five divisions reach the last entry of kUnits. The cap keeps the index in range, so larger
    // values simply stay in PB.
    while (value >= 1024.0 && divisions < 5) {
        value /= 1024.0;
        ++divisions;
    }
    // to_chars keeps '.' as the decimal point whatever locale the program set.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 2);
    std::wstring out(buf, r.ptr);
    out += L' ';
    out += kUnits[divisions];
    return out;
}

// Empty text counts as blank.
bool IsBlank(const std::wstring& text)
{
    for (wchar_t c : text) {
        if (!IsWhiteSpace(c))
            return false;
    }
    return true;
}

std::wstring TrimmedCopy(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::wstring::npos)
        return {};
    const size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

bool StrEquals(const std::wstring& a, const std::wstring& b)
{
    return a == b;
}

// Folding works character by character and never changes the length, so texts of different length
// cannot be equal.
bool StrEqualsNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldLower(a[i]) != FoldLower(b[i]))
            return false;
    }
    return true;
}

std::wstring ToLowerCopy(const std::wstring& text)
{
    std::wstring out = text;
    for (auto& c : out)
        c = FoldLower(c);
    return out;
}

size_t CStringLengthToNul(const std::wstring& text)
{
    const size_t nul = text.find(L'\0');
    return nul == std::wstring::npos ? text.size() : nul;
}

std::wstring CutAtNul(const std::wstring& text)
{
    return text.substr(0, CStringLengthToNul(text));
}

// Both sides are cut at their first NUL before joining, so nothing hidden behind a NUL ends up in
// the middle of the result.
std::wstring ConcatStrings(const std::wstring& a, const std::wstring& b)
{
    return CutAtNul(a) + CutAtNul(b);
}

std::wstring AppendText(const std::wstring& text, const wchar_t* literal)
{
    std::wstring out = CutAtNul(text);
    if (literal)
        out += literal;
    return out;
}

// Empty pieces are dropped: ",a,,b," split at ',' gives "a" and "b". After the last piece start is
// one past the size, which ends the loop.
std::vector<std::wstring> SplitByChar(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::vector<std::wstring> SplitByComma(const std::wstring& text)
{
    return SplitByChar(text, L',');
}

std::wstring JoinWithComma(const std::vector<std::wstring>& items)
{
    std::wstring out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += L',';
        out += items[i];
    }
    return out;
}

std::wstring RemoveFirstOccurrence(const std::wstring& text, const wchar_t* pattern)
{
    if (!pattern || *pattern == L'\0')
        return text;
    std::wstring out = text;
    const size_t at = out.find(pattern);
    if (at != std::wstring::npos)
        out.erase(at, std::wcslen(pattern));
    return out;
}

std::wstring SanitizeFileName(const wchar_t* text)
{
    if (!text)
        return {};
    std::wstring name = TrimmedCopy(text);
    if (name.empty())
        return {};
    // Each forbidden character is replaced one for one: "a:b?.txt" becomes "a_b_.txt".
    for (auto& c : name) {
        if (std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos)
            c = L'_';
    }
    return TrimmedCopy(name);
}
