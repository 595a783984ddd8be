/*
 * Checks how desktop entry files are quoted, parsed, changed and written back. Set touches only
 * its own key's line, so comments, blank lines, other groups and unknown lines come out of
 * Serialize as they went in.
 */
#include <gtest/gtest.h>

#include "platform/shell/KXDesktopEntry.h"

TEST(KXDesktopEntry, ExecQuotingAndKeptLines)
{
    // '%' introduces field codes in Exec, so it is doubled, and that alone needs no quotes.
    const struct {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"$HOME`x`", "\"\\$HOME\\`x\\`\""},
        {"50%", "50%%"},
        {"a;b|c&", "\"a;b|c&\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"-game=12", "-game=12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KXDesktopEntry::QuoteExecArgument(c.arg), c.quoted) << c.arg;

    KXDesktopEntry entry;
    entry.Parse("# keep me\n[Desktop Entry]\nName=X\nHidden = false\n\n[Desktop Action new]\nName=Y\n");
    // Hidden is replaced where it stands, while the new Exec goes to the end of its group, before
    // the blank line.
    entry.Set("Hidden", "true");
    entry.Set("Exec", " lead");
    EXPECT_EQ(entry.Get("Name"), "X");
    EXPECT_EQ(entry.Serialize(),
              "# keep me\n[Desktop Entry]\nName=X\nHidden=true\nExec=\\slead\n\n[Desktop Action new]\nName=Y\n");
    EXPECT_EQ(entry.Get("Exec"), " lead");
}

// A hand-edited entry with a line outside the format still loads, changes and keeps it.
TEST(KXDesktopEntry, ALineOutsideTheFormatIsKeptAndTheEntryStillChanges)
{
    KXDesktopEntry entry;
    entry.Parse("[Desktop Entry]\nName=X\nstray line\nHidden=false\n");
    EXPECT_EQ(entry.Get("Name"), "X");
    entry.Set("Hidden", "true");
    EXPECT_EQ(entry.Serialize(), "[Desktop Entry]\nName=X\nstray line\nHidden=true\n");
}
