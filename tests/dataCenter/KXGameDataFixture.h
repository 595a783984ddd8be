#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Config/KXRegValue.h"
#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"
#include "support/KXTempDir.h"

// Game keys of the catalogue that GameJson writes.
inline std::wstring Reg(const std::string& appkey)
{
    return L"SOFTWARE\\Olvaris\\g" + Utf8StringToCString(appkey);
}

// One catalogue object; extra is added inside the braces (",\"gameBin\":\"x\"").
inline std::string GameJson(const std::string& appkey, const std::string& extra = {})
{
    return "{\"appkey\":\"" + appkey + "\",\"regKey\":\"SOFTWARE\\\\Olvaris\\\\g" + appkey + "\"" + extra + "}";
}

// A launcher folder with dest/config/games.json and a registry with the launcher key and
// game keys, for one fresh data centre per test.
class KXGameDataFixture : public KXTempDirTest {
protected:
    static constexpr auto kUser = KXRegRoot::kCurrentUser;
    const std::wstring kLauncher = L"SOFTWARE\\KXLauncher";

    void WriteCatalog(const std::vector<std::string>& games)
    {
        std::string text = "[";
        for (size_t i = 0; i < games.size(); ++i)
            text += (i ? "," : "") + games[i];
        WriteCatalogText(text + "]");
    }
    void WriteCatalogText(const std::string& text) { WriteFile("dest/config/games.json", text); }

    void SetList(const std::wstring& list)
    {
        ASSERT_TRUE(WriteRegValue(kUser, kLauncher, L"InstallGameList", REG_SZ, list));
    }
    std::wstring List() { return Value(kLauncher, L"InstallGameList", REG_SZ); }

    static void SetValue(const std::wstring& key, const std::wstring& name, uint32_t type, const std::wstring& text)
    {
        ASSERT_TRUE(WriteRegValue(kUser, key, name, type, text)) << CStringToUtf8(key + L"\\" + name);
    }
    // An installed game's key as the launcher writes it.
    static void SetGame(const std::string& appkey, const std::wstring& installPath = L"/games/x", uint32_t status = 100)
    {
        const std::wstring reg = Reg(appkey);
        SetValue(reg, L"appkey", REG_SZ, Utf8StringToCString(appkey));
        SetValue(reg, L"installPath", REG_SZ, installPath);
        SetValue(reg, L"gameStatus", REG_DWORD, std::to_wstring(status));
    }
    // "<absent>" when the value cannot be read with that type.
    static std::wstring Value(const std::wstring& key, const std::wstring& name, uint32_t type)
    {
        std::wstring text;
        return ReadRegValue(key, name, type, text) ? text : L"<absent>";
    }

    bool Init() { return m_center.Init(L"./dest/"); }
    CKXGameDataCenter& Center() { return m_center; }

    // "appkey:short" of every my-games entry, comma-separated.
    std::string MyGames()
    {
        std::string out;
        for (const Json::Value& e : m_center.GetMyGameList()) {
            if (!out.empty())
                out += ",";
            out += e["appkey"].asString() + ":" + std::to_string(e["short"].asInt());
        }
        return out;
    }

    std::string Log() { return ReadFile("Launch.log"); }
    size_t LogCount(const std::string& text)
    {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

private:
    CKXGameDataCenter m_center;
};
