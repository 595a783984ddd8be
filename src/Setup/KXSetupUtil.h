#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Shell/KXProcessUtil.h"
#include "System/KXHardwareInfo.h"

class KXSetupPayload;

// The setup's rules for its resources, its install folder and the programs that block an
// install. Nothing here touches a window.

// The string resource of that id and type name in the payload, decoded as UTF-8 and
// trimmed; the default when it is missing, blank or not UTF-8.
std::wstring LoadStringResource(const KXSetupPayload& payload, uint32_t id, const char* type,
                                const std::wstring& defaultText);

// A package size: decimal digits only (after trimming), fitting 64 bits; else false.
bool ParsePackageSizeStrict(const std::wstring& text, uint64_t& bytes);

// The fifth dot-separated piece of the setup's file name when it has six or more
// (empty pieces dropped); empty otherwise.
std::wstring ChannelIdFromProgramName(const std::wstring& fileName);

// Checks the install folder the user chose or confirmed: an absolute path, not a file
// system root (nor any mount point), not the home folder itself, no quote or control character (the folder
// goes into quoted command lines). folder gets the normalised path.
bool ValidateInstallFolder(const std::wstring& path, std::wstring& folder);

// Where the default install folder may go.
struct KXInstallPlaceSources {
    KXHardwareInfo::Sources hardware; // the mounted file systems
    std::wstring dataHome;            // the user's data folder ($XDG_DATA_HOME)
    // Whether the user can create folders at the path (default: access(W_OK)).
    std::function<bool(const std::wstring& dir)> canWrite;
    static KXInstallPlaceSources System();
};

// <folder>/<folderName> on the writable, non-removable file system with the most free
// space (at least required bytes): the user's data folder on its own file system, the
// mount point on any other that the user can write to. Read-only mounts never count.
// Without a candidate, the user's data folder. Empty for a blank folder name.
std::wstring DefaultInstallFolder(const std::wstring& folderName, uint64_t required,
                                  const KXInstallPlaceSources& sources);

// The system's programs that hold the install folder while they run: the launcher, the
// updater and the running copies of both.
const std::vector<std::wstring>& BlockingProgramNames();

// A running process of one of those programs, and the program file it runs.
struct KXBlockingProcess {
    KXProcessRef process;
    std::wstring program;
};

// The running processes started from those programs inside the folder, each once.
std::vector<KXBlockingProcess> FindBlockingProcessRefs(const std::wstring& folder);
// Their ids.
std::vector<pid_t> FindBlockingProcesses(const std::wstring& folder);

// The browser runtime the launcher needs (WebKitGTK 4.1) can be loaded; the package
// that provides it is kWebKitPackage.
bool IsWebKitRuntimeAvailable();
// The same over the given library folders; the default ones are the dynamic linker's usual
// folders after LD_LIBRARY_PATH.
bool IsWebKitRuntimeAvailableIn(const std::vector<std::string>& folders);
std::vector<std::string> WebKitLibrarySearchFolders();
inline constexpr wchar_t kWebKitPackage[] = L"libwebkit2gtk-4.1-0";
