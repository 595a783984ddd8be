/*
 * Keeps a desktop entry as a list of raw lines and edits single lines in place, which is how
 * unrelated lines survive a load and save. Get, Has and Set all find their line through FindKey;
 * Set escapes the value and Get undoes it. Exec quoting is a separate layer that comes first: the
 * result of BuildExec is an ordinary value, so Set escapes its backslashes once more.
 */
#include "platform/shell/KXDesktopEntry.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/KXFileSystem.h"

namespace {

constexpr char kGroup[] = "[Desktop Entry]";

std::string EscapeValue(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            // Blanks after '=' are skipped on reading, so only a leading one would be lost: " a b"
            // is written as "\sa b".
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string UnescapeValue(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        // An unknown escape keeps both characters, so "\;" stays "\;".
        default:
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

// "Key = value" -> key "Key", value "value".
bool SplitLine(const std::string& line, std::string& key, std::string& value)
{
    // Splits at the first '=', so the value may contain more of them: "Exec=a b=c" gives key
    // "Exec" and value "a b=c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == '#' || line[0] == '[')
        return false;
    size_t keyEnd = eq;
    while (keyEnd > 0 && line[keyEnd - 1] == ' ')
        --keyEnd;
    key = line.substr(0, keyEnd);
    size_t valueStart = eq + 1;
    while (valueStart < line.size() && line[valueStart] == ' ')
        ++valueStart;
    value = line.substr(valueStart);
    return true;
}

} // namespace

bool KXDesktopEntry::Load(const std::string& path)
{
    const int fd = KXFileSystem::OpenRegularFile(path, false);
    if (fd < 0)
        return false;
    std::string text;
    char buf[8192];
    ssize_t n;
    // Desktop entries are small; a huge file is not one of ours.
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 20))
        text.append(buf, static_cast<size_t>(n));
    // close may overwrite errno, so the value left by read is saved first.
    const int error = errno;
    close(fd);
    if (n < 0) {
        errno = error;
        return false;
    }
    Parse(text);
    return true;
}

void KXDesktopEntry::Parse(const std::string& text)
{
    m_lines.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Without this, a file with CRLF line ends would never match kGroup, and its values would
        // end in '\r'.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_lines.push_back(line);
    }
}

// Scans to the end of the group even after a match, because groupEnd must cover the whole group.
// The first of duplicate keys wins. For the lines "[Desktop Entry]", "Name=A", "", "[Other]",
// groupEnd is 2, so a new key goes before the blank line.
int KXDesktopEntry::FindKey(const std::string& key, int& groupEnd) const
{
    groupEnd = -1;
    int found = -1;
    bool inGroup = false;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const std::string& line = m_lines[i];
        if (!line.empty() && line[0] == '[') {
            if (inGroup)
                break;
            inGroup = line == kGroup;
            if (inGroup)
                groupEnd = static_cast<int>(i) + 1;
            continue;
        }
        if (!inGroup)
            continue;
        if (!line.empty())
            groupEnd = static_cast<int>(i) + 1;
        std::string k;
        std::string v;
        if (found < 0 && SplitLine(line, k, v) && k == key)
            found = static_cast<int>(i);
    }
    return found;
}

std::string KXDesktopEntry::Get(const std::string& key) const
{
    int end = -1;
    const int i = FindKey(key, end);
    std::string k;
    std::string v;
    if (i < 0 || !SplitLine(m_lines[static_cast<size_t>(i)], k, v))
        return {};
    return UnescapeValue(v);
}

bool KXDesktopEntry::Has(const std::string& key) const
{
    int end = -1;
    return FindKey(key, end) >= 0;
}

void KXDesktopEntry::Set(const std::string& key, const std::string& value)
{
    const std::string line = key + "=" + EscapeValue(value);
    int end = -1;
    const int i = FindKey(key, end);
    if (i >= 0) {
        m_lines[static_cast<size_t>(i)] = line;
    } else if (end >= 0) {
        m_lines.insert(m_lines.begin() + end, line);
    } else {
        // Without a main group, a new one goes to the front, ahead of the other groups. Lines that
        // stood before any header now belong to it.
        m_lines.insert(m_lines.begin(), {kGroup, line});
    }
}

std::string KXDesktopEntry::Serialize() const
{
    std::string out;
    for (const auto& line : m_lines)
        out += line + "\n";
    return out;
}

bool KXDesktopEntry::Save(const std::string& path, mode_t mode) const
{
    const size_t slash = path.rfind('/');
    // "a" gives ".", "/a" gives "/" and "/b/a" gives "/b". The temporary file must share the
    // target's folder because rename cannot cross file systems.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string temp = dir + "/.kxentry-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    const std::string text = Serialize();
    size_t done = 0;
    bool ok = true;
    // write may take only part of the data, so the loop goes on from done; an interrupted call is
    // simply repeated.
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            ok = false;
    }
    // mkstemp creates the file for its owner only. fchmod sets the wanted mode regardless of the
    // umask, and before the rename makes the file visible under its final name.
    ok = ok && fchmod(fd, mode) == 0;
    int error = errno;
    // close can still report a write error. It counts only if the earlier steps succeeded, so the
    // first error is the one reported.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // unlink may change errno, so the saved error is restored after it.
        unlink(temp.c_str());
        errno = error;
    }
    return ok;
}

// "%" is doubled but does not itself call for quotes: 50% becomes 50%%, while a$b becomes "a\$b"
// with its quotes. An empty argument becomes a pair of quotes, as it would otherwise vanish from
// the command line.
std::string KXDesktopEntry::QuoteExecArgument(const std::string& argument)
{
    static constexpr char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    std::string body;
    for (char c : argument) {
        if (c == '%')
            body += "%%";
        else
            body += c;
    }
    if (!argument.empty() && argument.find_first_of(kReserved) == std::string::npos)
        return body;
    std::string out = "\"";
    for (char c : body) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string KXDesktopEntry::BuildExec(const std::vector<std::string>& argv)
{
    std::string out;
    for (const auto& a : argv) {
        // An empty out means the first argument, since a quoted argument is never empty.
        if (!out.empty())
            out += ' ';
        out += QuoteExecArgument(a);
    }
    return out;
}
