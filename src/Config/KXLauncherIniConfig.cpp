#include "Config/KXLauncherIniConfig.h"

#include <sys/stat.h>

#include "Config/KXServerSettings.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "mo/MoNativePath.h"
#include "platform/fs/KXPrivateProfile.h"

namespace {

constexpr wchar_t kIniPath[] = L".\\launcher.ini";
// Keeps joined names apart: section "ab" with key "c" and section "a" with key "bc" would
// otherwise both be "abc".
constexpr wchar_t kKeySeparator = L'\x01';
constexpr uint32_t kSectionBufferChars = 8192;
constexpr uint32_t kValueBufferChars = 2048;
// Tells a missing key from one whose value is the caller's default.
constexpr wchar_t kMissingSentinel[] = L"__KXINI_KEY_MISSING__";

// Must name the same sections as kTable. This list decides which sections are loaded and answered
// from memory; kTable decides which keys get a default.
constexpr const wchar_t* kTableSections[] = {L"Launcher", L"BaseResource", L"GameResource"};

struct TableKeys {
    const wchar_t* section;
    const wchar_t* keyStem;
};
constexpr TableKeys kTable[] = {
    {L"Launcher", L"updateUrl"},
    {L"BaseResource", L"resourceUrl"},
    {L"GameResource", L"resourceUrl"},
};

} // namespace

CKXLauncherIniConfig& CKXLauncherIniConfig::GetInstance()
{
    static CKXLauncherIniConfig instance;
    return instance;
}

CKXLauncherIniConfig::CKXLauncherIniConfig() : m_iniPath(kIniPath)
{
    LoadDefaults();
    Reload();
}

std::wstring CKXLauncherIniConfig::MakeKey(const std::wstring& section, const std::wstring& key)
{
    return ToLowerCopy(TrimmedCopy(section)) + kKeySeparator + ToLowerCopy(TrimmedCopy(key));
}

bool CKXLauncherIniConfig::IsKnownSection(const std::wstring& section)
{
    const std::wstring name = TrimmedCopy(section);
    for (const wchar_t* known : kTableSections) {
        if (StrEqualsNoCase(name, known))
            return true;
    }
    return false;
}

bool CKXLauncherIniConfig::IsUrlKey(const std::wstring& key)
{
    const std::wstring name = ToLowerCopy(TrimmedCopy(key));
    // A prefix test, so the numbered table keys and a plain updateUrl both count, while repairUrl
    // and installUrl do not.
    return name.starts_with(L"updateurl") || name.starts_with(L"resourceurl");
}

std::wstring CKXLauncherIniConfig::NormalizeValue(const std::wstring& key, const std::wstring& value)
{
    return IsUrlKey(key) ? CutAtNul(value) : value;
}

void CKXLauncherIniConfig::LoadDefaults()
{
    m_defaults.clear();
    for (const auto& row : kTable) {
        // Three rows with suffixes 1 to 3 give nine defaults; the first key is "launcher", U+0001,
        // "updateurl1".
        for (int i = 1; i <= 3; ++i)
            m_defaults[MakeKey(row.section, row.keyStem + std::to_wstring(i))] = kKXResourceServerBaseUrl;
    }
}

void CKXLauncherIniConfig::Reload()
{
    // Both are cleared together: a key left in m_fileKeys without its value would keep blocking
    // overrides for it.
    m_values.clear();
    m_fileKeys.clear();
    if (IniFileExists())
        LoadFileSections();
}

void CKXLauncherIniConfig::LoadFileSections()
{
    for (const wchar_t* section : kTableSections) {
        std::wstring items;
        const uint32_t count = KXGetPrivateProfileSection(section, items, kSectionBufferChars, m_iniPath);
        items.resize(count);
        std::vector<std::wstring> entries = SplitByChar(items, L'\0');
        // A full buffer means the section was cut: its last entry may be cut too.
        if (count >= kSectionBufferChars - 2 && !entries.empty()) {
            KX_LOG_WARN("CKXLauncherIniConfig section cut at %u characters, last entry refused section=%s",
                        kSectionBufferChars, CStringToUtf8(section).c_str());
            entries.pop_back();
        }
        for (const auto& entry : entries) {
            const size_t eq = entry.find(L'=');
            if (eq == std::wstring::npos || eq == 0)
                continue;
            const std::wstring key = TrimmedCopy(entry.substr(0, eq));
            const std::wstring value = TrimmedCopy(entry.substr(eq + 1));
            if (key.empty() || value.empty())
                continue;
            const std::wstring tableKey = MakeKey(section, key);
            m_values[tableKey] = NormalizeValue(key, value);
            m_fileKeys.insert(tableKey);
        }
    }
}

