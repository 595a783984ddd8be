/*
 * Checks two URI helpers: which texts count as web addresses, and how an absolute file path
 * becomes a file URI. Both are plain functions on strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/shell/KXUri.h"

TEST(KXUri, WebUrlsAreHttpOrHttpsWithAHostAndNothingElse)
{
    // The scheme matches in any case, and ports, user names, IPv6 literals and non-ASCII hosts are
    // allowed. Blanks are refused, not trimmed, and the port must fit 16 bits: 99999 exceeds
    // 65535.
    const struct {
        const char* text;
        bool web;
    } cases[] = {
        {"https://example.com/news?id=1#top", true},
        {"HTTP://example.org", true},
        {"HtTpS://x", true},
        {"http://127.0.0.1:8080/a", true},
        {"http://[::1]/", true},
        {"https://例え.jp/", true},
        {"http://user@host/", true},
        // Without a host, however the prefix reads.
        {"http://", false},
        {"https://:80/", false},
        {"http:x", false},
        {"http:/x", false},
        // Blanks and control characters anywhere, also at the ends.
        {"https://exa mple.com", false},
        {" https://example.com/", false},
        {"https://example.com/ ", false},
        {"https://a.b/\nx", false},
        {"https://a.b/\x7f", false},
        // Not well-formed.
        {"http://a.b/%zz", false},
        {"http://host:99999/", false},
        // Other schemes and texts.
        {"", false},
        {"httpx://a", false},
        {"ftp://example.com/x", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-help", false},
        {"example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KXIsWebUrl(c.text), c.web) << c.text;
}

TEST(KXUri, FilePathsBecomeEscapedFileUris)
{
    EXPECT_EQ(KXFilePathToUri("/opt/kx/a folder/index.html"), "file:///opt/kx/a%20folder/index.html");
    // Left as they are, '#' and '?' would begin a fragment or query and '%' an escape.
    EXPECT_EQ(KXFilePathToUri("/a/#?%.html"), "file:///a/%23%3F%25.html");
    // A relative path has no file URI, so the result is empty, as it is for an empty path.
    EXPECT_EQ(KXFilePathToUri("relative/index.html"), "");
    EXPECT_EQ(KXFilePathToUri(""), "");
}
