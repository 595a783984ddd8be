/*
 * Checks the JSON helpers on JsonCpp values, largely through tables that pair a key or index with
 * the exact expected result. One shared document supplies a value of each kind that the getters
 * must cope with, and a getter that cannot deliver is expected to answer with a default or a null
 * value instead of throwing. Setters, the array insert and the parse functions signal refusal by
 * returning false. JsonToString is used to compare content, so its compact form with a closing
 * newline is fixed here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/KXJsonUtil.h"
#include "support/KXTempDir.h"

namespace {

// The numbers sit on type limits. 4294967295 is the largest unsigned 32-bit value, so it fits
// int64_t but not int; 18446744073709551615 is the largest unsigned 64-bit value and fits neither;
// 1e300 is a real far beyond both.
const char* const kDocument = R"({
    "s": "text", "i": 5, "neg": -3, "big": 9000000000, "u": 4294967295,
    "huge": 18446744073709551615, "r": 2.7, "far": 1e300, "b": true, "n": null,
    "o": {"k": 1}, "a": [1, 2], "num": "12"
})";

Json::Value Document()
{
    Json::Value v = JsonFromString(kDocument);
    // A failed parse would give null and the getters would then return their defaults, so a slip
    // in the document shows up here first.
    EXPECT_TRUE(v.isObject());
    return v;
}

} // namespace

TEST(KXJsonUtil, StringGetterDefaultsAndConversions)
{
    const Json::Value v = Document();
    // Numbers and booleans are turned into text, while null, objects and arrays count as absent
    // and give the default.
    const struct {
        const char* key;
        std::string result;
    } cases[] = {
        {"s", "text"}, {"i", "5"},    {"b", "true"},       {"n", "dflt"},
        {"o", "dflt"}, {"a", "dflt"}, {"missing", "dflt"}, {"", "dflt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonGetString(v, c.key, "dflt"), c.result) << c.key;
    // None of these three roots can have members, so the type of the root has to be tested before
    // the key is looked up.
    EXPECT_EQ(JsonGetString(Json::Value(), "s", "dflt"), "dflt");
    EXPECT_EQ(JsonGetString(Json::Value(Json::arrayValue), "s", "dflt"), "dflt");
    EXPECT_EQ(JsonGetString(Json::Value("text"), "s", "dflt"), "dflt");
}

TEST(KXJsonUtil, NumberGettersNeverThrowOnOtherTypes)
{
    const Json::Value v = Document();
    // A number is delivered only if it fits the requested type: "big" gives -1 as int but
    // 9000000000 as int64_t. The real 2.7 loses its fraction, true counts as 1, and the string
    // "12" is not parsed as a number.
    const struct {
        const char* key;
        int asInt;
        int64_t asInt64;
    } cases[] = {
        {"i", 5, 5},
        {"neg", -3, -3},
        {"big", -1, 9000000000LL},
        {"u", -1, 4294967295LL},
        {"huge", -1, -1},
        {"r", 2, 2},
        {"far", -1, -1},
        {"b", 1, 1},
        {"n", -1, -1},
        {"s", -1, -1},
        {"num", -1, -1},
        {"o", -1, -1},
        {"a", -1, -1},
        {"missing", -1, -1},
        {"", -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonGetInt(v, -1, c.key), c.asInt) << c.key;
        EXPECT_EQ(JsonGetInt64(v, -1, c.key), c.asInt64) << c.key;
    }
    // The default is 7 here so that a getter with a fixed -1 would be caught. In the last call the
    // root itself is the number 3, which must not be taken for the member.
    EXPECT_EQ(JsonGetInt(Json::Value(), 7, "i"), 7);
    EXPECT_EQ(JsonGetInt(Json::Value(Json::arrayValue), 7, "i"), 7);
    EXPECT_EQ(JsonGetInt64(Json::Value(3), 7, "i"), 7);
}

TEST(KXJsonUtil, ObjectAndArrayItems)
{
    const Json::Value v = Document();
    EXPECT_EQ(JsonGetObject(v, "o")["k"].asInt(), 1);
    // A member that is present but null looks the same to the caller as a missing one.
    EXPECT_TRUE(JsonGetObject(v, "n").isNull());
    EXPECT_TRUE(JsonGetObject(v, "missing").isNull());
    EXPECT_TRUE(JsonGetObject(v, "").isNull());
    EXPECT_TRUE(JsonGetObject(Json::Value(Json::arrayValue), "o").isNull());

    const Json::Value a = JsonFromString(R"(["x", 1, {"k": 1}, null])");
    EXPECT_EQ(JsonGetArrayItem(a, 1).asInt(), 1);
    // The array has four items, so 4 is the first index past the end.
    EXPECT_TRUE(JsonGetArrayItem(a, 4).isNull());
    EXPECT_TRUE(JsonGetArrayItem(a, -1).isNull());
    EXPECT_TRUE(JsonGetArrayItem(v, 0).isNull());
    // The number at index 1 becomes text. The object at 2, the null at 3 and index 4 past the end
    // give an empty string, so a caller cannot tell them from a stored empty string.
    const std::vector<std::string> strings{"x", "1", "", "", ""};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(JsonGetArrayItemString(a, i), strings[i]) << i;
    EXPECT_EQ(JsonGetArrayItemString(v, 0), "");
}

TEST(KXJsonUtil, SettersNeedAnObject)
{
    // A default-constructed value is null. JsonCpp itself would turn null into an object on the
    // first member write; the setter has to refuse and leave it null.
    Json::Value v;
    EXPECT_FALSE(JsonSetString(v, "k", "x"));
    EXPECT_TRUE(v.isNull());
    JsonResetValue(v, Json::objectValue);
    EXPECT_TRUE(JsonSetString(v, "s", "x"));
    EXPECT_TRUE(JsonSetInt(v, 5, "i"));
    EXPECT_TRUE(JsonSetInt64(v, 9000000000LL, "big"));
    EXPECT_TRUE(JsonSetValue(v, "a", Json::Value(Json::arrayValue)));
    EXPECT_FALSE(JsonSetString(v, "", "x"));
    // JsonCpp keeps members sorted by key, so the order of the calls above does not matter. The
    // refused empty key has left no member behind.
    EXPECT_EQ(JsonToString(v), "{\"a\":[],\"big\":9000000000,\"i\":5,\"s\":\"x\"}\n");

    Json::Value array(Json::arrayValue);
    EXPECT_FALSE(JsonSetString(array, "k", "x"));
    EXPECT_FALSE(JsonSetInt(array, 1, "k"));
    Json::Value text("t");
    EXPECT_FALSE(JsonSetValue(text, "k", Json::Value(1)));
    // The refused call must not have replaced the string with an object.
    EXPECT_EQ(text.asString(), "t");
}

TEST(KXJsonUtil, ArrayInsertTable)
{
    // Index 2 equals the size and appends. 5 and -1 lie outside the array and append too, rather
    // than failing or padding with nulls.
    const struct {
        int index;
        const char* result;
    } cases[] = {
        {0, "[3,1,2]\n"}, {1, "[1,3,2]\n"}, {2, "[1,2,3]\n"}, {5, "[1,2,3]\n"}, {-1, "[1,2,3]\n"},
    };
    for (const auto& c : cases) {
        Json::Value a = JsonFromString("[1,2]");
        EXPECT_TRUE(JsonArrayInsert(a, c.index, Json::Value(3))) << c.index;
        EXPECT_EQ(JsonToString(a), c.result) << c.index;
    }
    Json::Value empty(Json::arrayValue);
    EXPECT_TRUE(JsonArrayInsert(empty, 0, Json::Value("x")));
    EXPECT_EQ(JsonToString(empty), "[\"x\"]\n");
    Json::Value object(Json::objectValue);
    EXPECT_FALSE(JsonArrayInsert(object, 0, Json::Value(3)));
    Json::Value null;
    // Index -1 appends to an array, but a null value is not promoted to one.
    EXPECT_FALSE(JsonArrayInsert(null, -1, Json::Value(3)));
    EXPECT_TRUE(null.isNull());
}

TEST(KXJsonUtil, ParsingAndWriting)
{
    EXPECT_EQ(JsonToString(Json::Value(Json::objectValue)), "{}\n");
    // Blanks between tokens vanish, and the three UTF-8 bytes E4 B8 AD come out as one ASCII
    // escape.
    EXPECT_EQ(JsonToString(JsonFromString(" {\"a\" : [1, \"\xE4\xB8\xAD\"]} ")), "{\"a\":[1,\"\\u4e2d\"]}\n");

    EXPECT_TRUE(JsonFromString("{\"a\":").isNull());
    EXPECT_TRUE(JsonFromString("").isNull());
    // Nesting past the reader's depth limit fails instead of throwing.
    EXPECT_TRUE(JsonFromString(std::string(5000, '[')).isNull());
    Json::Value v;
    // This text is balanced, so its depth of 5000 is the sole reason to fail; the unclosed text
    // above would fail anyway.
    EXPECT_FALSE(JsonParseString(v, std::string(5000, '[') + std::string(5000, ']')));
    EXPECT_FALSE(JsonParseString(v, "{bad}"));
    EXPECT_TRUE(JsonParseString(v, "[1]"));
    EXPECT_TRUE(v.isArray());
}

TEST_F(KXTempDirTest, JsonParseFile)
{
    WriteFile("good.json", "{\"k\": \"v\"}");
    WriteFile("empty.json", "");
    WriteFile("bad.json", "{");
    Json::Value v;
    EXPECT_TRUE(JsonParseFile(v, "good.json"));
    EXPECT_EQ(JsonGetString(v, "k", ""), "v");
    // Empty content is a failure, not an empty object. False does not tell the caller whether the
    // file was missing, empty or malformed.
    EXPECT_FALSE(JsonParseFile(v, "empty.json"));
    EXPECT_FALSE(JsonParseFile(v, "bad.json"));
    EXPECT_FALSE(JsonParseFile(v, "missing.json"));
    EXPECT_FALSE(JsonParseFile(v, ""));
}
