#include "Shell/KXRunOnBoot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Config/KXLauncherRegistry.h"
#include "Shell/KXProcessUtil.h"
#include "Shell/KXProgramIcon.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/shell/KXDesktopEntry.h"
#include "platform/shell/KXXdgFolders.h"

namespace {

std::wstring g_runOnBootError;

std::string Utf8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// Stores the text and returns false, so that a check can fail in a single return statement.
bool Fail(const std::wstring& text)
{
    g_runOnBootError = text;
    return false;
}

// Writes the entry; inner error text on failure.
bool RegisterLogonEntry(const std::wstring& path, const std::wstring& taskName, const std::wstring& exe,
                        std::wstring& error)
{
    const std::wstring dir = GetParentDirectory(path);
    if (!DirectoryExists(dir) && !CreateDirectoryChain(dir)) {
        error = L"Create/get task folder failed: " + FormatSystemErrorText(errno);
        return false;
    }
    KXDesktopEntry entry;
    entry.Set("Type", "Application");
    entry.Set("Version", "1.0");
    entry.Set("Name", Utf8(taskName));
    entry.Set("Exec", KXDesktopEntry::BuildExec({Utf8(exe)}));
    const std::wstring workDir = GetParentDirectory(exe);
    if (!workDir.empty())
        entry.Set("Path", Utf8(workDir));
    const std::wstring icon = KXEntryIconPath(workDir, L"");
    if (!icon.empty())
        entry.Set("Icon", Utf8(icon));
    entry.Set("Terminal", "false");
    entry.Set("Hidden", "false");
    entry.Set("X-KXLauncher-Target", Utf8(exe));
    if (!entry.Save(Utf8(path), 0644)) {
        error = L"RegisterTaskDefinition failed: " + FormatSystemErrorText(errno);
        return false;
    }
    return true;
}

// Hidden=true in an existing entry; no entry means nothing is registered: success.
bool DisableLogonEntry(const std::wstring& path, std::wstring& error)
{
    // Without this check, switching off something never switched on would fail at the load.
    if (!FileExists(path))
        return true;
    KXDesktopEntry entry;
    if (!entry.Load(Utf8(path))) {
        error = L"GetTask failed: " + FormatSystemErrorText(errno);
        return false;
    }
    entry.Set("Hidden", "true");
    if (!entry.Save(Utf8(path), 0644)) {
        error = L"put_Enabled failed: " + FormatSystemErrorText(errno);
        return false;
    }
    return true;
}

} // namespace

std::wstring FormatSystemErrorText(int error)
{
    char code[16];
    // Negative numbers print as their unsigned bits: -1 gives 0xFFFFFFFF, while 2 gives
    // 0x00000002.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned int>(error));
    std::string text = code;
    char buf[256];
    // This is the GNU form of strerror_r: the returned pointer may refer to a fixed string instead
    // of buf, so only the pointer is used.
    const char* message = strerror_r(error, buf, sizeof buf);
    if (message && *message)
        text += std::string(" ") + message;
    return Utf8StringToCString(text);
}

bool GetAutostartEntryPath(const std::wstring& taskName, std::wstring& path)
{
    path.clear();
    const std::wstring name = SanitizeFileName(taskName.c_str());
    // Checked after sanitising, because the cleaned name is the one that becomes a path component.
    if (name.empty() || name == L"." || name == L"..")
        return false;
    const std::string dir = KXXdgAutostartDir();
    if (dir.empty())
        return false;
    path = PathJoin(Utf8StringToCString(dir), name + L".desktop");
    return true;
}

std::wstring GetRunOnBootLastError()
{
    return g_runOnBootError;
}

bool RunOnBoot(bool enable, const std::wstring& exeIn, const std::wstring& taskName, const std::wstring& launcherReg)
{
    // Cleared first so that a successful call leaves no text from an earlier failure.
    g_runOnBootError.clear();
    if (taskName.empty())
        return Fail(L"Scheduled task name is empty");
    if (launcherReg.empty())
        return Fail(L"Launcher registry path is empty");
    std::wstring path;
    if (!GetAutostartEntryPath(taskName, path))
        return Fail(L"ScheduledTask: Invalid argument");

    if (enable) {
        // The program matters only for switching on; switching off ignores exeIn, so an entry can
        // be disabled after its program is gone.
        if (exeIn.empty())
            return Fail(L"Executable path is empty");
        std::wstring exe = exeIn;
        // ResolveFullPath changes its argument, so it works on a copy and the message shows the
        // path as the caller gave it.
        if (!ResolveFullPath(exe) || !FileExists(exe))
            return Fail(L"Executable file not found: " + exeIn);
        std::wstring inner;
        if (!RegisterLogonEntry(path, TrimmedCopy(taskName), exe, inner))
            return Fail(L"ScheduledTask: " + inner);
        // The value turns on only after the entry exists. If that fails, the entry is disabled
        // again; the result of this undo is not reported, and the caller gets the error of the
        // value.
        if (!UpdateRunOnBoot(launcherReg, true)) {
            // The entry must not start the launcher while the settings say off.
            DisableLogonEntry(path, inner);
            return Fail(L"RunOnBoot: UpdateRunOnBoot(TRUE) failed");
        }
        return true;
    }

    std::wstring inner;
    // The entry goes first here too: if it cannot be disabled, the value keeps its old state and
    // still matches the entry.
    if (!DisableLogonEntry(path, inner))
        return Fail(L"ScheduledTask: " + inner);
    if (!UpdateRunOnBoot(launcherReg, false))
        return Fail(L"RunOnBoot: UpdateRunOnBoot(FALSE) failed");
    return true;
}
