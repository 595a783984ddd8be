#include <algorithm>
#include <cstring>
#include <elf.h>
#include <map>
#include <sstream>

#include "Config/KXAppInfo.h"
#include "Config/KXInstallRegistryHelper.h"
#include "Setup/KXSetupInstallJob.h"
#include "Setup/KXSetupPayload.h"
#include "Setup/KXSetupPayloadFormat.h"
#include "Shell/KXRunOnBoot.h"
#include "common/KXPathUtil.h"
#include "platform/draw/KXImage.h"
#include "platform/shell/KXDesktopEntry.h"
#include "Uninstall/App/KXUninstallProgramDriver.h"
#include "dataCenter/KXGameDataCenter.h"
#include "mo/MoRepairInfoWriter.h"
#include "mo/MoVersionRepairInfo.h"
#include "Repair/KXRepairScenario.h"
#include "support/KXLauncherFolder.h"
#include "support/KXLoopbackServer.h"

namespace {

// Every key and value name of both registry databases, as "HKCU\path" and "HKCU\path|value".
void RegistryItems(KXRegRoot root, const std::wstring& path, const std::string& prefix, std::set<std::string>& out)
{
    KXRegKey key;
    if (KXRegKey::Open(root, path, key) != KXRegResult::kOk)
        return;
    out.insert(prefix + CStringToUtf8(path));
    std::vector<KXRegKey::Value> values;
    key.EnumValues(values);
    for (const auto& v : values)
        out.insert(prefix + CStringToUtf8(path) + "|" + CStringToUtf8(v.name));
    std::vector<std::wstring> subKeys;
    key.EnumSubKeys(subKeys);
    for (const auto& sub : subKeys)
        RegistryItems(root, path.empty() ? sub : path + L"\\" + sub, prefix, out);
}

std::set<std::string> Registry()
{
    std::set<std::string> out;
    RegistryItems(KXRegRoot::kCurrentUser, L"", "HKCU\\", out);
    RegistryItems(KXRegRoot::kLocalMachine, L"", "HKLM\\", out);
    return out;
}

// The key itself, its values and everything below it.
bool InTree(const std::string& item, const std::string& key)
{
    return item.rfind(key, 0) == 0 &&
           (item.size() == key.size() || item[key.size()] == '\\' || item[key.size()] == '|');
}

std::set<std::string> Below(const std::set<std::string>& items, const std::string& prefix)
{
    std::set<std::string> out;
    for (const auto& item : items)
        if (InTree(item, prefix))
            out.insert(item);
    return out;
}

std::string FileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Ends every process running the program at path, and waits until they are gone.
void EndProgramsAt(const fs::path& path)
{
    std::vector<pid_t> pids;
    FindProcessIdsByImagePath(path.wstring(), pids);
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        KXWaitProcessGone(pid);
    }
}

// The section names of a 64-bit little-endian ELF file; empty when it is none.
std::set<std::string> ElfSections(const fs::path& p)
{
    const std::string bytes = FileBytes(p);
    Elf64_Ehdr header;
    if (bytes.size() < sizeof header || bytes.compare(0, SELFMAG, ELFMAG) != 0 || bytes[EI_CLASS] != ELFCLASS64)
        return {};
    std::memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](size_t i, Elf64_Shdr& out) {
        const size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
        if (at + sizeof out > bytes.size())
            return false;
        std::memcpy(&out, bytes.data() + at, sizeof out);
        return true;
    };
    Elf64_Shdr names;
    if (!section(header.e_shstrndx, names) || names.sh_offset >= bytes.size())
        return {};
    std::set<std::string> out;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr s;
        if (section(i, s) && names.sh_offset + s.sh_name < bytes.size())
            out.insert(bytes.c_str() + names.sh_offset + s.sh_name);
    }
    return out;
}

