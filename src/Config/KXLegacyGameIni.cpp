#include "Config/KXLegacyGameIni.h"

#include "common/KXStringUtil.h"
#include "platform/fs/KXProfileFile.h"

namespace {

// Values are cut as a 260-character buffer cuts them. Counted in characters rather than
// ANSI bytes, so a cut never splits a character.
constexpr uint32_t kValueBuffer = 260;

std::wstring ReadGameValue(const KXProfileFile& file, const wchar_t* key)
{
    std::wstring value;
    file.GetString(L"game", key, L"", value, kValueBuffer);
    return value;
}

} // namespace

std::wstring ReadLegacyGameIniValue(const std::wstring& iniPath, const std::wstring& key)
{
    KXProfileFile file;
    if (!file.Load(iniPath))
        return {};
    return ReadGameValue(file, key.c_str());
}

bool ReadLegacyGameInfo(const std::wstring& iniPath, KXLegacyGameInfo& info)
{
    info = KXLegacyGameInfo();
    KXProfileFile file;
    if (IsBlank(iniPath) || !file.Load(iniPath))
        return false;
    info.reg = ReadGameValue(file, L"reg");
    info.appkey = ReadGameValue(file, L"appkey");
    info.runbin = ReadGameValue(file, L"runbin");
    info.gameName = ReadGameValue(file, L"gameName");
    info.gameIcon = ReadGameValue(file, L"gameIcon");
    if (IsBlank(info.reg) || IsBlank(info.appkey)) {
        info.reg.clear();
        info.appkey.clear();
        return false;
    }
    return true;
}
