/*
 * Covers the steps that turn a base address and a relative path into a download URL: joining,
 * evening out slashes, and percent-encoding the path. Tables check the steps one by one, and the
 * last test chains them in the order they depend on.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/KXUrlUtil.h"

TEST(KXUrlUtil, NormalizeTable)
{
    // The slashes after a scheme's colon survive. Collapsing alone leaves backslashes in place;
    // normalising must turn them first, or "b\/c" would end up as "b//c".
    const struct {
        std::wstring url, collapsed, normalized;
    } cases[] = {
        {L"http://host//dir\\\\a//b", L"http://host/dir\\\\a/b", L"http://host/dir/a/b"},
        {L"https://h///x////y", L"https://h/x/y", L"https://h/x/y"},
        {L"file:///opt/x", L"file:///opt/x", L"file:///opt/x"},
        {L"a//b\\/c", L"a/b\\/c", L"a/b/c"},
        {L"//a", L"/a", L"/a"},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CollapseUrlSlashes(c.url), c.collapsed) << c.url;
        EXPECT_EQ(NormalizeUrl(c.url), c.normalized) << c.url;
    }
}

TEST(KXUrlUtil, JoinTable)
{
    // Trailing slashes of either kind are stripped from the base and one is put back, but the path
    // is taken as it stands, so "/a" yields a double slash. An empty side adds no separator.
    const struct {
        std::wstring base, path, joined;
    } cases[] = {
        {L"http://h/base/", L"a/b", L"http://h/base/a/b"},
        {L"http://h/base\\/", L"a\\b", L"http://h/base/a\\b"},
        {L"http://h/base", L"/a", L"http://h/base//a"},
        {L"http://h/base//", L"", L"http://h/base"},
        {L"", L"/a/b", L"/a/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinUrl(c.base, c.path), c.joined) << c.base << L" + " << c.path;
}

TEST(KXUrlUtil, EncodeTable)
{
    // "%" is encoded even in front of hex digits, so "a%20b" becomes "a%2520b": encode a URL once.
    // The part before the path keeps its "@" and ":".
    const struct {
        std::wstring url, encoded;
    } cases[] = {
        {L"http://cdn.example.com/dir/a b/\u4E2D.pak", L"http://cdn.example.com/dir/a%20b/%E4%B8%AD.pak"},
        {L"http://h/~user/x", L"http://h/%7Euser/x"},
        {L"http://h/100%.pak", L"http://h/100%25.pak"},
        {L"http://h/a%20b", L"http://h/a%2520b"},
        {L"http://h/a+b", L"http://h/a%2Bb"},
        // A '#' or '?' in the path belongs to a file name.
        {L"http://h/a#b.pak", L"http://h/a%23b.pak"},
        {L"http://h/what?.pak", L"http://h/what%3F.pak"},
        {L"http://h/k=v&x-y_z.@:", L"http://h/k=v&x-y_z.@:"},
        {L"http://h//dir\\file", L"http://h/dir/file"},
        {L"http://user@Host:8080", L"http://user@Host:8080"},
        {L"dir\\a b", L"dir/a%20b"},
        {std::wstring(L"dir/a\0b", 7), L"dir/a"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeUrlPath(c.url), c.encoded) << c.url;
}

TEST(KXUrlUtil, PercentEncode)
{
    EXPECT_EQ(PercentEncodeUrl(L"a b%c"), L"a%20b%25c");
    // A NUL is dropped here and the text after it kept, whereas EncodeUrlPath stops there.
    EXPECT_EQ(PercentEncodeUrl(std::wstring(L"a\0b", 3)), L"ab");
    EXPECT_EQ(PercentEncodeUrl(L"\u00E9"), L"%C3%A9");
    EXPECT_EQ(PercentEncodeUrl(L"x\xD800"), L"");
}

TEST(KXUrlUtil, DownloadUrlKeepsRoomForTheQueryAddedAfterwards)
{
    // The download flow: join, normalise, encode, then the cache buster is added with '?'
    // when the URL holds none. A file named with '?' must not take that role.
    const std::wstring url = EncodeUrlPath(NormalizeUrl(JoinUrl(L"https://cdn.example.com/res/", L"\\pak\\a?b#c.pak")));
    // Joining leaves "res/\pak\a?b#c.pak", normalising makes that "res/pak/a?b#c.pak", and
    // encoding then hides "?" and "#".
    EXPECT_EQ(url, L"https://cdn.example.com/res/pak/a%3Fb%23c.pak");
    EXPECT_EQ(url.find(L'?'), std::wstring::npos);
    EXPECT_EQ(url.find(L'#'), std::wstring::npos);
}
