/*
 * Turns the locale settings in the environment into a language code. ReadLocaleVariable picks the
 * deciding variable, GetUiLocaleName normalises it or falls back, and MapLocaleToLanguage shortens
 * the result. Nothing is cached, so each call reads the environment again.
 */
#include "System/KXSystemLanguage.h"

#include <cstdlib>
#include <string_view>

#include "common/KXStringUtil.h"

namespace {

// Already in normalised form, so it maps to "cn".
const wchar_t kFallbackLocale[] = L"zh-cn";

// "zh_CN.UTF-8@euro" -> "zh-cn": the code set and modifier say nothing about the language.
std::wstring PosixToLocaleName(const std::wstring& value)
{
    std::wstring name = value.substr(0, value.find_first_of(L".@"));
    for (auto& c : name) {
        if (c == L'_')
            c = L'-';
    }
    return ToLowerCopy(name);
}

// The value that decides the message language, as gettext picks it.
std::wstring ReadLocaleVariable()
{
    const std::string_view vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (const auto var : vars) {
        // data() ends in a null here because the views cover string literals.
        const char* raw = std::getenv(var.data());
        if (!raw || !*raw)
            continue;
        std::wstring value = Utf8ToCString(raw);
        if (var == "LANGUAGE") {
            // LANGUAGE is a priority list such as "fr:en".
            std::wstring first;
            for (const auto& item : SplitByChar(value, L':')) {
                if (!item.empty()) {
                    first = item;
                    break;
                }
            }
            // A list such as ":" names no language, so the next variable is asked.
            if (first.empty())
                continue;
            value = first;
        }
        return value;
    }
    return {};
}

} // namespace

bool GetUiLocaleName(std::wstring& name)
{
    const std::wstring locale = PosixToLocaleName(TrimmedCopy(ReadLocaleVariable()));
    // "C.UTF-8" has already become "c" here.
    if (locale.empty() || locale == L"c" || locale == L"posix") {
        name = kFallbackLocale;
        return false;
    }
    name = locale;
    return true;
}

std::wstring MapLocaleToLanguage(const std::wstring& locale)
{
    const std::wstring name = ToLowerCopy(locale);
    if (name.empty() || name == L"zh-cn")
        return L"cn";
    if (name == L"zh-tw")
        return L"tw";
    // A prefix test takes in regions, so "en-gb" gives "en". Chinese needs an exact match: "zh-hk"
    // passes through unchanged.
    if (name.starts_with(L"en"))
        return L"en";
    if (name.starts_with(L"ko"))
        return L"kr";
    if (name.starts_with(L"ja"))
        return L"ja";
    return name;
}

std::wstring GetSystemLanguage()
{
    std::wstring name;
    // The result can be ignored because name is filled either way.
    GetUiLocaleName(name);
    return MapLocaleToLanguage(name);
}
