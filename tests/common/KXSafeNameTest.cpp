#include <gtest/gtest.h>

#include <algorithm>

#include "common/KXSafeName.h"

TEST(KXSafeName, AppKeysAreDecimalDigits)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"1001", true},
        {L"0", true},
        {L"", false},
        {L"12a", false},
        {L"-1", false},
        {L"1 2", false},
        {L"..", false},
        {L"1/2", false},
        {L"\u0661", false},
        {L" 12", false},
        {L"../1", false},
        {L"\uff11\uff12", false},
        {L"1602965840123", true},
        {L"12345678901234567890123456789012", true},
        {L"123456789012345678901234567890123", false},
    };
    for (const auto& [key, ok] : cases) {
        EXPECT_EQ(IsDecimalAppKey(key), ok) << key;
        // The narrow form the page and the task layer use gives the same answer.
        const std::wstring wide = key;
        if (std::all_of(wide.begin(), wide.end(), [](wchar_t c) { return c < 0x80; })) {
            EXPECT_EQ(IsDecimalAppKey(std::string(wide.begin(), wide.end())), ok) << key;
        }
    }
}

TEST(KXSafeName, VersionsStayOneFolderName)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"1.0.2", true},  {L"v2_beta-3", true}, {L"", false},    {L".", false},         {L"..", false},
        {L"1.0/2", false}, {L"1.0\\2", false},   {L"1 0", false}, {L"1.0\u00e9", false}, {L"...", true},
    };
    for (const auto& [version, ok] : cases)
        EXPECT_EQ(IsSafeVersionName(version), ok) << version;
}
