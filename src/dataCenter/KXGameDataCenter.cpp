/*
 * Holds two JSON lists under m_lock: the catalogue from config/games.json and the installed games,
 * built from the registry in the order of the launcher's install list. The catalogue has to be
 * loaded first, because it maps an application key to the registry key that holds the game's
 * values. Field getters look a name up in a table that tells which list it belongs to; setters
 * change the entry in memory first and then write to the registry if asked. Transient fields have
 * no registry value and are carried over when the installed list is rebuilt.
 */
#include "dataCenter/KXGameDataCenter.h"

#include <climits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Config/KXAppInfo.h"
#include "Config/KXGameRegistry.h"
#include "Config/KXKeyNames.h"
#include "Config/KXLauncherIniConfig.h"
#include "Config/KXLauncherRegistry.h"
#include "Config/KXRegValue.h"
#include "System/KXDeviceId.h"
#include "System/KXSystemLanguage.h"
#include "common/KXJsonUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXSafeName.h"
#include "common/KXStringUtil.h"
#include "platform/process/KXCommandLineArgs.h"
#include "platform/registry/KXRegPath.h"
#include "platform/registry/KXRegistry.h"

namespace {

constexpr const char* kPrefix = "CKXGameDataCenter::";
// The text writes and the tree deletion below are made under this root.
constexpr auto kUser = KXRegRoot::kCurrentUser;

// JSON member names of the entries.
constexpr const char* kAppkey = "appkey";
constexpr const char* kRegKey = "regKey";
constexpr const char* kGameBin = "gameBin";
constexpr const char* kInstallPath = "installPath";
constexpr const char* kGameStatus = "gameStatus";
constexpr const char* kShort = "short";
constexpr const char* kPause = "pause";
constexpr const char* kNewVersion = "newVersion";
constexpr const char* kUnzipStep = "unzipStep";
constexpr const char* kUnzipTotal = "unzipTotal";

// Ties a member name to the class that decides which list it is read from and whether callers may
// set it.
struct FieldSpec {
    const char* name;
    KXGameFieldClass fieldClass;
};

// The spelling here is the one used as the JSON member name, so a caller's "PAUSE" ends up in
// "pause". A name not listed is refused by the field getters and setters; multiOpen is such a name
// and is read directly by IsMultiOpen.
const FieldSpec kFields[] = {
    {"pause", KXGameFieldClass::Transient},
    {"newVersion", KXGameFieldClass::Transient},
    {"unzipStep", KXGameFieldClass::Transient},
    {"unzipTotal", KXGameFieldClass::Transient},
    {"regKey", KXGameFieldClass::Catalog},
    {"updateURI", KXGameFieldClass::Catalog},
    {"repairURI", KXGameFieldClass::Catalog},
    {"installURI", KXGameFieldClass::Catalog},
    {"updateType", KXGameFieldClass::Catalog},
    {"gameBin", KXGameFieldClass::Catalog},
    {"statue", KXGameFieldClass::Catalog},
    {"size", KXGameFieldClass::Catalog},
    {"appkey", KXGameFieldClass::Registry},
    {"gameName", KXGameFieldClass::Registry},
    {"installPath", KXGameFieldClass::Registry},
    {"curVersion", KXGameFieldClass::Registry},
    {"gameStatus", KXGameFieldClass::Registry},
    {"short", KXGameFieldClass::Registry},
    {"createShortcut", KXGameFieldClass::Registry},
    {"gameIcon", KXGameFieldClass::Registry},
    {"autoUpdate", KXGameFieldClass::Registry},
    {"progressType", KXGameFieldClass::Registry},
    {"deviceid_h1602965840", KXGameFieldClass::Registry},
    {"lastSelectGame", KXGameFieldClass::Registry},
};

// The field's spelling in the entries, or null for a key of no class.
const FieldSpec* FindField(const std::wstring& key)
{
    // The result points into the static table, so callers may keep it as long as they like.
    for (const FieldSpec& spec : kFields) {
        if (StrEqualsNoCase(key, Utf8ToCString(spec.name)))
            return &spec;
    }
    return nullptr;
}

// Gives empty text when the encoding fails, and cuts at the first NUL, as CStringToUtf8 does.
std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// Text that does not decode as UTF-8 comes back empty, so callers treat it like a missing member.
std::wstring W(const std::string& text)
{
    return Utf8StringToCString(text);
}

// Application keys as compared: ASCII case folded.
std::string FoldKey(const std::wstring& key)
{
    return KXRegPath::FoldAscii(CStringToUtf8(key));
}

bool Utf8EqualsNoCase(const std::string& a, const std::string& b)
{
    // Comparing the sizes first avoids building two folded copies for keys that cannot match.
    return a.size() == b.size() && KXRegPath::FoldAscii(a) == KXRegPath::FoldAscii(b);
}

// The member of an object, or null; never throws on another type.
const Json::Value* FindMember(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return nullptr;
    // The pointer refers into the object itself and must not be used after that object is changed
    // or replaced.
    return object.find(name, name + std::char_traits<char>::length(name));
}

// A member only when it is text; other types read as empty.
std::string TextMember(const Json::Value& object, const char* name)
{
    const Json::Value* member = FindMember(object, name);
    // asString would turn a number into text and throw for an array or object, hence the type
    // test.
    return member && member->isString() ? member->asString() : std::string();
}

bool HasMember(const Json::Value& object, const char* name)
{
    return FindMember(object, name) != nullptr;
}

// The first index of every appkey of an array, by folded key, so that long lists are
// matched without walking the array once per item.
std::unordered_map<std::string, int> IndexByAppkey(const Json::Value& array)
{
    // The stored positions are valid only for the array as it is now; after entries are added,
    // removed or moved the index has to be built again.
    std::unordered_map<std::string, int> index;
    if (!array.isArray())
        return index;
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        const std::string key = TextMember(array[i], "appkey");
        // emplace does not overwrite, so with a repeated key the first position stays. Entries
        // without a text key are left out.
        if (!key.empty())
            index.emplace(KXRegPath::FoldAscii(key), static_cast<int>(i));
    }
    return index;
}

std::wstring ReadGameText(const std::wstring& regKey, const wchar_t* name, const wchar_t* defaultText = L"")
{
    std::wstring text;
    // Without a key path the default is returned and the registry is not read.
    if (regKey.empty())
        return defaultText;
    ReadRegValue(regKey, name, REG_SZ, text, defaultText);
    return text;
}

// A blank key path would name the registry root.
bool WriteLauncherText(const std::wstring& launcherKey, const wchar_t* name, const std::wstring& text)
{
    return !IsBlank(launcherKey) && WriteRegValue(kUser, launcherKey, name, REG_SZ, text);
}

// Has the same guard as WriteLauncherText: a game without a registry key gives false instead of a
// write at the root.
bool WriteGameText(const std::wstring& regKey, const wchar_t* name, const std::wstring& text)
{
    return !IsBlank(regKey) && WriteRegValue(kUser, regKey, name, REG_SZ, text);
}

