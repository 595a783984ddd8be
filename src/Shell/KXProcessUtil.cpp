#include "Shell/KXProcessUtil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/process/KXChildProcess.h"
#include "platform/process/KXCommandLineArgs.h"
#include "platform/shell/KXDesktopWindowActivation.h"
#include "platform/shell/KXUri.h"

namespace fs = std::filesystem;

namespace {

std::string Utf8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// A function-local static is built on first use, so the setters work even during the start-up of
// other static objects.
std::mutex& SeamMutex()
{
    static std::mutex m;
    return m;
}

KXFolderPicker& FolderPicker()
{
    static KXFolderPicker picker;
    return picker;
}

KXUriLauncher& UriLauncher()
{
    static KXUriLauncher launcher;
    return launcher;
}

// readlink of /proc/<pid>/exe; the kernel marks a program file removed or replaced since
// the start with " (deleted)", which still names the file the process was started from.
bool ReadExeLink(pid_t pid, std::string& out)
{
    out.clear();
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string buf(4096, '\0');
    const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    // readlink neither terminates the text nor reports truncation. A result that fills the whole
    // buffer may have been cut, so it counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size())
        return false;
    buf.resize(static_cast<size_t>(n));
    static constexpr std::string_view kDeleted = " (deleted)";
    // For example "/opt/a (deleted)" loses its last 10 characters and becomes "/opt/a".
    if (buf.size() > kDeleted.size() && buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        buf.resize(buf.size() - kDeleted.size());
    out = std::move(buf);
    return true;
}

std::string CanonicalOf(const std::string& path)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::path(path), ec);
    return ec ? std::string() : p.string();
}

// The interpreter and its one optional argument from a "#!" first line, as the kernel
// reads them; false when the file is no regular file or no script.
bool ReadInterpreterLine(const std::string& file, std::string& interpreter, std::string& argument)
{
    interpreter.clear();
    argument.clear();
    const int fd = KXFileSystem::OpenRegularFile(file, true);
    if (fd < 0)
        return false;
    char buf[256];
    ssize_t n = -1;
    do {
        n = read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 2 || buf[0] != '#' || buf[1] != '!')
        return false;
    std::string line(buf + 2, static_cast<size_t>(n) - 2);
    line = line.substr(0, line.find('\n'));
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t at = 0;
    while (at < line.size() && blank(line[at]))
        ++at;
    size_t end = at;
    while (end < line.size() && !blank(line[end]))
        ++end;
    interpreter = line.substr(at, end - at);
    while (end < line.size() && blank(line[end]))
        ++end;
    argument = line.substr(end);
    while (!argument.empty() && (blank(argument.back()) || argument.back() == '\r'))
        argument.pop_back();
    return !interpreter.empty();
}

// The first executable regular file of that name in $PATH.
std::string FindInSearchPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// What a process must run to count as started from a program file.
struct ProgramMatch {
    std::string path;      // absolute, as given
    std::string canonical; // links resolved; empty when unknown
    bool script = false;
    std::vector<std::string> interpreters; // canonical
};

bool MakeProgramMatch(const std::wstring& exeIn, ProgramMatch& match)
{
    std::wstring exe = exeIn;
    if (!ResolveFullPath(exe) || GetFileNamePart(exe).empty())
        return false;
    match.path = Utf8(exe);
    // The kernel reports the path with every link resolved; the folder may be reached
    // through one (or be gone, for a deleted program), so its canonical form counts too.
    match.canonical = CanonicalOf(match.path);
    std::string interpreter;
    std::string argument;
    if (match.canonical.empty() || !ReadInterpreterLine(match.canonical, interpreter, argument))
        return true;
    match.script = true;
    if (interpreter[0] == '/')
        match.interpreters.push_back(CanonicalOf(interpreter));
    // "#!/usr/bin/env prog" ends up as prog running the script.
    if (fs::path(interpreter).filename() == "env") {
        std::istringstream words(argument);
        for (std::string word; words >> word;) {
            if (word[0] == '-' || word.find('=') != std::string::npos)
                continue;
            const std::string found = word[0] == '/' ? word : FindInSearchPath(word);
            if (!found.empty())
                match.interpreters.push_back(CanonicalOf(found));
            break;
        }
    }
    return true;
}

std::vector<std::string> ReadCommandLine(pid_t pid)
{
    std::vector<std::string> args;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    return args;
}

