#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <unistd.h>

#include <json/json.h>

#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"

// Small helpers shared by the main window's sources: text in both widths, JSON members
// read with defaults, the data centre and the current folder.
namespace KXLauncherDlgUtil {

inline std::wstring W(const std::string& text)
{
    return Utf8StringToCString(text);
}

inline std::string U(const std::wstring& text)
{
    return CStringToUtf8(text);
}

inline std::string JStr(const Json::Value& json, const char* key)
{
    if (!json.isObject())
        return {};
    const Json::Value& v = json[key];
    return v.isString() ? v.asString() : std::string();
}

inline int64_t JInt64(const Json::Value& json, const char* key)
{
    if (!json.isObject())
        return 0;
    const Json::Value& v = json[key];
    if (v.isInt64())
        return v.asInt64();
    if (v.isUInt64())
        return 0; // past int64
    if (v.isDouble()) {
        const double d = v.asDouble();
        return d > -9.2e18 && d < 9.2e18 ? static_cast<int64_t>(d) : 0;
    }
    if (v.isBool())
        return v.asBool() ? 1 : 0;
    return 0;
}

inline int JInt(const Json::Value& json, const char* key)
{
    const int64_t v = JInt64(json, key);
    return v > INT32_MAX || v < INT32_MIN ? 0 : static_cast<int>(v);
}

inline CKXGameDataCenter& Center()
{
    return CKXGameDataCenter::Instance();
}

inline std::string CurrentFolder()
{
    char buffer[4096] = {};
    return getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string(".");
}

} // namespace KXLauncherDlgUtil