bool CKXLauncherIniConfig::SetOverride(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    if (IsBlank(value) || !IsKnownSection(section))
        return true;
    const std::wstring tableKey = MakeKey(section, key);
    // The file wins only because it was loaded first and marked its keys. The key name is not
    // checked, so a key without a default is stored too.
    if (!m_fileKeys.contains(tableKey))
        m_values[tableKey] = NormalizeValue(key, TrimmedCopy(value));
    return true;
}

std::wstring CKXLauncherIniConfig::GetValue(const std::wstring& section, const std::wstring& key,
                                            const wchar_t* defaultValue) const
{
    if (IsKnownSection(section))
        return GetFromTable(section, key, defaultValue);
    return ReadIniValue(section, key, defaultValue);
}

std::wstring CKXLauncherIniConfig::GetFromTable(const std::wstring& section, const std::wstring& key,
                                                const wchar_t* defaultValue) const
{
    const std::wstring tableKey = MakeKey(section, key);
    std::wstring result;
    const auto value = m_values.find(tableKey);
    if (value != m_values.end() && !IsBlank(value->second)) {
        result = value->second;
    } else if (const auto def = m_defaults.find(tableKey); def != m_defaults.end()) {
        // The built-in default comes before the caller's, so defaultValue matters only for keys
        // outside the nine.
        result = def->second;
    } else if (defaultValue) {
        result = defaultValue;
    }
    return NormalizeValue(key, result);
}

std::wstring CKXLauncherIniConfig::ReadIniValue(const std::wstring& section, const std::wstring& key,
                                                const wchar_t* defaultValue) const
{
    const std::wstring fallback = defaultValue ? defaultValue : L"";
    if (!IniFileExists())
        return fallback;
    std::wstring out;
    const uint32_t count = KXGetPrivateProfileString(section.c_str(), key.c_str(), kMissingSentinel, out,
                                                     kValueBufferChars, m_iniPath);
    out.resize(count);
    if (out == kMissingSentinel || IsBlank(out))
        return fallback;
    if (count >= kValueBufferChars - 1) {
        KX_LOG_WARN("CKXLauncherIniConfig value cut at %u characters, refused section=%s key=%s", kValueBufferChars - 1,
                    CStringToUtf8(section).c_str(), CStringToUtf8(key).c_str());
        return fallback;
    }
    return out;
}

bool CKXLauncherIniConfig::IniFileExists() const
{
    if (IsBlank(m_iniPath))
        return false;
    std::string native;
    struct stat st {};
    // stat follows links, so a link to a regular file counts, while a folder of that name does
    // not.
    return MoWideToNativePath(m_iniPath, native) && ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// No default is passed: the keys asked for are those LoadDefaults filled, so a missing file still
// leaves each slot its built-in URL.
void CKXLauncherIniConfig::FillTriple(const wchar_t* section, const wchar_t* keyStem, KXUrlTriple& out) const
{
    out.url1 = GetValue(section, keyStem + std::wstring(L"1"));
    out.url2 = GetValue(section, keyStem + std::wstring(L"2"));
    out.url3 = GetValue(section, keyStem + std::wstring(L"3"));
}

void CKXLauncherIniConfig::GetLauncherUpdateUrls(KXUrlTriple& out) const
{
    FillTriple(L"Launcher", L"updateUrl", out);
}

void CKXLauncherIniConfig::GetBaseResourceUrls(KXUrlTriple& out) const
{
    // Same key stem as the game resources; the section name keeps the two apart.
    FillTriple(L"BaseResource", L"resourceUrl", out);
}

void CKXLauncherIniConfig::GetGameResourceUrls(KXUrlTriple& out) const
{
    FillTriple(L"GameResource", L"resourceUrl", out);
}