bool RunsProgram(pid_t pid, const ProgramMatch& match)
{
    std::string image;
    if (!ReadExeLink(pid, image))
        return false;
    if (image == match.path || (!match.canonical.empty() && image == match.canonical))
        return true;
    if (!match.script ||
        std::find(match.interpreters.begin(), match.interpreters.end(), image) == match.interpreters.end())
        return false;
    // The kernel passes the script as the interpreter's first argument, or its second
    // after the "#!" line's own argument.
    const std::vector<std::string> args = ReadCommandLine(pid);
    for (size_t i = 1; i < args.size() && i <= 2; ++i) {
        std::string script = args[i];
        if (script.empty())
            continue;
        if (script[0] != '/') {
            std::string cwd;
            std::string buf(4096, '\0');
            const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
            const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
            if (n <= 0 || static_cast<size_t>(n) >= buf.size())
                continue;
            script = buf.substr(0, static_cast<size_t>(n)) + "/" + script;
        }
        if (CanonicalOf(script) == match.canonical)
            return true;
    }
    return false;
}

} // namespace

std::wstring BuildQuotedCommandLine(const std::wstring& exe, const std::wstring& args)
{
    // The program is quoted even without blanks in it, and the arguments are appended exactly as
    // given: /opt/a b/run with -x 1 gives "/opt/a b/run" -x 1.
    std::wstring line = L"\"" + exe + L"\"";
    if (!IsBlank(args))
        line += L" " + args;
    return line;
}

bool ResolveFullPath(std::wstring& path)
{
    const std::wstring trimmed = TrimmedCopy(path);
    if (trimmed.empty())
        return false;
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(Utf8(ToNativeSeparators(trimmed))), ec);
    // Making a path absolute can fail when the current folder is gone; the text is then only
    // normalised and may stay relative.
    if (ec)
        p = fs::path(Utf8(ToNativeSeparators(trimmed)));
    // Folding works on the text alone and follows no links, so /a/link/../b becomes /a/b wherever
    // link points. A path that does not exist is accepted too.
    std::string text = p.lexically_normal().string();
    // Normalising keeps a trailing slash, which would break the string comparisons with /proc
    // paths. The root itself stays "/".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    path = Utf8StringToCString(text);
    return true;
}

bool KXLaunchProcess(const std::wstring& exeIn, const wchar_t* args, const wchar_t* workDirIn, pid_t* pid)
{
    // Cleared before the first check so that each failing return leaves 0 in it.
    if (pid)
        *pid = 0;
    std::wstring exe = TrimmedCopy(exeIn);
    if (exe.empty()) {
        KX_LOG_WARN("KXLaunchProcess failed: executable path blank");
        return false;
    }
    // A bare name therefore means a file in the current folder, not one looked up in PATH. The
    // blank case has already returned.
    ResolveFullPath(exe);

    std::wstring workDir = workDirIn ? TrimmedCopy(workDirIn) : std::wstring();
    // Uses the resolved path, so this has to come after ResolveFullPath.
    if (workDir.empty())
        workDir = GetParentDirectory(exe);
    workDir = ToNativeSeparators(workDir);

    const std::wstring argText = args ? args : L"";
    // Serves only the log lines; the child is started from the argv built below.
    const std::wstring cmdLine = BuildQuotedCommandLine(exe, argText);

    std::vector<std::string> argv{Utf8(exe)};
    for (const auto& a : KXSplitArguments(argText))
        argv.push_back(Utf8(a));

    KXChildProcess child;
    KXChildProcess::Options options;
    options.workingDir = Utf8(workDir);
    options.out = KXChildProcess::Stream::kInherit;
    options.err = KXChildProcess::Stream::kInherit;
    // In a session of its own, the child does not get the hang-up or Ctrl+C of the terminal the
    // launcher was started from.
    options.newSession = true;
    if (!child.Start(argv, options)) {
        KX_LOG_WARN("KXLaunchProcess CreateProcess failed exe=%s workDir=%s args=%s cmdLine=%s lastError=%lu",
                    Utf8(exe).c_str(), Utf8(workDir).c_str(), Utf8(argText).c_str(), Utf8(cmdLine).c_str(),
                    static_cast<unsigned long>(child.Error()));
        return false;
    }
    const pid_t started = child.Detach();
    if (pid)
        *pid = started;
    KX_LOG_INFO("KXLaunchProcess ok pid=%lu exe=%s workDir=%s args=%s cmdLine=%s", static_cast<unsigned long>(started),
                Utf8(exe).c_str(), Utf8(workDir).c_str(), Utf8(argText).c_str(), Utf8(cmdLine).c_str());
    return true;
}

bool GetProcessImagePath(pid_t pid, std::wstring& path)
{
    path.clear();
    std::string exe;
    if (pid <= 0 || !ReadExeLink(pid, exe))
        return false;
    path = Utf8StringToCString(exe);
    return !path.empty();
}

