/*
 * Reads and writes one game's values in its registry key, and decides whether such a key may be
 * deleted. Values pass to and from the registry layer as text, with the registry type giving the
 * form: decimal for REG_DWORD, hex for REG_BINARY. Small helpers refuse an empty key path and
 * leave the caller's number untouched on failure, which the public readers rely on for their
 * defaults. Nothing is cached, so each call goes to the registry anew.
 */
#include "Config/KXGameRegistry.h"

#include <vector>

#include "Config/KXKeyNames.h"
#include "Config/KXRegValue.h"
#include "common/KXStringUtil.h"
#include "platform/registry/KXRegPath.h"

namespace {

constexpr auto kUser = KXRegRoot::kCurrentUser;

bool WriteText(const std::wstring& gameKey, const wchar_t* name, uint32_t type, const std::wstring& text)
{
    return !gameKey.empty() && WriteRegValue(kUser, gameKey, name, type, text);
}

bool WriteNumber(const std::wstring& gameKey, const wchar_t* name, uint32_t value)
{
    return WriteText(gameKey, name, REG_DWORD, std::to_wstring(value));
}

bool ReadNumber(const std::wstring& gameKey, const wchar_t* name, uint32_t& value)
{
    std::wstring text;
    // Parsed into a local first, so a missing or malformed value leaves the caller's default in
    // place.
    uint32_t parsed = 0;
    if (gameKey.empty() || !ReadRegValue(gameKey, name, REG_DWORD, text) || !ParseUInt32(text, parsed))
        return false;
    value = parsed;
    return true;
}

bool ReadFlag(const std::wstring& gameKey, const wchar_t* name, bool& on)
{
    // Set before the read, so a failed read still reports true. Any stored number other than 0
    // counts as on.
    on = true;
    uint32_t value = 1;
    if (!ReadNumber(gameKey, name, value))
        return false;
    on = value != 0;
    return true;
}

} // namespace

bool UpdateGameName(const std::wstring& gameKey, const std::wstring& name)
{
    return !name.empty() && WriteText(gameKey, KXKeyNames::gameName, REG_SZ, name);
}

bool UpdateGameIcon(const std::wstring& gameKey, const std::wstring& icon)
{
    return WriteText(gameKey, KXKeyNames::gameIcon, REG_SZ, icon);
}

bool UpdateInstallPath(const std::wstring& gameKey, const std::wstring& path)
{
    return WriteText(gameKey, KXKeyNames::installPath, REG_SZ, path);
}

bool UpdateCurVersion(const std::wstring& gameKey, const std::wstring& version)
{
    return WriteText(gameKey, KXKeyNames::curVersion, REG_SZ, version);
}

bool UpdateAutoUpdate(const std::wstring& gameKey, bool on)
{
    return WriteNumber(gameKey, KXKeyNames::autoUpdate, on ? 1 : 0);
}

bool ReadAutoUpdate(const std::wstring& gameKey, bool& on)
{
    return ReadFlag(gameKey, KXKeyNames::autoUpdate, on);
}

bool UpdateCreateShortcut(const std::wstring& gameKey, bool on)
{
    return WriteNumber(gameKey, KXKeyNames::createShortcut, on ? 1 : 0);
}

bool ReadCreateShortcut(const std::wstring& gameKey, bool& on)
{
    return ReadFlag(gameKey, KXKeyNames::createShortcut, on);
}

bool UpdateGameStatus(const std::wstring& gameKey, uint32_t status)
{
    return WriteNumber(gameKey, KXKeyNames::gameStatus, status);
}

uint32_t ReadGameStatus(const std::wstring& gameKey, uint32_t defaultStatus)
{
    uint32_t status = defaultStatus;
    // The result can be ignored: after a failed read, status still holds defaultStatus.
    ReadNumber(gameKey, KXKeyNames::gameStatus, status);
    return status;
}

bool UpdateProgressType(const std::wstring& gameKey, uint32_t type)
{
    return WriteNumber(gameKey, KXKeyNames::progressType, type);
}

uint32_t ReadProgressType(const std::wstring& gameKey)
{
    uint32_t type = 0;
    // A stored 0 and a missing value look the same to the caller.
    ReadNumber(gameKey, KXKeyNames::progressType, type);
    return type;
}

bool SetFirstRunFlag(const std::wstring& gameKey)
{
    return WriteNumber(gameKey, KXKeyNames::frist, 1);
}

uint32_t ReadFirstRunFlag(const std::wstring& gameKey)
{
    uint32_t flag = 0;
    ReadNumber(gameKey, KXKeyNames::frist, flag);
    return flag;
}

bool UpdateCpsID(const std::wstring& gameKey, const std::wstring& id)
{
    // The form without the terminator is tested, because the one with it would not be empty even
    // for an id that yields no bytes. An id "ab" is stored as the bytes 61 62 00.
    if (id.empty() || CStringToUtf8Hex(id).empty())
        return false;
    return WriteText(gameKey, KXKeyNames::CpsID, REG_BINARY, CStringToUtf8HexWithNul(id));
}

bool UpdateDeviceID(const std::wstring& gameKey, const std::wstring& id)
{
    if (gameKey.empty() || id.empty())
        return false;
    std::wstring stored;
    // A stored id is never replaced by a different one. A value that is empty, of another type or
    // not valid hex does not count as an id and is overwritten.
    if (ReadGameDeviceId(gameKey, stored) && !stored.empty())
        return true;
    const std::wstring hex = CStringToUtf8Hex(id);
    return !hex.empty() && WriteText(gameKey, KXKeyNames::deviceid_h1602965840, REG_BINARY, hex);
}

bool ReadGameDeviceId(const std::wstring& gameKey, std::wstring& id, const std::wstring& defaultId)
{
    // Assigned first, so the default also stands when the value exists but cannot be decoded.
    id = defaultId;
    std::wstring hex;
    std::vector<uint8_t> bytes;
    if (gameKey.empty() || !ReadRegValue(gameKey, KXKeyNames::deviceid_h1602965840, REG_BINARY, hex) ||
        !HexTextToByteArray(hex, bytes))
        return false;
    id = Utf8BytesToCString(bytes);
    return true;
}

bool IsDeletableGameKey(const std::wstring& regKey, const std::wstring& launcherRegPath)
{
    KXRegPath game;
    KXRegPath launcher;
    // A launcher path without components is refused here, because front() below needs at least
    // one; the size check does the same for the game key.
    if (regKey.empty() || launcherRegPath.empty() || !KXRegPath::ParseKey(regKey, game) ||
        !KXRegPath::ParseKey(launcherRegPath, launcher) || launcher.IsRoot())
        return false;
    // Refuses a top-level key such as "SOFTWARE", whose deletion would take every program's
    // settings with it.
    if (game.Components().size() < 2)
        return false;
    // Registry key names ignore case, so "Software" and "SOFTWARE" must compare equal.
    if (KXRegPath::FoldAscii(game.Components().front()) != KXRegPath::FoldAscii(launcher.Components().front()))
        return false;
    // With the launcher at "SOFTWARE\A\B", the keys "SOFTWARE\A\B" and "SOFTWARE\A" are refused,
    // the second because deleting its tree would remove the launcher key too. "SOFTWARE\A\C" and
    // "SOFTWARE\A\B\1001" are allowed.
    return game.Fold() != launcher.Fold() && !game.IsAncestorOf(launcher.Fold());
}
