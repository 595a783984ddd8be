/*
 * Checks how skin XML and its asset map are loaded, looked up and rejected, mostly against small
 * documents built in memory. Skin() assembles a document, SkinTable installs it with a map as the
 * process-wide resource table, and Initialize() then reads both from there. The table must
 * therefore be installed before Initialize() and stay alive while it runs. The later tests follow
 * the loaded data outwards: into nodes, the default font face, the log file and the application's
 * shared settings objects.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Config/KXAppInfo.h"
#include "Config/KXLauncherIniConfig.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinFonts.h"
#include "UIControl/KXSkinGameInfo.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "support/KXTempDir.h"
#include "platform/resources/KXResourceTable.h"

namespace {

// Face name expected whenever no usable one is at hand: after a failed font load, for an empty
// name, and after a load that names no face.
const std::wstring kYaHei = L"\u5FAE\u8F6F\u96C5\u9ED1";

// One entry for each case of the map reader. The id 70000 does not fit in 16 bits and the
// twenty-digit one not even in 64, so both must end up as no asset. The two dup entries differ
// only in case, which makes them the same key, and the later id 30005 wins. The font.ttf entry is
// what the cn locale's fontFamily resolves to.
const char* kMap = R"(<skin_asset_map>
  <asset name="item_a.png" id="30001" rc_type="PNG"/>
  <asset name="UI\Item_B.png" id="30002"/>
  <asset name="zero.png" id="0"/>
  <asset name="word.png" id="abc"/>
  <asset name="   " id="30003"/>
  <asset name="big.png" id="70000"/>
  <asset name="huge.png" id="99999999999999999999"/>
  <asset name="noid.png"/>
  <asset name="dup.png" id="30004"/>
  <asset name="DUP.png" id="30005"/>
  <asset name="font.ttf" id="40"/>
</skin_asset_map>)";

// Builds a whole skin document. The locales text becomes a sibling of skin_controls, and extra
// goes in last, directly under the root, where GetRootNode().GetChild() finds it. The dlg
// attributes feed the number parsing cases of the node test.
std::string Skin(const std::string& locales, const std::string& extra = "")
{
    // The line break and spaces around 1001 are deliberate: the value must come back trimmed,
    // while Blank, holding only spaces, must count as missing. The attributes over and under lie
    // just above and far below the int range.
    return R"(<?xml version="1.0" encoding="utf-8"?><kxskin_config version="1">
<game_info><AppKey>
  1001 </AppKey><Blank>   </Blank></game_info>
<skin_controls><dlg designWidth="760" layeredPng=" ITEM_A.PNG " pad="12px" neg="  -5" plus="+7" word="abc" empty=""
  max="2147483647" min="-2147483648" over="2147483648" under="-99999999999" text="hello">
  <!-- a comment first --> inner text <Button name="b1"/><Text name="t1"/><Button name="b2"/></dlg></skin_controls>
)" + locales +
           extra + "</kxskin_config>";
}

// The supported list has stray spaces, a repeat in other case and a trailing comma, and must
// reduce to cn and tw. The second locale element is spelled TW although the list says tw, so
// finding its texts depends on a match that ignores case.
const char* kLocales = R"(<locales defaultLocale="cn" supportedLocales=" cn , tw ,CN, ">
<locale id="cn" fontFamily=" font.ttf " fontName=" Face CN "><s key="hello">你好</s><s key="Hello">upper</s>
  <s key="spaced">  kept as written  </s><s key="">skipped</s><s key="dup">first</s><s key="dup">second</s><s key="nothing"/></locale>
<locale id="TW"><s key="hello">妳好</s></locale></locales>)";

// Installs a resource table of the given skin and asset map for one test.
class SkinTable {
public:
    // The strings are moved into the members first, because the entries point into those members
    // and not into the arguments. An empty skin or map gets no entry at all, which is how a test
    // stages a missing resource. The ids 250 and 251 must equal SkinResourceId() and
    // AssetMapResourceId(), or Initialize() would find nothing.
    SkinTable(std::string skin, std::string map, std::vector<std::pair<uint32_t, std::string>> extra = {})
        : m_skin(std::move(skin)), m_map(std::move(map)), m_extra(std::move(extra))
    {
        if (!m_skin.empty())
            m_entries.push_back({250, "RCDATA", Bytes(m_skin), m_skin.size()});
        if (!m_map.empty())
            m_entries.push_back({251, "RCDATA", Bytes(m_map), m_map.size()});
        // Bound by reference on purpose: a copy would die at the end of each round and leave its
        // entry pointing at freed bytes.
        for (auto& [id, bytes] : m_extra)
            m_entries.push_back({id, "RCDATA", Bytes(bytes), bytes.size()});
        KXResourceTable::Install(m_entries.data(), m_entries.size());
    }
    // The installed entries point into this object's strings, so the table is taken out here,
    // before the members are destroyed.
    ~SkinTable() { KXResourceTable::Install(nullptr, 0); }

private:
    // Gives a view, not a copy. It holds only while the string is neither changed nor moved.
    static const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
    std::string m_skin;
    std::string m_map;
    // Further resources by id, used by the font test for font data.
    std::vector<std::pair<uint32_t, std::string>> m_extra;
    std::vector<KXResourceEntry> m_entries;
};

// States what an unloaded configuration answers: empty nodes, empty lists and the caller's own
// default. It serves both an object that was never loaded and one whose reload failed, so the two
// states must look the same from outside.
void ExpectUnloaded(KXSkinConfig& c)
{
    EXPECT_FALSE(c.IsLoaded());
    EXPECT_TRUE(c.GetSkinControlsNode().IsEmpty());
    EXPECT_TRUE(c.GetGameInfoNode().IsEmpty());
    EXPECT_EQ(c.GetCurrentLocale(), L"");
    EXPECT_TRUE(c.GetSupportedLocales().empty());
    EXPECT_EQ(c.GetLocalText(L"hello", L"def"), L"def");
    EXPECT_EQ(c.GetLocaleFontResource(), 0);
    EXPECT_EQ(c.GetLocaleFontName(), L"");
}

} // namespace

TEST(KXSkinConfig, LoadsTheCompiledInSkin)
{
    // The shared instance is used without a SkinTable, so this test reads the resources built into
    // the test program.
    KXSkinConfig& c = KXSkinConfig::Instance();
    ASSERT_TRUE(c.Initialize());
    EXPECT_EQ(c.GetGameInfoNode().GetChildText("AppKey", L""), L"1001");
    EXPECT_EQ(c.GetGameInfoNode().GetChildText("WindowTitle", L""), L"测试启动器");
    KXSkinNode dlg = c.GetSkinControlsNode().GetChild("test_dialog");
    ASSERT_FALSE(dlg.IsEmpty());
    EXPECT_EQ(dlg.GetAssetAttr("layeredPng"), 30001u);
    EXPECT_EQ(c.FindAssetId(L"item_test_btn_nor.png"), 30002u);
    EXPECT_EQ(c.GetLocalText(L"title", L""), L"标题");
    // The id is given in upper case but reported as en, in the spelling of the skin.
    EXPECT_TRUE(c.SetLocale(L"EN"));
    EXPECT_EQ(c.GetCurrentLocale(), L"en");
    // The node was fetched before the locale changed and still gives the new language, so callers
    // can keep their nodes across SetLocale().
    EXPECT_EQ(dlg.GetChild("Text").GetLocalTextAttr(L""), L"Title");
}

// A lookup trims the name, ignores case and treats both slashes alike, so "ui/item_b.png" finds
// the entry written as "UI\Item_B.png". The result 0 means no asset, which is why an entry with id
// 0 cannot be told from a missing one.
TEST(KXSkinConfig, AssetMapSkipsUnusableEntriesAndIgnoresCaseAndSeparators)
{
    SkinTable t(Skin(kLocales), kMap);
    KXSkinConfig c;
    ASSERT_TRUE(c.Initialize());
    struct Case {
        const wchar_t* name;
        uint32_t id;
    } cases[] = {
        {L"item_a.png", 30001},
        {L"  ITEM_A.png\t", 30001},
        {L"ui/item_b.png", 30002},
        {L"UI\\ITEM_B.PNG", 30002},
        {L"zero.png", 0},
        {L"word.png", 0},
        {L"big.png", 0},
        {L"huge.png", 0},
        {L"noid.png", 0},
        {L"dup.png", 30005},
        {L"", 0},
        {nullptr, 0},
        {L"unknown.png", 0},
    };
    // The null case prints a fixed word, since there is no string to convert for the message.
    for (const Case& k : cases)
        EXPECT_EQ(c.FindAssetId(k.name), k.id) << (k.name ? CStringToUtf8(k.name) : "null");
    EXPECT_EQ(c.GetSkinControlsNode().GetChild("dlg").GetAssetAttr("layeredPng"), 30001u);
    EXPECT_EQ(c.GetSkinControlsNode().GetChild("dlg").GetAssetAttr("missing"), 0u);
}

TEST(KXSkinConfig, LocalesListDefaultAndSelection)
{
    SkinTable t(Skin(kLocales), kMap);
    KXSkinConfig c;
    ASSERT_TRUE(c.Initialize());
    EXPECT_EQ(c.GetSupportedLocales(), (std::vector<std::wstring>{L"cn", L"tw"}));
    EXPECT_EQ(c.GetCurrentLocale(), L"cn");
    EXPECT_EQ(c.GetLocalText(L"hello", L"d"), L"你好");
    EXPECT_EQ(c.GetLocalText(L"Hello", L"d"), L"upper") << "keys are case-sensitive";
    EXPECT_EQ(c.GetLocalText(L"HELLO", L"d"), L"d");
    EXPECT_EQ(c.GetLocalText(L"spaced", L"d"), L"  kept as written  ");
    EXPECT_EQ(c.GetLocalText(L"dup", L"d"), L"second");
    // An s element without content is a real entry with an empty text, so the caller's default is
    // not used. Compare the next check, where the entry with an empty key was dropped on loading
    // and the default comes back.
    EXPECT_EQ(c.GetLocalText(L"nothing", L"d"), L"");
    EXPECT_EQ(c.GetLocalText(L"", L"d"), L"d");
    EXPECT_EQ(c.GetLocalText(nullptr, L"d"), L"d");
    // The fontFamily attribute names an asset, not a font: " font.ttf " is trimmed, looked up in
    // the asset map and gives id 40.
    EXPECT_EQ(c.GetLocaleFontResource(), 40);
    EXPECT_EQ(c.GetLocaleFontName(), L"Face CN");

    // Taken as a baseline, so the checks below count only the reloads caused by SetLocale() and do
    // not depend on how many Initialize() needed.
    const int reloads = c.Locales().ReloadCount();
    EXPECT_TRUE(c.SetLocale(L"TW"));
    EXPECT_EQ(c.GetCurrentLocale(), L"tw") << "spelled as in the supported list";
    EXPECT_EQ(c.GetLocalText(L"hello", L"d"), L"妳好") << "locale element ids match ignoring case";
    // The tw locale has no fontName, and the name from cn must not linger after the switch.
    EXPECT_EQ(c.GetLocaleFontName(), L"");
    EXPECT_EQ(c.Locales().ReloadCount(), reloads + 1);
    EXPECT_TRUE(c.SetLocale(L"tw"));
    EXPECT_EQ(c.Locales().ReloadCount(), reloads + 1) << "the same locale again does not reload";
    EXPECT_TRUE(c.SetLocale(L"fr")) << "an unknown id falls back to the default";
    EXPECT_EQ(c.GetCurrentLocale(), L"cn");
    // An empty id is refused outright, unlike an unknown one, which succeeds by way of the
    // default.
    EXPECT_FALSE(c.SetLocale(L""));
}

// The default jp is neither in the list nor backed by a locale element. It still becomes current,
// and each text asked for falls back to the caller's default until a listed locale is chosen.
TEST(KXSkinConfig, DefaultLocaleOutsideTheListIsSelectedAnyway)
{
    SkinTable t(
        Skin(
            R"(<locales defaultLocale="jp" supportedLocales="cn"><locale id="cn"><s key="hello">x</s></locale></locales>)"),
        kMap);
    KXSkinConfig c;
    ASSERT_TRUE(c.Initialize());
    EXPECT_EQ(c.GetCurrentLocale(), L"jp");
    EXPECT_EQ(c.GetLocalText(L"hello", L"def"), L"def");
    EXPECT_TRUE(c.SetLocale(L"CN"));
    EXPECT_EQ(c.GetLocalText(L"hello", L"def"), L"x");
}

// Each case first loads a good skin into the same object and then a broken one. A failed
// Initialize() must drop the earlier data instead of leaving the old skin half in use. The cases
// cover both resources: absent, malformed, or well formed with a required part missing.
TEST(KXSkinConfig, BrokenSkinsFailTheLoadAndLeaveItUnloaded)
{
    const std::string good = Skin(kLocales);
    struct Case {
        const char* name;
        std::string skin;
        std::string map;
    } cases[] = {
        {"root named differently", "<other_root><skin_controls/>" + std::string(kLocales) + "</other_root>", kMap},
        {"no skin_controls", "<kxskin_config>" + std::string(kLocales) + "</kxskin_config>", kMap},
        {"no locales", "<kxskin_config><skin_controls/></kxskin_config>", kMap},
        {"empty supportedLocales", Skin(R"(<locales defaultLocale="cn" supportedLocales=""/>)"), kMap},
        {"only commas", Skin(R"(<locales defaultLocale="cn" supportedLocales=" , ,"/>)"), kMap},
        {"no defaultLocale", Skin(R"(<locales supportedLocales="cn"/>)"), kMap},
        {"malformed xml", "<kxskin_config><skin_controls><dlg></skin_controls>", kMap},
        {"truncated xml", good.substr(0, good.size() / 2), kMap},
        {"binary junk", std::string("\x01\x02\xff\xfe<", 5), kMap},
        {"no skin resource", "", kMap},
        {"no asset map", good, ""},
        {"asset map root wrong", good, "<assets><asset name=\"a\" id=\"1\"/></assets>"},
        {"asset map malformed", good, "<skin_asset_map><asset"},
    };
    for (const Case& k : cases) {
        // Failures inside ExpectUnloaded() report that helper's lines, so the trace is needed to
        // tell which case they belong to.
        SCOPED_TRACE(k.name);
        KXSkinConfig c;
        {
            SkinTable ok(good, kMap);
            ASSERT_TRUE(c.Initialize());
        }
        SkinTable t(k.skin, k.map);
        EXPECT_FALSE(c.Initialize());
        ExpectUnloaded(c);
    }
}

// Before a load there is no list of locales, so even a plausible id is refused. The resource ids
// are already set at this point.
TEST(KXSkinConfig, AccessorsBeforeAnyLoadGiveDefaults)
{
    KXSkinConfig c;
    ExpectUnloaded(c);
    EXPECT_EQ(c.FindAssetId(L"item_a.png"), 0u);
    EXPECT_FALSE(c.SetLocale(L"cn"));
    EXPECT_EQ(c.SkinResourceId(), 250);
    EXPECT_EQ(c.AssetMapResourceId(), 251);
}

// Covers the reading side of a node. Integers accept leading spaces, a sign and trailing text, so
// "12px" gives 12. A value without digits or outside the int range gives the default and is not
// clamped: 2147483648 yields -1 here, not INT_MAX.
TEST(KXSkinNode, ReadsAttributesTextsAndChildren)
{
    SkinTable t(Skin(kLocales), kMap);
    KXSkinConfig c;
    ASSERT_TRUE(c.Initialize());
    KXSkinNode dlg = c.GetSkinControlsNode().GetChild("dlg");
    ASSERT_FALSE(dlg.IsEmpty());
    EXPECT_EQ(dlg.GetName(), "dlg");
    struct Int {
        const char* attr;
        int expected;
    } ints[] = {
        {"designWidth", 760}, {"pad", 12},      {"neg", -5},      {"plus", 7},  {"word", -1},  {"empty", -1},
        {"missing", -1},      {"max", INT_MAX}, {"min", INT_MIN}, {"over", -1}, {"under", -1},
    };
    for (const Int& k : ints)
        EXPECT_EQ(dlg.GetIntAttr(k.attr, -1), k.expected) << k.attr;
    // GetAttr() hands back the raw value with its spaces. GetAssetAttr() accepts the same
    // attribute because the trimming happens in the lookup.
    EXPECT_EQ(dlg.GetAttr("layeredPng"), L" ITEM_A.PNG ");
    EXPECT_EQ(dlg.GetAttr("missing"), L"");
    EXPECT_EQ(dlg.GetText(), L"inner text") << "comments are skipped, the text trimmed";
    // The text attribute holds a key, hello, which is looked up in the current locale. Button has
    // no such attribute, so the default is returned.
    EXPECT_EQ(dlg.GetLocalTextAttr(L"d"), L"你好");
    EXPECT_EQ(dlg.GetChild("Button").GetLocalTextAttr(L"d"), L"d");

    // An empty name selects each child element in document order. The comment and the loose text
    // are not counted, which leaves b1, t1 and b2.
    const auto all = dlg.GetChildren("");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].GetName(), "Text");
    const auto buttons = dlg.GetChildren("Button");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1].GetAttr("name"), L"b2");
    EXPECT_TRUE(dlg.GetChild("Nope").IsEmpty());

    KXSkinNode info = c.GetGameInfoNode();
    EXPECT_EQ(info.GetChildText("AppKey", L"d"), L"1001");
    // Blank content is treated like an absent element, so a skin cannot set a value to spaces by
    // accident.
    EXPECT_EQ(info.GetChildText("Blank", L"d"), L"d");
    EXPECT_EQ(info.GetChildText("Missing", L"d"), L"d");

    // A node made without a configuration must answer with defaults too, so that chained
    // GetChild() calls need no check in between.
    KXSkinNode empty;
    EXPECT_EQ(empty.GetIntAttr("x", 9), 9);
    EXPECT_EQ(empty.GetChildText("x", L"d"), L"d");
    EXPECT_TRUE(empty.GetChildren("").empty());
    EXPECT_EQ(empty.GetAssetAttr("x"), 0u);
}

// A node may outlive the document it came from. The one kept in dlg must turn empty once the
// reload fails, and not read from the discarded tree.
TEST(KXSkinNode, NodesGoEmptyWhenTheConfigurationFailsAgain)
{
    KXSkinConfig c;
    KXSkinNode dlg;
    {
        SkinTable t(Skin(kLocales), kMap);
        ASSERT_TRUE(c.Initialize());
        dlg = c.GetSkinControlsNode().GetChild("dlg");
        EXPECT_EQ(dlg.GetIntAttr("designWidth", 0), 760);
    }
    SkinTable broken("<broken", kMap);
    EXPECT_FALSE(c.Initialize());
    EXPECT_TRUE(dlg.IsEmpty());
    EXPECT_EQ(dlg.GetIntAttr("designWidth", 0), 0);
}

// The word "always" in any case gives -1. Otherwise the leading number counts, so "2x" is 2 and "
// 4 " is 4. An empty displayGroup falls through to group, which gives 3 for c, and with no usable
// number in either the result is 0.
TEST(KXSkinNode, DisplayGroups)
{
    SkinTable t(Skin(kLocales, R"(<groups><a displayGroup="ALWAYS"/><b displayGroup="2x"/><c displayGroup="" group="3"/>
      <d/><e displayGroup=" 4 "/><f group="x"/></groups>)"),
                kMap);
    KXSkinConfig c;
    ASSERT_TRUE(c.Initialize());
    KXSkinNode g = c.GetRootNode().GetChild("groups");
    EXPECT_EQ(g.GetChild("a").GetDisplayGroup(), -1);
    EXPECT_EQ(g.GetChild("b").GetDisplayGroup(), 2);
    EXPECT_EQ(g.GetChild("c").GetDisplayGroup(), 3);
    EXPECT_EQ(g.GetChild("d").GetDisplayGroup(), 0);
    EXPECT_EQ(g.GetChild("e").GetDisplayGroup(), 4);
    EXPECT_EQ(g.GetChild("f").GetDisplayGroup(), 0);
}

TEST(KXSkinFonts, LocaleFontFailsSafelyAndRegistersARealFont)
{
    // A value that is neither the default nor a requested face shows that the failed load below
    // resets the global instead of leaving it alone.
    g_defaultFontFace = L"Something Else";
    EXPECT_FALSE(KXSkinLoadLocaleFont(0, L"Face"));
    EXPECT_EQ(KXSkinDefaultFontName(), kYaHei);
    EXPECT_EQ(KXSkinFontNameOrDefault(L""), kYaHei);
    EXPECT_EQ(KXSkinFontNameOrDefault(L"Arial"), L"Arial");

    // If the file is absent the stream yields nothing and font stays empty, which the skip further
    // down tests for.
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", std::ios::binary);
    std::ostringstream fontBytes;
    fontBytes << in.rdbuf();
    std::string font = fontBytes.str();
    // Resource 40 carries the real font and 41 bytes that are no font, while 42 is left out, so
    // both kinds of failure can be tried.
    SkinTable t(Skin(kLocales), kMap, {{40, font}, {41, "not a font"}});
    EXPECT_FALSE(KXSkinLoadLocaleFont(41, L"Face"));
    EXPECT_EQ(g_defaultFontFace, kYaHei);
    EXPECT_FALSE(KXSkinLoadLocaleFont(42, L"Face")) << "no such resource";
    // The skip comes only now because the failure cases above need no installed font and should
    // run on each machine.
    if (font.empty())
        GTEST_SKIP() << "DejaVu fonts not installed";
    EXPECT_TRUE(KXSkinLoadLocaleFont(40, L"DejaVu Sans"));
    EXPECT_EQ(g_defaultFontFace, L"DejaVu Sans");
    // The font itself loads, but with no face name given the default face goes back to the
    // standard one.
    EXPECT_TRUE(KXSkinLoadLocaleFont(40, L"")) << "a second load replaces the first";
    EXPECT_EQ(g_defaultFontFace, kYaHei);
}

namespace {
class KXSkinConfigLog : public KXTempDirTest {};
} // namespace

TEST_F(KXSkinConfigLog, MalformedSkinFailsWithALogLine)
{
    // Logging starts before the loads so that their messages reach the file read at the end.
    KXLog::InitOnce(KXLog::kDebug, (Root() / "skin.log").c_str());
    {
        SkinTable t("<kxskin_config><skin_controls>", kMap);
        KXSkinConfig c;
        EXPECT_FALSE(c.Initialize());
    }
    {
        // An unusable id costs only that one asset: the load succeeds and a log line names the
        // asset and the id.
        SkinTable t(Skin(kLocales), "<skin_asset_map><asset name=\"a.png\" id=\"70000\"/></skin_asset_map>");
        KXSkinConfig c;
        EXPECT_TRUE(c.Initialize());
        EXPECT_EQ(c.FindAssetId(L"a.png"), 0u);
    }
    const std::string log = ReadFile(Root() / "skin.log");
    EXPECT_NE(log.find("skin xml parse failed"), std::string::npos) << log;
    EXPECT_NE(log.find("KXSkinConfig::Initialize"), std::string::npos);
    EXPECT_NE(log.find("asset a.png has an unusable id 70000"), std::string::npos);
}

namespace {
class KXSkinGameInfoTest : public KXTempDirTest {};
} // namespace

// The settings objects are shared by the whole process, so their values are read before the skin
// is applied and used as the expected result for blank elements. Each case carries a reader that
// runs only after the apply step.
TEST_F(KXSkinGameInfoTest, TheNamedKeysLandTrimmedAndBlankOrUnnamedOnesKeepTheDefaults)
{
    CKXAppInfo& info = CKXAppInfo::GetInstance();
    CKXLauncherIniConfig& urls = CKXLauncherIniConfig::GetInstance();
    const std::wstring defaultPublisher = info.GetPublisher();
    const std::wstring defaultLauncherId = info.GetLauncherId();
    const std::wstring defaultBaseUrl = urls.GetValue(L"BaseResource", L"resourceUrl1");
    const struct {
        const char* element;
        const char* text; // as the skin writes it; null: no such element
        std::function<std::wstring()> read;
        std::wstring expected;
    } cases[] = {
        {"UninstallRegKey", "  {KEY-1}\t", [&] { return info.GetUninstallRegKey(); }, L"{KEY-1}"},
        {"WindowTitle", "\n  游戏 启动器 \n", [&] { return info.GetWindowTitle(); }, L"游戏 启动器"},
        {"LauncherRegPath", " SOFTWARE\\KXTest ", [&] { return info.GetLauncherRegPath(); }, L"SOFTWARE\\KXTest"},
        {"Publisher", "   ", [&] { return info.GetPublisher(); }, defaultPublisher},
        {"BootAutoRunTaskName", nullptr, [&] { return info.GetBootAutoRunTaskName(); }, L"KXLauncher_AutoRun_v1.0.0"},
        {"UpdateUrl1", " http://skin/u1 ", [&] { return urls.GetValue(L"Launcher", L"updateUrl1"); },
         L"http://skin/u1"},
        {"BaseResourceUrl1", "\t", [&] { return urls.GetValue(L"BaseResource", L"resourceUrl1"); }, defaultBaseUrl},
    };
    std::string gameInfo = "<game_info><AppKey> 1001 </AppKey>";
    for (const auto& c : cases) {
        // A null text leaves the element out altogether, which is a different case from an element
        // holding only blanks.
        if (c.text)
            gameInfo += std::string("<") + c.element + ">" + c.text + "</" + c.element + ">";
    }
    gameInfo += "</game_info>";
    std::string skin = Skin(kLocales);
    // The stock game_info block is cut out from its opening tag through the end of its closing tag
    // and replaced by the one built above, so the document never has two.
    const size_t from = skin.find("<game_info>");
    const size_t to = skin.find("</game_info>") + std::strlen("</game_info>");
    skin.replace(from, to - from, gameInfo);
    SkinTable t(skin, kMap);
    KXSkinConfig c;
    ASSERT_TRUE(c.Initialize());

    // Every key of the table, and one that names nothing; the AppKey element is not asked for.
    KXApplySkinGameInfo(c.GetGameInfoNode(), {"UninstallRegKey", "WindowTitle", "LauncherRegPath", "Publisher",
                                              "BootAutoRunTaskName", "UpdateUrl1", "BaseResourceUrl1", "NoSuchKey"});
    for (const auto& k : cases)
        EXPECT_EQ(k.read(), k.expected) << k.element;
    // The skin does contain an AppKey of 1001. It must have no effect because the caller did not
    // list it.
    EXPECT_EQ(info.GetLauncherId(), defaultLauncherId) << "a key the program does not name stays as it was";
}
