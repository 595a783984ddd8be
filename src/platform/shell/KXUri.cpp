/*
 * Thin wrappers around GLib and GIO that turn their results into strings and booleans and release
 * what they allocate.
 */
#include "platform/shell/KXUri.h"

#include <gio/gio.h>
#include <glib.h>

bool KXIsWebUrl(const std::string& text)
{
    // The unsigned type matters: as negative chars, UTF-8 bytes would count as control characters.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const bool ok = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
                    host && *host;
    g_uri_unref(uri);
    return ok;
}

std::string KXFilePathToUri(const std::string& path)
{
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return {};
    std::string out = uri;
    g_free(uri);
    return out;
}

bool KXLaunchDefaultForUri(const std::string& uri)
{
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error)
        g_error_free(error);
    return ok != FALSE;
}
