/*
 * Starts programs detached, finds running ones through /proc, and opens web pages or folders on
 * the desktop. Paths from callers go through ResolveFullPath first, so launching, process matching
 * and folder opening work on the same absolute, folded form. The URI launcher and the folder
 * picker are replaceable functions kept in process-wide statics. One mutex guards both: the
 * setters store under it, while ShellOpen and BrowseForFolder copy the function under it and call
 * the copy after releasing it.
 */
#include "Shell/KXProcessUtil.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <gio/gio.h>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/process/KXChildProcess.h"
#include "platform/process/KXCommandLineArgs.h"
#include "platform/shell/KXDesktopWindowActivation.h"

namespace fs = std::filesystem;

namespace {

std::string Utf8(const std::wstring& text) { return CStringToUtf8(text); }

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

bool LaunchUriWithGio(const std::string& uri)
{
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error)
        g_error_free(error);
    return ok != FALSE;
}

// An absolute http or https URL with a host, no blanks or control characters.
bool IsWebUrl(const std::string& text)
{
    // The byte is unsigned so that UTF-8 bytes from 0x80 up are not taken for negative values and
    // rejected as control characters.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    // Only absolute URIs parse, so a plain path such as /home/me yields null here and ShellOpen
    // goes on to treat it as a folder.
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

void FindProcessIdsByImagePath(const std::wstring& exeIn, std::vector<pid_t>& pids)
{
    pids.clear();
    std::wstring exe = exeIn;
    if (!ResolveFullPath(exe) || GetFileNamePart(exe).empty())
        return;
    // The kernel reports the path with every link resolved; the folder may be reached
    // through one (or be gone, for a deleted program), so its canonical form counts too.
    const std::string wanted = Utf8(exe);
    std::error_code ec;
    const std::string canonical = fs::weakly_canonical(fs::path(wanted), ec).string();

    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc)
        return;
    std::vector<pid_t> found;
    while (const dirent* entry = readdir(proc.get())) {
        char* end = nullptr;
        const long value = std::strtol(entry->d_name, &end, 10);
        // Keeps only names that are a positive number to the last character; entries such as
        // "self" or "meminfo" are skipped.
        if (value <= 0 || !end || *end != '\0')
            continue;
        std::string image;
        // Also passes over processes that ended after the folder entry was read.
        if (!ReadExeLink(static_cast<pid_t>(value), image))
            continue;
        // The canonical form counts only when it could be computed; the plain form still matches
        // without it.
        if (image == wanted || (!ec && image == canonical))
            found.push_back(static_cast<pid_t>(value));
    }
    pids = std::move(found);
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
    if (IsWebUrl(Utf8(text))) {
        uri = Utf8(text);
    } else {
        std::wstring folder = text;
        // Text that is no web URL is tried as a path, so mailto:a@b is refused unless a folder of
        // that name exists below the current one.
        if (!ResolveFullPath(folder) || !DirectoryExists(folder))
            return false;
        // GLib needs the absolute path made above and escapes it, a blank becoming %20. The string
        // it returns belongs to the caller and is freed once copied.
        gchar* fileUri = g_filename_to_uri(Utf8(folder).c_str(), nullptr, nullptr);
        if (!fileUri)
            return false;
        uri = fileUri;
        g_free(fileUri);
    }
    // Calling a copy outside the lock lets a launcher call SetUriLauncher itself; the mutex is not
    // recursive and would deadlock.
    KXUriLauncher launcher;
    {
        std::lock_guard<std::mutex> lock(SeamMutex());
        launcher = UriLauncher();
    }
    return launcher ? launcher(uri) : LaunchUriWithGio(uri);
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
