#pragma once

#include <string>

// The user-interface language of the session, mapped to the launcher's language codes
// (used when the user has chosen none).

// Lower-case locale name ("zh-cn", "en-us") from LANGUAGE, LC_ALL, LC_MESSAGES or LANG,
// the first that is set and not empty. False with "zh-cn" when none is usable (unset,
// empty, "C" or "POSIX").
bool GetUiLocaleName(std::wstring& name);

// "cn", "tw", "en", "kr", "ja"; any other name comes back lower-cased but otherwise unchanged.
std::wstring MapLocaleToLanguage(const std::wstring& locale);

// MapLocaleToLanguage of GetUiLocaleName.
std::wstring GetSystemLanguage();
