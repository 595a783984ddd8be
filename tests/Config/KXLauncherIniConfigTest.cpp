#include <gtest/gtest.h>

#include <string>

#include "Config/KXLauncherIniConfig.h"
#include "Config/KXServerSettings.h"
#include "platform/text/KXTextCodec.h"
#include "support/KXTempDir.h"

namespace {

std::string Utf8(const std::wstring& text)
{
    std::string bytes;
    // A conversion failure is reported here, next to its cause, and not only later as a wrong URL.
    EXPECT_TRUE(KXEncodeUtf8(text, bytes, true));
    return bytes;
}

// UTF-16LE with its byte-order mark (characters of the basic plane only).
std::string Utf16Le(const std::wstring& text)
{
    // The mark comes first so that the reader can tell this encoding apart from the byte-oriented
    // ones.
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return bytes;
}

std::string Gbk(const std::wstring& text)
{
    std::string bytes;
    EXPECT_TRUE(KXEncodeGbk(text, bytes, true));
    return bytes;
}

// Section names in other spellings, blanks around names and values, an empty value, an
// entry without a name, an unknown key of a table section, a game's own section.
const wchar_t kIniText[] = L"[launcher]\r\n"
                           L"  updateUrl2   =   http://file/u2   \r\n"
                           L"updateUrl1=\r\n"
                           L"=http://file/nameless\r\n"
                           L"[BaseResource]\r\n"
                           L"resourceUrl1=http://file/b1\r\n"
                           L"[ GAMERESOURCE ]\r\n"
                           L"RESOURCEURL3 = http://file/g3\r\n"
                           L"mirrorNote = \u955C\u50CF\u4E00\r\n"
                           L"[1001]\r\n"
                           L"updateUrl = http://file/1001/\u66F4\u65B0\r\n"
                           L"repairUrl =\r\n"
                           L"[Other]\r\n"
                           L"missing = __KXINI_KEY_MISSING__\r\n";

// The skin's nine URLs, as the start-up code passes them (one left out).
void ApplySkin(CKXLauncherIniConfig& config)
{
    // The blanks around this URL must be trimmed, as the expected results carry none.
    config.SetOverride(L"Launcher", L"updateUrl1", L"  http://skin/u1 ");
    config.SetOverride(L"Launcher", L"updateUrl2", L"http://skin/u2");
    config.SetOverride(L"Launcher", L"updateUrl3", L"http://skin/u3");
    config.SetOverride(L"BaseResource", L"resourceUrl1", L"http://skin/b1");
    config.SetOverride(L"BaseResource", L"resourceUrl2", L"http://skin/b2");
    config.SetOverride(L"BaseResource", L"resourceUrl3", L"http://skin/b3");
    config.SetOverride(L"GameResource", L"resourceUrl1", L"http://skin/g1");
    // A blank override counts as not set, so without a file entry this key falls through to the
    // built-in server and not to an empty URL.
    config.SetOverride(L"GameResource", L"resourceUrl2", L" \t ");
    config.SetOverride(L"GameResource", L"resourceUrl3", L"http://skin/g3");
}

// Checks the three addresses separately, so a failure names the slot that got its value from the
// wrong source.
void ExpectTriple(const KXUrlTriple& t, const std::wstring& a, const std::wstring& b, const std::wstring& c)
{
    EXPECT_EQ(t.url1, a);
    EXPECT_EQ(t.url2, b);
    EXPECT_EQ(t.url3, c);
}

class KXLauncherIniConfigTest : public KXTempDirTest {};

} // namespace