// The built setup installs into a temporary HOME; the launcher then registers one installed
// game of the carried catalogue; the built uninstaller removes it all again under X.
class KXSetupUninstallTest : public KXUninstallProgram {
protected:
    fs::path Installed() const { return Home() / ".local/share/KXLauncher"; }
    fs::path GameFolder() const { return Home() / "Games/StarForge"; }

    std::string ResourceText(uint32_t id, const char* type) const
    {
        std::string text;
        const KXSetupPayload::Entry* e = m_payload.Find(id, type);
        EXPECT_TRUE(e && m_payload.Read(*e, text)) << type;
        return text;
    }

    // What the setup's install worker does with the setup's own payload and resources.
    void InstallWithTheBuiltSetup()
    {
        ASSERT_TRUE(m_payload.Open(std::string(KX_TEST_BINARY_ROOT) + "/KXSetup")) << m_payload.Error();
        using namespace KXSetupPayloadFormat;
        CKXAppInfo& info = CKXAppInfo::GetInstance();
        KXInstallRegistryHelper r;
        r.launcherPath = W(Installed());
        r.gameReg = Utf8StringToCString(ResourceText(kGameRegPathId, "regeditpath"));
        r.launcherReg = info.GetLauncherRegPath();
        r.uninstallKey = info.GetUninstallRegKey();
        r.displayName = info.GetUninstallDisplayName();
        r.publisher = info.GetPublisher();
        r.appKey = Utf8StringToCString(ResourceText(kAppKeyId, "appkey"));
        r.gameName = Utf8StringToCString(ResourceText(kGameNameId, "gamename"));
        r.deviceId = info.GetDeviceId();
        r.language = info.GetWorkLanguage();
        r.bootTaskName = info.GetBootAutoRunTaskName();
        r.bootAutoRun = 1;
        // As the setup's dialog names it: the carried game's icon, which this payload lacks.
        r.iconPath = W(Installed()) + ToNativeSeparators(info.BuildGameIconPath(r.appKey, r.language));
        KXSetupInstallJob job(m_payload, W(Installed()), r);
        ASSERT_EQ(job.Run([](int) {}), KXSetupInstallJob::kOk);
        ASSERT_TRUE(fs::exists(Installed() / "KXUninstall"));
    }

    // One game of the carried catalogue installed and registered as the launcher does it.
    void RegisterInstalledGame()
    {
        CKXGameDataCenter centre;
        ASSERT_TRUE(centre.Init(W(Installed() / "dest")));
        const std::string gameBin = centre.GetCatalogEntry(L"1001")["gameBin"].asString();
        ASSERT_FALSE(gameBin.empty());
        const std::vector<std::string> listed = {gameBin, "data/world.pak"};
        for (const auto& f : listed)
            WriteFile(GameFolder() / f, "game " + f);
        WriteList(GameFolder() / "GameInfo.ini", listed);
        ASSERT_TRUE(centre.AddMyGame(L"1001", W(GameFolder()), L"StarForge", true, true, 0, L""));
    }