// The leading decimal digits of the text, 0 when it starts otherwise; saturates.
uint32_t LeadingNumber(const std::wstring& text)
{
    uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            break;
        value = value * 10 + static_cast<uint64_t>(c - L'0');
        // Testing after each digit keeps value small enough that the next multiplication cannot
        // overflow 64 bits. "12abc" gives 12 and "-5" gives 0.
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// Registry numbers in the entries are ints, as the page and the getters expect; a value
// past the int range is no status or type at all and reads as the default.
Json::Value EntryNumber(uint32_t value, int defaultValue)
{
    // With a default of 1, a stored 3000000000 reads as 1, while 2147483647 is still kept.
    return value > static_cast<uint32_t>(INT_MAX) ? defaultValue : static_cast<int>(value);
}

int EntryInt(const Json::Value& entry, const char* name)
{
    return JsonGetInt(entry, 0, name);
}

// The catalogue's numbers the launcher reads; each must be an int, or the entry is no game.
constexpr const char* kCatalogNumbers[] = {"updateType", "statue", "multiOpen"};

// The first catalogue number that is a number but no int, or null.
const char* NumberOutOfRange(const Json::Value& element)
{
    for (const char* name : kCatalogNumbers) {
        const Json::Value* member = FindMember(element, name);
        // A missing member or one that is not a number passes. 2.5 and 3000000000 are numbers but
        // no int, so either one rejects the entry.
        if (member && member->isNumeric() && !member->isInt())
            return name;
    }
    return nullptr;
}

// Registry keys already given to a game, folded. A key may not equal one of them, lie
// below one or hold one below it: deleting one game's tree would take the other's along.
class TakenRegKeys {
public:
    // Three tests on folded paths: the same key, a taken key below this one, and a taken key above
    // it. With "software\a\one" taken, "software\a" fails the second test and "software\a\one\x"
    // the third, while "software\a\two" is free.
    bool Overlaps(const KXRegPath& key) const
    {
        if (m_taken.count(key.Fold()))
            return true;
        // The set is sorted, so the first taken key at or after the low end of the descendant
        // range settles it: if that one is not inside the range, none is.
        const auto below = m_taken.lower_bound(key.DescendantLow());
        if (below != m_taken.end() && *below < key.DescendantHigh())
            return true;
        const std::string& fold = key.Fold();
        // Cuts the path at each backslash in turn: for "a\b\c" it looks up "a" and then "a\b".
        for (size_t at = fold.find('\\'); at != std::string::npos; at = fold.find('\\', at + 1))
            if (m_taken.count(fold.substr(0, at)))
                return true;
        return false;
    }
    // Only records the key; the caller has to ask Overlaps beforehand.
    void Take(const KXRegPath& key) { m_taken.insert(key.Fold()); }

private:
    // Must stay an ordered set, since Overlaps searches it by range.
    std::set<std::string> m_taken;
};

// Used at construction and whenever SetSupportedLanguages is left with no usable code, so the list
// of languages is never empty.
std::vector<std::wstring> DefaultLanguages()
{
    return {L"cn", L"tw", L"en", L"kr", L"ja"};
}

} // namespace

// The local static is created on first use, and the language guarantees that this happens once
// even with several threads.
CKXGameDataCenter& CKXGameDataCenter::Instance()
{
    static CKXGameDataCenter instance;
    return instance;
}

// Both lists start as empty arrays rather than null, so the list getters return an array even
// before Init.
CKXGameDataCenter::CKXGameDataCenter()
    : m_catalog(Json::arrayValue), m_myGames(Json::arrayValue), m_supportedLanguages(DefaultLanguages())
{
}

// Filled on first use and kept. An empty answer is not remembered, so the next call asks again. It
// writes the cached member although it is const, so call it with m_lock held. Some methods call it
// only to fill m_launcherRegPath before they use that member directly.
const std::wstring& CKXGameDataCenter::LauncherRegPath() const
{
    if (m_launcherRegPath.empty())
        m_launcherRegPath = CKXAppInfo::GetInstance().GetLauncherRegPath();
    return m_launcherRegPath;
}

// Catalogue and installed games.

bool CKXGameDataCenter::Init(const std::wstring& workDir)
{
    Lock lock(m_lock);
    m_workDir = workDir;
    m_launcherRegPath = CKXAppInfo::GetInstance().GetLauncherRegPath();
    // The catalogue comes before the installed list, because the rebuild finds each game's
    // registry key through it.
    const bool ok = LoadGameListFromJson();
    // Runs after a failed load too. The catalogue is then empty, no key can be mapped and the
    // installed list ends up empty as well.
    ReloadMyGameListFromRegistry();
    if (ok) {
        KX_LOG_INFO("%sInit ok workDir=%s catalog=%u myGame=%u launcherReg=%s", kPrefix, U8(m_workDir).c_str(),
                    m_catalog.size(), m_myGames.size(), U8(m_launcherRegPath).c_str());
    } else {
        KX_LOG_WARN("%sInit games.json load failed workDir=%s myGame=%u", kPrefix, U8(m_workDir).c_str(),
                    m_myGames.size());
    }
    return ok;
}

// Replaces only the catalogue. m_myGames is left alone with its transient values, even when a game
// in it is no longer listed.
bool CKXGameDataCenter::ReloadCatalog()
{
    Lock lock(m_lock);
    m_launcherRegPath = CKXAppInfo::GetInstance().GetLauncherRegPath();
    const bool ok = LoadGameListFromJson();
    if (ok)
        KX_LOG_INFO("%sReloadCatalog ok catalog=%u myGame=%u", kPrefix, m_catalog.size(), m_myGames.size());
    else
        KX_LOG_WARN("%sReloadCatalog games.json failed catalog=%u myGame=%u", kPrefix, m_catalog.size(),
                    m_myGames.size());
    return ok;
}

// Tells whether the last load succeeded. A file holding an empty array counts as loaded, so this
// is not the same as having entries.
bool CKXGameDataCenter::CatalogLoaded() const
{
    Lock lock(m_lock);
    return m_catalogLoaded;
}

bool CKXGameDataCenter::LoadGameListFromJson()
{
    // Cleared at the start, so each early return below leaves it false.
    m_catalogLoaded = false;
    const std::wstring path = PathJoin(PathJoin(m_workDir, L"config"), L"games.json");
    Json::Value root;
    const bool parsed = JsonParseFile(root, U8(path));
    if (!parsed) {
        KX_LOG_ERROR("%sLoadGameListFromJson parse failed path=%s", kPrefix, U8(path).c_str());
        // A failed load empties the catalogue instead of keeping the previous one, so lookups
        // never answer from an outdated list.
        SetCatalog(Json::Value(Json::arrayValue));
        return false;
    }
    // The page is handed an array whatever the file holds.
    if (!root.isArray()) {
        KX_LOG_ERROR("%sLoadGameListFromJson root is not an array path=%s", kPrefix, U8(path).c_str());
        SetCatalog(Json::Value(Json::arrayValue));
        return false;
    }

    // Only sound entries are kept, so that the page and every lookup see the same games: one object per decimal application key, the first one wins.
    Json::Value catalog(Json::arrayValue);
    std::set<std::string> seen;
    TakenRegKeys taken;
    KXRegPath launcherKey;
    const bool haveLauncherKey = KXRegPath::ParseKey(LauncherRegPath(), launcherKey);
    unsigned mapped = 0;
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        Json::Value& element = root[i];
        if (!element.isObject()) {
            KX_LOG_WARN("%sLoadGameListFromJson entry is not an object index=%u", kPrefix, i);
            continue;
        }
        const Json::Value* keyValue = FindMember(element, kAppkey);
        // An entry with no key, a null key or an empty one is passed over without a log line; a
        // key of another type is logged below.
        if (!keyValue || keyValue->isNull() || (keyValue->isString() && keyValue->asString().empty()))
            continue;
        if (!keyValue->isString()) {
            KX_LOG_WARN("%sLoadGameListFromJson appkey is not text index=%u", kPrefix, i);
            continue;
        }
        const std::string key = keyValue->asString();
        const std::wstring wideKey = W(key);
        if (!IsDecimalAppKey(wideKey)) {
            KX_LOG_WARN("%sLoadGameListFromJson appkey not decimal digits appkey=%s index=%u", kPrefix,
                        U8(wideKey).c_str(), i);
            continue;
        }
        // Digits have no case, so the plain key is enough here. The key is recorded before the
        // checks that follow, so an entry refused for its numbers or registry key still blocks a
        // later one with the same application key.
        if (!seen.insert(key).second) {
            KX_LOG_WARN("%sLoadGameListFromJson duplicate appkey=%s index=%u", kPrefix, key.c_str(), i);
            continue;
        }
        if (const char* number = NumberOutOfRange(element)) {
            KX_LOG_WARN("%sLoadGameListFromJson number out of range appkey=%s key=%s index=%u", kPrefix, key.c_str(),
                        number, i);
            continue;
        }
        const std::wstring reg = W(TextMember(element, kRegKey));
        KXRegPath regPath;
        if (!reg.empty() && KXRegPath::ParseKey(reg, regPath)) {
            // A game's values written into the launcher's settings, or its uninstall
            // taking them away, must never happen.
            if (haveLauncherKey && (regPath.Fold() == launcherKey.Fold() || regPath.IsAncestorOf(launcherKey.Fold()))) {
                KX_LOG_WARN(
                    "%sLoadGameListFromJson regKey is the launcher key or above it appkey=%s regKey=%s index=%u",
                    kPrefix, key.c_str(), U8(reg).c_str(), i);
                continue;
            }
            // The first entry to claim a part of the registry keeps it; a later one that touches
            // the same tree is left out of the catalogue altogether.
            if (taken.Overlaps(regPath)) {
                KX_LOG_WARN("%sLoadGameListFromJson regKey already taken appkey=%s regKey=%s index=%u", kPrefix,
                            key.c_str(), U8(reg).c_str(), i);
                continue;
            }
            taken.Take(regPath);
        }
        // Moved, not copied: a large catalogue is not built twice and freed once more.
        catalog.append(std::move(element));
        // An entry without regKey stays in the catalogue and is returned by GetGameList. It cannot
        // become an installed game, since AddMyGame and the rebuild both need the registry key.
        if (reg.empty()) {
            KX_LOG_WARN("%sLoadGameListFromJson entry missing regKey appkey=%s index=%u", kPrefix, key.c_str(), i);
            continue;
        }
        ++mapped;
    }
    SetCatalog(std::move(catalog));
    m_catalogLoaded = true;
    // Moving elements out does not shrink root, so entries is the number of items in the file,
    // while mapped counts the kept ones that have a regKey.
    KX_LOG_INFO("%sLoadGameListFromJson ok path=%s entries=%u mapped=%u", kPrefix, U8(path).c_str(), root.size(),
                mapped);
    return true;
}

