#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Conversions between wide text (UI, paths, registry) and UTF-8 (log, JSON, HTTP), and
// the small text jobs every component repeats. All pure; failure is an empty result,
// false or 0.

// Code pages and the strict flag understood by MultiByteToCString.
inline constexpr unsigned int kCodePageAnsi = 0; // legacy bytes: read as GBK
inline constexpr unsigned int kCodePageGbk = 936;
inline constexpr unsigned int kCodePageUtf8 = 65001;
inline constexpr uint32_t kMbErrInvalidChars = 0x00000008;

// Encoding conversions.
std::string CStringToUtf8(const std::wstring& text);
std::wstring Utf8ToCString(const char* text);
std::wstring Utf8StringToCString(const std::string& text);
std::wstring Utf8OrGbkToCString(const char* text);
std::wstring Utf8OrGbkStringToCString(const std::string& text);
// length -1 reads up to the NUL; the result is cut at its first NUL.
std::wstring MultiByteToCString(unsigned int codePage, uint32_t flags, const char* bytes, int length);
std::wstring Utf8BytesToCString(const std::vector<uint8_t>& bytes);
std::string Base64Encode(const std::string& bytes);

// Upper-case hex, two digits per byte.
std::wstring ByteVectorToHex(const std::vector<uint8_t>& bytes);
std::wstring BytesToHex(const uint8_t* data, size_t length);
std::wstring CStringToUtf8Hex(const std::wstring& text);
std::wstring CStringToUtf8HexWithNul(const std::wstring& text);
bool HexToBytes(const std::wstring& hex, std::vector<uint8_t>& out);

// Numbers.
bool ParseUInt32(const std::wstring& text, uint32_t& out);
uint64_t ParseByteSizeText(const std::wstring& text);
std::wstring FormatByteSize(uint64_t bytes);

// Trimming, comparing and case.
bool IsBlank(const std::wstring& text);
std::wstring TrimmedCopy(const std::wstring& text);
bool StrEquals(const std::wstring& a, const std::wstring& b);
bool StrEqualsNoCase(const std::wstring& a, const std::wstring& b);
std::wstring ToLowerCopy(const std::wstring& text);
size_t CStringLengthToNul(const std::wstring& text);
std::wstring CutAtNul(const std::wstring& text);

// Joining and splitting.
std::wstring ConcatStrings(const std::wstring& a, const std::wstring& b);
std::wstring AppendText(const std::wstring& text, const wchar_t* literal);
std::vector<std::wstring> SplitByChar(const std::wstring& text, wchar_t separator);
std::vector<std::wstring> SplitByComma(const std::wstring& text);
std::wstring JoinWithComma(const std::vector<std::wstring>& items);
std::wstring RemoveFirstOccurrence(const std::wstring& text, const wchar_t* pattern);
// Trimmed, with \ / : * ? " < > | replaced by '_'; blank gives empty.
std::wstring SanitizeFileName(const wchar_t* text);
