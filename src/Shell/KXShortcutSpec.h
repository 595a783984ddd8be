#pragma once

#include <string>

// The user's folders a shortcut can live in: the desktop and the applications menu.
enum class KXShellFolder { kDesktop, kPrograms };

// The folder's path (not created); false when it cannot be told.
bool GetSpecialFolderPath(KXShellFolder folder, std::wstring& path);

// Creates the folder part of a link path (with missing parents); true when it exists.
bool CreateLinkParentDirectory(const std::wstring& linkPath);

// One shortcut: a desktop entry "<name>.desktop" on the desktop and in the applications
// menu (in the group's sub-folder when a group is set). Names and groups are file names:
// the characters \ / : * ? " < > | become '_', and a blank, "." or ".." name is refused,
// so nothing is written or deleted outside its folder. Entries carry their target in
// X-KXLauncher-Target; a delete removes only such entries (and, when the target is set,
// only those of that target), never one the user or another program put there.
class KXShortcutSpec {
public:
    // Location flags.
    static constexpr int kDesktop = 1;
    static constexpr int kStartMenu = 2;

    KXShortcutSpec() = default;

    // A null argument stores the empty text.
    void SetName(const wchar_t* name);
    void SetGroup(const wchar_t* group);
    void SetWorkingDirectory(const wchar_t* dir);
    // A Windows-style command line of arguments, split by its rules for Exec.
    void SetArguments(const wchar_t* args);
    void SetIconLocation(const wchar_t* icon);
    void SetDescription(const wchar_t* description);

    const std::wstring& Name() const { return m_name; }
    const std::wstring& LastError() const { return m_lastError; }

    // The desktop entry, then the menu entry; true only when both were written.
    bool CreateAtLocations();
    // Deletes the name's entries on the desktop and in the menu (with and without the
    // group); true unless the name is empty or refused.
    bool DeleteAtLocations();

    // "<menu folder>/<group>"; false without a group (or a refused one).
    bool GetGroupFolderPath(std::wstring& path) const;
    // Removes that folder when nothing is left in it; a link or a file there is left alone.
    // True when no such folder remains.
    bool RemoveEmptyGroupFolder() const;

    // "<folder>/<group>/<name>.desktop" (the group only for the menu and withGroup).
    bool GetLinkPathIn(KXShellFolder folder, bool withGroup, std::wstring& path) const;
    bool GetLinkPathFor(int location, std::wstring& path) const;
    void DeleteLinkIn(KXShellFolder folder, bool withGroup) const;
    void DeleteStartMenuLinks() const;
    bool CreateAtLocation(int location, const wchar_t* locationName);
    // Writes the entry to the path (atomically). False for an empty path.
    bool CreateLinkFile(const std::wstring& path) const;
    // The file at the path is a regular file written for this shortcut.
    bool IsOwnEntry(const std::wstring& path) const;

    std::wstring m_target;
    // Kept for the callers; desktop entries have no show command.
    int m_showCmd = 1;
    int m_onlyIfMissing = 0;

private:
    std::wstring m_name;
    std::wstring m_group;
    std::wstring m_workDir;
    std::wstring m_args;
    std::wstring m_icon;
    std::wstring m_description;
    std::wstring m_lastError;
};