// Rebuilds the installed list from the install list in the registry. The new list is assembled
// aside and replaces m_myGames at the end; the old entries serve only as the source of the
// transient fields. With no launcher key or an empty install list the result is an empty array.
void CKXGameDataCenter::ReloadMyGameListFromRegistry()
{
    const Json::Value old = m_myGames;
    Json::Value rebuilt(Json::arrayValue);
    if (LauncherRegPath().empty()) {
        KX_LOG_WARN("%sReloadMyGameListFromRegistry launcherRegPath empty", kPrefix);
        m_myGames = rebuilt;
        return;
    }
    const std::vector<std::wstring> list = ReadInstallGameList(m_launcherRegPath);
    if (list.empty()) {
        KX_LOG_INFO("%sReloadMyGameListFromRegistry InstallGameList empty", kPrefix);
        m_myGames = rebuilt;
        return;
    }
    const int n = static_cast<int>(list.size());
    const auto oldIndex = IndexByAppkey(old);
    std::unordered_set<std::string> seen;
    int built = 0;
    int skipCatalog = 0;
    int skipDup = 0;
    for (int i = 0; i < n; ++i) {
        const std::wstring& item = list[i];
        const std::string folded = FoldKey(item);
        // Compared by folded key, so two spellings of one key give a single entry, at the place of
        // the first.
        if (!seen.insert(folded).second) {
            ++skipDup;
            KX_LOG_WARN("%sReloadMyGameListFromRegistry duplicate InstallGameList appkey=%s", kPrefix,
                        U8(item).c_str());
            continue;
        }
        // A listed game that the catalogue does not know has no registry key to read from, so it
        // gets no entry. It stays in the install list and can appear again once the catalogue has
        // it.
        const std::wstring reg = GetRegKeyUnlocked(item);
        if (reg.empty()) {
            ++skipCatalog;
            KX_LOG_WARN("%sReloadMyGameListFromRegistry appkey not in catalog appkey=%s", kPrefix, U8(item).c_str());
            continue;
        }
        // The number falls from the top of the list: of three items the first gets 3 and the last
        // 1. Skipped items use up their number too, which leaves gaps but keeps the order.
        Json::Value entry = BuildMyGameEntryFromRegistry(item, reg, n - i);
        const auto previous = oldIndex.find(folded);
        if (previous != oldIndex.end())
            CopyTransientFields(entry, old[previous->second]);
        rebuilt.append(std::move(entry));
        ++built;
    }
    m_myGames = std::move(rebuilt);
    KX_LOG_INFO("%sReloadMyGameListFromRegistry done install=%d built=%d skipCatalog=%d skipDup=%d", kPrefix, n, built,
                skipCatalog, skipDup);
}

// Besides reading, this may write: when the registry key holds no application key or a different
// one, the expected key is stored there and read back. The caller supplies shortValue, since the
// position in the install list is not known here.
Json::Value CKXGameDataCenter::BuildMyGameEntryFromRegistry(const std::wstring& appkey, const std::wstring& regKey,
                                                            int shortValue)
{
    Json::Value entry(Json::objectValue);
    std::wstring regAppkey = ReadGameText(regKey, KXKeyNames::appkey);
    if (regAppkey.empty() || !StrEqualsNoCase(regAppkey, appkey)) {
        KX_LOG_WARN("%sBuildMyGameEntryFromRegistry appkey mismatch regKey=%s regAppkey=%s expect=%s", kPrefix,
                    U8(regKey).c_str(), U8(regAppkey).c_str(), U8(appkey).c_str());
        if (WriteGameText(regKey, KXKeyNames::appkey, appkey))
            KX_LOG_DEBUG("%sBuildMyGameEntryFromRegistry UpdateAppKey ok regKey=%s appkey=%s", kPrefix,
                         U8(regKey).c_str(), U8(appkey).c_str());
        else
            KX_LOG_WARN("%sBuildMyGameEntryFromRegistry UpdateAppKey failed regKey=%s appkey=%s", kPrefix,
                        U8(regKey).c_str(), U8(appkey).c_str());
        regAppkey = ReadGameText(regKey, KXKeyNames::appkey);
        if (regAppkey.empty())
            KX_LOG_WARN("%sBuildMyGameEntryFromRegistry appkey still empty after UpdateAppKey regKey=%s use=%s",
                        kPrefix, U8(regKey).c_str(), U8(appkey).c_str());
    }
    // The registry's spelling of this game's key; a key that still names another game
    // (the rewrite failed) must not make this entry that game's.
    const bool useRegistry = !regAppkey.empty() && StrEqualsNoCase(regAppkey, appkey);
    entry[kAppkey] = U8(useRegistry ? regAppkey : appkey);

    // "-" stands for no version, the same text AddMyGame stores for a newly added game.
    const std::wstring curVersion = ReadGameText(regKey, KXKeyNames::curVersion, L"-");
    bool createShortcut = true;
    bool autoUpdate = true;
    ReadCreateShortcut(regKey, createShortcut);
    ReadAutoUpdate(regKey, autoUpdate);
    entry["gameName"] = U8(ReadGameText(regKey, KXKeyNames::gameName));
    entry[kInstallPath] = U8(ReadGameText(regKey, KXKeyNames::installPath));
    entry["curVersion"] = U8(curVersion);
    // Starts out equal to the installed version. During a rebuild CopyTransientFields then puts
    // back the value the old entry had.
    entry[kNewVersion] = U8(curVersion);
    const int preordered = static_cast<int>(KXGameStatus::Preordered);
    // A missing status shows as preordered in the entry. GetPreorderedAppkeys therefore reads the
    // registry again with another default before it trusts it.
    entry[kGameStatus] = EntryNumber(ReadGameStatus(regKey, preordered), preordered);
    entry[kShort] = shortValue;
    // Stored as 0 or 1 rather than as a boolean, like the other numbers of an entry.
    entry["createShortcut"] = createShortcut ? 1 : 0;
    entry["gameIcon"] = U8(ReadGameText(regKey, KXKeyNames::gameIcon));
    entry["autoUpdate"] = autoUpdate ? 1 : 0;
    entry["progressType"] = EntryNumber(ReadProgressType(regKey), 0);
    entry[kPause] = 0;
    return entry;
}

