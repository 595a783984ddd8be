#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "System/KXHardwareInfo.h"

// The machine description collected once during start-up (drives, memory, processor,
// graphics adapters), as the two JSON texts the page shows. No lock: it is filled by the
// loading workflow before the main window exists and only read afterwards.
class CSystemInfoCache {
public:
    static CSystemInfoCache& Instance();

    CSystemInfoCache() = default;
    CSystemInfoCache(const CSystemInfoCache&) = delete;
    CSystemInfoCache& operator=(const CSystemInfoCache&) = delete;

    // Replaces the record by an empty one and collects into it; what cannot be read
    // stays empty. True when any part was collected.
    bool Collect();
    // Replaces the record by one filled elsewhere.
    void SetHardwareInfo(const KXHardwareInfo& info);
    const KXHardwareInfo& HardwareInfo() const { return m_info; }

    // [{"name":root,"total":"<bytes>","free":"<bytes>","type":1 solid-state, else 0},...];
    // drives other than fixed and removable carry only "name". Compact JSON text.
    std::string BuildDiskListJson() const;
    // {"cpu":name,"gpu":"A, B","memory":"<GiB>"}; compact JSON text.
    std::string BuildComputerInfoJson() const;

    static std::string IntToString(int value);
    static std::string UInt64ToString(uint64_t value);
    // The non-empty items joined with ", ".
    static std::wstring JoinStrings(const std::vector<std::wstring>& items);

private:
    KXHardwareInfo m_info;
};
