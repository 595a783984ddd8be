#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/KXRegistry.h"

// An open registry key: the stand-in for an HKEY from RegCreateKeyEx/RegOpenKeyEx. It
// names the key; each call works on the database as it is then, so a key deleted
// meanwhile reports kNotFound. Copyable; calls from several threads are fine.
//
// Data are bytes as given. Text values (REG_SZ, REG_EXPAND_SZ) written through
// SetString are UTF-8 with one terminating NUL; GetString and DecodeString read up to
// the first NUL and decode leniently (U+FFFD for bad bytes). REG_DWORD data are 4 bytes
// and REG_QWORD data 8 bytes, little-endian; SetValue refuses other sizes for them and
// any type outside the five known ones.
class KXRegKey {
public:
    struct Value {
        std::wstring name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
    };

    KXRegKey() = default;

    // Opens the key, creating it and its missing parents. The empty path is the root.
    static KXRegResult Create(KXRegRoot root, std::wstring_view path, KXRegKey& key);
    // Opens an existing key; kNotFound when it does not exist.
    static KXRegResult Open(KXRegRoot root, std::wstring_view path, KXRegKey& key);

    bool IsOpen() const { return m_open; }
    void Close() { *this = KXRegKey(); }

    // Calls on a closed key give kInvalidParameter.
    KXRegResult SetValue(std::wstring_view name, uint32_t type, const std::vector<uint8_t>& data) const;
    // kNotFound when the value (or the key) is missing; type and data are cleared then.
    KXRegResult QueryValue(std::wstring_view name, uint32_t& type, std::vector<uint8_t>& data) const;
    KXRegResult DeleteValue(std::wstring_view name) const;

    // Direct sub-keys and values, ordered by their folded names.
    KXRegResult EnumSubKeys(std::vector<std::wstring>& names) const;
    KXRegResult EnumValues(std::vector<Value>& values) const;

    // type is REG_SZ or REG_EXPAND_SZ. Text that is not valid Unicode is kInvalidParameter.
    KXRegResult SetString(std::wstring_view name, std::wstring_view text, uint32_t type = REG_SZ) const;
    KXRegResult SetDword(std::wstring_view name, uint32_t value) const;
    KXRegResult SetQword(std::wstring_view name, uint64_t value) const;

    // kBadType when the value exists with another type (GetString takes both text types).
    KXRegResult GetString(std::wstring_view name, std::wstring& text) const;
    KXRegResult GetDword(std::wstring_view name, uint32_t& value) const;
    KXRegResult GetQword(std::wstring_view name, uint64_t& value) const;

    // The text encoding of REG_SZ and REG_EXPAND_SZ data, for callers that hold raw data.
    // EncodeString puts U+FFFD in place of what is not valid Unicode.
    static std::vector<uint8_t> EncodeString(std::wstring_view text);
    static std::wstring DecodeString(const std::vector<uint8_t>& data);
    // DWORD and QWORD data: the value's low size bytes, least significant first.
    static std::vector<uint8_t> EncodeInteger(uint64_t value, size_t size);
    // The first size bytes of data (fewer when data is shorter) as such an integer.
    static uint64_t DecodeInteger(const std::vector<uint8_t>& data, size_t size);

private:
    // A DWORD or QWORD value: the wanted type with its exact size, little-endian.
    KXRegResult GetInteger(std::wstring_view name, uint32_t wantedType, size_t size, uint64_t& value) const;

    KXRegRoot m_root = KXRegRoot::kCurrentUser;
    std::string m_fold;
    bool m_open = false;
};