// Copies only the members the old entry has. A field that was never set stays as the build left
// it, which for unzipStep and unzipTotal means absent.
void CKXGameDataCenter::CopyTransientFields(Json::Value& entry, const Json::Value& oldEntry)
{
    if (!oldEntry.isObject())
        return;
    if (HasMember(oldEntry, kPause))
        entry[kPause] = JsonGetInt(oldEntry, 0, kPause);
    if (HasMember(oldEntry, kNewVersion))
        entry[kNewVersion] = JsonGetString(oldEntry, kNewVersion, "");
    if (HasMember(oldEntry, kUnzipStep))
        entry[kUnzipStep] = Json::Int64(JsonGetInt64(oldEntry, 0, kUnzipStep));
    if (HasMember(oldEntry, kUnzipTotal))
        entry[kUnzipTotal] = Json::Int64(JsonGetInt64(oldEntry, 0, kUnzipTotal));
}

// Reads one game from the registry and puts its entry in the list, new or refreshed. The caller
// holds m_lock. The game must already be in the install list, because its position there gives
// both the place in the array and the short value.
bool CKXGameDataCenter::AppendMyGameEntryFromRegistryUnlocked(const std::wstring& appkey)
{
    if (appkey.empty())
        return false;
    if (LauncherRegPath().empty()) {
        KX_LOG_WARN("%sAppendMyGameEntryFromRegistry launcherRegPath empty appkey=%s", kPrefix, U8(appkey).c_str());
        return false;
    }
    const std::vector<std::wstring> list = ReadInstallGameList(m_launcherRegPath);
    int position = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (StrEqualsNoCase(list[i], appkey)) {
            position = static_cast<int>(i);
            break;
        }
    }
    if (position < 0) {
        KX_LOG_WARN("%sAppendMyGameEntryFromRegistry appkey not in InstallGameList appkey=%s", kPrefix,
                    U8(appkey).c_str());
        return false;
    }
    const std::wstring reg = GetRegKeyUnlocked(appkey);
    if (reg.empty()) {
        KX_LOG_WARN("%sAppendMyGameEntryFromRegistry regKey missing appkey=%s", kPrefix, U8(appkey).c_str());
        return false;
    }
    // The same count as in a rebuild: position 0 of 3 gives 3.
    Json::Value entry = BuildMyGameEntryFromRegistry(appkey, reg, static_cast<int>(list.size()) - position);
    if (!m_myGames.isArray())
        m_myGames = Json::Value(Json::arrayValue);
    const int existing = FindArrayIndexByAppkey(m_myGames, appkey);
    if (existing < 0) {
        JsonArrayInsert(m_myGames, position, entry);
        // An insertion can change the numbers of its neighbours. When C goes between A and B, A
        // rises from 2 to 3, C gets 2 and B keeps 1.
        RefreshShortValues();
        KX_LOG_INFO("%sAppendMyGameEntryFromRegistry ok appkey=%s", kPrefix, U8(appkey).c_str());
    } else {
        // The fresh entry replaces the old one whole: pause is 0 again and newVersion equals the
        // stored version, because transient fields are carried over only by the full rebuild.
        m_myGames[existing] = std::move(entry);
        RefreshShortValues();
        KX_LOG_INFO("%sAppendMyGameEntryFromRegistry refresh existing appkey=%s", kPrefix, U8(appkey).c_str());
    }
    return true;
}

bool CKXGameDataCenter::AppendMyGameEntryFromRegistry(const std::wstring& appkey)
{
    Lock lock(m_lock);
    // Called for its side effect of filling m_launcherRegPath.
    LauncherRegPath();
    return AppendMyGameEntryFromRegistryUnlocked(appkey);
}

// Numbers the entries again from the install list as the registry holds it now, without rebuilding
// them. Callers change the registry list first; an entry that is not in that list keeps its old
// number.
void CKXGameDataCenter::RefreshShortValues()
{
    if (LauncherRegPath().empty())
        return;
    const std::vector<std::wstring> list = ReadInstallGameList(m_launcherRegPath);
    const int n = static_cast<int>(list.size());
    const auto index = IndexByAppkey(m_myGames);
    std::unordered_set<std::string> seen;
    for (int i = 0; i < n; ++i) {
        // A repeated item keeps the place of its first occurrence, as a rebuild gives it.
        const std::string folded = FoldKey(list[i]);
        if (!seen.insert(folded).second)
            continue;
        const auto found = index.find(folded);
        if (found != index.end())
            m_myGames[found->second][kShort] = n - i;
    }
}

// A game that is not in the list counts as removed, so the result is true either way. The caller
// holds m_lock.
bool CKXGameDataCenter::RemoveMyGameEntryFromListUnlocked(const std::wstring& appkey)
{
    if (FindArrayIndexByAppkey(m_myGames, appkey) < 0)
        return true;
    const std::string key = U8(appkey);
    // Copies what stays instead of erasing one index, so repeated entries of the same key go
    // together.
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& entry : m_myGames) {
        if (!Utf8EqualsNoCase(TextMember(entry, kAppkey), key))
            kept.append(entry);
    }
    m_myGames = std::move(kept);
    RefreshShortValues();
    KX_LOG_INFO("%sRemoveMyGameEntryFromList ok appkey=%s", kPrefix, key.c_str());
    return true;
}

// Writes the game's values to its registry key, adds the game to the install list, then builds the
// entry by reading those values back, so the order of the three steps is fixed. A game whose
// catalogue entry has no regKey cannot be added. A failure in a later step does not undo the
// values already written.
bool CKXGameDataCenter::AddMyGame(const std::wstring& appkey, const std::wstring& installPath,
                                  const std::wstring& gameName, bool autoUpdate, bool createShortcut, int gameStatus,
                                  const std::wstring& iconPath)
{
    Lock lock(m_lock);
    const std::wstring reg = GetRegKeyUnlocked(appkey);
    if (reg.empty()) {
        KX_LOG_ERROR("%sAddMyGame regKey missing appkey=%s", kPrefix, U8(appkey).c_str());
        return false;
    }
    if (!WriteGameText(reg, KXKeyNames::appkey, appkey)) {
        KX_LOG_ERROR("%sAddMyGame UpdateAppKey failed", kPrefix);
        return false;
    }
    std::wstring deviceId;
    // A device id already stored is kept; a new one is built only when there is none. If none can
    // be built the game is added without it.
    if (!ReadGameDeviceId(reg, deviceId) || deviceId.empty()) {
        const std::wstring built = BuildDeviceId();
        if (!built.empty()) {
            UpdateDeviceID(reg, built);
            KX_LOG_DEBUG("%sAddMyGame UpdateDeviceID appkey=%s", kPrefix, U8(appkey).c_str());
        }
    }
    // An empty name leaves the one in the registry as it is.
    if (!gameName.empty())
        WriteGameText(reg, KXKeyNames::gameName, gameName);
    UpdateInstallPath(reg, installPath);
    // Nothing is installed yet, so the version starts as "-".
    UpdateCurVersion(reg, L"-");
    UpdateAutoUpdate(reg, autoUpdate);
    UpdateCreateShortcut(reg, createShortcut);
    UpdateGameStatus(reg, static_cast<uint32_t>(gameStatus));
    UpdateGameIcon(reg, iconPath);

    // Has to come before the entry is built: AppendMyGameEntryFromRegistryUnlocked refuses a key
    // that is not in the install list.
    if (!AddMyGameToInstallGameList(LauncherRegPath(), appkey)) {
        KX_LOG_ERROR("%sAddMyGame PrependInstallGameList failed appkey=%s", kPrefix, U8(appkey).c_str());
        return false;
    }
    if (!AppendMyGameEntryFromRegistryUnlocked(appkey)) {
        KX_LOG_ERROR("%sAddMyGame AppendMyGameEntryFromRegistry failed appkey=%s", kPrefix, U8(appkey).c_str());
        return false;
    }
    KX_LOG_INFO("%sAddMyGame ok appkey=%s", kPrefix, U8(appkey).c_str());
    return true;
}