TEST_F(KXLauncherIniConfigTest, FileBeatsSkinBeatsDefaultInEveryEncoding)
{
    const std::wstring def = kKXResourceServerBaseUrl;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The text holds Chinese characters, so each encoding has to be recognised properly; plain
    // ASCII would read the same as UTF-8 and GBK.
    const Case cases[] = {
        {"UTF-8", Utf8(kIniText)},
        {"UTF-16LE with BOM", Utf16Le(kIniText)},
        {"GBK", Gbk(kIniText)},
    };
    CKXLauncherIniConfig& config = CKXLauncherIniConfig::GetInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("launcher.ini", c.bytes);
        // The shared object still holds the file of the previous case and would otherwise go on
        // answering from it.
        config.Reload();
        ApplySkin(config);

        KXUrlTriple urls;
        config.GetLauncherUpdateUrls(urls);
        // The choice is made per key, not per section: updateUrl1 is empty in the file and falls
        // to the skin, updateUrl2 comes from the file, and updateUrl3 is missing there and also
        // falls to the skin.
        ExpectTriple(urls, L"http://skin/u1", L"http://file/u2", L"http://skin/u3");
        config.GetBaseResourceUrls(urls);
        ExpectTriple(urls, L"http://file/b1", L"http://skin/b2", L"http://skin/b3");
        config.GetGameResourceUrls(urls);
        // All three sources meet in one section: the skin for the first, the server default for
        // the blank override, and the file for the third, despite its upper-case spelling.
        ExpectTriple(urls, L"http://skin/g1", def, L"http://file/g3");

        // The names passed to a lookup are trimmed and compared without case, just like those in
        // the file.
        EXPECT_EQ(config.GetValue(L" LAUNCHER ", L"UpdateURL2 "), L"http://file/u2");
        EXPECT_EQ(config.GetValue(L"GameResource", L"mirrornote"), L"\u955C\u50CF\u4E00");
        EXPECT_EQ(config.GetValue(L"Launcher", L"", L"dflt"), L"dflt") << "the nameless entry was skipped";
        EXPECT_EQ(config.GetValue(L"1001", L"updateUrl"), L"http://file/1001/\u66F4\u65B0");
        // An empty entry in a game's own section is treated like the missing installUrl key below:
        // the caller's default is returned.
        EXPECT_EQ(config.GetValue(L"1001", L"repairUrl", L"http://dflt/r"), L"http://dflt/r");
        EXPECT_EQ(config.GetValue(L"1001", L"installUrl", L"http://dflt/i"), L"http://dflt/i");
        // The file stores this reserved text as the value. It must read as a missing key, so the
        // caller gets the default or an empty string and never the marker itself.
        EXPECT_EQ(config.GetValue(L"Other", L"missing", L"dflt"), L"dflt");
        EXPECT_EQ(config.GetValue(L"Other", L"missing"), L"");
    }
}

TEST_F(KXLauncherIniConfigTest, WithoutFileTheSkinAndTheDefaultsApply)
{
    // The first two reads come before any override is set and so show the bare defaults; the skin
    // is applied only afterwards.
    const std::wstring def = kKXResourceServerBaseUrl;
    CKXLauncherIniConfig& config = CKXLauncherIniConfig::GetInstance();
    KXUrlTriple urls;
    config.GetLauncherUpdateUrls(urls);
    ExpectTriple(urls, def, def, def);
    config.GetBaseResourceUrls(urls);
    ExpectTriple(urls, def, def, def);

    ApplySkin(config);
    // The call reports success, yet the lookups below do not return the value: for a game's own
    // section only the file counts.
    EXPECT_TRUE(config.SetOverride(L"1001", L"updateUrl", L"http://skin/not-a-table-section"));
    config.GetLauncherUpdateUrls(urls);
    ExpectTriple(urls, L"http://skin/u1", L"http://skin/u2", L"http://skin/u3");
    config.GetGameResourceUrls(urls);
    ExpectTriple(urls, L"http://skin/g1", def, L"http://skin/g3");

    EXPECT_EQ(config.GetValue(L"1001", L"updateUrl", L"dflt"), L"dflt");
    EXPECT_EQ(config.GetValue(L"1001", L"updateUrl"), L"");
    // The section is known but the key is not one of the URL keys, so the resource server is not
    // used as its default.
    EXPECT_EQ(config.GetValue(L"Launcher", L"unknownKey", L"dflt"), L"dflt");
    EXPECT_EQ(config.GetValue(L"Launcher", L"unknownKey"), L"");
}

