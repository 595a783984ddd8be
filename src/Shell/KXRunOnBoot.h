#pragma once

#include <string>

// Starting the launcher at logon: the autostart entry
// $XDG_CONFIG_HOME/autostart/<task name>.desktop. Switching off sets Hidden=true in it
// (the entry is never deleted); switching on writes it anew with Hidden=false. The
// launcher key's RunOnBoot value follows: 1 only after the entry was written, 0 after
// it was switched off.
//
// True on success; the error text of the last call is GetRunOnBootLastError (one
// process-wide text, cleared at the start of every call; one caller at a time).
bool RunOnBoot(bool enable, const std::wstring& exe, const std::wstring& taskName, const std::wstring& launcherReg);
std::wstring GetRunOnBootLastError();

// "0x%08X" of the error number, then a blank and the system's text for it.
std::wstring FormatSystemErrorText(int error);

// The autostart entry's path for the task name; false for a blank name or one that is
// not a plain file name ("." and ".." included).
bool GetAutostartEntryPath(const std::wstring& taskName, std::wstring& path);
