/*
 * Checks how CSystemInfoCache turns a hardware record into two JSON texts and how its text helpers
 * treat edge values. A record gets in either by hand through SetHardwareInfo, which makes the
 * exact output predictable, or from the running machine through Collect, where only loose checks
 * are possible. Both builders work from the record the cache holds, so a test fills it first and
 * asks for the text afterwards.
 */
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dataCenter/SystemInfoCache.h"

namespace {

KXDriveInfo Drive(const std::wstring& root, int type, int media, uint64_t total, uint64_t free)
{
    KXDriveInfo drive;
    drive.root = root;
    drive.driveType = type;
    drive.mediaKind = media;
    drive.totalBytes = total;
    drive.freeBytes = free;
    return drive;
}

} // namespace

// With no record set, the memory size still reads "0" instead of an empty text, and both results
// end in a newline.
TEST(SystemInfoCacheTest, EmptyCacheGivesEmptyTexts)
{
    CSystemInfoCache cache;
    EXPECT_EQ("[]\n", cache.BuildDiskListJson());
    EXPECT_EQ("{\"cpu\":\"\",\"gpu\":\"\",\"memory\":\"0\"}\n", cache.BuildComputerInfoJson());
}

// Fixed and removable drives carry sizes and the solid-state flag; a removable drive
// without a medium keeps the zeros the collection left; other drives carry their name.
TEST(SystemInfoCacheTest, JsonFromAHandFilledRecord)
{
    KXHardwareInfo info;
    // The first free size is the largest 64-bit value. Sizes are expected as JSON strings, so no
    // digit is lost to a reader that stores numbers as doubles, which are exact only up to 2^53.
    info.drives = {
        Drive(L"/", kDriveTypeFixed, kMediaKindSolidState, 512110190592ull, 18446744073709551615ull),
        Drive(L"/data", kDriveTypeFixed, kMediaKindRotational, 4000787030016ull, 1000ull),
        Drive(L"/media/usb", kDriveTypeRemovable, kMediaKindUnknown, 0, 0),
        Drive(L"/media/cdrom", kDriveTypeCdRom, kMediaKindUnknown, 700000000ull, 0),
        // Quoted, and written as \u escapes by the compact form.
        Drive(L"/mnt/\u6e38\u620f \"x\"", kDriveTypeRemovable, kMediaKindSolidState, 64, 32),
    };
    info.cpu.name = L"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz";
    info.gpu.primaryName = L"NVIDIA GeForce RTX 3060";
    // The empty name in the middle has to vanish together with its separator.
    info.gpu.names = {L"NVIDIA GeForce RTX 3060", L"", L"Intel UHD Graphics 630"};
    info.memory.totalBytes = 16ull << 30;
    info.memory.totalGiB = 16;

    CSystemInfoCache cache;
    cache.SetHardwareInfo(info);
    EXPECT_EQ("[{\"free\":\"18446744073709551615\",\"name\":\"/\",\"total\":\"512110190592\",\"type\":1},"
              "{\"free\":\"1000\",\"name\":\"/data\",\"total\":\"4000787030016\",\"type\":0},"
              "{\"free\":\"0\",\"name\":\"/media/usb\",\"total\":\"0\",\"type\":0},"
              "{\"name\":\"/media/cdrom\"},"
              "{\"free\":\"32\",\"name\":\"/mnt/\\u6e38\\u620f \\\"x\\\"\",\"total\":\"64\",\"type\":1}]\n",
              cache.BuildDiskListJson());
    EXPECT_EQ("{\"cpu\":\"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz\","
              "\"gpu\":\"NVIDIA GeForce RTX 3060, Intel UHD Graphics 630\",\"memory\":\"16\"}\n",
              cache.BuildComputerInfoJson());
}

TEST(SystemInfoCacheTest, CollectReplacesTheWholeRecord)
{
    KXHardwareInfo info;
    info.drives = {Drive(L"/no/such/mount", kDriveTypeFixed, kMediaKindSolidState, 1, 1)};
    info.cpu.name = L"stale";
    CSystemInfoCache cache;
    cache.SetHardwareInfo(info);

    // The real hardware differs per machine, so the test asks only that the old drive and CPU name
    // are gone and that some memory was found.
    EXPECT_TRUE(cache.Collect());
    for (const KXDriveInfo& drive : cache.HardwareInfo().drives)
        EXPECT_NE(L"/no/such/mount", drive.root);
    EXPECT_NE(L"stale", cache.HardwareInfo().cpu.name);
    EXPECT_GT(cache.HardwareInfo().memory.totalBytes, 0u);
}

TEST(SystemInfoCacheTest, TextFunctions)
{
    EXPECT_EQ("0", CSystemInfoCache::IntToString(0));
    EXPECT_EQ("-2147483648", CSystemInfoCache::IntToString(INT_MIN));
    EXPECT_EQ("2147483647", CSystemInfoCache::IntToString(INT_MAX));
    EXPECT_EQ("18446744073709551615", CSystemInfoCache::UInt64ToString(UINT64_MAX));

    // Empty items add neither text nor separator, wherever they stand in the list.
    const struct {
        std::vector<std::wstring> items;
        std::wstring joined;
    } cases[] = {
        {{}, L""}, {{L""}, L""}, {{L"A"}, L"A"}, {{L"A", L"B"}, L"A, B"}, {{L"", L"A", L"", L"", L"B", L""}, L"A, B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.joined, CSystemInfoCache::JoinStrings(c.items));
}
