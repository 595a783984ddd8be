/*
 * Looks up resources by number and type, first in the table built into the program and then in one
 * installed at run time. The installed table applies to the whole process and the second test
 * leaves it empty, so the test of the compiled-in set has to run first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/draw/KXImage.h"
#include "platform/resources/KXResourceTable.h"

namespace {

std::string ReadText(const std::filesystem::path& p)
{
    // Binary mode and rdbuf keep every byte, which the comparison with the PNG needs.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string AsText(std::span<const uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const std::filesystem::path kResDir = std::filesystem::path(KX_TEST_DATA_DIR) / "kxtest";

} // namespace

// The build compiled tests/data/kxtest into this program.
TEST(KXFindResource, AnswersTheCompiledInSet)
{
    EXPECT_EQ(AsText(KXFindResource(250, KX_RT_RCDATA)), ReadText(kResDir / "KXSkin.xml"));
    // Type names match without regard to case.
    EXPECT_EQ(AsText(KXFindResource(251, L"rcdata")), ReadText(kResDir / "KXSkin_asset_map.xml"));
    const auto png = KXFindResource(30001, KX_RT_PNG);
    EXPECT_EQ(AsText(png), ReadText(kResDir / "item_test_bg.png"));
    EXPECT_EQ(KXImage::FromPngBytes(png.data(), png.size()).Width(), 120);
    EXPECT_FALSE(KXFindResource(30002, L"png").empty());

    EXPECT_TRUE(KXFindResource(30001, KX_RT_RCDATA).empty()) << "the type is part of the key";
    EXPECT_TRUE(KXFindResource(250, KX_RT_PNG).empty());
    EXPECT_FALSE(KXFindResource(30004, KX_RT_PNG).empty());
    EXPECT_TRUE(KXFindResource(30005, KX_RT_PNG).empty());
    EXPECT_TRUE(KXFindResource(250, L"RCDATAX").empty());
    EXPECT_TRUE(KXFindResource(250, L"").empty());
}

TEST(KXFindResource, InstalledTableReplacesTheCompiledOne)
{
    // Static storage keeps the entries valid after Install returns.
    static const uint8_t bytes[] = {1, 2, 3};
    static const KXResourceEntry entries[] = {{7, "PNG", bytes, sizeof(bytes)}};
    KXResourceTable::Install(entries, 1);
    EXPECT_EQ(KXFindResource(7, KX_RT_PNG).size(), 3u);
    EXPECT_TRUE(KXFindResource(250, KX_RT_RCDATA).empty());
    // A null table holds nothing, whatever count comes with it.
    KXResourceTable::Install(nullptr, 5);
    EXPECT_TRUE(KXFindResource(7, KX_RT_PNG).empty());
}
