#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Starting programs, finding running ones by their program file, bringing a program's
// window forward, opening a web page or a folder, and the folder picker.

// Starts the program without waiting for it: the arguments text is split by the Windows
// command-line rules into the child's argv (never a shell). Working folder: the trimmed
// one given, else the program's folder. The child runs in a session of its own and is
// reaped when it ends. True when it was started; pid (when given) gets its id, else 0.
bool KXLaunchProcess(const std::wstring& exe, const wchar_t* args, const wchar_t* workDir, pid_t* pid = nullptr);

// "exe" in double quotes, then a blank and the arguments when they are not blank.
std::wstring BuildQuotedCommandLine(const std::wstring& exe, const std::wstring& args);

// Trimmed, separators converted, made absolute against the current folder with "." and
// ".." folded. False (path untouched) for a blank path.
bool ResolveFullPath(std::wstring& path);

// The program file the process runs (from /proc); a program file replaced or deleted
// since it started still gives its path. False with an empty path when unknown.
bool GetProcessImagePath(pid_t pid, std::wstring& path);

// Ids of the running processes started from exactly that file, in /proc order: the
// process's program is that file, or the file is a script ("#!") and the process is its
// interpreter running it. Links are resolved on both sides. Processes of other users,
// which cannot be examined, are not reported.
void FindProcessIdsByImagePath(const std::wstring& exe, std::vector<pid_t>& pids);

// True when the process runs that program file, by the rule of FindProcessIdsByImagePath.
bool IsProcessOfProgram(pid_t pid, const std::wstring& exe);

// The start time of the process in clock ticks after boot (/proc/<pid>/stat). False when
// there is no such process or it has ended (a zombie).
bool GetProcessStartTime(pid_t pid, uint64_t& startTime);

// A running process as it was when it was found: an id alone may name another process
// by the time it is used.
struct KXProcessRef {
    pid_t pid = 0;
    uint64_t startTime = 0;
};

// The processes of FindProcessIdsByImagePath with their start times.
void FindProcessesByImagePath(const std::wstring& exe, std::vector<KXProcessRef>& processes);

// Kills the process (SIGKILL) when its id still names it, with the same start time and
// still running that program, and waits up to waitMs for it to end. True when it ended or
// was already gone (another process under that id is left alone); false when it could
// not be signalled or did not end in time.
bool KXEndProcess(const KXProcessRef& process, const std::wstring& exe, int waitMs);

// True when the process has a shown (or minimised) unowned top-level window, which was
// brought to the front. Without a display: false, logged.
bool BringProcessWindowToFront(pid_t pid);

// Opens an http or https URL with the desktop's URL handler, or an existing folder with
// the file manager. Anything else is refused (false).
bool ShellOpen(const wchar_t* target);

// Where ShellOpen hands the URI it accepted (http, https or a file:// folder URI). The
// default is GIO's default-handler launch; tests install their own, null restores it.
using KXUriLauncher = std::function<bool(const std::string& uri)>;
void SetUriLauncher(KXUriLauncher launcher);

// The folder picker is the window layer's (a GTK file chooser); it installs it at start
// and tests install their own. owner is the owner window's handle value (0: none).
using KXFolderPicker = std::function<std::wstring(std::uint64_t owner)>;
void SetFolderPicker(KXFolderPicker picker);

// The chosen folder; empty when cancelled or when no picker is installed (logged).
std::wstring BrowseForFolder(std::uint64_t owner);
