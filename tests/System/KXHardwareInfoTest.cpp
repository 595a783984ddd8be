#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "System/KXHardwareInfo.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

// Two packages of two hyper-threaded cores: 8 logical processors, 4 cores. Core ids repeat
// across packages, so counting core ids alone would say 2.
std::string CpuInfo(const char* modelLine)
{
    std::string text;
    int processor = 0;
    for (int package = 0; package < 2; ++package) {
        // The thread loop lies outside the core loop, so the siblings of a core are not adjacent.
        // Package 0 lists processors 0 to 3 with core ids 0, 1, 0, 1, and package 1 repeats that
        // for 4 to 7. Only the pair of physical id and core id tells cores apart.
        for (int thread = 0; thread < 2; ++thread) {
            for (int core = 0; core < 2; ++core) {
                text += "processor\t: " + std::to_string(processor++) + "\n";
                text += modelLine;
                text += "physical id\t: " + std::to_string(package) + "\n";
                text += "siblings\t: 4\n";
                text += "core id\t\t: " + std::to_string(core) + "\n";
                text += "cpu cores\t: 2\n\n";
            }
        }
    }
    return text;
}

const char kPciIds[] = "# pci.ids excerpt\n"
                       "#\tcomment with a tab\n"
                       "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                       "\t6798  Tahiti XT [Radeon HD 7970]\n"
                       "10de  NVIDIA Corporation\n"
                       "\t1c02  GP106 [GeForce GTX 1060 3GB]\n"
                       "\t\t1c82 1234  Subsystem line that must not match\n"
                       "\t1c82  GP107 [GeForce GTX 1050 Ti]\n"
                       "8086  Intel Corporation\n"
                       "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
                       "C 03  Display controller\n"
                       "\t00  VGA compatible controller\n";

class KXHardwareInfoTest : public KXTempDirTest {
protected:
    fs::path Proc() const { return Root() / "proc"; }
    fs::path Sys() const { return Root() / "sys"; }

    // The returned probe captures this, so the sources and any KXHardwareInfo built from them must
    // not outlive the fixture. The method is const, which is why the list the probe appends to is
    // mutable.
    KXHardwareInfo::Sources FakeSources() const
    {
        KXHardwareInfo::Sources s;
        s.procRoot = Proc();
        s.sysRoot = Sys();
        // The first file does not exist, so names are found only if the collector moves on to the
        // next candidate.
        s.pciIdsFiles = {Root() / "missing.ids", Root() / "pci.ids"};
        s.sizeProbe = [this](const std::string& mountPoint, uint64_t& total, uint64_t& free) {
            probed.push_back(mountPoint);
            const auto it = sizes.find(mountPoint);
            // A mount point without an entry in the table acts as a failed size query, and the
            // outputs stay untouched.
            if (it == sizes.end())
                return false;
            total = it->second.first;
            free = it->second.second;
            return true;
        };
        return s;
    }

    // A relative target is resolved from the folder that holds the link, not from the working
    // directory. That is why links in sys/block climb one level and those in sys/class/block climb
    // two.
    static void Link(const fs::path& link, const fs::path& target)
    {
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(target, link);
    }

    // A disk with its partitions laid out as sysfs does: the device folder holds the
    // partitions, /sys/block and /sys/class/block link to it.
    void AddDisk(const std::string& disk, const std::vector<std::string>& partitions, const char* rotational,
                 const char* removable, const char* model, const char* scsiType = "0")
    {
        const fs::path dir = Sys() / "devices" / "pci0000:00" / disk;
        WriteFile(dir / "queue" / "rotational", std::string(rotational) + "\n");
        WriteFile(dir / "removable", std::string(removable) + "\n");
        WriteFile(dir / "device" / "model", std::string(model) + "\n");
        WriteFile(dir / "device" / "type", std::string(scsiType) + "\n");
        Link(Sys() / "block" / disk, fs::path("..") / "devices" / "pci0000:00" / disk);
        Link(Sys() / "class" / "block" / disk, fs::path("../..") / "devices" / "pci0000:00" / disk);
        for (size_t i = 0; i < partitions.size(); ++i) {
            // In sysfs the file named partition exists only in partition folders and holds the
            // number, counted from 1. It distinguishes sda1 from a whole disk such as sda.
            WriteFile(dir / partitions[i] / "partition", std::to_string(i + 1) + "\n");
            Link(Sys() / "class" / "block" / partitions[i],
                 fs::path("../..") / "devices" / "pci0000:00" / disk / partitions[i]);
        }
    }

