/*
 * Checks a file-size lookup that accepts GBK as well as UTF-8 path bytes and answers -1 for
 * anything but a readable regular file, and a comma splitter that drops empty pieces.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "mo/MoFileLibUtil.h"
#include "platform/text/KXTextCodec.h"
#include "support/KXTempDir.h"

class MoFileLibUtilTest : public KXTempDirTest {};

TEST_F(MoFileLibUtilTest, GetFileSizeA)
{
    WriteFile("file.bin", std::string(1234, 'x'));
    WriteFile("empty.bin", "");
    std::filesystem::create_directories("folder");
    EXPECT_EQ(MoGetFileSizeA("file.bin"), 1234);
    EXPECT_EQ(MoGetFileSizeA((Root() / "file.bin").string()), 1234);
    EXPECT_EQ(MoGetFileSizeA("empty.bin"), 0);
    EXPECT_EQ(MoGetFileSizeA(""), -1);
    EXPECT_EQ(MoGetFileSizeA("missing.bin"), -1);
    EXPECT_EQ(MoGetFileSizeA("folder"), -1);

    // ANSI: legacy GBK bytes name the same file as its UTF-8 name.
    WriteFile("sub/\u4e2d\u6587.bin", "12345");
    std::string gbk;
    // Asserted rather than expected, because the size check below means nothing without the GBK
    // bytes.
    ASSERT_TRUE(KXEncodeGbk(L"sub\\\u4e2d\u6587.bin", gbk, true));
    EXPECT_EQ(MoGetFileSizeA(gbk), 5);
    EXPECT_EQ(MoGetFileSizeA("sub\\\u4e2d\u6587.bin"), 5);
}

TEST(MoFileLibUtil, SplitString)
{
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    };
    // Empty pieces vanish but spaces stay: "a,,b," gives 2 parts, ",,," gives 0.
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,b,", {"a", "b"}},
        {",lead", {"lead"}},
        {"one", {"one"}},
        {",,,", {}},
        {"", {}},
        {nullptr, {}},
        {" a , b ", {" a ", " b "}},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so a call that appended instead of replacing would fail, also for
        // null and empty text.
        std::vector<std::string> parts = {"stale"};
        EXPECT_EQ(MoSplitString(c.text, parts), static_cast<int>(c.parts.size())) << (c.text ? c.text : "(null)");
        EXPECT_EQ(parts, c.parts) << (c.text ? c.text : "(null)");
    }
}
