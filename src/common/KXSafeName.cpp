/*
 * Checks names against fixed ASCII sets, character by character, before they become parts of paths
 * and URLs. Nothing is trimmed or converted, so the caller goes on using exactly the text that was
 * tested, and empty text fails in each check.
 */
#include "common/KXSafeName.h"

#include <algorithm>

namespace {

// One template serves the wide and the narrow overload, so both follow the same rule. std::all_of
// is true for an empty range, hence the separate empty test.
template <class Text>
bool AllDecimalDigits(const Text& key)
{
    return !key.empty() && key.size() <= kMaxAppKeyLength &&
           std::all_of(key.begin(), key.end(), [](auto c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool IsDecimalAppKey(const std::wstring& appkey)
{
    return AllDecimalDigits(appkey);
}

bool IsDecimalAppKey(const std::string& appkey)
{
    return AllDecimalDigits(appkey);
}

bool IsSafeVersionName(const std::wstring& version)
{
    // The set below admits dots, so the two names that paths treat specially are refused first.
    if (version.empty() || version == L"." || version == L"..")
        return false;
    return std::all_of(version.begin(), version.end(), [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'.' ||
               c == L'_' || c == L'-';
    });
}

bool IsLanguageCode(const std::wstring& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_' ||
               c == L'-';
    });
}
