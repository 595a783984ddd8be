/*
 * Table tests for two name checks: an app key must be non-empty ASCII digits, and a version must
 * work as one folder name.
 */
#include <gtest/gtest.h>

#include "common/KXSafeName.h"

TEST(KXSafeName, AppKeysAreDecimalDigits)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"1001", true}, {L"0", true}, {L"", false}, {L"12a", false}, {L"-1", false},
        {L"1 2", false}, {L"..", false}, {L"1/2", false}, {L"\u0661", false},
    };
    for (const auto& [key, ok] : cases)
        EXPECT_EQ(IsDecimalAppKey(key), ok) << key;
}

TEST(KXSafeName, VersionsStayOneFolderName)
{
    // "." and ".." are refused because they mean the current and parent folder, while "..."
    // passes.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"1.0.2", true}, {L"v2_beta-3", true}, {L"", false}, {L".", false}, {L"..", false},
        {L"1.0/2", false}, {L"1.0\\2", false}, {L"1 0", false}, {L"1.0\u00e9", false}, {L"...", true},
    };
    for (const auto& [version, ok] : cases)
        EXPECT_EQ(IsSafeVersionName(version), ok) << version;
}
