#include "Install/KXInstallManifest.h"

#include <cstdio>

#include "Config/KXIniSectionReader.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "mo/MoFileUtil.h"
#include "mo/MoPtCrypt.h"

namespace KXEngine {

namespace {

constexpr const wchar_t kPackagePrefix[] = L"Package";
// The -1 drops the terminating null that sizeof counts: 8 wide characters give a length of 7.
constexpr size_t kPackagePrefixLength = sizeof(kPackagePrefix) / sizeof(wchar_t) - 1;

std::string Utf8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

bool IsPackageNumKey(const std::wstring& key)
{
    return StrEqualsNoCase(key, L"PackageNum");
}

// "Package" and one or more digits. slotText gets the digits.
bool IsPackageKey(const std::wstring& key, std::wstring& slotText)
{
    // The length test refuses a bare "Package" with no digits. "PackageNum" gets past the prefix
    // but fails in the digit loop at its N, which keeps the count key from being taken for a slot.
    if (key.size() <= kPackagePrefixLength || !StrEqualsNoCase(key.substr(0, kPackagePrefixLength), kPackagePrefix))
        return false;
    for (size_t i = kPackagePrefixLength; i < key.size(); ++i) {
        if (key[i] < L'0' || key[i] > L'9')
            return false;
    }
    slotText = key.substr(kPackagePrefixLength);
    return true;
}

// Decimal digits only, below the limit (leading zeros allowed).
bool ParseBoundedDigits(const std::wstring& text, int64_t limit, int64_t& out)
{
    if (text.empty())
        return false;
    int64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        // The limit is tested after each digit, so value is below it before every multiplication.
        // With the limits used here, 10000 and 2^40, ten times that plus 9 fits in int64_t however
        // long the text is. With limit 10000, "0012" gives 12 and "10000" is refused at its fifth
        // digit.
        value = value * 10 + (c - L'0');
        if (value >= limit)
            return false;
    }
    out = value;
    return true;
}

// Leading white space, a sign and digits, as the C runtime reads an int; the rest is
// ignored. Saturates instead of overflowing.
int64_t ParseLeadingInt(const std::wstring& text, int64_t limit)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
        negative = text[i++] == L'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // With limit 10000, "99999999" is capped at 10000, while " -12abc" gives -12. Text without
        // leading digits gives 0, which LoadFromSectionMap treats like a missing count.
        if (value > limit) {
            value = limit;
            break;
        }
    }
    return negative ? -value : value;
}

// A package name is the zip's own file name: one plain component.
bool IsPlainFileName(const std::wstring& name)
{
    return IsSafeRelativePath(name) && name.find(L'/') == std::wstring::npos && name.find(L'\\') == std::wstring::npos;
}

// name,number,zipBytes,md5[,...]
bool ParsePackageLine(const std::wstring& value, KXInstallPackage& package)
{
    const std::vector<std::wstring> pieces = SplitByComma(value);
    // Fields after the fourth are ignored. The package is written only once name and size have
    // passed, so a refused line leaves it as it was.
    if (pieces.size() < 4 || pieces[0].empty())
        return false;
    int64_t zipBytes = 0;
    if (!ParseBoundedDigits(pieces[2], KXInstallManifest::kMaxZipBytes, zipBytes))
        return false;
    package.name = pieces[0];
    package.number = static_cast<int>(ParseLeadingInt(pieces[1], INT32_MAX));
    package.zipBytes = zipBytes;
    package.md5 = pieces[3];
    return true;
}

// One warning about an INI that could not be used: its size and first bytes.
void LogInstallInfoFileProbe(const std::wstring& path, const char* stage)
{
    const std::string pathUtf8 = Utf8(path);
    const std::string abs = ToAbsolutePathUtf8(path);
    long long size = -1;
    std::string head = "(unreadable)";
    MoFilePtr file = MoFOpenUtf8(Utf8(ToNativeSeparators(path)), "rb");
    if (file) {
        size = static_cast<long long>(GetFileSize64(path));
        unsigned char bytes[16];
        const size_t got = std::fread(bytes, 1, sizeof(bytes), file.get());
        head = got == 0 ? std::string("(empty)") : Utf8(BytesToHex(bytes, got));
    }
    KX_LOG_WARN("KXInstallManifest probe stage=%s path=%s abs=%s size=%lld head16=%s", stage, pathUtf8.c_str(),
                abs.c_str(), size, head.c_str());
}

} // namespace

