#include <gtest/gtest.h>

#include "Config/KXLegacyGameIni.h"
#include "support/KXTempDir.h"

namespace {

class KXLegacyGameIniTest : public KXTempDirTest {};

TEST_F(KXLegacyGameIniTest, ReadsTheGameSection)
{
    struct Case {
        std::string file;
        bool ok;
        KXLegacyGameInfo info;
    };
    const Case cases[] = {
        {"[game]\r\nreg=SOFTWARE\\KX\\1001\r\nappkey = 1001 \r\nrunbin=bin/game\r\ngameName=Game\r\ngameIcon=g.ico\r\n",
         true,
         {L"SOFTWARE\\KX\\1001", L"1001", L"bin/game", L"Game", L"g.ico"}},
        // GBK, as older games wrote it.
        {"[GAME]\nreg=r\nappkey=1\ngameName=\xD3\xCE\xCF\xB7\n", true, {L"r", L"1", L"", L"游戏", L""}},
        {"[game]\nreg=r\nappkey=  \nrunbin=x\n", false, {L"", L"", L"x", L"", L""}},
        {"[other]\nreg=r\nappkey=1\n", false, {}},
    };
    for (const Case& c : cases) {
        WriteFile("GameInfo.ini", c.file);
        KXLegacyGameInfo info{L"old", L"old", L"old", L"old", L"old"};
        EXPECT_EQ(ReadLegacyGameInfo(L"GameInfo.ini", info), c.ok) << c.file;
        EXPECT_EQ(info.reg, c.info.reg) << c.file;
        EXPECT_EQ(info.appkey, c.info.appkey) << c.file;
        EXPECT_EQ(info.runbin, c.info.runbin) << c.file;
        EXPECT_EQ(info.gameName, c.info.gameName) << c.file;
        EXPECT_EQ(info.gameIcon, c.info.gameIcon) << c.file;
    }

    KXLegacyGameInfo info;
    info.reg = L"old";
    EXPECT_FALSE(ReadLegacyGameInfo(L"missing.ini", info));
    EXPECT_EQ(info.reg, L"");
    EXPECT_FALSE(ReadLegacyGameInfo(L"  ", info));
}

TEST_F(KXLegacyGameIniTest, SingleValues)
{
    WriteFile("old/GameInfo.ini", "[game]\nappkey=1001\nlong=" + std::string(300, 'x') + "\n");
    EXPECT_EQ(ReadLegacyGameIniValue(L"old\\GameInfo.ini", L"appkey"), L"1001");
    // A long value is cut, not refused: of the 300 characters in the file the first 259 come back.
    EXPECT_EQ(ReadLegacyGameIniValue(L"old/GameInfo.ini", L"long"), std::wstring(259, L'x'));
    EXPECT_EQ(ReadLegacyGameIniValue(L"old/GameInfo.ini", L"missing"), L"");
    EXPECT_EQ(ReadLegacyGameIniValue(L"none.ini", L"appkey"), L"");
}

} // namespace