TEST_F(KXLauncherIniConfigTest, TheFileIsReadByTheFirstUse)
{
    // There is no Reload here, so the test needs a config that has not been loaded yet; the first
    // GetValue has to read the file by itself.
    WriteFile("launcher.ini", "[Launcher]\nupdateUrl3=http://file/u3\n");
    EXPECT_EQ(CKXLauncherIniConfig::GetInstance().GetValue(L"Launcher", L"updateUrl3"), L"http://file/u3");
}

TEST_F(KXLauncherIniConfigTest, AnUpdatedOverrideReplacesTheEarlierOne)
{
    CKXLauncherIniConfig& config = CKXLauncherIniConfig::GetInstance();
    config.SetOverride(L"BaseResource", L"resourceUrl2", L"http://skin/first");
    // Case and blanks differ from the first call, but both names lead to the same entry. Stored as
    // two entries, the lookup could still return the first URL.
    config.SetOverride(L"baseresource", L" RESOURCEURL2", L"http://skin/second");
    EXPECT_EQ(config.GetValue(L"BaseResource", L"resourceUrl2"), L"http://skin/second");
}

TEST_F(KXLauncherIniConfigTest, UrlValuesEndAtTheirFirstNul)
{
    CKXLauncherIniConfig& config = CKXLauncherIniConfig::GetInstance();
    // The length is passed explicitly because building from the pointer alone would stop at the
    // NUL: 14 characters of URL, the NUL and 4 of junk make 19.
    config.SetOverride(L"Launcher", L"updateUrl1", std::wstring(L"http://skin/u1\0junk", 19));
    config.SetOverride(L"Launcher", L"label", std::wstring(L"a\0b", 3));
    EXPECT_EQ(config.GetValue(L"Launcher", L"updateUrl1"), L"http://skin/u1");
    // Cutting at the NUL applies to URL keys only; another key in the same section keeps all three
    // characters.
    EXPECT_EQ(config.GetValue(L"Launcher", L"label"), std::wstring(L"a\0b", 3));
}

TEST_F(KXLauncherIniConfigTest, ValuesCutAtTheReadersBuffersAreRefused)
{
    // A section of more than 8192 characters whose cut falls inside updateUrl3, a value
    // of exactly 2047 characters (as long as the buffer holds, so it may be cut) and one
    // of 2046 (sure to be whole) in a game's section.
    const std::wstring filler = L"note=" + std::wstring(8000, L'n') + L"\r\n";
    const std::wstring url3 = L"http://file/" + std::wstring(400, L'x') + L"/u3";
    const std::wstring longValue(2047, L'v');
    const std::wstring fitting(2046, L'w');
    const std::wstring text = L"[Launcher]\r\nupdateUrl1=http://file/u1\r\n" + filler + L"updateUrl3=" + url3 +
                              L"\r\n[1001]\r\nupdateUrl=" + longValue + L"\r\nrepairUrl=" + fitting + L"\r\n";
    WriteFile("launcher.ini", Utf8(text));
    CKXLauncherIniConfig& config = CKXLauncherIniConfig::GetInstance();
    config.Reload();
    config.SetOverride(L"Launcher", L"updateUrl3", L"http://skin/u3");

    KXUrlTriple urls;
    config.GetLauncherUpdateUrls(urls);
    EXPECT_EQ(urls.url1, L"http://file/u1");
    EXPECT_EQ(urls.url3, L"http://skin/u3") << "the cut file value is not used";
    EXPECT_EQ(config.GetValue(L"1001", L"updateUrl", L"http://dflt/u"), L"http://dflt/u");
    EXPECT_EQ(config.GetValue(L"1001", L"repairUrl"), fitting);
    const std::string log = ReadFile("Launch.log");
    EXPECT_NE(log.find("CKXLauncherIniConfig section cut at 8192 characters, last entry refused section=Launcher"),
              std::string::npos);
    EXPECT_NE(log.find("CKXLauncherIniConfig value cut at 2047 characters, refused section=1001 key=updateUrl"),
              std::string::npos);
}