bool CKXGameDataCenter::IsDeletableGameKey(const std::wstring& regKey, const std::wstring& launcherRegPath)
{
    // The leading :: calls the free function of the same name. Without it the member would call
    // itself without end.
    return ::IsDeletableGameKey(regKey, launcherRegPath);
}

// Takes the game out of the install list, deletes its registry tree and drops its entry. Each step
// runs whatever the one before it gave, and the result is true in all cases; the log tells which
// step failed. The registry list goes first because RefreshShortValues numbers the remaining
// entries from it.
bool CKXGameDataCenter::RemoveMyGame(const std::wstring& appkey)
{
    Lock lock(m_lock);
    const std::wstring reg = GetRegKeyUnlocked(appkey);
    LauncherRegPath();
    KX_LOG_INFO("%sRemoveMyGame begin appkey=%s regKey=%s launcherRegPath=%s", kPrefix, U8(appkey).c_str(),
                U8(reg).c_str(), U8(m_launcherRegPath).c_str());
    if (RemoveInstallGame(m_launcherRegPath, appkey))
        KX_LOG_INFO("%sRemoveMyGame RemoveInstallGame ok appkey=%s", kPrefix, U8(appkey).c_str());
    else
        KX_LOG_WARN("%sRemoveMyGame RemoveInstallGame failed appkey=%s", kPrefix, U8(appkey).c_str());

    if (reg.empty()) {
        KX_LOG_INFO("%sRemoveMyGame DeleteKey skip regKey empty appkey=%s", kPrefix, U8(appkey).c_str());
    } else if (!IsDeletableGameKey(reg, m_launcherRegPath)) {
        // The key comes from the catalogue: it must not take the launcher's own settings,
        // or anything outside the launcher's part of the registry, with it.
        KX_LOG_WARN("%sRemoveMyGame DeleteKey refused regKey=%s launcherRegPath=%s", kPrefix, U8(reg).c_str(),
                    U8(m_launcherRegPath).c_str());
    } else if (KXRegistry::DeleteTree(kUser, reg) == KXRegResult::kOk) {
        KX_LOG_INFO("%sRemoveMyGame DeleteKey ok regKey=%s", kPrefix, U8(reg).c_str());
    } else {
        KX_LOG_WARN("%sRemoveMyGame DeleteKey failed regKey=%s", kPrefix, U8(reg).c_str());
    }
    RemoveMyGameEntryFromListUnlocked(appkey);
    KX_LOG_INFO("%sRemoveMyGame done appkey=%s", kPrefix, U8(appkey).c_str());
    return true;
}

// Returns a copy, so the caller can work with it after the lock is released, and changes to it do
// not reach the catalogue.
Json::Value CKXGameDataCenter::GetGameList() const
{
    Lock lock(m_lock);
    return m_catalog;
}

Json::Value CKXGameDataCenter::GetMyGameList() const
{
    Lock lock(m_lock);
    return m_myGames;
}

Json::Value CKXGameDataCenter::GetCatalogEntry(const std::wstring& appkey) const
{
    Lock lock(m_lock);
    const Json::Value* entry = CatalogEntryOf(appkey);
    // An unknown key gives an empty object, not null, so members can be looked up in the result
    // without a type check.
    return entry ? *entry : Json::Value(Json::objectValue);
}

Json::Value CKXGameDataCenter::GetMyGameEntry(const std::wstring& appkey) const
{
    Lock lock(m_lock);
    const int index = FindArrayIndexByAppkey(m_myGames, appkey);
    return index >= 0 ? m_myGames[index] : Json::Value(Json::objectValue);
}

// Takes the lock for outside callers; code that already holds it uses GetRegKeyUnlocked.
std::wstring CKXGameDataCenter::GetRegKey(const std::wstring& appkey) const
{
    Lock lock(m_lock);
    return GetRegKeyUnlocked(appkey);
}

// Empty both for a game the catalogue does not have and for an entry whose regKey is missing or
// not text. Callers treat the two alike.
std::wstring CKXGameDataCenter::GetRegKeyUnlocked(const std::wstring& appkey) const
{
    const Json::Value* entry = CatalogEntryOf(appkey);
    return entry ? W(TextMember(*entry, kRegKey)) : std::wstring();
}

// The pointer refers into m_catalog, so use it only while m_lock is held and not after SetCatalog.
const Json::Value* CKXGameDataCenter::CatalogEntryOf(const std::wstring& appkey) const
{
    // Keys compare ignoring ASCII case, as FindArrayIndexByAppkey does; the load keeps one
    // entry per key, so the index and a walk of the catalogue find the same one.
    const auto found = m_catalogIndex.find(FoldKey(appkey));
    return found != m_catalogIndex.end() ? &m_catalog[static_cast<Json::ArrayIndex>(found->second)] : nullptr;
}

// Replace the catalogue only through here: m_catalogIndex holds positions in m_catalog, and an old
// index would lead to the wrong entry or past the end.
void CKXGameDataCenter::SetCatalog(Json::Value catalog)
{
    m_catalog = std::move(catalog);
    m_catalogIndex = IndexByAppkey(m_catalog);
}

// Walks the array and returns the first match, or -1. It goes on after the match only to log a
// repeated key, and stops at the first one it meets.
int CKXGameDataCenter::FindArrayIndexByAppkey(const Json::Value& array, const std::wstring& appkey)
{
    if (!array.isArray())
        return -1;
    const std::string key = U8(appkey);
    // Entries without a text key read as empty, so an empty search key would match one of them.
    if (key.empty())
        return -1;
    int found = -1;
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        if (!Utf8EqualsNoCase(TextMember(array[i], kAppkey), key))
            continue;
        if (found < 0) {
            found = static_cast<int>(i);
            continue;
        }
        KX_LOG_WARN("%sFindArrayIndexByAppkey duplicate appkey=%s index=%u", kPrefix, key.c_str(), i);
        break;
    }
    return found;
}

KXGameFieldClass CKXGameDataCenter::GetFieldClass(const std::wstring& key)
{
    const FieldSpec* spec = FindField(key);
    return spec ? spec->fieldClass : KXGameFieldClass::Unknown;
}

// Single fields.

bool CKXGameDataCenter::GetStringField(const std::wstring& appkey, const std::wstring& key, std::wstring& value) const
{
    // Cleared first, so a false result always comes with empty text.
    value.clear();
    Lock lock(m_lock);
    const FieldSpec* spec = FindField(key);
    if (!spec)
        return false;
    const std::string name = spec->name;
    if (spec->fieldClass == KXGameFieldClass::Catalog) {
        const Json::Value* entry = CatalogEntryOf(appkey);
        // These members hold lists of addresses, which GetUrls hands out; they have no single text
        // value.
        if (!entry || name == "updateURI" || name == "repairURI" || name == "installURI")
            return false;
        value = W(JsonGetString(*entry, name, ""));
        return true;
    }
    const int index = FindArrayIndexByAppkey(m_myGames, appkey);
    if (index < 0)
        return false;
    // Not part of the entry in memory, so it is read from the registry. The game still has to be
    // in the installed list to get this far.
    if (name == "deviceid_h1602965840") {
        const std::wstring reg = GetRegKeyUnlocked(appkey);
        return !reg.empty() && ReadGameDeviceId(reg, value);
    }
    const Json::Value* member = FindMember(m_myGames[index], spec->name);
    // Numbers are not turned into text: asking for gameStatus here gives false, and GetIntField is
    // the way to read it.
    if (!member || !member->isString())
        return false;
    value = W(member->asString());
    return true;
}

