/*
 * Compares the loaded skin with tables of expected rows and reports through gtest. The checks get
 * the skin from LoadedSkin, reach a node with Dialog and FindControl, and compare its attributes
 * with UTF-8 literals widened by W. ExpectReferencesResolve goes the other way: it walks the tree
 * itself and so covers nodes that no table names. A failed ASSERT leaves just the helper it stands
 * in, and the calling test goes on with its next statement.
 */
#pragma once

// Checks shared by the per-program skin resource tests. Each test program links one
// program's compiled-in resources, so KXSkinConfig reads exactly what that program ships.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinParse.h"
#include "common/KXStringUtil.h"
#include "platform/draw/KXImage.h"
#include "platform/resources/KXResourceTable.h"

namespace kxskincheck {

// The tables hold narrow UTF-8 literals while the skin hands out wide strings, so expected values
// pass through here before a comparison.
inline std::wstring W(const char* text)
{
    return Utf8ToCString(text);
}

inline KXSkinConfig& LoadedSkin()
{
    KXSkinConfig& skin = KXSkinConfig::Instance();
    // The result of Initialize is dropped, so the instance comes back even after a failed load,
    // and the next call tries again. That is why the checks first assert IsLoaded or a non-empty
    // node.
    if (!skin.IsLoaded())
        skin.Initialize();
    return skin;
}

// One image of the asset map: its resource id and the pixel size it is drawn at.
struct AssetSpec {
    const char* name;
    uint32_t id;
    int width;
    int height;
};

// One control of a dialog. rect of -1 skips the position check; group as
// KXSkinNode::GetDisplayGroup reads it (-1 always); empty texts mean "none".
struct ControlSpec {
    const char* dialog;
    const char* name;
    const char* element;
    int x, y, w, h;
    int group;
    const char* textKey;
    const char* eventType;
    const char* eventParams;
};

// The size is the unscaled one written in the skin, and background is the asset name in
// layeredPng, not a resource id.
struct DialogSpec {
    const char* tag;
    int designWidth;
    int designHeight;
    const char* background;
};

// The first control element with that name under node, looking into panels.
inline KXSkinNode FindControl(const KXSkinNode& node, const std::wstring& name)
{
    for (const KXSkinNode& child : node.GetChildren("")) {
        // The name is tested before the descent, so a panel can itself be the result, as
        // install_path_panel is. The search is depth first: a match inside an earlier panel wins
        // over a later sibling.
        if (child.GetAttr("name") == name)
            return child;
        // Only Panel elements are entered. A name nested under another kind of element is not
        // found.
        if (child.GetName() == "Panel") {
            KXSkinNode inner = FindControl(child, name);
            if (!inner.IsEmpty())
                return inner;
        }
    }
    // An empty node means not found, and the recursion above relies on that to move on to the next
    // sibling.
    return {};
}

inline KXSkinNode Dialog(const char* tag)
{
    return LoadedSkin().GetSkinControlsNode().GetChild(tag);
}

inline bool HasLocaleKey(const std::wstring& key)
{
    // Passed as the default, so getting it back means the key is unknown. The control character
    // keeps it from equalling a real text, and the m ends the hex escape because it is not a hex
    // digit.
    const std::wstring missing = L"\x01missing";
    return LoadedSkin().GetLocalText(key.c_str(), missing) != missing;
}

inline void ExpectAssets(const std::vector<AssetSpec>& assets)
{
    KXSkinConfig& skin = LoadedSkin();
    ASSERT_TRUE(skin.IsLoaded());
    std::set<std::wstring> expectedNames;
    for (const AssetSpec& a : assets) {
        SCOPED_TRACE(a.name);
        expectedNames.insert(W(a.name));
        // Checks the name-to-id step on its own. The bytes below are fetched by the expected id,
        // so a wrong map entry and a wrong image show up as separate failures.
        EXPECT_EQ(skin.FindAssetId(W(a.name)), a.id);
        std::span<const uint8_t> bytes = KXFindResource(a.id, KX_RT_PNG);
        // Stops the whole helper, not just this row: later rows and the completeness checks below
        // are skipped.
        ASSERT_FALSE(bytes.empty());
        KXImage image = KXImage::FromPngBytes(bytes.data(), bytes.size());
        ASSERT_FALSE(image.IsEmpty()) << "does not decode as PNG";
        EXPECT_EQ(image.Width(), a.width);
        EXPECT_EQ(image.Height(), a.height);
    }
    // The map holds nothing else, and load_assets lists the same files.
    std::span<const uint8_t> map = KXFindResource(251, KX_RT_RCDATA);
    // The raw map is searched as text because FindAssetId can only confirm names it is asked for,
    // while a count also reveals extra entries. The string is built from a range since the bytes
    // need not end in a zero.
    std::string mapText(map.begin(), map.end());
    size_t count = 0;
    // The space after the tag name keeps a longer name such as "<assets" from being counted.
    // Searching on from at + 1 moves past the current hit, so the loop ends.
    for (size_t at = mapText.find("<asset "); at != std::string::npos; at = mapText.find("<asset ", at + 1))
        ++count;
    EXPECT_EQ(count, assets.size());
    std::set<std::wstring> listed;
    for (const KXSkinNode& file : skin.GetRootNode().GetChild("load_assets").GetChildren("file"))
        listed.insert(file.GetAttr("name"));
    // Both sides are sets, so the order of the files and repeated entries make no difference.
    EXPECT_EQ(listed, expectedNames);
}

inline void ExpectDialogs(const std::vector<DialogSpec>& dialogs)
{
    for (const DialogSpec& d : dialogs) {
        SCOPED_TRACE(d.tag);
        KXSkinNode node = Dialog(d.tag);
        ASSERT_FALSE(node.IsEmpty());
        EXPECT_EQ(node.GetIntAttr("designWidth", 0), d.designWidth);
        EXPECT_EQ(node.GetIntAttr("designHeight", 0), d.designHeight);
        EXPECT_EQ(node.GetAttr("layeredPng"), W(d.background));
        // The comparison above proves only the spelling. A non-zero id shows that the name also
        // resolves through the asset map.
        EXPECT_NE(node.GetAssetAttr("layeredPng"), 0u);
    }
}

inline void ExpectControls(const std::vector<ControlSpec>& controls)
{
    for (const ControlSpec& c : controls) {
        SCOPED_TRACE(std::string(c.dialog) + "/" + c.name);
        KXSkinNode node = FindControl(Dialog(c.dialog), W(c.name));
        ASSERT_FALSE(node.IsEmpty()) << "control missing";
        EXPECT_EQ(node.GetName(), c.element);
        // x alone decides: a negative x skips all four numbers, whatever y, w and h hold.
        if (c.x >= 0) {
            // The default of -1 keeps an absent attribute apart from a written 0, so a row with
            // width 0 expects that 0 to stand in the skin.
            EXPECT_EQ(node.GetIntAttr("posx", -1), c.x);
            EXPECT_EQ(node.GetIntAttr("posy", -1), c.y);
            EXPECT_EQ(node.GetIntAttr("width", -1), c.w);
            EXPECT_EQ(node.GetIntAttr("height", -1), c.h);
        }
        EXPECT_EQ(node.GetDisplayGroup(), c.group);
        // This is the locale key, not the displayed wording, which ExpectLocaleTexts covers.
        EXPECT_EQ(node.GetAttr("text"), W(c.textKey));
        EXPECT_EQ(node.GetAttr("eventType"), W(c.eventType));
        EXPECT_EQ(node.GetAttr("eventParams"), W(c.eventParams));
    }
}

// Texts of the default locale, compared exactly; every key also has an English text.
inline void ExpectLocaleTexts(const std::vector<std::pair<const char*, const char*>>& texts)
{
    KXSkinConfig& skin = LoadedSkin();
    ASSERT_TRUE(skin.IsLoaded());
    EXPECT_EQ(skin.GetSupportedLocales(), std::vector<std::wstring>{L"cn"});
    EXPECT_EQ(skin.GetCurrentLocale(), L"cn");
    std::set<std::wstring> english;
    // English is not among the supported locales asserted above, so its texts are read straight
    // from the skin tree instead of through GetLocalText. Entries with an empty text are left out
    // and count as missing.
    for (const KXSkinNode& locale : skin.GetRootNode().GetChild("locales").GetChildren("locale"))
        if (locale.GetAttr("id") == L"en")
            for (const KXSkinNode& s : locale.GetChildren("s"))
                if (!s.GetText().empty())
                    english.insert(s.GetAttr("key"));
    for (const auto& [key, text] : texts) {
        SCOPED_TRACE(key);
        EXPECT_EQ(skin.GetLocalText(W(key).c_str(), L"\x01missing"), W(text));
        EXPECT_TRUE(english.count(W(key))) << "no English text";
    }
}

// Colours, alignments and flags are written in a form the parsers understand (a malformed
// one silently falls back to the default), and every button has a loadable normal image.
inline void ExpectAttributesParse(const KXSkinNode& node)
{
    const uint32_t bad = 0x01000000; // no COLORREF has this bit
    for (const char* attr : {"textColor", "hoverColor", "textColorDisabled", "separatorColor", "bgColor"}) {
        std::wstring value = node.GetAttr(attr);
        if (!value.empty()) {
            // The parser returns its default for text it cannot read, so getting bad back means
            // malformed. An absent attribute is skipped.
            EXPECT_NE(KXSkinParseColor(value, bad), bad) << attr << " malformed";
        }
    }
    static const std::set<std::wstring> kAligns = {L"left", L"center", L"right", L"top", L"bottom", L"autocenter"};
    std::wstring align = node.GetAttr("textAlign");
    if (!align.empty()) {
        EXPECT_TRUE(kAligns.count(align)) << "unknown textAlign";
    }
    for (const char* attr : {"fontBold", "hitTestFullRect", "hoverZoom", "singleLineEllipsis", "keepAspect"}) {
        std::wstring value = node.GetAttr(attr);
        if (!value.empty()) {
            // Parsed twice with opposite defaults: a recognised word gives the same answer both
            // times, an unknown one gives true and then false.
            EXPECT_EQ(KXSkinParseBool(value, true), KXSkinParseBool(value, false)) << attr << " not a boolean";
        }
    }
    if (node.GetName() == "Button" || node.GetName() == "CheckBox") {
        KXSkinControlDesc desc;
        EXPECT_TRUE(KXSkinParseButtonAttributes(node, desc)) << "button rejected";
        EXPECT_EQ(desc.checkBox, node.GetName() == "CheckBox");
    }
}

// Every asset attribute resolves through the map and every text key has a text, except
// the keys a program leaves undefined on purpose.
inline void ExpectReferencesResolve(const std::set<std::wstring>& undefinedKeys = {})
{
    // Only the attributes listed here are looked up, so a new attribute that names an image must
    // be added or its references go unchecked.
    static const char* const kAssetAttrs[] = {"layeredPng",    "normalResID", "hoverResID",      "pressedResID",
                                              "disabledResID", "bgResID",     "backgroundResID", "shapeResID",
                                              "progressResID", "headResID",   "resID",           "pictureResID",
                                              "bgTop",         "bgMiddle",    "bgBottom",        "iconAsset"};
    KXSkinConfig& skin = LoadedSkin();
    ASSERT_TRUE(skin.IsLoaded());
    std::vector<KXSkinNode> pending = skin.GetSkinControlsNode().GetChildren("");
    // The tray menu lies outside the controls node, so it is queued separately. A skin without one
    // is accepted.
    KXSkinNode tray = skin.GetRootNode().GetChild("tray_menu");
    if (!tray.IsEmpty())
        pending.push_back(tray);
    while (!pending.empty()) {
        // Copied before pop_back, which would leave a reference to the last element dangling.
        KXSkinNode node = pending.back();
        pending.pop_back();
        SCOPED_TRACE(node.GetName() + " " + CStringToUtf8(node.GetAttr("name")));
        for (const char* attr : kAssetAttrs) {
            std::wstring value = node.GetAttr(attr);
            if (!value.empty()) {
                EXPECT_NE(skin.FindAssetId(value), 0u) << attr << " not in the asset map";
            }
        }
        std::wstring key = node.GetAttr("text");
        // An exempted key skips only the text lookup; the node's images and attributes are still
        // checked.
        if (!key.empty() && !undefinedKeys.count(key)) {
            EXPECT_TRUE(HasLocaleKey(key)) << "no text for key " << CStringToUtf8(key);
        }
        ExpectAttributesParse(node);
        for (const KXSkinNode& child : node.GetChildren(""))
            pending.push_back(child);
    }
}

inline void ExpectGameInfo(const std::vector<std::pair<const char*, const char*>>& values)
{
    KXSkinNode info = LoadedSkin().GetGameInfoNode();
    ASSERT_FALSE(info.IsEmpty());
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        // With an empty default, an expected "" is met by an absent child as well as by an empty
        // one.
        EXPECT_EQ(info.GetChildText(key, L""), W(value));
    }
}

} // namespace kxskincheck
