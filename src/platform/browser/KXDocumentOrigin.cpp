/*
 * Turns file URIs into local paths and tests whether such a path lies below a folder. The folder
 * test builds on the conversion, whose empty result for a refused URI makes the test fail as well.
 */
#include "platform/browser/KXDocumentOrigin.h"

#include <cstring>

#include <glib.h>

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    return g_ascii_strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

} // namespace

std::string KXFileUriToPath(const std::string& uri)
{
    if (!StartsWithNoCase(uri, "file://"))
        return {};
    // Cut before decoding, so that an escaped %3F stays part of the file name.
    const std::string bare = uri.substr(0, uri.find_first_of("?#"));
    GError* error = nullptr;
    gchar* hostname = nullptr;
    gchar* path = g_filename_from_uri(bare.c_str(), &hostname, &error);
    if (error)
        g_error_free(error);
    std::string out = path ? path : "";
    const bool remote = hostname && *hostname && g_ascii_strcasecmp(hostname, "localhost") != 0;
    g_free(path);
    g_free(hostname);
    if (remote || out.empty() || out[0] != '/')
        return {};
    // The components are checked after decoding, so "%2e%2e" is seen as "..".
    size_t start = 1;
    while (start <= out.size()) {
        size_t end = out.find('/', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string part = out.substr(start, end - start);
        if (part == "." || part == "..")
            return {};
        start = end + 1;
    }
    return out;
}

bool KXIsDocumentUnderFolder(const std::string& uri, const std::string& folder)
{
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty() || root[0] != '/' || root == "/")
        return false;
    const std::string path = KXFileUriToPath(uri);
    // With root "/srv/app", "/srv/app/a.html" passes, while "/srv/apple/a.html" fails at the slash
    // test and "/srv/app/" at the length test.
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}