// On failure value keeps what the caller put in, unlike GetStringField, which clears it.
// GetUpdateType depends on this for its default.
bool CKXGameDataCenter::GetIntField(const std::wstring& appkey, const std::wstring& key, int& value) const
{
    Lock lock(m_lock);
    const FieldSpec* spec = FindField(key);
    if (!spec)
        return false;
    switch (spec->fieldClass) {
    case KXGameFieldClass::Catalog: {
        const Json::Value* entry = CatalogEntryOf(appkey);
        if (!entry)
            return false;
        value = EntryInt(*entry, spec->name);
        return true;
    }
    case KXGameFieldClass::Transient:
        // Of the transient fields only pause is read as an int; newVersion is text and the two
        // unzip counters are stored with 64 bits.
        if (std::string(spec->name) != kPause)
            return false;
        [[fallthrough]];
    case KXGameFieldClass::Registry: {
        const int index = FindArrayIndexByAppkey(m_myGames, appkey);
        if (index < 0)
            return false;
        value = EntryInt(m_myGames[index], spec->name);
        return true;
    }
    case KXGameFieldClass::Unknown:
        break;
    }
    return false;
}

bool CKXGameDataCenter::SetStringField(const std::wstring& appkey, const std::wstring& key, const std::wstring& value,
                                       bool persist)
{
    Lock lock(m_lock);
    const FieldSpec* spec = FindField(key);
    // Catalogue fields come from the file and cannot be set.
    if (!spec || spec->fieldClass == KXGameFieldClass::Catalog)
        return false;
    const int index = FindArrayIndexByAppkey(m_myGames, appkey);
    if (index < 0)
        return false;
    Json::Value& entry = m_myGames[index];
    // The entry changes before the registry is written, so after a false result from
    // SyncFieldToRegistry the new value is still in memory.
    entry[spec->name] = U8(value);
    // Setting this field selects the game: the launcher's current selection becomes this game's
    // key, whatever value holds and whether or not persist is set. The entry's own spelling of the
    // key is preferred to the caller's.
    if (std::string(spec->name) == "lastSelectGame") {
        const std::wstring gameKey = W(TextMember(entry, kAppkey));
        UpdateCurrentSelectedGame(LauncherRegPath(), gameKey.empty() ? appkey : gameKey);
        return true;
    }
    return persist ? SyncFieldToRegistry(appkey, Utf8ToCString(spec->name), value) : true;
}

bool CKXGameDataCenter::SetIntField(const std::wstring& appkey, const std::wstring& key, int value, bool persist)
{
    Lock lock(m_lock);
    const FieldSpec* spec = FindField(key);
    if (!spec || spec->fieldClass == KXGameFieldClass::Catalog)
        return false;
    const int index = FindArrayIndexByAppkey(m_myGames, appkey);
    if (index < 0)
        return false;
    m_myGames[index][spec->name] = value;
    // The number travels as text: 3 becomes "3", and LeadingNumber turns it back into 3 before the
    // registry write.
    return persist ? SyncFieldToRegistry(appkey, Utf8ToCString(spec->name), std::to_wstring(value)) : true;
}

// Changes only the entry in memory; there is no persist option. Catalogue fields and unknown names
// are refused.
bool CKXGameDataCenter::SetInt64Field(const std::wstring& appkey, const std::wstring& key, int64_t value)
{
    Lock lock(m_lock);
    const KXGameFieldClass fieldClass = GetFieldClass(key);
    if (fieldClass != KXGameFieldClass::Registry && fieldClass != KXGameFieldClass::Transient)
        return false;
    const int index = FindArrayIndexByAppkey(m_myGames, appkey);
    if (index < 0)
        return false;
    // FindField cannot return null here, since the class test above has already ruled out unknown
    // names.
    m_myGames[index][FindField(key)->name] = Json::Int64(value);
    return true;
}

bool CKXGameDataCenter::SyncFieldToRegistry(const std::wstring& appkey, const std::wstring& key,
                                            const std::wstring& value)
{
    // SetStringField and SetIntField call this with the lock already held, so m_lock has to be a
    // mutex that the same thread may take again.
    Lock lock(m_lock);
    const std::wstring reg = GetRegKeyUnlocked(appkey);
    if (reg.empty()) {
        KX_LOG_ERROR("%sSyncFieldToRegistry regKey missing appkey=%s", kPrefix, U8(appkey).c_str());
        return false;
    }
    auto is = [&key](const wchar_t* name) { return StrEqualsNoCase(key, name); };
    // Chooses the writer by name. Empty text is refused for the application key, the name and
    // lastSelectGame. Flags are on for any leading number but 0. newVersion and pause live only in
    // memory and report success without a write.
    bool ok = false;
    if (is(KXKeyNames::appkey))
        ok = !value.empty() && WriteGameText(reg, KXKeyNames::appkey, value);
    else if (is(KXKeyNames::gameName))
        ok = !value.empty() && WriteGameText(reg, KXKeyNames::gameName, value);
    else if (is(KXKeyNames::installPath))
        ok = UpdateInstallPath(reg, value);
    else if (is(KXKeyNames::curVersion))
        ok = UpdateCurVersion(reg, value);
    else if (is(L"newVersion") || is(L"pause"))
        return true;
    else if (is(KXKeyNames::gameStatus))
        ok = UpdateGameStatus(reg, LeadingNumber(value));
    else if (is(KXKeyNames::autoUpdate))
        ok = UpdateAutoUpdate(reg, LeadingNumber(value) != 0);
    else if (is(KXKeyNames::createShortcut))
        ok = UpdateCreateShortcut(reg, LeadingNumber(value) != 0);
    else if (is(KXKeyNames::gameIcon))
        ok = UpdateGameIcon(reg, value);
    else if (is(KXKeyNames::progressType))
        ok = UpdateProgressType(reg, LeadingNumber(value));
    else if (is(KXKeyNames::lastSelectGame))
        ok = !value.empty() && WriteGameText(reg, KXKeyNames::lastSelectGame, value);
    else {
        // A known field with no branch above ends here too, so being in the field table does not
        // by itself mean it can be stored.
        KX_LOG_WARN("%sSyncFieldToRegistry unknown field appkey=%s key=%s", kPrefix, U8(appkey).c_str(),
                    U8(key).c_str());
        return false;
    }
    if (!ok)
        KX_LOG_WARN("%sSyncFieldToRegistry %s failed appkey=%s", kPrefix, key.empty() ? "?" : U8(key).c_str(),
                    U8(appkey).c_str());
    return ok;
}

void CKXGameDataCenter::GetUrls(const std::wstring& appkey, const wchar_t* iniKey, const char* catalogKey,
                                std::wstring& url1, std::wstring& url2, std::wstring& url3) const
{
    // Cleared first, so the early returns below leave all three empty.
    url1.clear();
    url2.clear();
    url3.clear();
    // The key names a launcher.ini section; only a game's key may.
    if (!IsDecimalAppKey(appkey))
        return;
    Lock lock(m_lock);
    // An address in launcher.ini takes the place of all three, so a caller that moves on to the
    // second or third stays with the override. It is read before the catalogue and works even for
    // a game the catalogue lacks.
    const std::wstring override = CKXLauncherIniConfig::GetInstance().GetValue(appkey, iniKey, L"");
    if (!override.empty()) {
        url1 = url2 = url3 = override;
        return;
    }
    const Json::Value* entry = CatalogEntryOf(appkey);
    if (!entry)
        return;
    // On a const value, operator[] gives null for a missing member and adds nothing; the array
    // test then ends the call.
    const Json::Value& urls = (*entry)[catalogKey];
    if (!urls.isArray())
        return;
    url1 = W(JsonGetArrayItemString(urls, 0));
    url2 = W(JsonGetArrayItemString(urls, 1));
    url3 = W(JsonGetArrayItemString(urls, 2));
}

