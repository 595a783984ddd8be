/*
 * Keeps the launcher's settings as values of one registry key under the current user. An accessor
 * first hands the key path to UseLauncherKey, then reads or writes text through ReadRegValue and
 * WriteRegValue, which do the type conversion. The install list is a single comma-joined string,
 * so adding or removing one game means reading, editing and rewriting the whole value;
 * ChangeInstallGameList puts that in a transaction. The device id is the one value that a read may
 * create, with the builder function that SetDeviceIdBuilder has left in a process-wide pointer.
 */
#include "Config/KXLauncherRegistry.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "Config/KXKeyNames.h"
#include "Config/KXRegValue.h"
#include "common/KXStringUtil.h"
#include "platform/registry/KXRegTransaction.h"

namespace {

// Used for writes, key protection and the transaction. ReadRegValue takes no root and opens the
// current user itself, so changing this alone would make reads and writes go to different places.
constexpr auto kUser = KXRegRoot::kCurrentUser;

// Atomic, so a builder can be set on one thread while another asks for an id.
std::atomic<KXDeviceIdBuilder> g_deviceIdBuilder{nullptr};

// False for an empty path. A tree delete must never take the launcher key with an ancestor.
bool UseLauncherKey(const std::wstring& launcherKey)
{
    if (launcherKey.empty())
        return false;
    // Done before the value is touched, for reads as well, so a key that is only looked up is
    // protected too.
    KXRegistry::ProtectKey(kUser, launcherKey);
    return true;
}

bool WriteString(const std::wstring& launcherKey, const wchar_t* name, const std::wstring& text)
{
    return WriteRegValue(kUser, launcherKey, name, REG_SZ, text);
}

// Reads the list, lets change() edit it and writes it back when change() says so, all in
// one transaction. change() returns false to leave the value as it was.
template <class Change>
bool ChangeInstallGameList(const std::wstring& launcherKey, Change&& change)
{
    // Opened before the read: if another program could write between the read and the write, its
    // change would be overwritten by the older list held here.
    KXRegTransaction tx(kUser);
    if (tx.Status() != KXRegResult::kOk)
        return false;
    std::vector<std::wstring> items = ReadInstallGameList(launcherKey);
    // Nothing to change counts as success, and the transaction ends without a commit.
    if (!change(items))
        return true;
    // A failed write skips the commit, so the caller gets true only when both went through.
    return WriteInstallGameList(launcherKey, items) && tx.Commit() == KXRegResult::kOk;
}

} // namespace

std::vector<std::wstring> ParseInstallGameList(const std::wstring& text)
{
    std::vector<std::wstring> items;
    // " a, ,b,a" gives a, b, a: the blank piece disappears and the repeated item stays.
    for (const std::wstring& piece : SplitByComma(text)) {
        std::wstring item = TrimmedCopy(piece);
        if (!item.empty())
            items.push_back(std::move(item));
    }
    return items;
}

// The reverse of ParseInstallGameList for items without commas or outer blanks; an item with a
// comma inside would be read back as two.
std::wstring FormatInstallGameList(const std::vector<std::wstring>& items)
{
    std::wstring text;
    for (const std::wstring& item : items) {
        if (item.empty())
            continue;
        // Tests the text built so far, not the position, so a skipped first item leaves no leading
        // comma: {"", "a", "", "b"} gives "a,b".
        if (!text.empty())
            text += L',';
        text += item;
    }
    return text;
}

std::vector<std::wstring> ReadInstallGameList(const std::wstring& launcherKey)
{
    std::wstring text;
    // A missing value and one of another type look the same to the caller as an empty list.
    if (!UseLauncherKey(launcherKey) || !ReadRegValue(launcherKey, KXKeyNames::InstallGameList, REG_SZ, text))
        return {};
    return ParseInstallGameList(text);
}

bool WriteInstallGameList(const std::wstring& launcherKey, const std::vector<std::wstring>& items)
{
    return UseLauncherKey(launcherKey) &&
           WriteString(launcherKey, KXKeyNames::InstallGameList, FormatInstallGameList(items));
}

bool AddInstallGame(const std::wstring& launcherKey, const std::wstring& appKey)
{
    // An empty appKey is refused early because FormatInstallGameList would drop it, and the call
    // would report success with nothing added.
    if (!UseLauncherKey(launcherKey) || appKey.empty())
        return false;
    return ChangeInstallGameList(launcherKey, [&](std::vector<std::wstring>& items) {
        if (std::find(items.begin(), items.end(), appKey) != items.end())
            return false;
        items.push_back(appKey);
        return true;
    });
}

bool AddMyGameToInstallGameList(const std::wstring& launcherKey, const std::wstring& appKey)
{
    if (!UseLauncherKey(launcherKey) || appKey.empty())
        return false;
    return ChangeInstallGameList(launcherKey, [&](std::vector<std::wstring>& items) {
        // Starting with appKey makes the duplicate test below skip its old places as well. For
        // appKey a, the list b,a,b becomes a,b. The value is rewritten even when the order was
        // already right.
        std::vector<std::wstring> ordered{appKey};
        for (std::wstring& item : items) {
            if (std::find(ordered.begin(), ordered.end(), item) == ordered.end())
                ordered.push_back(std::move(item));
        }
        items = std::move(ordered);
        return true;
    });
}