    // A null vendor or device leaves that file out, while the device folder is created in either
    // case. This models an adapter that is not on the PCI bus.
    void AddCard(const std::string& entry, const char* vendor, const char* device)
    {
        const fs::path dir = Sys() / "class" / "drm" / entry / "device";
        fs::create_directories(dir);
        if (vendor)
            WriteFile(dir / "vendor", std::string(vendor) + "\n");
        if (device)
            WriteFile(dir / "device", std::string(device) + "\n");
    }

    void BuildDrives()
    {
        AddDisk("nvme0n1", {"nvme0n1p1", "nvme0n1p2"}, "0", "0", "WDC PC SN730");
        AddDisk("sda", {"sda1"}, "1", "0", "ST1000DM003");
        AddDisk("sdb", {"sdb1"}, "1", "1", "Ultra Fit");
        AddDisk("sdc", {"sdc1"}, "1", "0", "Samsung SSD 860");
        AddDisk("sr0", {}, "1", "1", "DVD-RW", "5");
        AddDisk("loop0", {}, "1", "0", "");
        WriteFile(Proc() / "self" / "mounts", "proc /proc proc rw,nosuid 0 0\n"
                                              "sysfs /sys sysfs rw 0 0\n"
                                              "/dev/nvme0n1p2 / ext4 rw,relatime 0 0\n"
                                              "tmpfs /tmp tmpfs rw 0 0\n"
                                              "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n"
                                              "/dev/sda1 /srv ext4 rw 0 0\n"
                                              "/dev/sda1 /mnt/data\\040disk ext4 rw 0 0\n"
                                              "/dev/sdc1 /srv ext4 rw 0 0\n"
                                              "/dev/nvme0n1p2 /home ext4 rw 0 0\n"
                                              "/dev/sdb1 /media/usb vfat rw 0 0\n"
                                              "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
                                              "/dev/loop0 /snap/core/1 squashfs ro 0 0\n"
                                              "/dev/fd0 /mnt/floppy vfat rw 0 0\n");
        sizes = {{"/", {500, 100}}, {"/boot/efi", {50, 40}}, {"/mnt/data disk", {1000, 900}}, {"/srv", {250, 25}}};
    }

    // Total and free bytes by mount point, as the fake probe answers them.
    std::map<std::string, std::pair<uint64_t, uint64_t>> sizes;
    // Mount points in the order the probe was asked, which lets a test prove that a drive was not
    // queried.
    mutable std::vector<std::string> probed;
};

} // namespace

