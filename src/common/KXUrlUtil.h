#pragma once

#include <string>

// Building and escaping download URLs (wide text).

// Keeps everything up to and including the first "://"; in the rest every run of
// slashes becomes one.
std::wstring CollapseUrlSlashes(const std::wstring& url);
// Every '\' becomes '/', then CollapseUrlSlashes.
std::wstring NormalizeUrl(const std::wstring& url);
// base (without trailing '/' and '\') + "/" + path; an empty path gives the trimmed base,
// an empty base the path unchanged.
std::wstring JoinUrl(const std::wstring& base, const std::wstring& path);
// The UTF-8 bytes of the text with NULs dropped; letters, digits and & - . / : = @ \ _
// stay, every other byte becomes %XX (upper-case hex), so an escaped text is escaped
// again. '#' and '?' are escaped too: the text is a path, and a file may be named
// "a#b.pak". Empty when the text is not valid Unicode.
std::wstring PercentEncodeUrl(const std::wstring& text);
// The URL normalised, with everything after the host percent-encoded as a path; the
// scheme and host stay as they are. Without "://" the whole text (cut at a NUL) is
// encoded. A query is added after this step, never before.
std::wstring EncodeUrlPath(const std::wstring& url);
