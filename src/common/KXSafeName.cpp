/*
 * Tests every character of a name against a fixed ASCII set, so that text from outside can serve
 * as part of a path or URL. The checks are independent of each other and keep no state.
 */
#include "common/KXSafeName.h"

#include <algorithm>

bool IsDecimalAppKey(const std::wstring& appkey)
{
    // all_of is true for an empty range, so emptiness needs its own test.
    return !appkey.empty() &&
        std::all_of(appkey.begin(), appkey.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

bool IsSafeVersionName(const std::wstring& version)
{
    // Dots pass the character test below, so the two folder names "." and ".." are refused here;
    // "1.2" is accepted.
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
