#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// One desktop entry file (the freedesktop.org desktop-entry format): the launcher's
// shortcuts and its run-at-logon entry. Keys are read and set in the [Desktop Entry]
// group; every other line of a loaded file is kept as it was. Values are UTF-8 and
// are escaped on the way out (\\, \n, \t, \r, a leading blank as \s).
//
// Not GLib's GKeyFile: it refuses a whole file over one line that is not a key, a group
// or a comment, so a hand-edited run-at-logon entry could no longer be switched off, and
// on writing it puts a new key after the blank line that ends its group and adds a blank
// line after a leading comment.
class KXDesktopEntry {
public:
    // Reads a file; false when it cannot be read (a link is not followed).
    bool Load(const std::string& path);
    void Parse(const std::string& text);

    // The unescaped value; empty when the key is absent.
    std::string Get(const std::string& key) const;
    bool Has(const std::string& key) const;
    // Replaces the key's line, or adds one at the end of the group.
    void Set(const std::string& key, const std::string& value);

    std::string Serialize() const;
    // Writes to a private temporary file in the same folder, then renames it over the
    // path, so a reader never sees half a file and a link at the path is replaced, not
    // written through. errno is kept on failure.
    bool Save(const std::string& path, mode_t mode) const;

    // The Exec value for a program and its arguments: an argument with a reserved
    // character is double-quoted with ", `, $ and \ escaped; % is doubled everywhere.
    static std::string BuildExec(const std::vector<std::string>& argv);
    static std::string QuoteExecArgument(const std::string& argument);

private:
    // Index of the key's line in the main group, or -1; groupEnd gets the index after the
    // group's last line (-1 when there is no group).
    int FindKey(const std::string& key, int& groupEnd) const;

    std::vector<std::string> m_lines;
};
