#pragma once

#include <string>

// Where a document comes from, as the page bridge needs to know it. Shared by the launcher
// and the web-process module, so it uses GLib only.

// The local path of a file URI ("file:///a/b.html?x#y" -> "/a/b.html"); empty for any
// other scheme, a remote host, or a path with "." or ".." components.
std::string KXFileUriToPath(const std::string& uri);

// The URI is a file URI of a document below folder (an absolute path).
bool KXIsDocumentUnderFolder(const std::string& uri, const std::string& folder);
