/*
 * Puts a FIFO in the place of several files the launcher reads and checks that each reader returns
 * without taking it for its file. Opening a FIFO for reading normally waits for a writer, so a
 * reader that simply opened the path would hang. A table pairs each path with a callback that runs
 * the real reader, and one loop passes every pair through KXReadReturnsDespiteFifo.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Config/IniDocument.h"
#include "Config/KXIniSectionReader.h"
#include "Config/KXInstallMarker.h"
#include "Config/KXLauncherIniConfig.h"
#include "Shell/KXRunOnBoot.h"
#include "common/KXJsonUtil.h"
#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"
#include "mo/MoVersionRepairInfo.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/shell/KXDesktopEntry.h"
#include "support/KXFifo.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

class KXPlantedFifoTest : public KXTempDirTest {};

} // namespace

// A FIFO placed where the programs read one of their files must neither hold them up nor
// count as the file: each reader gives up at once as for a file that is not there.
TEST_F(KXPlantedFifoTest, EveryReaderGivesUpOnAFifoAtOnce)
{
    const fs::path launcher = Root() / "launcher";
    fs::create_directories(launcher);
    const std::wstring task = L"KXLauncher_AutoRun_v1.0.0";
    std::wstring autostart;
    // The path is asked for by task name, and RunOnBoot below gets the same task, so both work on
    // the same entry.
    ASSERT_TRUE(GetAutostartEntryPath(task, autostart));
    const struct {
        const char* name;
        fs::path file;
        std::function<bool()> read; // true when it took the FIFO for its file
    } cases[] = {
        {"install marker", launcher / "KXLauncher.install",
         [&] { return KXInstallMarker::IsPresent(Utf8StringToCString(launcher.string())); }},
        {"autostart entry", fs::path(CStringToUtf8(autostart)),
         [&] {
             KXDesktopEntry entry;
             const bool loaded = entry.Load(CStringToUtf8(autostart));
             // Its result is not used: the call only has to return and leave the FIFO in place,
             // and Load alone decides the outcome.
             RunOnBoot(false, Utf8StringToCString((launcher / "KXLauncher").string()), task, L"SOFTWARE\\KXLauncher");
             return loaded;
         }},
        {"launcher.ini", Root() / "launcher.ini",
         [] {
             CKXLauncherIniConfig::GetInstance().Reload();
             return !CKXLauncherIniConfig::GetInstance().GetValue(L"1001", L"updateUrl").empty();
         }},
        {"game catalogue", launcher / "dest/config/games.json",
         [&] {
             Json::Value value;
             const bool parsed = JsonParseFile(value, (launcher / "dest/config/games.json").string());
             CKXGameDataCenter centre;
             // A second reader of the same catalogue, which must not block either; the parser's
             // result is the one reported.
             centre.Init(Utf8StringToCString((launcher / "dest").string()));
             return parsed;
         }},
        {"repair info", launcher / "GameInfo.ini",
         [&] { return MoVersionRepairInfo().LoadRepairInfoFile((launcher / "GameInfo.ini").string()); }},
        {"ini document", Root() / "doc.ini", [&] { return IniDocument().Load((Root() / "doc.ini").string()) == 0; }},
        {"ini section", Root() / "section.ini",
         [&] {
             CKXIniSectionReader::SectionMap out;
             return CKXIniSectionReader::ReadSection(Utf8StringToCString((Root() / "section.ini").string()), L"Game",
                                                     out);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as true so that a callback that never finishes cannot pass for one that refused
        // the FIFO.
        bool took = true;
        EXPECT_TRUE(KXReadReturnsDespiteFifo(c.file, [&] { took = c.read(); }));
        EXPECT_FALSE(took);
        EXPECT_EQ(fs::status(c.file).type(), fs::file_type::fifo) << "left as it was";
    }
}
