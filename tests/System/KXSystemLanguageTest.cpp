#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "System/KXSystemLanguage.h"

namespace {

// A null member means the variable is unset, and "" means it is set but empty. The two are
// different states of the environment, though the lookup is expected to treat them alike.
struct LocaleEnv {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
};

// Variables with a null value are removed explicitly; otherwise a value from the previous row, or
// from the shell that started the tests, would decide the result.
void SetLocaleEnv(const LocaleEnv& env)
{
    const std::pair<const char*, const char*> vars[] = {
        {"LANGUAGE", env.language}, {"LC_ALL", env.lcAll}, {"LC_MESSAGES", env.lcMessages}, {"LANG", env.lang}};
    for (const auto& [name, value] : vars) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
}

} // namespace

TEST(KXSystemLanguage, UiLocaleNameFromTheEnvironment)
{
    struct Case {
        LocaleEnv env;
        bool ok;
        std::wstring name;
    };
    // The encoding and modifier are cut off, the underscore becomes a hyphen and the letters
    // become lower case: "zh_CN.UTF-8@euro" gives "zh-cn". LANGUAGE is a list, and its first
    // non-empty item counts, so ":pt_BR:en" gives "pt-br" while ":" holds none and leaves the
    // choice to LANG. On failure the name is still set, to the default zh-cn.
    const Case cases[] = {
        {{nullptr, nullptr, nullptr, nullptr}, false, L"zh-cn"},
        {{nullptr, nullptr, nullptr, "zh_CN.UTF-8@euro"}, true, L"zh-cn"},
        {{nullptr, nullptr, nullptr, "en_US.UTF-8"}, true, L"en-us"},
        {{nullptr, nullptr, nullptr, "de_DE@euro"}, true, L"de-de"},
        {{nullptr, nullptr, nullptr, "ja"}, true, L"ja"},
        {{nullptr, nullptr, nullptr, "C"}, false, L"zh-cn"},
        {{nullptr, nullptr, nullptr, "POSIX"}, false, L"zh-cn"},
        {{nullptr, nullptr, nullptr, "C.UTF-8"}, false, L"zh-cn"},
        {{"", "", "", ""}, false, L"zh-cn"},
        // Precedence: LANGUAGE, LC_ALL, LC_MESSAGES, LANG; empty ones do not count.
        {{"fr_FR:en_US", "ja_JP.UTF-8", nullptr, "ko_KR.UTF-8"}, true, L"fr-fr"},
        {{"", "ko_KR.UTF-8", "zh_TW.Big5", "en_US"}, true, L"ko-kr"},
        {{nullptr, "", "zh_TW.Big5", "en_US"}, true, L"zh-tw"},
        {{":pt_BR:en", nullptr, nullptr, "en_US"}, true, L"pt-br"},
        {{":", nullptr, nullptr, "en_GB.UTF-8"}, true, L"en-gb"},
        // A C locale in a higher variable wins over a real one below it.
        {{nullptr, "C", nullptr, "fr_FR.UTF-8"}, false, L"zh-cn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.env.language ? c.env.language : "-") << " / "
                                        << (c.env.lcAll ? c.env.lcAll : "-") << " / "
                                        << (c.env.lcMessages ? c.env.lcMessages : "-") << " / "
                                        << (c.env.lang ? c.env.lang : "-"));
        SetLocaleEnv(c.env);
        // The old text must be overwritten in the failing rows too, because callers get the
        // default name along with false.
        std::wstring name = L"stale";
        EXPECT_EQ(GetUiLocaleName(name), c.ok);
        EXPECT_EQ(name, c.name);
    }
}

TEST(KXSystemLanguage, MapsLocaleNamesToLauncherCodes)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"", L"cn"},      {L"zh-cn", L"cn"},    {L"ZH-CN", L"cn"},    {L"zh-tw", L"tw"},
        {L"EN-GB", L"en"}, {L"en", L"en"},       {L"ko-KR", L"kr"},    {L"ja", L"ja"},
        {L"ja-jp", L"ja"}, {L"zh-HK", L"zh-hk"}, {L"fr-fr", L"fr-fr"}, {L"zh", L"zh"},
    };
    for (const auto& [locale, code] : cases)
        EXPECT_EQ(MapLocaleToLanguage(locale), code) << testing::PrintToString(locale);
}

TEST(KXSystemLanguage, SystemLanguageMapsTheUiLocale)
{
    const std::pair<LocaleEnv, std::wstring> cases[] = {
        {{nullptr, nullptr, nullptr, nullptr}, L"cn"},          {{nullptr, nullptr, nullptr, "C"}, L"cn"},
        {{nullptr, nullptr, nullptr, "ko_KR.UTF-8"}, L"kr"},    {{"zh_TW", nullptr, nullptr, "en_US.UTF-8"}, L"tw"},
        {{nullptr, nullptr, nullptr, "pt_BR.UTF-8"}, L"pt-br"},
    };
    for (const auto& [env, code] : cases) {
        SetLocaleEnv(env);
        EXPECT_EQ(GetSystemLanguage(), code) << (env.lang ? env.lang : "-");
    }
}