void FindProcessIdsByImagePath(const std::wstring& exe, std::vector<pid_t>& pids)
{
    pids.clear();
    ProgramMatch match;
    if (!MakeProgramMatch(exe, match))
        return;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc)
        return;
    std::vector<pid_t> found;
    while (const dirent* entry = readdir(proc.get())) {
        char* end = nullptr;
        const long value = std::strtol(entry->d_name, &end, 10);
        if (value <= 0 || !end || *end != '\0')
            continue;
        if (RunsProgram(static_cast<pid_t>(value), match))
            found.push_back(static_cast<pid_t>(value));
    }
    pids = std::move(found);
}

bool IsProcessOfProgram(pid_t pid, const std::wstring& exe)
{
    ProgramMatch match;
    return pid > 0 && MakeProgramMatch(exe, match) && RunsProgram(pid, match);
}

bool GetProcessStartTime(pid_t pid, uint64_t& startTime)
{
    startTime = 0;
    if (pid <= 0)
        return false;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!file || !std::getline(file, line))
        return false;
    // The command name (field 2) is in parentheses and may itself hold blanks and ')'.
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        return false;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string state;
    if (!(fields >> state) || state == "Z" || state == "X" || state == "x")
        return false;
    // Fields 4 to 21 come between the state and the start time (field 22).
    std::string skipped;
    for (int field = 4; field <= 21; ++field) {
        if (!(fields >> skipped))
            return false;
    }
    std::string value;
    if (!(fields >> value) || value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    startTime = std::strtoull(value.c_str(), nullptr, 10);
    return true;
}

void FindProcessesByImagePath(const std::wstring& exe, std::vector<KXProcessRef>& processes)
{
    processes.clear();
    std::vector<pid_t> pids;
    FindProcessIdsByImagePath(exe, pids);
    for (pid_t pid : pids) {
        KXProcessRef ref;
        ref.pid = pid;
        if (GetProcessStartTime(pid, ref.startTime))
            processes.push_back(ref);
    }
}

bool KXEndProcess(const KXProcessRef& process, const std::wstring& exe, int waitMs)
{
    if (process.pid <= 0)
        return false;
    // The descriptor names the process that holds the id now; a check made after it was
    // opened holds for what it signals.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, process.pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    uint64_t startTime = 0;
    if (!GetProcessStartTime(process.pid, startTime) || startTime != process.startTime ||
        !IsProcessOfProgram(process.pid, exe)) {
        close(fd);
        return true;
    }
    if (syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) != 0) {
        const bool gone = errno == ESRCH;
        close(fd);
        return gone;
    }
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, waitMs);
    } while (ready < 0 && errno == EINTR);
    close(fd);
    return ready > 0;
}

bool BringProcessWindowToFront(pid_t pid)
{
    const KXRaiseResult result = KXRaiseProcessWindow(pid);
    if (result == KXRaiseResult::kNoDisplay)
        KX_LOG_INFO("BringProcessWindowToFront skipped: no display pid=%ld", static_cast<long>(pid));
    return result == KXRaiseResult::kRaised;
}

void SetUriLauncher(KXUriLauncher launcher)
{
    std::lock_guard<std::mutex> lock(SeamMutex());
    UriLauncher() = std::move(launcher);
}

bool ShellOpen(const wchar_t* target)
{
    if (!target || !*target)
        return false;
    const std::wstring text = TrimmedCopy(target);
    std::string uri;
    if (KXIsWebUrl(Utf8(text))) {
        uri = Utf8(text);
    } else {
        std::wstring folder = text;
        if (!ResolveFullPath(folder) || !DirectoryExists(folder))
            return false;
        uri = KXFilePathToUri(Utf8(folder));
        if (uri.empty())
            return false;
    }
    KXUriLauncher launcher;
    {
        std::lock_guard<std::mutex> lock(SeamMutex());
        launcher = UriLauncher();
    }
    return launcher ? launcher(uri) : KXLaunchDefaultForUri(uri);
}

void SetFolderPicker(KXFolderPicker picker)
{
    std::lock_guard<std::mutex> lock(SeamMutex());
    FolderPicker() = std::move(picker);
}

std::wstring BrowseForFolder(std::uint64_t owner)
{
    KXFolderPicker picker;
    {
        // Held only for the copy, since a picker may stay open for as long as the user takes.
        std::lock_guard<std::mutex> lock(SeamMutex());
        picker = FolderPicker();
    }
    if (!picker) {
        KX_LOG_WARN("BrowseForFolder: no folder picker installed");
        return {};
    }
    return picker(owner);
}
