#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "System/KXDeviceId.h"
#include "common/KXStringUtil.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

class KXDeviceIdTest : public KXTempDirTest {
protected:
    std::string Sys() const { return (Root() / "sys").string(); }

    // A net interface; physical ones have a device link (a folder will do here).
    void AddInterface(const std::string& name, const std::string& address, int index, bool physical)
    {
        const fs::path dir = Root() / "sys/class/net" / name;
        // The line break imitates sysfs, so the readers have to strip it.
        WriteFile(dir / "address", address + "\n");
        WriteFile(dir / "ifindex", std::to_string(index) + "\n");
        if (physical)
            fs::create_directories(dir / "device");
    }

    // A block device; disks have a device folder, virtual volumes none.
    fs::path AddBlock(const std::string& name, bool disk)
    {
        const fs::path dir = Root() / "sys/block" / name;
        fs::create_directories(disk ? dir / "device" : dir);
        return dir;
    }

    // SCSI inquiry page 0x80 with that serial.
    static std::string VpdPage80(const std::string& serial)
    {
        // The length is given because the bytes include zeros: built from the literal alone, the
        // string would end at the first one and be empty.
        std::string page("\x00\x80\x00", 3);
        // The length is a single byte, so a serial must stay below 256 characters. "SDA0001" gets
        // a 7 here.
        page.push_back(static_cast<char>(serial.size()));
        return page + serial;
    }
};

} // namespace

TEST_F(KXDeviceIdTest, MacIsTheFirstPhysicalInterfaceByIndex)
{
    AddInterface("lo", "00:00:00:00:00:00", 1, false);
    AddInterface("docker0", "02:42:ac:11:00:01", 2, false);
    AddInterface("wlan0", "00:00:00:00:00:00", 3, true); // no address yet
    // Added before eno1 but with the higher index, 5 against 4, so the result shows that ifindex
    // decides and not the order of creation. The interfaces with lower indexes drop out for
    // lacking a device link or for an all-zero address.
    AddInterface("enp5s0", "3c:7c:3f:0a:1b:2c", 5, true);
    AddInterface("eno1", "a8:5e:45:d0:e1:f2", 4, true);
    EXPECT_EQ(GetMacAddressText(Sys()), "A8-5E-45-D0-E1-F2");
}

TEST_F(KXDeviceIdTest, NoPhysicalInterfaceGivesNoMac)
{
    EXPECT_EQ(GetMacAddressText(Sys()), "");
    AddInterface("lo", "00:00:00:00:00:00", 1, false);
    AddInterface("veth1", "12:34:56:78:9a:bc", 2, false);
    // This one is physical, but its address is longer than the six bytes of a MAC.
    AddInterface("ib0", "80:00:02:08:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:00", 3, true);
    EXPECT_EQ(GetMacAddressText(Sys()), "");
}

TEST_F(KXDeviceIdTest, DiskSerialSources)
{
    struct Case {
        const char* name;
        const char* file; // below the disk's folder
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"virtio", "serial", "QM00001\n", "QM00001"},
        {"nvme, padded with blanks", "device/serial", "  S4EWNX0R123456      \n", "S4EWNX0R123456"},
        {"SATA through inquiry page 0x80", "device/vpd_pg80", VpdPage80("     WD-WCC4N7KT5ZXZ"), "WD-WCC4N7KT5ZXZ"},
        {"inner blanks go, the rest is cut to 20", "serial", "ABCD EFGH IJKL MNOP QRST UVWX", "ABCDEFGHIJKLMNOPQRST"},
        {"leading and trailing punctuation dropped", "serial", "--X12345--", "X12345"},
        {"trailing punctuation alone is kept", "serial", "X12345--", "X12345--"},
        {"no letter or digit at all", "serial", "----", ""},
        {"not an inquiry page", "device/vpd_pg80",
         std::string("\x00\x83\x00\x04"
                     "ABCD",
                     8),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Root() / "sys");
        WriteFile(AddBlock("vda", true) / c.file, c.content);
        EXPECT_EQ(GetPhysicalDiskSerial(Sys()), c.expected);
    }
}

TEST_F(KXDeviceIdTest, DiskSerialComesFromTheFirstDiskThatHasOne)
{
    WriteFile(AddBlock("dm-0", false) / "serial", "VOLUME0\n"); // not a disk
    AddBlock("loop0", false);
    AddBlock("nvme0n1", true); // no serial shown
    WriteFile(AddBlock("sda", true) / "device/vpd_pg80", VpdPage80("SDA0001"));
    WriteFile(AddBlock("sdb", true) / "device/vpd_pg80", VpdPage80("SDB0001"));
    EXPECT_EQ(GetPhysicalDiskSerial(Sys()), "SDA0001");
}

TEST_F(KXDeviceIdTest, HardwareIdIsTheSha1OfMacAndSerial)
{
    EXPECT_EQ(BuildHardwareId(Sys()), "") << "nothing to hash";

    AddInterface("eth0", "aa:bb:cc:dd:ee:ff", 2, true);
    // The fixed digest pins the hashed text as well as the algorithm: another letter case or
    // separator in the MAC would change the id.
    EXPECT_EQ(BuildHardwareId(Sys()), "38b4b68c8d45c68846a754a647ef948950133393");

    WriteFile(AddBlock("nvme0n1", true) / "device/serial", "S4EWNX0R123456\n");
    EXPECT_EQ(BuildHardwareId(Sys()), "b92ecdbb7c4e59e59e9fe9e1d07b7ea490412b56");

    // Only the network part goes; the disk added above stays.
    fs::remove_all(Root() / "sys/class");
    EXPECT_EQ(BuildHardwareId(Sys()), "db0eca993eefadc87c1ebc1346c07db5de66cbe5") << "serial alone";
}

TEST_F(KXDeviceIdTest, DeviceIdKeepsTheMachinePartAndRenewsTheGuid)
{
    AddInterface("eth0", "aa:bb:cc:dd:ee:ff", 2, true);
    const std::string first = CStringToUtf8(BuildDeviceId(Sys()));
    const std::string second = CStringToUtf8(BuildDeviceId(Sys()));
    const std::regex shape("ZEVOZOV\x02"
                           "([0-9a-f]{40})\x02"
                           "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(first, a, shape)) << first;
    ASSERT_TRUE(std::regex_match(second, b, shape)) << second;
    EXPECT_EQ(a[1], "38b4b68c8d45c68846a754a647ef948950133393");
    EXPECT_EQ(a[1], b[1]);
    EXPECT_NE(a[2], b[2]);
}

TEST_F(KXDeviceIdTest, DeviceIdWithoutHardwareStillHasItsGuid)
{
    const std::string id = CStringToUtf8(BuildDeviceId(Sys()));
    // The hash is empty but both separators remain, so the GUID keeps its position as the third
    // field.
    EXPECT_TRUE(std::regex_match(id, std::regex("ZEVOZOV\x02\x02[0-9a-f-]{36}"))) << id;
}
