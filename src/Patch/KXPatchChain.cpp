/*
 * Turns the patch history file into a list of steps that follow on from each other. The sections
 * are first gathered into a map keyed by their start version; the walk then begins at the
 * installed version and looks up each reached version until no entry starts there. It runs to the
 * end of the history rather than stopping at the server version, and only afterwards compares the
 * two.
 */
#include "Patch/KXPatchChain.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXProfileFile.h"

namespace KXEngine {

namespace {

constexpr uint32_t kValueSize = 260;
// Largest signed 32-bit value, so the list of section names is not held to the short limit used
// for single values.
constexpr uint32_t kListSize = 0x7FFFFFFF;

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// Leading decimal number with an optional sign, 0 for anything else; saturates.
int64_t ParseCount(const std::wstring& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    // Parsing ends at the first non-digit: "-12x" gives -12 and "x" gives 0.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // Checked before the multiplication, so value * 10 + 9 always fits and the next line
        // cannot overflow.
        if (value > (INT64_MAX - 9) / 10)
            return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + (text[i] - L'0');
    }
    return negative ? -value : value;
}

// The index of a section named "Patch_<i>" as "Patch_%d" writes it, else -1.
int64_t PatchSectionIndex(const std::wstring& name)
{
    static const std::wstring kPrefix = L"patch_";
    if (name.size() <= kPrefix.size() || !StrEqualsNoCase(name.substr(0, kPrefix.size()), kPrefix))
        return -1;
    const std::wstring digits = name.substr(kPrefix.size());
    // Eighteen digits fit in int64_t, so ParseCount cannot saturate here. Leading zeros are
    // refused because the caller rebuilds the section name from the number: "Patch_03" would come
    // back as "Patch_3".
    if (digits.size() > 18 || (digits.size() > 1 && digits[0] == L'0'))
        return -1;
    // ParseCount would accept a sign, so "Patch_+3" has to be refused here.
    if (!std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return -1;
    return ParseCount(digits);
}

// Indices of the "Patch_<i>" sections below count that the file holds, in order. The
// count alone never drives a loop: only sections that are there are visited.
std::vector<int64_t> PatchSections(const KXProfileFile& ini, int64_t count)
{
    std::wstring names;
    // With no section and no key the call yields the section names, separated by null characters,
    // which the loop below splits.
    ini.GetString(nullptr, nullptr, L"", names, kListSize);
    std::vector<int64_t> indices;
    size_t start = 0;
    while (start < names.size()) {
        size_t end = names.find(L'\0', start);
        if (end == std::wstring::npos)
            end = names.size();
        const int64_t index = PatchSectionIndex(names.substr(start, end - start));
        // A count of 3 admits Patch_0 to Patch_2; a zero or negative count admits none.
        if (index >= 0 && index < count)
            indices.push_back(index);
        start = end + 1;
    }
    // Numeric order puts Patch_2 before Patch_10, and it decides which section wins when two share
    // a start version. Names differing only in case give the same index, which is kept once.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

} // namespace

KXEngineResult KXPatchChain::BuildFromAutoPatchIni(const std::wstring& localVersion, const std::wstring& iniPath,
                                                   const std::wstring& serverVersion, std::vector<KXPatchStep>& steps)
{
    steps.clear();
    KXProfileFile ini;
    if (!FileExists(iniPath) || !ini.Load(iniPath)) {
        KX_LOG_WARN("KXPatchChain::BuildFromAutoPatchIni file missing path=%s", U8(iniPath).c_str());
        return KXEngineResult::PatchListFailed;
    }

    std::wstring text;
    ini.GetString(L"PatchHistory", L"PatchNum", L"0", text, kValueSize);
    const int64_t count = ParseCount(text);
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> byFrom;
    for (const int64_t i : PatchSections(ini, count)) {
        const std::wstring section = L"Patch_" + std::to_wstring(i);
        std::wstring from, to;
        ini.GetString(section.c_str(), L"VersionFrom", L"", from, kValueSize);
        ini.GetString(section.c_str(), L"VersionTo", L"", to, kValueSize);
        if (from.empty() || to.empty())
            continue;
        // A later section replaces an earlier one with the same VersionFrom, so each version has a
        // single way onward.
        byFrom[from] = {from, to};
    }

    std::wstring current = localVersion;
    for (auto it = byFrom.find(current); it != byFrom.end(); it = byFrom.find(current)) {
        KXPatchStep step = KXPatchStep::Make(it->second.first, it->second.second);
        // Versions of a step name its folders and files.
        if (!step.HasSafeVersions()) {
            KX_LOG_WARN("KXPatchChain::BuildFromAutoPatchIni unsafe version from=%s to=%s", U8(step.from).c_str(),
                        U8(step.to).c_str());
            steps.clear();
            return KXEngineResult::PatchListFailed;
        }
        current = step.to;
        // Using up the entry guarantees that the walk ends: with 1.0->1.1 and 1.1->1.0 it stops
        // after two steps instead of circling. The step holds its own copies of both texts by now.
        byFrom.erase(it);
        steps.push_back(std::move(step));
    }

    if (steps.empty()) {
        if (!serverVersion.empty() && serverVersion != localVersion) {
            KX_LOG_WARN("KXPatchChain::BuildFromAutoPatchIni no chain local=%s server=%s", U8(localVersion).c_str(),
                        U8(serverVersion).c_str());
            return KXEngineResult::PatchListFailed;
        }
        return KXEngineResult::Success;
    }
    // An empty server version skips this check. On a mismatch steps still holds the partial chain,
    // so callers must go by the result.
    if (!serverVersion.empty() && serverVersion != steps.back().to) {
        KX_LOG_WARN("KXPatchChain::BuildFromAutoPatchIni incomplete chain end=%s server=%s patchList=%u",
                    U8(steps.back().to).c_str(), U8(serverVersion).c_str(), static_cast<unsigned>(steps.size()));
        return KXEngineResult::PatchListFailed;
    }
    KX_LOG_INFO("KXPatchChain::BuildFromAutoPatchIni local=%s server=%s patchList=%u", U8(localVersion).c_str(),
                U8(serverVersion).c_str(), static_cast<unsigned>(steps.size()));
    return KXEngineResult::Success;
}

} // namespace KXEngine
