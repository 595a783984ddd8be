/*
 * Turns UTF-8, ANSI and wide paths into the byte string handed to the system. Each converter
 * rejects an empty path, validates or converts the text, then ends in one shared step that refuses
 * embedded NULs and unifies separators; a false return leaves the output empty.
 */
#include "mo/MoNativePath.h"

#include <algorithm>

#include "platform/text/KXTextCodec.h"

namespace {

// An embedded NUL would silently cut the name the system sees.
bool Finish(std::string& native)
{
    if (native.find('\0') != std::string::npos) {
        native.clear();
        return false;
    }
    std::replace(native.begin(), native.end(), '\\', '/');
    return true;
}

} // namespace

// The output is cleared before the input is looked at, so the two must be different strings.
bool MoUtf8ToNativePath(const std::string& utf8, std::string& native)
{
    native.clear();
    if (utf8.empty() || !KXIsValidUtf8(utf8))
        return false;
    native = utf8;
    return Finish(native);
}

bool MoAnsiToNativePath(const std::string& ansi, std::string& native)
{
    native.clear();
    if (ansi.empty())
        return false;
    if (KXIsValidUtf8(ansi)) {
        native = ansi;
    } else {
        std::wstring wide;
        if (!KXDecodeGbk(ansi, wide, true) || !KXEncodeUtf8(wide, native, true)) {
            native.clear();
            return false;
        }
    }
    return Finish(native);
}

bool MoWideToNativePath(const std::wstring& wide, std::string& native)
{
    native.clear();
    if (wide.empty() || !KXEncodeUtf8(wide, native, true)) {
        native.clear();
        return false;
    }
    return Finish(native);
}