bool KXInstallManifest::LoadFromFile(const std::wstring& path, std::vector<KXInstallPackage>& packages)
{
    packages.clear();
    const std::string pathUtf8 = Utf8(path);
    if (!FileExists(path)) {
        KX_LOG_WARN("KXInstallManifest::LoadFromFile file not found path=%s", pathUtf8.c_str());
        return false;
    }
    const std::string abs = ToAbsolutePathUtf8(path);
    const long long before = static_cast<long long>(GetFileSize64(path));
    KX_LOG_INFO("KXInstallManifest::LoadFromFile begin path=%s abs=%s size=%lld", pathUtf8.c_str(), abs.c_str(),
                before);

    MoPtCrypt crypt;
    if (!crypt.DecryptDiskFileUtf8(Utf8(ToNativeSeparators(path)))) {
        KX_LOG_WARN("KXInstallManifest::LoadFromFile decrypt failed path=%s abs=%s size=%lld", pathUtf8.c_str(),
                    abs.c_str(), before);
        LogInstallInfoFileProbe(path, "DecryptFailed");
        return false;
    }
    const long long after = static_cast<long long>(GetFileSize64(path));
    if (after != before) {
        KX_LOG_INFO("KXInstallManifest::LoadFromFile decrypt changed size before=%lld after=%lld path=%s", before,
                    after, pathUtf8.c_str());
    }

    if (!LoadPackagesFromPlainIni(path, packages)) {
        KX_LOG_WARN("KXInstallManifest::LoadFromFile load Packages section failed path=%s abs=%s size=%lld",
                    pathUtf8.c_str(), abs.c_str(), after);
        return false;
    }
    if (packages.empty()) {
        KX_LOG_WARN("KXInstallManifest::LoadFromFile empty Packages path=%s", pathUtf8.c_str());
        return false;
    }
    return true;
}

bool KXInstallManifest::LoadPackagesFromPlainIni(const std::wstring& path, std::vector<KXInstallPackage>& packages)
{
    packages.clear();
    SectionMap section;
    if (!CKXIniSectionReader::ReadSection(path, L"Packages", section)) {
        KX_LOG_WARN("KXInstallManifest::LoadPackagesFromPlainIni ReadSection failed path=%s abs=%s", Utf8(path).c_str(),
                    ToAbsolutePathUtf8(path).c_str());
        LogInstallInfoFileProbe(path, "ReadSectionFailed");
        return false;
    }
    if (LoadFromSectionMap(section, packages))
        return true;

    int packageNum = 0;
    int packageEntries = 0;
    bool numSeen = false;
    for (const auto& [key, value] : section) {
        std::wstring slot;
        if (!numSeen && IsPackageNumKey(key)) {
            numSeen = true;
            packageNum = static_cast<int>(ParseLeadingInt(value, INT32_MAX));
        } else if (IsPackageKey(key, slot)) {
            ++packageEntries;
        }
    }
    KX_LOG_WARN("KXInstallManifest::LoadPackagesFromPlainIni LoadFromSectionMap failed path=%s pairCount=%u "
                "packageNum=%d packageEntries=%d",
                Utf8(path).c_str(), static_cast<unsigned>(section.size()), packageNum, packageEntries);
    return false;
}

bool KXInstallManifest::LoadFromSectionMap(const SectionMap& section, std::vector<KXInstallPackage>& packages)
{
    packages.clear();
    const unsigned pairCount = static_cast<unsigned>(section.size());

    int64_t count = 0;
    int packageKeys = 0;
    bool numSeen = false;
    for (const auto& [key, value] : section) {
        std::wstring slot;
        if (!numSeen && IsPackageNumKey(key)) {
            numSeen = true;
            count = ParseLeadingInt(value, kMaxPackageCount);
        } else if (IsPackageKey(key, slot)) {
            ++packageKeys;
        }
    }
    if (count <= 0) {
        KX_LOG_WARN(
            "KXInstallManifest::LoadFromSectionMap PackageNum missing or zero pairCount=%u packageEntryCount=%d",
            pairCount, packageKeys);
        return false;
    }
    if (count >= kMaxPackageCount) {
        KX_LOG_WARN("KXInstallManifest::LoadFromSectionMap PackageNum out of range pairCount=%u max=%lld", pairCount,
                    static_cast<long long>(kMaxPackageCount - 1));
        return false;
    }
    const int packageCount = static_cast<int>(count);

    // Slots sit in a map, so a large slot number costs nothing before the line is proven.
    std::map<int64_t, KXInstallPackage> slots;
    for (const auto& [key, value] : section) {
        std::wstring slotText;
        if (!IsPackageKey(key, slotText))
            continue;
        int64_t slot = 0;
        KXInstallPackage package;
        if (!ParseBoundedDigits(slotText, kMaxPackageCount, slot) || !ParsePackageLine(value, package)) {
            KX_LOG_WARN("KXInstallManifest::LoadFromSectionMap parse line failed key=%s valueLen=%d packageCount=%d",
                        Utf8(key).c_str(), static_cast<int>(value.size()), packageCount);
            return false;
        }
        if (!IsPlainFileName(package.name)) {
            KX_LOG_WARN("KXInstallManifest::LoadFromSectionMap unsafe package name key=%s name=%s", Utf8(key).c_str(),
                        Utf8(package.name).c_str());
            return false;
        }
        slots[slot] = std::move(package);
    }

    const unsigned filled = slots.empty() ? 0u : static_cast<unsigned>(slots.rbegin()->first + 1);
    int firstMissing = -1;
    for (int i = 0; i < packageCount; ++i) {
        const auto it = slots.find(i);
        if (it == slots.end() || it->second.name.empty()) {
            firstMissing = i;
            break;
        }
    }
    if (firstMissing >= 0) {
        KX_LOG_WARN("KXInstallManifest::LoadFromSectionMap incomplete slots packageCount=%d filled=%u firstMissing=%d "
                    "pairCount=%u",
                    packageCount, filled, firstMissing, pairCount);
        return false;
    }
    packages.reserve(static_cast<size_t>(packageCount));
    for (int i = 0; i < packageCount; ++i)
        packages.push_back(slots[i]);
    return true;
}

} // namespace KXEngine
