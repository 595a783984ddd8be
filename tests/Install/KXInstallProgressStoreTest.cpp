#include <gtest/gtest.h>

#include <chrono>

#include <json/json.h>

#include "Install/KXInstallProgressStore.h"
#include "common/KXJsonUtil.h"
#include "mo/MoChecksum.h"
#include "support/KXTempDir.h"

using namespace KXEngine;
namespace fs = std::filesystem;

namespace {

std::wstring Md5Of(const std::string& bytes)
{
    std::string hex;
    MoGetChecksum(3)->HashStringHex(bytes, hex);
    // Widening char by char is enough because hex digits are plain ASCII.
    return std::wstring(hex.begin(), hex.end());
}

class KXInstallProgressStoreTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        request.appkey = L"1001";
        request.installPath = L"/games/demo/";
        fs::create_directories("ver");
        for (int i = 0; i < 3; ++i) {
            const std::string bytes = "zip-" + std::to_string(i);
            packages.push_back(
                {L"p" + std::to_wstring(i) + L".zip", i, static_cast<int64_t>(bytes.size()), Md5Of(bytes)});
            zipBytes.push_back(bytes);
        }
    }

    std::vector<KXInstallEntryState> States(const KXInstallProgressStore& store)
    {
        std::vector<KXInstallEntryState> states;
        for (const auto& e : store.Entries())
            states.push_back(e.state);
        return states;
    }

    Json::Value SavedJson()
    {
        Json::Value root;
        JsonParseFile(root, "ver/install_progress.json");
        return root;
    }

    KXEngineRequest request;
    std::vector<KXInstallPackage> packages;
    std::vector<std::string> zipBytes;
};

using S = KXInstallEntryState;

} // namespace

TEST_F(KXInstallProgressStoreTest, SavesCompactJsonByRenameAndLoadsItBack)
{
    KXInstallProgressStore store;
    store.InitFromPackages(L"ver", request, L"1.0.2", packages);
    store.MarkExtracted(1);
    store.MarkExtracted(7); // out of range: ignored
    EXPECT_EQ(store.ExtractedCount(), 1);

    const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    ASSERT_TRUE(store.Save());
    EXPECT_FALSE(fs::exists("ver/install_progress.json.tmp"));
    const std::string text = ReadFile("ver/install_progress.json");
    EXPECT_EQ(text.find("\n"), text.size() - 1) << "one compact line";

    const Json::Value root = SavedJson();
    EXPECT_EQ(root["appKey"].asString(), "1001");
    EXPECT_EQ(root["serverVersion"].asString(), "1.0.2");
    EXPECT_EQ(root["installPath"].asString(), "/games/demo");
    // Wall-clock milliseconds, not time since boot.
    EXPECT_GE(root["updatedAt"].asInt64(), before);
    EXPECT_LE(root["updatedAt"].asInt64(), before + 60 * 60 * 1000);
    ASSERT_EQ(root["packages"].size(), 3u);
    EXPECT_EQ(root["packages"][1]["name"].asString(), "p1.zip");
    EXPECT_EQ(root["packages"][1]["downloaded"].asInt(), 1);
    EXPECT_EQ(root["packages"][1]["extracted"].asInt(), 1);
    EXPECT_EQ(root["packages"][0]["extracted"].asInt(), 0);
    EXPECT_EQ(root["packages"][2]["zipBytes"].asInt64(), packages[2].zipBytes);

    KXInstallProgressStore loaded;
    ASSERT_TRUE(loaded.Load(L"ver", request, L"1.0.2"));
    EXPECT_TRUE(loaded.IsValid());
    ASSERT_EQ(loaded.Entries().size(), 3u);
    EXPECT_TRUE(loaded.Entries()[1].extracted);
    EXPECT_EQ(loaded.Entries()[1].md5, packages[1].md5);
    EXPECT_EQ(States(loaded), (std::vector<S>{S::ToDownload, S::ToDownload, S::ToDownload}));
}

TEST_F(KXInstallProgressStoreTest, LoadRefusesOtherSessionsAndBadFiles)
{
    EXPECT_FALSE(KXInstallProgressStore().Load(L"ver", request, L"1.0.2")) << "no file";
    WriteFile("ver/install_progress.json", "{not json");
    EXPECT_FALSE(KXInstallProgressStore().Load(L"ver", request, L"1.0.2"));

    // Backslashes and no trailing separator in the file match the request's path.
    WriteFile("ver/install_progress.json",
              R"({"appKey":"1001","serverVersion":"1.0.2","installPath":" \\games\\demo ","updatedAt":1,)"
              R"("packages":[{"name":"p0.zip","downloaded":2,"extracted":1},{}]})");
    KXInstallProgressStore store;
    ASSERT_TRUE(store.Load(L"ver", request, L"1.0.2"));
    ASSERT_EQ(store.Entries().size(), 2u);
    EXPECT_TRUE(store.Entries()[0].downloaded);
    EXPECT_TRUE(store.Entries()[0].extracted);
    EXPECT_EQ(store.Entries()[1].name, L"");
    EXPECT_EQ(store.Entries()[1].zipBytes, 0);

    struct Case {
        const wchar_t* appkey;
        const wchar_t* path;
        const wchar_t* version;
    };
    const Case others[] = {
        {L"1002", L"/games/demo", L"1.0.2"},
        {L"1001", L"/games/Demo", L"1.0.2"},
        {L"1001", L"/games/demo", L"1.0.3"},
    };
    for (const Case& c : others) {
        KXEngineRequest r = request;
        r.appkey = c.appkey;
        r.installPath = c.path;
        KXInstallProgressStore other;
        EXPECT_FALSE(other.Load(L"ver", r, c.version));
        EXPECT_FALSE(other.IsValid());
        EXPECT_TRUE(other.Entries().empty());
    }
    EXPECT_NE(ReadFile("Launch.log").find("KXInstallProgressStore::Load session mismatch, ignore progress"),
              std::string::npos);
}

