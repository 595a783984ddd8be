/*
 * Converts between byte strings and wide text, with UTF-8 handled by hand and GBK handed to iconv.
 * DecodeOne holds the UTF-8 rules and serves both KXIsValidUtf8 and KXDecodeUtf8, so the validity
 * test and the strict decoder accept the same input. Each converter clears its output first and
 * then appends to it. On a bad unit, strict mode empties the output and returns false, while
 * lenient mode writes a substitute, steps over one unit and goes on.
 */
#include "platform/text/KXTextCodec.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsSurrogate(uint32_t cp)
{
    // UTF-16 uses these values in pairs, so on their own they are no characters and UTF-8 may not
    // carry them.
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// Decodes one UTF-8 sequence at bytes[pos]; returns its length, or 0 when malformed.
size_t DecodeOne(std::string_view bytes, size_t pos, uint32_t& cp)
{
    // The caller must pass pos < bytes.size(), as the first byte is read without a check.
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // min is the smallest code point that needs this length. A smaller result is an overlong form:
    // C0 80 decodes to 0, which is below 0x80, and is rejected.
    size_t len;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        // A stray continuation byte (80 to BF) or a lead byte from F8 up lands here.
        return 0;
    }
    if (pos + len > bytes.size())
        return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(bytes[pos + i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || IsSurrogate(cp))
        return 0;
    return len;
}

// Owns one iconv descriptor for the length of a conversion. Copying is deleted because two owners
// would close the same descriptor twice.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (Valid())
            iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    // iconv_open reports failure as (iconv_t)-1, not as null.
    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

} // namespace

bool KXIsValidUtf8(std::string_view bytes)
{
    uint32_t cp;
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t n = DecodeOne(bytes, pos, cp);
        if (n == 0)
            return false;
        pos += n;
    }
    return true;
}

bool KXDecodeUtf8(std::string_view bytes, std::wstring& out, bool strict)
{
    out.clear();
    // A sequence gives at most one wchar_t per byte, so the loops below do not outgrow this.
    out.reserve(bytes.size());
    uint32_t cp;
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t n = DecodeOne(bytes, pos, cp);
        if (n == 0) {
            if (strict) {
                out.clear();
                return false;
            }
            out.push_back(kReplacement);
            // Advancing one byte lets decoding pick up at the next good lead: E2 82 41 gives two
            // replacements and then 'A'.
            ++pos;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        pos += n;
    }
    return true;
}

bool KXEncodeUtf8(std::wstring_view text, std::string& out, bool strict)
{
    out.clear();
    out.reserve(text.size());
    for (wchar_t wc : text) {
        // A negative wchar_t turns into a huge unsigned value here and so fails the range test
        // below.
        auto cp = static_cast<uint32_t>(wc);
        if (IsSurrogate(cp) || cp > 0x10FFFF) {
            if (strict) {
                out.clear();
                return false;
            }
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

bool KXDecodeGbk(std::string_view bytes, std::wstring& out, bool strict)
{
    out.clear();
    Iconv cd("WCHAR_T", "GBK");
    // Without a GBK converter the result is false in lenient mode too, with out empty.
    if (!cd.Valid())
        return false;
    const char* in = bytes.data();
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        wchar_t buf[256];
        char* outPtr = reinterpret_cast<char*>(buf);
        size_t outLeft = sizeof(buf);
        const size_t rc = iconv(cd.Get(), const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
        // iconv may have converted a good part before it stopped, so the output is kept before the
        // result is looked at.
        out.append(buf, (sizeof(buf) - outLeft) / sizeof(wchar_t));
        if (rc != static_cast<size_t>(-1))
            continue;
        // The buffer was full. in and inLeft already stand past what was converted, so the next
        // round continues with an empty buffer.
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a cut sequence at the end): one byte cannot be read.
        if (strict) {
            out.clear();
            return false;
        }
        out.push_back(kReplacement);
        ++in;
        --inLeft;
        // Puts the descriptor back in its initial state before conversion resumes after the
        // skipped byte.
        iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

bool KXEncodeGbk(std::wstring_view text, std::string& out, bool strict)
{
    out.clear();
    Iconv cd("GBK", "WCHAR_T");
    if (!cd.Valid())
        return false;
    const char* in = reinterpret_cast<const char*>(text.data());
    // iconv counts bytes, so the length is scaled here and a skipped character below takes
    // sizeof(wchar_t) bytes.
    size_t inLeft = text.size() * sizeof(wchar_t);
    while (inLeft > 0) {
        char buf[512];
        char* outPtr = buf;
        size_t outLeft = sizeof(buf);
        const size_t rc = iconv(cd.Get(), const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
        out.append(buf, sizeof(buf) - outLeft);
        if (rc != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        if (strict) {
            out.clear();
            return false;
        }
        // in stands at the character that could not be converted, and exactly that one is
        // replaced.
        out.push_back('?');
        in += sizeof(wchar_t);
        inLeft -= sizeof(wchar_t);
        iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}