TEST_F(KXHardwareInfoTest, CpuCountsThreadsAndDistinctCores)
{
    // The blanks around the model name check that the value is trimmed at both ends.
    WriteFile(Proc() / "cpuinfo", CpuInfo("model name\t:   Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz  \n"));
    KXHardwareInfo info(FakeSources());
    EXPECT_TRUE(info.CollectCpu());
    EXPECT_EQ(info.cpu.name, L"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
    EXPECT_EQ(info.cpu.logicalProcessors, 8);
    EXPECT_EQ(info.cpu.physicalCores, 4);
}

TEST_F(KXHardwareInfoTest, CpuWithoutModelNameFailsWithZeroCounts)
{
    KXHardwareInfo info(FakeSources());
    EXPECT_FALSE(info.CollectCpu()); // no cpuinfo at all
    EXPECT_EQ(info.CountPhysicalCores(), 0);

    // The tree lists eight processors, but the name is blank after trimming. The call fails as a
    // whole and the counts are reset rather than left half filled.
    WriteFile(Proc() / "cpuinfo", CpuInfo("model name\t:   \n"));
    EXPECT_FALSE(info.CollectCpu());
    EXPECT_EQ(info.cpu.name, L"");
    EXPECT_EQ(info.cpu.logicalProcessors, 0);
    EXPECT_EQ(info.cpu.physicalCores, 0);
}

TEST_F(KXHardwareInfoTest, MemoryRoundsToTheNearestGiB)
{
    struct Case {
        uint64_t totalKiB;
        uint32_t gib;
    };
    const Case cases[] = {
        {8388608 - 51200, 8}, // 8 GiB less 50 MiB
        {7759462, 7},         // 7.4 GiB
        {7864320, 8},         // exactly 7.5 GiB: the half rounds up
        {7864319, 7},         {1, 0},
    };
    KXHardwareInfo info(FakeSources());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.totalKiB);
        WriteFile(Proc() / "meminfo", "MemTotal:       " + std::to_string(c.totalKiB) +
                                          " kB\nMemFree:          100 kB\nMemAvailable:    2048 kB\n");
        EXPECT_TRUE(info.CollectMemory());
        EXPECT_EQ(info.memory.totalBytes, c.totalKiB * 1024);
        EXPECT_EQ(info.memory.availableBytes, 2048u * 1024);
        EXPECT_EQ(info.memory.totalGiB, c.gib);
    }

    WriteFile(Proc() / "meminfo", "MemFree: 100 kB\n");
    EXPECT_FALSE(info.CollectMemory());
    EXPECT_EQ(info.memory.availableBytes, 0u);
}

TEST_F(KXHardwareInfoTest, DrivesAreTheVisibleBlockFileSystems)
{
    BuildDrives();
    KXHardwareInfo info(FakeSources());
    ASSERT_TRUE(info.CollectDrives());

    struct Expected {
        std::wstring root;
        int type;
        int media;
        uint64_t total;
        uint64_t free;
        int sizeKnown;
        int system;
    };
    // The rows are sorted by mount point, not in table order: the CD drive comes before the USB
    // stick although it was mounted after it. Where the size is unknown, both byte counts are 0
    // and sizeKnown tells that apart from a full or empty drive.
    const Expected expected[] = {
        {L"/", kDriveTypeFixed, kMediaKindSolidState, 500, 100, 1, 1},
        {L"/boot/efi", kDriveTypeFixed, kMediaKindSolidState, 50, 40, 1, 0},
        {L"/media/cdrom", kDriveTypeCdRom, kMediaKindUnknown, 0, 0, 0, 0},
        {L"/media/usb", kDriveTypeRemovable, kMediaKindRotational, 0, 0, 0, 0}, // probe fails
        {L"/mnt/data disk", kDriveTypeFixed, kMediaKindRotational, 1000, 900, 1, 0},
        {L"/srv", kDriveTypeFixed, kMediaKindSolidState, 250, 25, 1, 0}, // named SSD, rotational flag set
    };
    // The lengths are compared with ASSERT because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(info.drives.size(), std::size(expected));
    for (size_t i = 0; i < info.drives.size(); ++i) {
        const auto& d = info.drives[i];
        const auto& e = expected[i];
        SCOPED_TRACE(testing::PrintToString(e.root));
        EXPECT_EQ(d.root, e.root);
        EXPECT_EQ(d.driveType, e.type);
        EXPECT_EQ(d.mediaKind, e.media);
        EXPECT_EQ(d.totalBytes, e.total);
        EXPECT_EQ(d.freeBytes, e.free);
        EXPECT_EQ(d.sizeKnown, e.sizeKnown);
        EXPECT_EQ(d.isSystemDrive, e.system);
    }
    // Optical drives are listed without a size query, so their unknown size does not come from a
    // failed probe.
    EXPECT_EQ(std::count(probed.begin(), probed.end(), "/media/cdrom"), 0);

    EXPECT_TRUE(info.IsSolidStateDrive(L"/"));
    // Answers come from the collected list by exact root, so a path that is not in it gives false
    // even if its disk is solid state.
    EXPECT_FALSE(info.IsSolidStateDrive(L"/mnt/data disk"));
    EXPECT_FALSE(info.IsSolidStateDrive(L"/home")); // a second mount of the root file system
    EXPECT_FALSE(info.IsSolidStateDrive(L"/nowhere"));
    EXPECT_EQ(GetSystemDriveRoot(), L"/");
}

