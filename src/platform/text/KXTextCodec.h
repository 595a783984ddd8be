#pragma once

#include <string>
#include <string_view>

// What the system's code-page conversions give the rest of the program: UTF-8 and
// GBK (code page 936) to and from wide text. On Linux a wchar_t holds one code point.
//
// Strict conversions fail on malformed input (invalid UTF-8, overlong forms, surrogate
// code points, values above U+10FFFF); lenient ones put U+FFFD (or '?' when encoding to
// GBK) in place of what cannot be converted.

// UTF-8 bytes to wide text; false only in strict mode on malformed input.
bool KXDecodeUtf8(std::string_view bytes, std::wstring& out, bool strict);

// Wide text to UTF-8; false only in strict mode on a surrogate or out-of-range value.
bool KXEncodeUtf8(std::wstring_view text, std::string& out, bool strict);

// GBK bytes to wide text (through iconv). Strict mode fails on a byte sequence that is
// not GBK; lenient mode replaces it with U+FFFD.
bool KXDecodeGbk(std::string_view bytes, std::wstring& out, bool strict);

// Wide text to GBK bytes; lenient mode writes '?' for characters GBK lacks.
bool KXEncodeGbk(std::wstring_view text, std::string& out, bool strict);

// True when the bytes are well-formed UTF-8.
bool KXIsValidUtf8(std::string_view bytes);
