/*
 * Checks the script text that hands data to the page and the compact JSON form. Quotes and
 * backslashes must be escaped in both arguments, or they would end or alter the single-quoted
 * literals.
 */
#include "cef/CVTWebClient.h"

#include <gtest/gtest.h>

namespace {

TEST(CVTWebClientScript, EscapesForASingleQuotedLiteral)
{
    EXPECT_EQ(CVTWebClient::BuildSetVTJSDataScript("gamelist", "W10="),
              "window.vueMethods.setVTJSData('gamelist', 'W10=');");
    EXPECT_EQ(CVTWebClient::BuildSetVTJSDataScript("it's\\x", "a'b\\c"),
              "window.vueMethods.setVTJSData('it\\'s\\\\x', 'a\\'b\\\\c');");
}

TEST(CVTWebClientScript, EmptyContainersKeepTheirJson)
{
    EXPECT_EQ(CVTWebClient::CompactJson(Json::Value(Json::arrayValue)), "[]");
    EXPECT_EQ(CVTWebClient::CompactJson(Json::Value(Json::objectValue)), "{}");
    // A null value gives an empty string, unlike the empty containers above.
    EXPECT_EQ(CVTWebClient::CompactJson(Json::Value()), "");
    Json::Value v;
    v["appkey"] = "1";
    v["list"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(CVTWebClient::CompactJson(v), "{\"appkey\":\"1\",\"list\":[]}");
}

} // namespace