TEST_F(KXInstallProgressStoreTest, ReconcileDerivesStatesFromEntriesAndZips)
{
    KXInstallProgressStore store;
    store.InitFromPackages(L"ver", request, L"1.0.2", packages);
    store.MarkExtracted(0); // extracted, same MD5: done
    store.MarkExtracted(1); // extracted, but its MD5 changes below
    ASSERT_TRUE(store.Save());

    std::vector<KXInstallPackage> now = packages;
    now[1].md5 = Md5Of("zip-1-new");
    WriteFile("ver/p1.zip", "zip-1-new"); // the new zip is already here
    WriteFile("ver/p2.zip", "damaged");   // a zip with the wrong MD5
    KXInstallProgressStore loaded;
    ASSERT_TRUE(loaded.Load(L"ver", request, L"1.0.2"));
    loaded.Reconcile(L"ver", now);
    // Entry 0 is done although p0.zip is not on disk, since an extracted package with an unchanged
    // MD5 needs no zip. Entry 1 loses its extracted flag to the new MD5, but the zip on disk
    // matches that MD5 and can be extracted. The damaged zip of entry 2 has to be downloaded
    // again.
    EXPECT_EQ(States(loaded), (std::vector<S>{S::Done, S::ToExtract, S::ToDownload}));
    EXPECT_TRUE(loaded.Entries()[0].downloaded);
    EXPECT_FALSE(loaded.Entries()[1].extracted);
    EXPECT_TRUE(loaded.Entries()[1].downloaded);
    EXPECT_EQ(loaded.Entries()[1].md5, now[1].md5);
    EXPECT_FALSE(loaded.Entries()[2].downloaded);
    EXPECT_EQ(loaded.ExtractedCount(), 1);

    // A folder in the zip's place, and a zip whose MD5 matches.
    fs::remove("ver/p2.zip");
    // A folder bears the name of the zip, so testing that the path exists is not enough.
    fs::create_directories("ver/p2.zip");
    WriteFile("ver/p0.zip", "zip-0");
    KXInstallProgressStore fresh;
    fresh.InitFromPackages(L"ver", request, L"1.0.2", packages);
    fresh.Reconcile(L"ver", packages);
    // p0.zip matches and can be extracted. p1.zip still holds "zip-1-new" from above, which does
    // not match the original MD5 used here, so it counts as not downloaded.
    EXPECT_EQ(States(fresh), (std::vector<S>{S::ToExtract, S::ToDownload, S::ToDownload}));
}

TEST_F(KXInstallProgressStoreTest, ReconcileReinitialisesOnACountChange)
{
    KXInstallProgressStore store;
    store.InitFromPackages(L"ver", request, L"1.0.2", {packages[0]});
    store.MarkExtracted(0);
    store.Reconcile(L"ver", packages);
    EXPECT_EQ(States(store), (std::vector<S>{S::ToDownload, S::ToDownload, S::ToDownload}));
    EXPECT_EQ(store.ExtractedCount(), 0);
    EXPECT_NE(ReadFile("Launch.log").find("KXInstallProgressStore::Reconcile size mismatch, re-init"),
              std::string::npos);

    // A store that never loaded is re-initialised too, and then saves.
    KXInstallProgressStore empty;
    EXPECT_FALSE(empty.Save());
    empty.Load(L"ver", request, L"9.9");
    empty.Reconcile(L"ver", packages);
    EXPECT_EQ(empty.Entries().size(), 3u);
}

TEST_F(KXInstallProgressStoreTest, AFailedRenameKeepsTheOldFileAndNoTemporary)
{
    KXInstallProgressStore store;
    store.InitFromPackages(L"ver", request, L"1.0.2", packages);
    // A non-empty folder where the file goes: the rename cannot replace it.
    WriteFile("ver/install_progress.json/keep", "x");
    // The temporary file can be written here and the rename is what fails, so Save has to remove
    // the temporary itself.
    EXPECT_FALSE(store.Save());
    EXPECT_FALSE(fs::exists("ver/install_progress.json.tmp"));
    EXPECT_TRUE(fs::exists("ver/install_progress.json/keep"));

    // Save reports failure for a missing parent folder and does not create it.
    KXInstallProgressStore nowhere;
    nowhere.InitFromPackages(L"missing/folder", request, L"1.0.2", packages);
    EXPECT_FALSE(nowhere.Save());
}