void CKXGameDataCenter::GetUpdateUrls(const std::wstring& appkey, std::wstring& url1, std::wstring& url2,
                                      std::wstring& url3) const
{
    GetUrls(appkey, L"updateUrl", "updateURI", url1, url2, url3);
}

void CKXGameDataCenter::GetRepairUrls(const std::wstring& appkey, std::wstring& url1, std::wstring& url2,
                                      std::wstring& url3) const
{
    GetUrls(appkey, L"repairUrl", "repairURI", url1, url2, url3);
}

void CKXGameDataCenter::GetInstallUrls(const std::wstring& appkey, std::wstring& url1, std::wstring& url2,
                                       std::wstring& url3) const
{
    GetUrls(appkey, L"installUrl", "installURI", url1, url2, url3);
}

// Run commands.

bool CKXGameDataCenter::JoinRunCommand(const std::wstring& installPath, const std::wstring& gameBin,
                                       std::wstring& command)
{
    // Splits gameBin into program and arguments and joins only the program to the folder. For
    // "run.sh -w" the folder goes in front of run.sh, while -w stays an argument. The command is
    // empty whenever the result is false.
    command.clear();
    const std::wstring bin = TrimmedCopy(gameBin);
    if (installPath.empty() || bin.empty())
        return false;
    std::vector<std::wstring> argv = KXSplitCommandLine(bin);
    std::wstring program;
    // A quote cannot be quoted again in the program part of the joined command.
    if (argv.empty() || argv[0].find(L'"') != std::wstring::npos || installPath.find(L'"') != std::wstring::npos ||
        !SafeJoinPath(installPath, argv[0], program))
        return false;
    // Replaced after the split, so spaces in the folder cannot break the program into several
    // arguments; KXJoinCommandLine builds the line from the finished parts.
    argv[0] = program;
    command = KXJoinCommandLine(argv);
    return true;
}

// Needs the game in both lists: the folder comes from the installed entry, the program from the
// catalogue. It never looks in the registry for a missing folder; TryResolveGameRunBin does that.
std::wstring CKXGameDataCenter::GetGameRunBin(const std::wstring& appkey) const
{
    Lock lock(m_lock);
    const int index = FindArrayIndexByAppkey(m_myGames, appkey);
    if (index < 0) {
        KX_LOG_INFO("%sGetGameRunBin my game missing appkey=%s", kPrefix, U8(appkey).c_str());
        return {};
    }
    const std::wstring installPath = W(TextMember(m_myGames[index], kInstallPath));
    if (installPath.empty()) {
        KX_LOG_WARN("%sGetGameRunBin installPath empty appkey=%s", kPrefix, U8(appkey).c_str());
        return {};
    }
    const Json::Value* catalogEntry = CatalogEntryOf(appkey);
    if (!catalogEntry) {
        KX_LOG_WARN("%sGetGameRunBin catalog missing appkey=%s", kPrefix, U8(appkey).c_str());
        return {};
    }
    const std::wstring gameBin = TrimmedCopy(W(TextMember(*catalogEntry, kGameBin)));
    if (gameBin.empty()) {
        KX_LOG_WARN("%sGetGameRunBin gameBin empty appkey=%s", kPrefix, U8(appkey).c_str());
        return {};
    }
    std::wstring command;
    // On failure JoinRunCommand has left command empty, so the return below needs no separate
    // case.
    if (!JoinRunCommand(installPath, gameBin, command))
        KX_LOG_WARN("%sGetGameRunBin gameBin outside install folder appkey=%s gameBin=%s", kPrefix, U8(appkey).c_str(),
                    U8(gameBin).c_str());
    return command;
}

// Takes the install folder from the entry and falls back to the registry when the entry has none.
// With repair set, a folder found in the registry is put back into the entry.
bool CKXGameDataCenter::TryResolveGameRunBin(const std::wstring& appkey, std::wstring& runBin, bool repair)
{
    runBin.clear();
    std::wstring registryPath;
    {
        Lock lock(m_lock);
        const Json::Value* catalogEntry = CatalogEntryOf(appkey);
        if (!catalogEntry) {
            KX_LOG_WARN("%sTryResolveGameRunBin catalog missing appkey=%s", kPrefix, U8(appkey).c_str());
            return false;
        }
        const std::wstring gameBin = TrimmedCopy(W(TextMember(*catalogEntry, kGameBin)));
        if (gameBin.empty()) {
            KX_LOG_WARN("%sTryResolveGameRunBin gameBin empty appkey=%s", kPrefix, U8(appkey).c_str());
            return false;
        }
        // Fills runBin as a side effect, so each path that returns true has a command in it.
        auto join = [&](const std::wstring& folder) {
            if (JoinRunCommand(folder, gameBin, runBin))
                return true;
            KX_LOG_WARN("%sTryResolveGameRunBin gameBin outside install folder appkey=%s gameBin=%s", kPrefix,
                        U8(appkey).c_str(), U8(gameBin).c_str());
            return false;
        };
        const int index = FindArrayIndexByAppkey(m_myGames, appkey);
        // A folder in the entry is final: the result of the join is returned as it is, with
        // neither the registry nor the repair step coming into play.
        if (index >= 0) {
            const std::wstring installPath = W(TextMember(m_myGames[index], kInstallPath));
            if (!installPath.empty())
                return join(installPath);
        }
        const std::wstring reg = GetRegKeyUnlocked(appkey);
        if (reg.empty()) {
            KX_LOG_WARN("%sTryResolveGameRunBin regKey missing appkey=%s", kPrefix, U8(appkey).c_str());
            return false;
        }
        registryPath = ReadGameText(reg, KXKeyNames::installPath);
        if (registryPath.empty()) {
            KX_LOG_WARN("%sTryResolveGameRunBin registry installPath empty appkey=%s", kPrefix, U8(appkey).c_str());
            return false;
        }
        if (!join(registryPath))
            return false;
    }
    // Reached only when the folder came from the registry. SetStringField updates the entry and
    // the registry together. It fails, for one, when the game has no entry, and then only the
    // registry value is written.
    if (repair) {
        if (SetStringField(appkey, L"installPath", registryPath, true)) {
            KX_LOG_INFO("%sTryResolveGameRunBin repair myGame installPath appkey=%s path=%s", kPrefix,
                        U8(appkey).c_str(), U8(registryPath).c_str());
        } else {
            UpdateInstallPath(GetRegKey(appkey), registryPath);
            KX_LOG_INFO("%sTryResolveGameRunBin repair registry installPath appkey=%s path=%s", kPrefix,
                        U8(appkey).c_str(), U8(registryPath).c_str());
        }
    }
    return true;
}

// An existing entry decides on its own, even if the registry says otherwise; the registry is asked
// only for a game without one.
bool CKXGameDataCenter::IsGameReady(const std::wstring& appkey) const
{
    Lock lock(m_lock);
    const int ready = static_cast<int>(KXGameStatus::Ready);
    const int index = FindArrayIndexByAppkey(m_myGames, appkey);
    if (index >= 0)
        return EntryInt(m_myGames[index], kGameStatus) == ready;
    const std::wstring reg = GetRegKeyUnlocked(appkey);
    return !reg.empty() && ReadGameStatus(reg, 0) == static_cast<uint32_t>(ready);
}