TEST_F(KXHardwareInfoTest, NoBlockMountsGiveNoDrives)
{
    KXHardwareInfo info(FakeSources());
    EXPECT_FALSE(info.CollectDrives()); // no mount table

    // An overlay root has no block device behind it, so even a mounted / can leave the list empty.
    WriteFile(Proc() / "self" / "mounts", "proc /proc proc rw 0 0\noverlay / overlay rw 0 0\n");
    EXPECT_FALSE(info.CollectDrives());
    EXPECT_TRUE(info.drives.empty());
}

TEST_F(KXHardwareInfoTest, GpusAreNamedFromPciIdsInCardOrder)
{
    WriteFile(Root() / "pci.ids", kPciIds);
    AddCard("card0", "0x10de", "0x1c82");
    AddCard("card0-HDMI-A-1", "0x1002", "0x6798"); // a connector, not a card
    AddCard("renderD128", "0x1002", "0x6798");
    AddCard("card1", nullptr, nullptr);   // simpledrm: no PCI ids
    AddCard("card2", "0x1002", "0x73bf"); // vendor listed, device not
    AddCard("card10", "0x8086", "0x3e92");
    AddCard("card11", "0x10de", "0x1c82"); // a second card of the same model

    KXHardwareInfo info(FakeSources());
    ASSERT_TRUE(info.CollectGpus());
    const std::vector<std::wstring> names = {L"NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]", L"1002:73bf",
                                             L"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]"};
    EXPECT_EQ(info.gpu.names, names);
    EXPECT_EQ(info.gpu.primaryName, names[0]);

    KXHardwareInfo::Sources noIds = FakeSources();
    noIds.pciIdsFiles.clear();
    KXHardwareInfo bare(noIds);
    ASSERT_TRUE(bare.CollectGpus());
    EXPECT_EQ(bare.gpu.names, (std::vector<std::wstring>{L"10de:1c82", L"1002:73bf", L"8086:3e92"}));
}

TEST_F(KXHardwareInfoTest, OnlyVirtualAdaptersGiveNoGpu)
{
    AddCard("card0", nullptr, nullptr);
    KXHardwareInfo info(FakeSources());
    EXPECT_FALSE(info.CollectGpus());
    EXPECT_TRUE(info.gpu.names.empty());
    EXPECT_EQ(info.gpu.primaryName, L"");

    // An empty name counts as virtual, while the bare numeric form of an unlisted real card does
    // not.
    const std::pair<std::wstring, bool> names[] = {
        {L"", true},
        {L"Microsoft Basic Display Adapter", true},
        {L"Microsoft Remote Display Adapter", true},
        {L"OrayIddDriver Device #2", true},
        {L"NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]", false},
        {L"10de:1c82", false},
    };
    for (const auto& [name, isVirtual] : names)
        EXPECT_EQ(IsVirtualDisplayAdapter(name), isVirtual) << testing::PrintToString(name);
}

TEST_F(KXHardwareInfoTest, CollectRunsAllPartsAndClearsOldResults)
{
    KXHardwareInfo info(FakeSources());
    // Old values are planted in each part, so that a part which fails without resetting its fields
    // would be noticed.
    info.drives.push_back({L"/old", kDriveTypeFixed, 1, 1, 1, 1, 1});
    info.cpu.name = L"old";
    info.gpu.names = {L"old"};
    info.memory.totalGiB = 9;
    EXPECT_FALSE(info.Collect()); // empty tree
    EXPECT_TRUE(info.drives.empty());
    EXPECT_EQ(info.cpu.name, L"");
    EXPECT_TRUE(info.gpu.names.empty());
    EXPECT_EQ(info.memory.totalGiB, 0u);

    // One part alone is enough.
    WriteFile(Proc() / "meminfo", "MemTotal: 4194304 kB\n");
    // Collect succeeds if any part does: 4194304 kB is exactly 4 GiB, while the other parts still
    // find nothing.
    EXPECT_TRUE(info.Collect());
    EXPECT_EQ(info.memory.totalGiB, 4u);
    EXPECT_TRUE(info.drives.empty());
}
