#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

#include "System/KXDiskSpaceCheck.h"
#include "common/KXStringUtil.h"
#include "support/KXTempDir.h"

namespace {

class KXDiskSpaceCheckTest : public KXTempDirTest {};

dev_t DeviceOf(const std::string& path)
{
    // The struct keyword is needed here because the function stat hides the type of the same name.
    struct stat st {};
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed stat is
    // recorded and the zeroed st_dev is returned.
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_dev;
}

} // namespace

TEST_F(KXDiskSpaceCheckTest, VolumeRootIsTheMountPointOfTheNearestExistingAncestor)
{
    const std::string existing = Root().string();
    const std::wstring root = GetVolumeRootOfPath(Utf8StringToCString(existing + "/not/yet/there.bin"));
    ASSERT_FALSE(root.empty());
    const std::string rootUtf8 = CStringToUtf8(root);
    EXPECT_EQ(DeviceOf(rootUtf8), DeviceOf(existing));
    // A mount point differs in device number from its parent folder, which proves that the walk
    // upwards did not stop too early. For "/mnt/data" the parent is "/mnt"; for "/tmp" the cut
    // leaves an empty string, so "/" stands in. The root itself has no parent to compare.
    if (rootUtf8 != "/") {
        const std::string parent = rootUtf8.substr(0, rootUtf8.rfind('/'));
        EXPECT_NE(DeviceOf(parent.empty() ? "/" : parent), DeviceOf(rootUtf8));
    }
    // Relative and backslash forms name the same place.
    EXPECT_EQ(GetVolumeRootOfPath(L"not\\yet\\there.bin"), root);
    EXPECT_EQ(GetVolumeRootOfPath(L"/"), L"/");
    EXPECT_EQ(GetVolumeRootOfPath(L""), L"");
}

TEST_F(KXDiskSpaceCheckTest, ComparesFreeSpaceWithPayloadPlusMargin)
{
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t free;
        bool known;
        uint64_t payload;
        uint64_t margin;
        bool enough;
    };
    const Case cases[] = {
        {1000, true, 900, 100, true}, // exactly enough
        {999, true, 900, 100, false}, // one byte short
        {0, true, 0, 100, true},      // nothing to store
        {0, false, 900, 100, true},   // free space unknown
        {kMax, true, kMax, 1, false}, // the sum does not fit in 64 bits
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> asked;
        const KXDiskSpaceCheck::FreeSpaceProbe probe = [&](const std::wstring& volume, uint64_t& freeBytes) {
            asked.push_back(volume);
            freeBytes = c.free;
            return c.known;
        };
        EXPECT_EQ(KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(L"dl/file.bin", c.payload, c.margin, probe), c.enough)
            << c.free << " " << c.payload << " " << c.margin;
        if (c.payload == 0) {
            EXPECT_TRUE(asked.empty());
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0], GetVolumeRootOfPath(L"dl/file.bin"));
        }
    }
}

TEST_F(KXDiskSpaceCheckTest, FreeBytesAreThoseAvailableToTheCaller)
{
    const std::wstring volume = GetVolumeRootOfPath(Utf8StringToCString(Root().string()));
    uint64_t freeBytes = 0;
    ASSERT_TRUE(KXDiskSpaceCheck::QueryFreeBytes(volume, freeBytes));
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(CStringToUtf8(volume).c_str(), &vfs), 0);
    // f_bavail counts blocks of f_frsize bytes and leaves out those reserved for privileged users,
    // unlike f_bfree. The cast comes first so that the product is computed in 64 bits.
    const uint64_t available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    // Other processes write meanwhile.
    EXPECT_NEAR(static_cast<double>(freeBytes), static_cast<double>(available), 64.0 * 1024 * 1024);
    EXPECT_FALSE(KXDiskSpaceCheck::QueryFreeBytes(L"", freeBytes));

    // The real probe: nothing fits a payload larger than the volume.
    EXPECT_FALSE(KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(L"x.bin", freeBytes + (uint64_t{1} << 40), 0));
    EXPECT_TRUE(KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(L"x.bin", 1, 0));
}
