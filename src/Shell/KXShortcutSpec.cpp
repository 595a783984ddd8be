#include "Shell/KXShortcutSpec.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Shell/KXProcessUtil.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/process/KXCommandLineArgs.h"
#include "platform/shell/KXDesktopEntry.h"
#include "platform/shell/KXXdgFolders.h"

namespace {

// Written by CreateLinkFile and looked up by IsOwnEntry. Entries already on disk would no longer
// be recognised if this text changed.
constexpr char kTargetKey[] = "X-KXLauncher-Target";

std::string Utf8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// A name that can stand as one path component, or empty when refused.
std::wstring SafeComponent(const std::wstring& text)
{
    std::wstring name = SanitizeFileName(text.c_str());
    // "." and ".." would name a folder instead of an entry, and an embedded NUL would cut the path
    // short in system calls.
    if (name == L"." || name == L".." || name.find(L'\0') != std::wstring::npos)
        return {};
    return name;
}

std::wstring Text(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

std::wstring NativeTarget(const std::wstring& target)
{
    std::wstring path = target;
    // CreateLinkFile and IsOwnEntry both come through here, so the stored target and the compared
    // one have the same form.
    if (!ResolveFullPath(path))
        return {};
    return path;
}

} // namespace

bool GetSpecialFolderPath(KXShellFolder folder, std::wstring& path)
{
    const std::string dir = folder == KXShellFolder::kDesktop ? KXXdgDesktopDir() : KXXdgApplicationsDir();
    path = Utf8StringToCString(dir);
    return !path.empty();
}

bool CreateLinkParentDirectory(const std::wstring& linkPath)
{
    const std::wstring dir = GetParentDirectory(ToNativeSeparators(linkPath));
    return !dir.empty() && (DirectoryExists(dir) || CreateDirectoryChain(dir));
}

void KXShortcutSpec::SetName(const wchar_t* name)
{
    m_name = Text(name);
}
void KXShortcutSpec::SetGroup(const wchar_t* group)
{
    m_group = SanitizeFileName(group ? group : L"");
}
void KXShortcutSpec::SetWorkingDirectory(const wchar_t* dir)
{
    m_workDir = Text(dir);
}
void KXShortcutSpec::SetArguments(const wchar_t* args)
{
    m_args = Text(args);
}
void KXShortcutSpec::SetIconLocation(const wchar_t* icon)
{
    m_icon = Text(icon);
}
void KXShortcutSpec::SetDescription(const wchar_t* description)
{
    m_description = Text(description);
}

bool KXShortcutSpec::GetLinkPathIn(KXShellFolder folder, bool withGroup, std::wstring& path) const
{
    path.clear();
    const std::wstring name = SafeComponent(m_name);
    std::wstring dir;
    if (name.empty() || !GetSpecialFolderPath(folder, dir))
        return false;
    // The group applies only to the applications folder; the desktop ignores it even when
    // withGroup is set.
    if (withGroup && folder == KXShellFolder::kPrograms && !m_group.empty()) {
        const std::wstring group = SafeComponent(m_group);
        if (group.empty())
            return false;
        dir = PathJoin(dir, group);
    }
    path = PathJoin(dir, name + L".desktop");
    return true;
}

bool KXShortcutSpec::GetGroupFolderPath(std::wstring& path) const
{
    path.clear();
    const std::wstring group = SafeComponent(m_group);
    std::wstring dir;
    if (group.empty() || !GetSpecialFolderPath(KXShellFolder::kPrograms, dir))
        return false;
    path = PathJoin(dir, group);
    return true;
}

bool KXShortcutSpec::RemoveEmptyGroupFolder() const
{
    std::wstring path;
    if (!GetGroupFolderPath(path))
        return true;
    const std::string native = Utf8(path);
    struct stat st;
    if (lstat(native.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return false;
    return rmdir(native.c_str()) == 0;
}

bool KXShortcutSpec::GetLinkPathFor(int location, std::wstring& path) const
{
    if (location == kDesktop)
        return GetLinkPathIn(KXShellFolder::kDesktop, false, path);
    if (location == kStartMenu)
        return GetLinkPathIn(KXShellFolder::kPrograms, true, path);
    // An unknown location clears the path, so a caller cannot go on with an old one.
    path.clear();
    return false;
}

bool KXShortcutSpec::IsOwnEntry(const std::wstring& path) const
{
    struct stat st;
    // lstat does not follow links, so a symbolic link at this place is never taken for an entry of
    // ours.
    if (lstat(Utf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    KXDesktopEntry entry;
    if (!entry.Load(Utf8(path)) || !entry.Has(kTargetKey))
        return false;
    // Without a target, the presence of the key is enough. With one, it must match: an entry made
    // for /opt/h/run stays when the target is /opt/g/run.
    if (m_target.empty())
        return true;
    return entry.Get(kTargetKey) == Utf8(NativeTarget(m_target));
}

void KXShortcutSpec::DeleteLinkIn(KXShellFolder folder, bool withGroup) const
{
    std::wstring path;
    if (GetLinkPathIn(folder, withGroup, path) && IsOwnEntry(path))
        DeleteFileWithRetry(path);
}

void KXShortcutSpec::DeleteStartMenuLinks() const
{
    // Covers entries made with the group and without it, so that changing the group setting leaves
    // no second copy. With an empty group both calls name the same path.
    DeleteLinkIn(KXShellFolder::kPrograms, true);
    DeleteLinkIn(KXShellFolder::kPrograms, false);
}

bool KXShortcutSpec::CreateLinkFile(const std::wstring& path) const
{
    if (path.empty())
        return false;
    const std::wstring target = NativeTarget(m_target);
    // A target made only of blanks passes the empty check in CreateAtLocations and is stopped
    // here.
    if (target.empty())
        return false;
    std::vector<std::string> argv{Utf8(target)};
    // Each argument becomes an element of its own, so -x 1 gives target, -x and 1, and BuildExec
    // receives them separately.
    for (const auto& a : KXSplitArguments(m_args))
        argv.push_back(Utf8(a));

    KXDesktopEntry entry;
    entry.Set("Type", "Application");
    entry.Set("Version", "1.0");
    entry.Set("Name", Utf8(TrimmedCopy(m_name)));
    if (!m_description.empty())
        entry.Set("Comment", Utf8(m_description));
    entry.Set("Exec", KXDesktopEntry::BuildExec(argv));
    if (!IsBlank(m_workDir))
        entry.Set("Path", Utf8(ToNativeSeparators(TrimmedCopy(m_workDir))));
    if (!IsBlank(m_icon))
        entry.Set("Icon", Utf8(ToNativeSeparators(TrimmedCopy(m_icon))));
    entry.Set("Terminal", "false");
    entry.Set(kTargetKey, Utf8(target));
    // Desktop icons must be executable for file managers to offer launching them.
    std::wstring desktop;
    // Comparing the parent limits the execute bits to entries directly on the desktop; one in a
    // subfolder gets 0644.
    const bool onDesktop = GetSpecialFolderPath(KXShellFolder::kDesktop, desktop) && IsPathWithin(path, desktop) &&
                           GetParentDirectory(path) == desktop;
    return entry.Save(Utf8(ToNativeSeparators(path)), onDesktop ? 0755 : 0644);
}

bool KXShortcutSpec::CreateAtLocation(int location, const wchar_t* locationName)
{
    const std::string where = Utf8(Text(locationName));
    std::wstring path;
    if (!GetLinkPathFor(location, path)) {
        m_lastError = Utf8StringToCString(where + ": failed to resolve folder path");
        return false;
    }
    // Returns before anything is deleted or written; a file of that name counts as present whoever
    // made it.
    if (m_onlyIfMissing && FileExists(path))
        return true;
    // Old entries go first because the new one may land on a different path, for example in a
    // group folder when the old one had none.
    if (!m_onlyIfMissing) {
        if (location == kStartMenu)
            DeleteStartMenuLinks();
        else
            DeleteLinkIn(KXShellFolder::kDesktop, false);
    }
    if (!CreateLinkParentDirectory(path)) {
        m_lastError = Utf8StringToCString(where + ": failed to create parent directory");
        return false;
    }
    if (!CreateLinkFile(path)) {
        m_lastError = Utf8StringToCString(where + ": CreateLinkFile failed");
        return false;
    }
    return true;
}

bool KXShortcutSpec::CreateAtLocations()
{
    m_lastError.clear();
    if (m_target.empty()) {
        m_lastError = L"CreateAtLocations: target path is empty";
        return false;
    }
    if (m_name.empty()) {
        m_lastError = L"CreateAtLocations: shortcut name is empty";
        return false;
    }
    // Both places are tried even if the first fails, so a desktop problem does not cost the user
    // the menu entry.
    const bool desktop = CreateAtLocation(kDesktop, L"Desktop");
    const bool startMenu = CreateAtLocation(kStartMenu, L"StartMenu");
    // If both failed, m_lastError holds the StartMenu text, which replaced the Desktop one. If
    // only the desktop failed, its text is kept and the result below is false.
    if (!startMenu)
        return false;
    if (desktop)
        m_lastError.clear();
    return desktop;
}

bool KXShortcutSpec::DeleteAtLocations()
{
    // False means only that the name cannot form a path. Entries that are absent, not ours or
    // could not be deleted still give true.
    if (SafeComponent(m_name).empty())
        return false;
    DeleteLinkIn(KXShellFolder::kDesktop, false);
    DeleteStartMenuLinks();
    return true;
}
