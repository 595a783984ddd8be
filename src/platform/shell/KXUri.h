#pragma once

#include <string>

// Addresses handed to the desktop: the one test of a web address, file URIs of local
// paths, and the desktop's default handler.

// An absolute http or https URL (scheme in any case) with a host, well-formed, and with
// no blank or control character anywhere: what the programs let the desktop open.
bool KXIsWebUrl(const std::string& text);

// The file URI of an absolute path (escaped as URIs need); empty for a relative path.
std::string KXFilePathToUri(const std::string& path);

// Opens the URI with the desktop's default handler for its scheme; false when none took it.
bool KXLaunchDefaultForUri(const std::string& uri);
