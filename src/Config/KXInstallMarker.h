#pragma once

#include <string>

// The mark the setup leaves in a launcher folder it installed, so the uninstaller only ever
// empties a folder the setup made, never one that merely holds files with common names.
//
// Format: a regular file "KXLauncher.install" (not a link) in the launcher folder, at most
// 4096 bytes of UTF-8 text whose first line is exactly "KXLauncher-Install-Marker 1"
// (ended by LF or CR LF; a last line without an end counts too). Later lines are ignored,
// so a later version may add some.
class KXInstallMarker {
public:
    static constexpr wchar_t kFileName[] = L"KXLauncher.install";
    static constexpr char kFirstLine[] = "KXLauncher-Install-Marker 1";

    // "<folder>/KXLauncher.install"; empty for an empty folder.
    static std::wstring PathIn(const std::wstring& folder);
    // Writes the marker into an existing folder (replacing an old one, never through a
    // link); false on failure.
    static bool Write(const std::wstring& folder);
    // The folder holds a well-formed marker.
    static bool IsPresent(const std::wstring& folder);
};
