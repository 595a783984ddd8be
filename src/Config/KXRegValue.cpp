/*
 * Converts registry data to and from a single text form, so callers can handle strings, numbers
 * and binary data alike. Writes go through TextToRegData before a key is created or a value set;
 * reads fetch the raw bytes, compare the type and pass them to RegValueToText. The hex helpers at
 * the end turn the text form of a binary value back into bytes or into readable text, as the
 * launcher's device id needs.
 */
#include "Config/KXRegValue.h"

#include "common/KXStringUtil.h"
#include "platform/text/KXTextCodec.h"

namespace {

// Accepts digits only, so a sign, a blank or an empty text fails. out is set only after the whole
// text has passed.
bool ParseUInt64(const std::wstring& text, uint64_t& out)
{
    if (text.empty())
        return false;
    uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - L'0');
        // Tests for overflow before it can happen. At value 1844674407370955161 a next digit of 5
        // still fits and gives UINT64_MAX, while 6 lowers the limit to 1844674407370955160 and is
        // refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// The stored data of a write text; false when the text does not convert.
bool TextToRegData(uint32_t type, const std::wstring& text, std::vector<uint8_t>& data)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        // Text that is not valid Unicode (a lone surrogate) is refused, not mangled.
        std::string utf8;
        if (!KXEncodeUtf8(text, utf8, true))
            return false;
        data.assign(utf8.begin(), utf8.end());
        // The terminator is part of the stored data: "ab" becomes the three bytes 61 62 00.
        data.push_back(0);
        return true;
    }
    case REG_BINARY:
        return HexToBytes(text, data);
    case REG_DWORD: {
        uint32_t value = 0;
        if (!ParseUInt32(text, value))
            return false;
        // The width of 4 here, and of 8 for a QWORD, matches the smallest size RegValueToText
        // accepts.
        data = KXRegKey::EncodeInteger(value, 4);
        return true;
    }
    case REG_QWORD: {
        uint64_t value = 0;
        if (!ParseUInt64(text, value))
            return false;
        data = KXRegKey::EncodeInteger(value, 8);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

bool WriteRegValue(KXRegRoot root, const std::wstring& subKey, const std::wstring& name, uint32_t type,
                   const std::wstring& text)
{
    std::vector<uint8_t> data;
    if (!TextToRegData(type, text, data))
        return false;
    KXRegKey key;
    if (KXRegKey::Create(root, subKey, key) != KXRegResult::kOk)
        return false;
    return key.SetValue(name, type, data) == KXRegResult::kOk;
}

bool SetRegValueFromText(const KXRegKey& key, const std::wstring& name, uint32_t type, const std::wstring& text)
{
    std::vector<uint8_t> data;
    if (!TextToRegData(type, text, data))
        return false;
    return key.SetValue(name, type, data) == KXRegResult::kOk;
}

bool ReadRegValue(const std::wstring& subKey, const std::wstring& name, uint32_t expectedType, std::wstring& out,
                  const std::wstring& defaultText)
{
    // Set before anything can fail, and RegValueToText leaves out alone when it returns false, so
    // each failing path hands back the default.
    out = defaultText;
    KXRegKey key;
    if (KXRegKey::Open(KXRegRoot::kCurrentUser, subKey, key) != KXRegResult::kOk)
        return false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // The types must be equal, not merely related: a REG_EXPAND_SZ value is not returned to a
    // caller asking for REG_SZ.
    if (key.QueryValue(name, type, data) != KXRegResult::kOk || type != expectedType)
        return false;
    return RegValueToText(type, data, out);
}

bool RegValueToText(uint32_t type, const std::vector<uint8_t>& data, std::wstring& out)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        out = KXRegKey::DecodeString(data);
        return true;
    case REG_BINARY:
        out = ByteVectorToHex(data);
        return true;
    case REG_DWORD:
        if (data.size() < 4)
            return false;
        // Kept unsigned, so the bytes FF FF FF FF read as 4294967295 and not as -1.
        out = std::to_wstring(static_cast<uint32_t>(KXRegKey::DecodeInteger(data, 4)));
        return true;
    case REG_QWORD:
        if (data.size() < 8)
            return false;
        out = std::to_wstring(KXRegKey::DecodeInteger(data, 8));
        return true;
    default:
        return false;
    }
}

bool HexTextToByteArray(const std::wstring& hex, std::vector<uint8_t>& bytes)
{
    return HexToBytes(hex, bytes);
}

std::wstring HexTextToString(const std::wstring& hex)
{
    std::vector<uint8_t> bytes;
    if (!HexTextToByteArray(hex, bytes))
        return {};
    const std::string text(bytes.begin(), bytes.end());
    std::wstring out = Utf8OrGbkToCString(text.c_str());
    // An empty result means that the first decoding found no text, so the ANSI code page gets a
    // last try.
    if (out.empty())
        out = MultiByteToCString(kCodePageAnsi, 0, text.c_str(), -1);
    return out;
}