    void InstallAll()
    {
        // Keys every system has, and one of another program's.
        KXRegKey key;
        ASSERT_EQ(
            KXRegKey::Create(KXRegRoot::kLocalMachine, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", key),
            KXRegResult::kOk);
        ASSERT_EQ(KXRegKey::Create(KXRegRoot::kCurrentUser, L"SOFTWARE\\Other", key), KXRegResult::kOk);
        ASSERT_EQ(key.SetString(L"mine", L"kept"), KXRegResult::kOk);
        m_registryBefore = Registry();
        InstallWithTheBuiltSetup();
        RegisterInstalledGame();
        m_installed = Tree(Root());
        m_registryInstalled = Registry();
        EXPECT_NE(m_installed, m_before);
        // What the comparisons after the uninstall must see go.
        EXPECT_TRUE(fs::exists(Desktop() / "Kestrune.desktop"));
        EXPECT_FALSE(fs::is_empty(Home() / ".config/autostart"));
        EXPECT_TRUE(KeyExists(KXRegRoot::kLocalMachine, EntryKey()));
        // The setup writes the carried game's values to the key its resources name, which
        // lies outside the launcher's own prefix; the uninstaller deletes registry trees only
        // below that prefix, so this key outlives every uninstall.
        m_carriedGameKey = Below(m_registryInstalled,
                                 "HKCU\\" + ResourceText(KXSetupPayloadFormat::kGameRegPathId, "regeditpath"));
        for (const auto& item : m_carriedGameKey)
            if (!m_registryBefore.count(item))
                m_leftAlways.insert(item);
        for (std::string parent = *m_carriedGameKey.begin(); parent.find('\\') != parent.rfind('\\');) {
            parent.erase(parent.rfind('\\'));
            if (!m_registryBefore.count(parent))
                m_leftAlways.insert(parent);
        }
    }

    // A process that has a file, its working folder or a mapping below the folder.
    static bool AnyProcessUses(const fs::path& folder)
    {
        const std::string prefix = folder.string() + "/";
        const auto below = [&](const std::string& link) {
            char target[PATH_MAX] = {};
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            return n > 0 && (std::string(target) + "/").rfind(prefix, 0) == 0;
        };
        for (const auto& p : fs::directory_iterator("/proc")) {
            const std::string name = p.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(getpid()))
                continue;
            if (below(p.path() / "cwd") || below(p.path() / "exe"))
                return true;
            std::error_code ec;
            for (auto fd = fs::directory_iterator(p.path() / "fd", ec); !ec && fd != fs::directory_iterator();
                 fd.increment(ec))
                if (below(fd->path()))
                    return true;
            std::ifstream maps(p.path() / "maps");
            for (std::string line; std::getline(maps, line);)
                if (line.find(prefix) != std::string::npos)
                    return true;
        }
        return false;
    }

    // A server at the version the setup installs, with the page and the catalogue.
    static void WriteServerForTheInstalledLauncher(const fs::path& root)
    {
        KXWriteLauncherServerTree(root);
        KXWriteServerTree(root, KXEngine::KXRepairScenario::LauncherUpdate, KX_TEST_LAUNCHER_VERSION,
                          {{"launcher_notes.txt", "launcher files"}});
    }
    // The installed launcher started as a player starts it, against that server: its page
    // shows, so the browser keeps its data in the launcher folder. Then it is ended, and
    // everything it started with it.
    void RunLauncherSession()
    {
        KXLoopbackServer server;
        server.ServeFolder(Root() / "server");
        WriteFile(Installed() / "launcher.ini", KXLauncherIniFor(server));
        pid_t pid = 0;
        ASSERT_TRUE(KXLaunchProcess(W(Installed() / "KXLauncher"), L"-loglevel=0", W(Root()).c_str(), &pid));
        const auto log = [&] { return ReadFile(Installed() / "Launch.log"); };
        // The browser keeps its data once it shows the page.
        const auto kept = [&] {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(Installed() / "webdata", ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file())
                    return true;
            return false;
        };
        const bool shown = WaitFor(
            [&] { return log().find("CKXLauncherDlg open page url=") != std::string::npos && kept(); }, 90000);
        std::vector<pid_t> copies;
        FindProcessIdsByImagePath(W(Installed() / "KXLauncher.bin"), copies);
        for (pid_t copy : copies)
            kill(copy, SIGTERM);
        for (pid_t copy : copies)
            KXWaitProcessGone(copy);
        ASSERT_TRUE(shown) << log();
        ASSERT_TRUE(WaitFor([&] { return !AnyProcessUses(Installed()); }, 30000));
    }

    KXSetupPayload m_payload;
    std::set<std::string> m_registryBefore;
    std::set<std::string> m_installed;
    std::set<std::string> m_registryInstalled;
    std::set<std::string> m_carriedGameKey;
    std::set<std::string> m_leftAlways;
};

} // namespace

