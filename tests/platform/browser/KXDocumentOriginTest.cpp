#include "platform/browser/KXDocumentOrigin.h"

#include <gtest/gtest.h>

namespace {

TEST(KXDocumentOrigin, DocumentsBelowTheFolderOnly)
{
    struct Case {
        const char* uri;
        bool under;
    };
    const Case cases[] = {
        {"file:///opt/kx/dest/index.html", true},
        {"file:///opt/kx/dest/index.html?lang=cn&debug=1#top", true},
        {"file:///opt/kx/dest/sub/page%20two.html", true},
        {"FILE:///opt/kx/dest/index.html", true},
        {"file://localhost/opt/kx/dest/index.html", true},
        {"file:///opt/kx/dest", false}, // the folder itself is no document
        {"file:///opt/kx/dest/", false},
        {"file:///opt/kx/destination/index.html", false},
        {"file:///opt/kx/dest/../secret.html", false},
        {"file:///opt/kx/dest/%2e%2e/secret.html", false},
        {"file:///opt/kx/dest/./index.html", false},
        {"file://evil.example/opt/kx/dest/index.html", false},
        {"file:///opt/kx/Dest/index.html", false}, // names are case-sensitive
        {"http://opt/kx/dest/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KXIsDocumentUnderFolder(c.uri, "/opt/kx/dest"), c.under) << c.uri;
    EXPECT_TRUE(KXIsDocumentUnderFolder("file:///opt/kx/dest/a.html", "/opt/kx/dest/"));
    EXPECT_FALSE(KXIsDocumentUnderFolder("file:///etc/passwd", "/"));
    EXPECT_FALSE(KXIsDocumentUnderFolder("file:///opt/kx/dest/a.html", ""));
    EXPECT_FALSE(KXIsDocumentUnderFolder("file:///opt/kx/dest/a.html", "opt/kx/dest"));
}

TEST(KXDocumentOrigin, FileUriToPath)
{
    EXPECT_EQ(KXFileUriToPath("file:///a/b%20c.html?x=1"), "/a/b c.html");
    EXPECT_EQ(KXFileUriToPath("https://a/b"), "");
}

} // namespace
