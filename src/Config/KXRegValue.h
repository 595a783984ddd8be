#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/KXRegKey.h"
#include "platform/registry/KXRegistry.h"

// Registry values seen as text, whatever their type:
//   REG_SZ, REG_EXPAND_SZ  the text itself (read up to the first NUL, or the whole data
//                          when no NUL ends it)
//   REG_BINARY             upper-case hex, two digits per byte (blanks and line breaks
//                          are ignored on write; the empty text is zero bytes)
//   REG_DWORD              unsigned decimal
//   REG_QWORD              unsigned decimal, 64 bits
// Write texts must convert as a whole; nothing is written when one does not. None of
// these log.

// Creates the key when needed and writes the value. The text is checked before the key
// is created, so a text that does not convert leaves the registry as it was.
bool WriteRegValue(KXRegRoot root, const std::wstring& subKey, const std::wstring& name, uint32_t type,
                   const std::wstring& text);

// Writes the value into an open key; false for a text that does not convert or another type.
bool SetRegValueFromText(const KXRegKey& key, const std::wstring& name, uint32_t type, const std::wstring& text);

// Reads a value under the current user. out is the default unless the value exists with
// exactly the expected type and converts; only then true.
bool ReadRegValue(const std::wstring& subKey, const std::wstring& name, uint32_t expectedType, std::wstring& out,
                  const std::wstring& defaultText = {});

// The read form of the data; false (out untouched) for too short numbers or another type.
bool RegValueToText(uint32_t type, const std::vector<uint8_t>& data, std::wstring& out);

// False, with an empty array, for text that is not hex.
bool HexTextToByteArray(const std::wstring& hex, std::vector<uint8_t>& bytes);

// The text held as hex bytes: UTF-8, else GBK, up to the first zero byte; empty for bad hex.
std::wstring HexTextToString(const std::wstring& hex);
