/*
 * Works out the user's folders as path strings from the environment, with defaults under $HOME.
 * BaseDir serves all four functions; the desktop folder is also looked up in user-dirs.dirs.
 */
#include "platform/shell/KXXdgFolders.h"

#include <cstdlib>
#include <sstream>

#include "platform/fs/KXFileSystem.h"

namespace {

// Only absolute values count; relative ones are invalid by the base-directory rules.
std::string AbsoluteEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? std::string(v) : std::string();
}

// Stops at one character, so "/" stays "/".
std::string TrimSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// $HOME is needed only when the variable is unset or relative.
std::string BaseDir(const char* env, const char* homeRel)
{
    std::string dir = AbsoluteEnv(env);
    if (dir.empty()) {
        const std::string home = AbsoluteEnv("HOME");
        if (home.empty())
            return {};
        dir = home + "/" + homeRel;
    }
    return TrimSlashes(dir);
}

// XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path, in double quotes.
std::string ReadUserDir(const std::string& file, const std::string& key, const std::string& home)
{
    std::string bytes;
    KXFileSystem::ReadFile(file, bytes);
    std::istringstream in(bytes);
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        // This is only a prefix test; a longer name such as XDG_DESKTOP_DIRX is dropped by the '='
        // check below.
        if (i == std::string::npos || line[i] == '#' || line.compare(i, key.size(), key) != 0)
            continue;
        i += key.size();
        i = line.find_first_not_of(" \t", i);
        if (i == std::string::npos || line[i] != '=')
            continue;
        i = line.find_first_not_of(" \t", i + 1);
        if (i == std::string::npos || line[i] != '"')
            continue;
        std::string value;
        bool closed = false;
        for (++i; i < line.size(); ++i) {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // value.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed)
            continue;
        // "$HOME/Desk" expands, "$HOMEX/Desk" and relative paths are ignored. A later valid line
        // replaces an earlier one, as when a shell reads the file.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            found = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            found = value;
    }
    return found;
}

} // namespace

std::string KXXdgDesktopDir()
{
    const std::string home = TrimSlashes(AbsoluteEnv("HOME"));
    if (home.empty())
        return {};
    const std::string config = BaseDir("XDG_CONFIG_HOME", ".config");
    std::string dir = config.empty() ? std::string() : ReadUserDir(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR", home);
    if (dir.empty())
        dir = home + "/Desktop";
    // Both sides are trimmed before the comparison, so a configured "$HOME/" also counts as the
    // home folder.
    dir = TrimSlashes(dir);
    return dir == home ? std::string() : dir;
}

std::string KXXdgApplicationsDir()
{
    const std::string data = BaseDir("XDG_DATA_HOME", ".local/share");
    // An unknown base stays empty instead of becoming "/applications".
    return data.empty() ? data : data + "/applications";
}

std::string KXXdgAutostartDir()
{
    const std::string config = BaseDir("XDG_CONFIG_HOME", ".config");
    return config.empty() ? config : config + "/autostart";
}

std::string KXXdgCacheDir()
{
    return BaseDir("XDG_CACHE_HOME", ".cache");
}