bool CKXGameDataCenter::IsMultiOpen(const std::wstring& appkey) const
{
    Lock lock(m_lock);
    const Json::Value* entry = CatalogEntryOf(appkey);
    // Exactly 1 switches it on. Any other number counts as off, and so does a game the catalogue
    // does not have.
    return entry && EntryInt(*entry, "multiOpen") == 1;
}

int CKXGameDataCenter::GetUpdateType(const std::wstring& appkey) const
{
    int type = 0;
    // The result is not needed: when the lookup fails, type is still 0.
    GetIntField(appkey, L"updateType", type);
    return type;
}

// Joins the registry's install list with the entries in memory, list first, each key once ignoring
// ASCII case. From a list of 7 and 9 and entries for 9 and 12 come 7, 9 and 12. A listed game
// without a catalogue entry is included, although it has no entry of its own.
std::vector<std::wstring> CKXGameDataCenter::GetMyGameAppkeys() const
{
    Lock lock(m_lock);
    std::vector<std::wstring> keys;
    std::unordered_set<std::string> seen;
    auto add = [&](const std::wstring& key) {
        if (!key.empty() && seen.insert(FoldKey(key)).second)
            keys.push_back(key);
    };
    if (!LauncherRegPath().empty()) {
        for (const std::wstring& item : ReadInstallGameList(m_launcherRegPath))
            add(item);
    }
    for (const Json::Value& entry : m_myGames)
        add(W(TextMember(entry, kAppkey)));
    return keys;
}

std::vector<std::wstring> CKXGameDataCenter::GetPreorderedAppkeys() const
{
    Lock lock(m_lock);
    const uint32_t preordered = static_cast<uint32_t>(KXGameStatus::Preordered);
    std::vector<std::wstring> keys;
    // The entry is tested first because that costs no registry read; only those that look
    // preordered are confirmed below.
    for (const Json::Value& entry : m_myGames) {
        const std::wstring key = W(TextMember(entry, kAppkey));
        if (key.empty() || EntryInt(entry, kGameStatus) != static_cast<int>(preordered))
            continue;
        // An entry shows 1 also when its game key has no status at all; only a stored
        // preorder may start an install download on its own.
        const std::wstring reg = GetRegKeyUnlocked(key);
        if (reg.empty() || ReadGameStatus(reg, 0) != preordered)
            continue;
        keys.push_back(key);
    }
    return keys;
}

// Launcher settings.

bool CKXGameDataCenter::SetCurrentSelectedGame(const std::wstring& appkey)
{
    Lock lock(m_lock);
    // Only a game with an installed entry can be selected; any other key leaves the stored
    // selection unchanged.
    if (appkey.empty() || FindArrayIndexByAppkey(m_myGames, appkey) < 0)
        return false;
    const bool ok = WriteLauncherText(LauncherRegPath(), KXKeyNames::currentSelectedGame, appkey);
    if (ok)
        KX_LOG_INFO("%sSetCurrentSelectedGame ok appkey=%s", kPrefix, U8(appkey).c_str());
    else
        KX_LOG_WARN("%sSetCurrentSelectedGame failed appkey=%s launcherReg=%s", kPrefix, U8(appkey).c_str(),
                    U8(m_launcherRegPath).c_str());
    return ok;
}

std::wstring CKXGameDataCenter::GetCurrentSelectedGame() const
{
    Lock lock(m_lock);
    std::wstring appkey;
    // After a failed read the text is cleared, so the caller never sees a partial value.
    if (!ReadCurrentSelectedGame(LauncherRegPath(), appkey))
        appkey.clear();
    return appkey;
}

Json::Value CKXGameDataCenter::GetLauncherOptions() const
{
    Lock lock(m_lock);
    const std::wstring& launcherKey = LauncherRegPath();
    // Three sources in turn: the stored language, the system's, then the launcher's work language.
    // Each counts only if it is in the supported list, so the result is empty when none of them
    // fits.
    std::wstring language = SupportedLanguage(ReadLanguage(launcherKey));
    if (language.empty())
        language = SupportedLanguage(GetSystemLanguage());
    if (language.empty())
        language = SupportedLanguage(CKXAppInfo::GetInstance().GetWorkLanguage());
    Json::Value options(Json::objectValue);
    options["RunOnBoot"] = ReadRunOnBoot(launcherKey) ? 1 : 0;
    options["CloseBehavior"] = U8(ReadCloseBehavior(launcherKey));
    options["Language"] = U8(language);
    options["defInstallPath"] = U8(ReadDefInstallPath(launcherKey));
    return options;
}

// An empty value is refused for each option, so a setting can be changed here but not cleared.
// Names compare ignoring case, and an unknown one gives false.
bool CKXGameDataCenter::SetLauncherOption(const std::wstring& key, const std::wstring& value)
{
    Lock lock(m_lock);
    if (key.empty() || value.empty())
        return false;
    const std::wstring& launcherKey = LauncherRegPath();
    // Only the exact text "1" switches it on; anything else, "true" included, switches it off.
    if (StrEqualsNoCase(key, KXKeyNames::RunOnBoot))
        return UpdateRunOnBoot(launcherKey, value == L"1");
    if (StrEqualsNoCase(key, KXKeyNames::CloseBehavior))
        return WriteLauncherText(launcherKey, KXKeyNames::CloseBehavior, value);
    // Goes through SetLanguage so that the supported list applies here as well. The lock is taken
    // a second time there.
    if (StrEqualsNoCase(key, KXKeyNames::Language))
        return SetLanguage(value);
    if (StrEqualsNoCase(key, KXKeyNames::defInstallPath))
        return WriteLauncherText(launcherKey, KXKeyNames::defInstallPath, value);
    return false;
}

// Gives the stored language only. Unlike GetLauncherOptions it has no fallback, so the result is
// empty when nothing supported is stored.
std::wstring CKXGameDataCenter::GetLanguage() const
{
    Lock lock(m_lock);
    return SupportedLanguage(ReadLanguage(LauncherRegPath()));
}

bool CKXGameDataCenter::SetLanguage(const std::wstring& language)
{
    Lock lock(m_lock);
    if (language.empty())
        return false;
    // The value goes into the page address and names locale files.
    const std::wstring supported = SupportedLanguage(language);
    if (supported.empty()) {
        KX_LOG_WARN("%sSetLanguage unsupported language=%s", kPrefix, U8(language).c_str());
        return false;
    }
    // Stores the spelling from the supported list, not the caller's: with "en" in the list, "EN"
    // is written as "en".
    return WriteLauncherText(LauncherRegPath(), KXKeyNames::Language, supported);
}

std::wstring CKXGameDataCenter::GetCloseBehavior() const
{
    Lock lock(m_lock);
    return ReadCloseBehavior(LauncherRegPath());
}

void CKXGameDataCenter::SetSupportedLanguages(const std::vector<std::wstring>& languages)
{
    Lock lock(m_lock);
    // Codes are trimmed before the check, and those with other characters are dropped: from " en "
    // and "a/b" only "en" stays.
    std::vector<std::wstring> kept;
    for (const std::wstring& language : languages) {
        const std::wstring code = TrimmedCopy(language);
        if (IsLanguageCode(code))
            kept.push_back(code);
    }
    // If nothing usable is left the default list takes over, since an empty one would make
    // SupportedLanguage refuse each candidate.
    m_supportedLanguages = kept.empty() ? DefaultLanguages() : std::move(kept);
}

// Trims the candidate and returns the list's own spelling of it, or empty text if it is not
// listed. Callers must use the returned text rather than what they passed in. The caller holds
// m_lock, which guards the list.
std::wstring CKXGameDataCenter::SupportedLanguage(const std::wstring& candidate) const
{
    const std::wstring code = TrimmedCopy(candidate);
    if (code.empty())
        return {};
    for (const std::wstring& language : m_supportedLanguages) {
        if (StrEqualsNoCase(language, code))
            return language;
    }
    return {};
}
