/*
 * Holds one hardware record and renders it as JSON on request. Collect and SetHardwareInfo each
 * replace the whole record, and the two builders read it anew on every call, so no finished text
 * can go stale. Sizes pass through the number helpers and leave as strings.
 */
#include "dataCenter/SystemInfoCache.h"

#include <cinttypes>
#include <cstdio>

#include <json/json.h>

#include "common/KXJsonUtil.h"
#include "common/KXStringUtil.h"

CSystemInfoCache& CSystemInfoCache::Instance()
{
    static CSystemInfoCache cache;
    return cache;
}

bool CSystemInfoCache::Collect()
{
    m_info = KXHardwareInfo();
    return m_info.Collect();
}

void CSystemInfoCache::SetHardwareInfo(const KXHardwareInfo& info)
{
    m_info = info;
}

std::string CSystemInfoCache::BuildDiskListJson() const
{
    Json::Value list(Json::arrayValue);
    for (const KXDriveInfo& drive : m_info.drives) {
        Json::Value item(Json::objectValue);
        JsonSetString(item, "name", CStringToUtf8(drive.root));
        if (drive.driveType == kDriveTypeFixed || drive.driveType == kDriveTypeRemovable) {
            // Text keeps every digit; a JavaScript number is exact only up to 2^53.
            JsonSetString(item, "total", UInt64ToString(drive.totalBytes));
            JsonSetString(item, "free", UInt64ToString(drive.freeBytes));
            // The value comes before the key here, unlike in JsonSetString. Any kind but
            // solid-state gives 0.
            JsonSetInt(item, drive.mediaKind == kMediaKindSolidState ? 1 : 0, "type");
        }
        list.append(item);
    }
    return JsonToString(list);
}

std::string CSystemInfoCache::BuildComputerInfoJson() const
{
    Json::Value info(Json::objectValue);
    JsonSetString(info, "cpu", CStringToUtf8(m_info.cpu.name));
    JsonSetString(info, "gpu", CStringToUtf8(JoinStrings(m_info.gpu.names)));
    // The text is an int on the page; a size past its range is clamped.
    const uint32_t gib = m_info.memory.totalGiB;
    // Clamped before the cast: 3000000000 becomes 2147483647, not a negative number.
    JsonSetString(info, "memory", IntToString(gib > INT32_MAX ? INT32_MAX : static_cast<int>(gib)));
    return JsonToString(info);
}

std::string CSystemInfoCache::IntToString(int value)
{
    char buffer[21];
    std::snprintf(buffer, sizeof(buffer), "%d", value);
    return buffer;
}

std::string CSystemInfoCache::UInt64ToString(uint64_t value)
{
    // Fits the largest value, 18446744073709551615: 20 digits and the terminator.
    char buffer[21];
    std::snprintf(buffer, sizeof(buffer), "%" PRIu64, value);
    return buffer;
}

std::wstring CSystemInfoCache::JoinStrings(const std::vector<std::wstring>& items)
{
    std::wstring out;
    for (const std::wstring& item : items) {
        if (item.empty())
            continue;
        // Tests the output, not the position, so {"", "A", "", "B"} gives "A, B".
        if (!out.empty())
            out += L", ";
        out += item;
    }
    return out;
}
