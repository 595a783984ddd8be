#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "Config/IniDocument.h"
#include "platform/text/KXTextCodec.h"
#include "support/KXTempDir.h"

namespace {

class IniDocumentTest : public KXTempDirTest {};

} // namespace

TEST_F(IniDocumentTest, LoadErrorsCarryTheirCodeAndText)
{
    struct Case {
        const char* content;
        int code;
        const char* lastError;
    };
    // The key before any header goes into a section whose name is empty. A later "[ ]" trims to
    // that same empty name and so counts as a duplicate, while "[]" on its own is reported as an
    // empty name. Trimming also makes "[ A ]" collide with "[A]".
    const Case cases[] = {
        {"[A]\nk=v\n[A]\n", IniDocument::kSectionExists, "section Aalready exist"},
        {"[A]\n[ A ]\n", IniDocument::kSectionExists, "section Aalready exist"},
        {"k=v\n[ ]\n", IniDocument::kSectionExists, "section already exist"},
        {"[A\n", IniDocument::kNoMatchedBracket, "no matched ] found"},
        {"[]\n", IniDocument::kEmptySectionName, "section name is empty"},
        {"[A]\n  x  \n", IniDocument::kParseLineFailed, "parse line failed:x"},
        {"[A]\nx # note\n", IniDocument::kParseLineFailed, "parse line failed:x # note"},
        {"[A]\nk=v\n", IniDocument::kOk, ""},
    };
    for (const Case& c : cases) {
        WriteFile("doc.ini", c.content);
        // A new document for each row keeps the sections and error text of one row out of the
        // next.
        IniDocument doc;
        EXPECT_EQ(doc.Load("doc.ini"), c.code) << c.content;
        EXPECT_EQ(doc.GetLastError(), c.lastError) << c.content;
    }

    IniDocument doc;
    EXPECT_EQ(doc.Load("missing.ini"), IniDocument::kOpenFailed);
    EXPECT_EQ(doc.GetLastError(), "openmissing.ini file failed");
}

TEST_F(IniDocumentTest, FirstErrorKeepsWhatWasReadBefore)
{
    // Loading stops at "broken", which has no '='. The item read before it stays available, and
    // section B, which comes after it, is not created.
    WriteFile("doc.ini", "[A]\na=1\nbroken\n[B]\nb=2\n");
    IniDocument doc;
    EXPECT_EQ(doc.Load("doc.ini"), IniDocument::kParseLineFailed);
    std::string value;
    EXPECT_EQ(doc.GetValue("A", "a", value), IniDocument::kOk);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(doc.FindSection("B"), nullptr);
}

TEST_F(IniDocumentTest, KeepsSectionsKeysAndCommentsInFileOrder)
{
    WriteFile("doc.ini", "top = before any section\r\n"
                         "# about version\r\n"
                         "\r\n"
                         "[ Version ]  # header note\r\n"
                         "  Version =  1.2.3  \r\n"
                         "[FileList]\r\n"
                         "# first file\r\n"
                         "File1 = a.bin,MD5,CRC,1,0 # right\r\n"
                         "File1 = duplicate\r\n"
                         "=nokey\r\n"
                         "empty=\r\n"
                         "eq = a=b\r\n");
    IniDocument doc;
    ASSERT_EQ(doc.Load("doc.ini"), IniDocument::kOk);
    EXPECT_EQ(doc.GetPath(), "doc.ini");

    const auto& sections = doc.GetSections();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0]->name, "");
    ASSERT_EQ(sections[0]->items.size(), 1u);
    EXPECT_EQ(sections[0]->items[0].value, "before any section");

    const IniSection* version = doc.FindSection("Version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->comment, "# about version\n\n");
    EXPECT_EQ(version->rightComment, "header note");
    EXPECT_EQ(doc.FindSection("version"), nullptr);

    const IniSection* list = doc.FindSection("FileList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), 5u);
    const std::pair<const char*, const char*> expected[] = {
        {"File1", "a.bin,MD5,CRC,1,0"}, {"File1", "duplicate"}, {"", "nokey"}, {"empty", ""}, {"eq", "a=b"},
    };
    for (size_t i = 0; i < list->items.size(); ++i) {
        EXPECT_EQ(list->items[i].key, expected[i].first) << i;
        EXPECT_EQ(list->items[i].value, expected[i].second) << i;
    }
    EXPECT_EQ(list->items[0].comment, "# first file\n");
    EXPECT_EQ(list->items[0].rightComment, "right");
    EXPECT_EQ(list->items[1].comment, "");

    std::string value, comment;
    EXPECT_EQ(doc.GetValueAndComment("FileList", "File1", value, comment), IniDocument::kOk);
    EXPECT_EQ(value, "a.bin,MD5,CRC,1,0");
    EXPECT_EQ(comment, "# first file\n");
    EXPECT_EQ(doc.GetValue("Version", "Version", value), IniDocument::kOk);
    EXPECT_EQ(value, "1.2.3");

    doc.Clear();
    EXPECT_TRUE(doc.GetSections().empty());
    EXPECT_EQ(doc.GetPath(), "");
}

TEST_F(IniDocumentTest, LookupsReportMissingSectionsAndKeys)
{
    WriteFile("doc.ini", "[S]\nn=42abc\nneg=-7\nbig=99999999999\nsmall=-99999999999\nword=abc\n");
    IniDocument doc;
    ASSERT_EQ(doc.Load("doc.ini"), IniDocument::kOk);

    std::string value = "untouched";
    EXPECT_EQ(doc.GetValue("S", "missing", value), IniDocument::kKeyNotFound);
    EXPECT_EQ(doc.GetLastError(), "not find the key missing");
    EXPECT_EQ(doc.GetValue("T", "n", value), IniDocument::kSectionNotFound);
    EXPECT_EQ(doc.GetLastError(), "not find the section T");

    struct Case {
        const char* key;
        int code;
        int value;
    };
    const Case cases[] = {
        {"n", IniDocument::kOk, 42},          {"neg", IniDocument::kOk, -7}, {"big", IniDocument::kOk, INT_MAX},
        {"small", IniDocument::kOk, INT_MIN}, {"word", IniDocument::kOk, 0}, {"missing", IniDocument::kKeyNotFound, 0},
    };
    for (const Case& c : cases) {
        int number = 123;
        EXPECT_EQ(doc.GetIntValue("S", c.key, number), c.code) << c.key;
        EXPECT_EQ(number, c.value) << c.key;
    }
}

TEST_F(IniDocumentTest, LoadsFromAGbkPath)
{
    const std::wstring name = L"\u4FE1\u606F.ini";
    std::string utf8Name, gbkName;
    ASSERT_TRUE(KXEncodeUtf8(name, utf8Name, true));
    ASSERT_TRUE(KXEncodeGbk(name, gbkName, true));
    // The file is created under the UTF-8 form of the name and loaded by the GBK form, so the two
    // encodings of one name must lead to the same file.
    WriteFile(utf8Name, "[Version]\nVersion=2\n");
    IniDocument doc;
    ASSERT_EQ(doc.Load(gbkName), IniDocument::kOk);
    std::string value;
    EXPECT_EQ(doc.GetValue("Version", "Version", value), IniDocument::kOk);
    EXPECT_EQ(value, "2");
}
