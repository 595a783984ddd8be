#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// One compiled-in resource: id, type name ("RCDATA", "PNG") and its bytes.
struct KXResourceEntry {
    uint32_t id;
    const char* type;
    const uint8_t* data;
    size_t size;
};

inline constexpr const wchar_t* KX_RT_RCDATA = L"RCDATA";
inline constexpr const wchar_t* KX_RT_PNG = L"PNG";

// The program's resource table. The build generates one per program from
// src/resources/<program>/ and installs it before main runs.
class KXResourceTable {
public:
    // Replaces the table (the entries must live for the whole process). Returns true so
    // a generated table can install itself from a static initialiser.
    static bool Install(const KXResourceEntry* entries, size_t count);
    static std::span<const KXResourceEntry> Entries();
};

// The bytes of resource id of the given type (compared ignoring ASCII case); empty when the
// program carries no such resource.
std::span<const uint8_t> KXFindResource(uint32_t id, std::wstring_view type);