bool RemoveInstallGame(const std::wstring& launcherKey, const std::wstring& appKey)
{
    if (!UseLauncherKey(launcherKey) || appKey.empty())
        return false;
    return ChangeInstallGameList(launcherKey, [&](std::vector<std::wstring>& items) {
        const size_t before = items.size();
        std::erase(items, appKey);
        // An unchanged size means that nothing matched, so the list is not written again.
        return items.size() != before;
    });
}

bool UpdateCurrentSelectedGame(const std::wstring& launcherKey, const std::wstring& appKey)
{
    // An empty appKey is not refused here, unlike in the list changes.
    return UseLauncherKey(launcherKey) && WriteString(launcherKey, KXKeyNames::currentSelectedGame, appKey);
}

bool ReadCurrentSelectedGame(const std::wstring& launcherKey, std::wstring& appKey)
{
    // Needed for an empty path, where the && below stops before ReadRegValue gets to set appKey.
    appKey.clear();
    return UseLauncherKey(launcherKey) && ReadRegValue(launcherKey, KXKeyNames::currentSelectedGame, REG_SZ, appKey);
}

bool UpdateRunOnBoot(const std::wstring& launcherKey, bool on)
{
    return UseLauncherKey(launcherKey) &&
           WriteRegValue(kUser, launcherKey, KXKeyNames::RunOnBoot, REG_DWORD, on ? L"1" : L"0");
}

bool ReadRunOnBoot(const std::wstring& launcherKey)
{
    std::wstring text;
    if (!UseLauncherKey(launcherKey) || !ReadRegValue(launcherKey, KXKeyNames::RunOnBoot, REG_DWORD, text))
        return true;
    // A DWORD is read back as plain decimal, so zero has just this one spelling and every other
    // number means on.
    return text != L"0";
}

std::wstring ReadCloseBehavior(const std::wstring& launcherKey)
{
    const std::wstring fallback = L"minimize";
    std::wstring text;
    if (!UseLauncherKey(launcherKey))
        return fallback;
    // The result can be ignored because ReadRegValue puts the fallback into text before it tries
    // the key. A stored blank text still counts as a value: it is trimmed to empty and not
    // replaced by the fallback.
    ReadRegValue(launcherKey, KXKeyNames::CloseBehavior, REG_SZ, text, fallback);
    return TrimmedCopy(text);
}

bool UpdateLanguage(const std::wstring& launcherKey, const std::wstring& code)
{
    return UseLauncherKey(launcherKey) && !code.empty() && WriteString(launcherKey, KXKeyNames::Language, code);
}

std::wstring ReadLanguage(const std::wstring& launcherKey)
{
    std::wstring text;
    if (UseLauncherKey(launcherKey))
        ReadRegValue(launcherKey, KXKeyNames::Language, REG_SZ, text);
    return TrimmedCopy(text);
}

std::wstring ReadDefInstallPath(const std::wstring& launcherKey)
{
    // Worked out anew on each call, so it follows the process when its current folder changes.
    const std::wstring fallback = GetDefaultGamesDir();
    std::wstring text;
    if (!UseLauncherKey(launcherKey))
        return fallback;
    ReadRegValue(launcherKey, KXKeyNames::defInstallPath, REG_SZ, text, fallback);
    return TrimmedCopy(text);
}

std::wstring GetDefaultGamesDir()
{
    // Taken as bytes: a folder name that is not UTF-8 must fail here, not throw.
    std::error_code ec;
    const std::string native = std::filesystem::current_path(ec).native();
    std::wstring dir = ec ? std::wstring() : Utf8StringToCString(native);
    if (dir.empty())
        return L"games";
    // The root folder already ends in a slash: "/" gives "/games", while "/opt/kx" gives
    // "/opt/kx/games".
    if (dir.back() != L'/')
        dir += L'/';
    return dir + L"games";
}

bool WriteLauncherDeviceId(const std::wstring& launcherKey, const std::wstring& id)
{
    if (!UseLauncherKey(launcherKey) || id.empty())
        return false;
    // Binary values are written from hex text, so the id "AB" is passed as 4142 and stored as the
    // two bytes 41 42. The check for empty hex matters because WriteRegValue would accept it and
    // store a value of zero bytes.
    const std::wstring hex = CStringToUtf8Hex(id);
    return !hex.empty() && WriteRegValue(kUser, launcherKey, KXKeyNames::deviceid, REG_BINARY, hex);
}

std::wstring GetOrCreateLauncherDeviceId(const std::wstring& launcherKey)
{
    if (!UseLauncherKey(launcherKey))
        return {};
    std::wstring hex;
    // A value with no bytes, or one that does not decode to text, is treated as missing; the id
    // built below then replaces it.
    if (ReadRegValue(launcherKey, KXKeyNames::deviceid, REG_BINARY, hex) && !hex.empty()) {
        std::wstring id = HexTextToString(hex);
        if (!id.empty())
            return id;
    }
    // Loaded once, so the null test and the call use the same pointer even if the builder is
    // swapped in between.
    const KXDeviceIdBuilder build = g_deviceIdBuilder.load();
    std::wstring id = build ? build() : std::wstring();
    // If storing fails, the next call builds again, and the id stays the same only if the builder
    // repeats its answer.
    if (!id.empty())
        WriteLauncherDeviceId(launcherKey, id);
    return id;
}

void SetDeviceIdBuilder(KXDeviceIdBuilder builder)
{
    g_deviceIdBuilder.store(builder);
}