// The launcher folder's GameInfo.ini the build made lists exactly the carried programs, at
// the configured launcher version, with the digests of the files the setup wrote.
TEST_F(KXSetupUninstallTest, InstalledLauncherGameInfoListsTheCarriedProgramsWithTheirDigests)
{
    InstallWithTheBuiltSetup();
    MoVersionRepairInfo info;
    ASSERT_TRUE(info.LoadRepairInfoFile((Installed() / "GameInfo.ini").string()));
    EXPECT_EQ(info.GetVersion(), KX_TEST_LAUNCHER_VERSION);

    // The carried files outside the resource tree, which has its own list.
    std::set<std::string> programs;
    for (const auto& e : m_payload.Entries())
        if (e.id >= KXSetupPayloadFormat::kFirstCarriedFileId && e.path.rfind("dest\\", 0) != 0 &&
            e.path != "GameInfo.ini")
            programs.insert(e.path);
    std::map<std::string, KXFileListEntry> listed;
    for (const auto& e : info.GetEntries())
        listed[e.path] = e;
    std::set<std::string> names;
    for (const auto& [path, e] : listed)
        names.insert(path);
    EXPECT_EQ(names, programs);
    for (const char* p : {"KXLauncher", "KXUpdate", "KXUninstall"})
        EXPECT_EQ(listed.count(p), 1u) << p;
    for (const auto& [path, e] : listed) {
        std::string native = path;
        std::replace(native.begin(), native.end(), '\\', '/');
        KXFileListEntry actual;
        ASSERT_TRUE(MoRepairInfoWriter::EntryOf(path, FileBytes(Installed() / native), actual));
        EXPECT_EQ(e.size, actual.size) << path;
        EXPECT_EQ(e.md5, actual.md5) << path;
        EXPECT_EQ(e.crc, actual.crc) << path;
        // Programs are carried as the build's stripped copies, the icons as they are built.
        const fs::path carried = fs::path(KX_TEST_CARRIED_ROOT) / native;
        const fs::path built = fs::exists(carried) ? carried : fs::path(KX_TEST_BINARY_ROOT) / native;
        EXPECT_EQ(FileBytes(Installed() / native), FileBytes(built)) << path;
    }
    // The program's icon in every size desktops use, named by the entries the setup made.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        EXPECT_EQ(listed.count("icons\\KXLauncher-" + std::to_string(size) + ".png"), 1u) << size;
}

// Every entry the setup made shows the program's icon, installed in the launcher folder.
TEST_F(KXSetupUninstallTest, TheSetupsEntriesShowTheProgramsIcon)
{
    InstallWithTheBuiltSetup();
    std::wstring autostart;
    ASSERT_TRUE(GetAutostartEntryPath(CKXAppInfo::GetInstance().GetBootAutoRunTaskName(), autostart));
    const fs::path entries[] = {Desktop() / "Kestrune.desktop",
                                Apps() / CStringToUtf8(CKXAppInfo::GetInstance().GetPublisher()) / "Kestrune.desktop",
                                fs::path(CStringToUtf8(autostart))};
    for (const fs::path& e : entries) {
        SCOPED_TRACE(e.string());
        KXDesktopEntry entry;
        ASSERT_TRUE(entry.Load(e.string()));
        const fs::path icon = entry.Get("Icon");
        EXPECT_EQ(icon, Installed() / "icons/KXLauncher-256.png");
        const KXImage image = KXImage::FromPngFile(icon);
        EXPECT_EQ(image.Width(), 256);
        EXPECT_EQ(image.Height(), 256);
    }
    for (int size : {16, 24, 32, 48, 64, 128}) {
        const KXImage image = KXImage::FromPngFile(Installed() / ("icons/KXLauncher-" + std::to_string(size) + ".png"));
        EXPECT_EQ(image.Width(), size);
    }
}

// The programs land stripped, their debug information stays beside the build's copies, and
// the size the setup announces is what lands once the launcher has made its self-copy.
TEST_F(KXSetupUninstallTest, CarriedProgramsAreStrippedAndTheAnnouncedSizeIsWhatLands)
{
    KX_REQUIRE_DISPLAY();
    InstallWithTheBuiltSetup();
    for (const char* program : {"KXLauncher", "KXUpdate", "KXUninstall", "VTWebviewWindow.so"}) {
        const std::set<std::string> installed = ElfSections(Installed() / program);
        ASSERT_FALSE(installed.empty()) << program;
        EXPECT_FALSE(installed.count(".debug_info")) << program;
        EXPECT_FALSE(installed.count(".symtab")) << program;
        EXPECT_TRUE(installed.count(".gnu_debuglink")) << program;
        EXPECT_TRUE(
            ElfSections(fs::path(KX_TEST_CARRIED_ROOT) / (std::string(program) + ".debug")).count(".debug_info"))
            << program;
        EXPECT_FALSE(fs::exists(Installed() / (std::string(program) + ".debug"))) << program;
    }

    // The real launcher's first start: it copies itself to KXLauncher.bin, starts that and ends.
    const fs::path launcher = Installed() / "KXLauncher";
    const pid_t first = fork();
    if (first == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(launcher.c_str(), launcher.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(first, 0);
    const fs::path copy = Installed() / "KXLauncher.bin";
    struct Ender {
        pid_t first;
        fs::path copy;
        ~Ender()
        {
            if (waitpid(first, nullptr, WNOHANG) == 0) {
                kill(first, SIGKILL);
                waitpid(first, nullptr, 0);
            }
            EndProgramsAt(copy);
        }
    } ender{first, copy};
    int status = -1;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // The copy ends before it writes more than its log.
    EndProgramsAt(copy);
    EXPECT_EQ(FileBytes(Installed() / "KXLauncher.bin"), FileBytes(launcher));

    // Everything in the folder but the launcher's logs and the setup's 28-byte install mark.
    uint64_t landed = 0;
    for (const auto& e : fs::recursive_directory_iterator(Installed())) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && !name.starts_with("Launch.log") && name != "webview.log" &&
            e.path() != Installed() / KXInstallMarker::kFileName)
            landed += e.file_size();
    }
    EXPECT_EQ(ResourceText(KXSetupPayloadFormat::kPackageSizeId, "packagesize"), std::to_string(landed));
}

// Neither box checked: everything of the system goes; the game and the user's settings stay.
TEST_F(KXSetupUninstallTest, UninstallKeepingTheGameLeavesTheHomeAsBeforePlusTheGame)
{
    KX_REQUIRE_DISPLAY();
    InstallAll();
    const XWin w = StartUninstaller(Installed());
    ASSERT_FALSE(w.id.empty());
    Screenshot(w, "e2e_uninstall_page1_keep.png");
    Click(w, 650, 360); // btn_uninstall
    FinishAndGoodbye(w, "e2e_uninstall_done_keep.png");

    std::set<std::string> expected = m_before;
    const std::string game = fs::relative(GameFolder(), Root()).string() + "/";
    for (const auto& f : m_installed)
        if (f.rfind(game, 0) == 0)
            expected.insert(f);
    EXPECT_EQ(Tree(Root()), expected);
    EXPECT_FALSE(fs::exists(Installed()));

    // Before, plus the game's key and what is left of the launcher's settings, nothing else.
    std::set<std::string> mustStay = m_registryBefore;
    const std::set<std::string> gameKey = Below(m_registryInstalled, "HKCU\\SOFTWARE\\KXLauncher\\Games\\1001");
    ASSERT_FALSE(gameKey.empty());
    mustStay.insert(gameKey.begin(), gameKey.end());
    mustStay.insert(m_leftAlways.begin(), m_leftAlways.end());
    const std::set<std::string> after = Registry();
    for (const auto& item : mustStay)
        EXPECT_EQ(after.count(item), 1u) << "kept: " << item;
    for (const auto& item : after) {
        EXPECT_TRUE(mustStay.count(item) ||
                    (m_registryInstalled.count(item) && InTree(item, "HKCU\\SOFTWARE\\KXLauncher")))
            << "left: " << item;
    }
    EXPECT_EQ(Below(after, "HKLM"), Below(m_registryBefore, "HKLM"));
    EXPECT_FALSE(Below(after, "HKLM").empty());
    EXPECT_NE(ReadLog().find("TryBeginUninstall delGames=0 delUserData=0"), std::string::npos);
}

// Both boxes checked: exactly what was there before the setup is left.
TEST_F(KXSetupUninstallTest, UninstallWithTheGameLeavesTheHomeAsBefore)
{
    KX_REQUIRE_DISPLAY();
    InstallAll();
    const XWin w = StartUninstaller(Installed());
    ASSERT_FALSE(w.id.empty());
    Click(w, 58, 338); // chk_del_games
    Click(w, 58, 382); // chk_del_data
    Screenshot(w, "e2e_uninstall_page1_all.png");
    Click(w, 650, 360);
    FinishAndGoodbye(w, "e2e_uninstall_done_all.png");

    EXPECT_EQ(Tree(Root()), m_before);
    std::set<std::string> expected = m_registryBefore;
    expected.insert(m_leftAlways.begin(), m_leftAlways.end());
    EXPECT_EQ(Registry(), expected);
    EXPECT_NE(ReadLog().find("TryBeginUninstall delGames=1 delUserData=1"), std::string::npos);
}

// After a launcher session whose page the browser showed, a full uninstall leaves the home as
// it was: the launcher folder with the browser's data and the menu folder the setup made
// go; a link in the browser's data is not followed, and other programs' entries stay.
TEST_F(KXSetupUninstallTest, AFullUninstallAfterALauncherSessionLeavesNothingOfOurs)
{
    KX_REQUIRE_DISPLAY();
    WriteFile(Apps() / "other.desktop", "[Desktop Entry]\nType=Application\nName=o\nExec=/usr/bin/true\n");
    WriteFile(Apps() / "Other Vendor/tool.desktop", "[Desktop Entry]\nType=Application\nName=t\nExec=/usr/bin/true\n");
    WriteServerForTheInstalledLauncher(Root() / "server");
    m_before = Tree(Root());
    InstallAll();
    const fs::path group = Apps() / CStringToUtf8(CKXAppInfo::GetInstance().GetPublisher());
    ASSERT_TRUE(fs::is_directory(group));
    RunLauncherSession();
    ASSERT_TRUE(fs::is_directory(Installed() / "webdata"));
    fs::create_directory_symlink(Root() / "opt/other", Installed() / "webdata/elsewhere");

    const XWin w = StartUninstaller(Installed());
    ASSERT_FALSE(w.id.empty());
    Click(w, 58, 338); // chk_del_games
    Click(w, 58, 382); // chk_del_data
    Click(w, 650, 360);
    FinishAndGoodbye(w, "e2e_uninstall_done_after_session.png");

    // What the graphics driver and the session bus keep for themselves is theirs.
    std::set<std::string> after;
    for (const auto& f : Tree(Root()))
        if (f.rfind("home/.cache/mesa_shader_cache/", 0) != 0 && f.rfind("home/.dbus/", 0) != 0)
            after.insert(f);
    EXPECT_EQ(after, m_before);
    EXPECT_FALSE(fs::exists(Installed())) << ReadLog();
    EXPECT_FALSE(fs::exists(group));
    EXPECT_TRUE(fs::is_directory(Apps() / "Other Vendor"));
    EXPECT_EQ(ReadLog().find("launcher path remains"), std::string::npos);
}
