#include "Setup/KXSetupUtil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Setup/KXSetupPayload.h"
#include "Shell/KXProcessUtil.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"

namespace {

// Mount points whose last mount in the table is read-only.
bool IsReadOnlyMount(const std::filesystem::path& procRoot, const std::string& mountPoint)
{
    // A table that can't be opened yields no lines, so the mount point then counts as writable.
    std::ifstream in(procRoot / "self" / "mounts");
    std::string line;
    bool readOnly = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, point, type, options;
        if (!(fields >> device >> point >> type >> options))
            continue;
        // The table escapes blanks as \040.
        std::string decoded;
        for (size_t i = 0; i < point.size(); ++i) {
            // The bound on i keeps all three octal digits inside the text: "/mnt/My\040Disk" has
            // 040 read in base 8 as 32, a blank, and i then skips the digits.
            if (point[i] == '\\' && i + 3 < point.size() && std::isdigit(static_cast<unsigned char>(point[i + 1]))) {
                decoded += static_cast<char>(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        if (decoded != mountPoint)
            continue;
        // A later mount hides an earlier one on the same point, so its options replace the earlier
        // answer instead of adding to it.
        readOnly = false;
        std::istringstream opts(options);
        // Options are compared whole, so "errors=remount-ro" on a writable mount doesn't count as
        // "ro".
        for (std::string opt; std::getline(opts, opt, ',');) {
            if (opt == "ro")
                readOnly = true;
        }
    }
    return readOnly;
}

// IsPathWithin does not take "/" for the root of everything.
bool IsOnMount(const std::wstring& path, const std::wstring& mountPoint)
{
    if (mountPoint == L"/")
        return !path.empty() && path[0] == L'/';
    return IsPathWithin(path, mountPoint);
}

// The folder is where a file system is mounted: its device differs from its parent's.
bool IsMountPoint(const std::string& path)
{
    struct stat self {};
    struct stat parent {};
    if (::stat(path.c_str(), &self) != 0 || !S_ISDIR(self.st_mode))
        return false;
    const std::string up = path + "/..";
    if (::stat(up.c_str(), &parent) != 0)
        return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// Creating an entry in a folder needs search permission as well as write permission, hence both
// bits.
bool DefaultCanWrite(const std::wstring& dir)
{
    return access(CStringToUtf8(dir).c_str(), W_OK | X_OK) == 0;
}

} // namespace

std::wstring LoadStringResource(const KXSetupPayload& payload, uint32_t id, const char* type,
                                const std::wstring& defaultText)
{
    const KXSetupPayload::Entry* entry = payload.Find(id, type);
    std::string bytes;
    if (!entry || entry->size == 0 || !payload.Read(*entry, bytes, 1u << 16))
        return defaultText;
    const std::wstring text = MultiByteToCString(kCodePageUtf8, kMbErrInvalidChars, bytes.data(),
                                                 static_cast<int>(bytes.size()));
    const std::wstring trimmed = TrimmedCopy(text);
    return trimmed.empty() ? defaultText : trimmed;
}

bool ParsePackageSizeStrict(const std::wstring& text, uint64_t& bytes)
{
    // Zeroed first, so a caller that ignores the result sees 0 and not an old value.
    bytes = 0;
    const std::string t = CStringToUtf8(TrimmedCopy(text));
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos)
        return false;
    uint64_t value = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    // Digits alone can still be too large: 18446744073709551616, one above the 64-bit maximum,
    // ends here with a range error.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        return false;
    bytes = value;
    return true;
}

// For "setup.1.0.0.web7.bin" the six pieces give "web7". Dropping empty pieces means a doubled dot
// doesn't shift the index, but it also doesn't help to reach six.
std::wstring ChannelIdFromProgramName(const std::wstring& fileName)
{
    std::vector<std::wstring> pieces;
    for (const std::wstring& p : SplitByChar(fileName, L'.')) {
        if (!p.empty())
            pieces.push_back(p);
    }
    return pieces.size() >= 6 ? pieces[4] : std::wstring();
}

bool ValidateInstallFolder(const std::wstring& path, std::wstring& folder)
{
    folder.clear();
    const std::wstring trimmed = TrimmedCopy(path);
    if (trimmed.empty() || trimmed[0] != L'/')
        return false;
    for (wchar_t c : trimmed) {
        if (c == L'"' || c < 0x20 || c == 0x7F)
            return false;
    }
    std::wstring full = trimmed;
    if (!ResolveFullPath(full))
        return false;
    full = TrimTrailingSeparators(full);
    if (full.empty() || full == L"/")
        return false;
    // Compared after resolving links, so a link to the home folder is the home folder too.
    std::string canonical;
    const std::string full8 = CStringToUtf8(full);
    const std::string resolved = KXFileSystem::GetCanonicalPath(full8, canonical) ? canonical : full8;
    if (resolved == "/" || IsMountPoint(resolved))
        return false;
    if (const char* home = std::getenv("HOME"); home && *home) {
        std::string homeCanonical;
        const std::string h = KXFileSystem::GetCanonicalPath(home, homeCanonical) ? homeCanonical : home;
        if (resolved == h || full8 == h)
            return false;
    }
    folder = full;
    return true;
}

// A relative XDG_DATA_HOME is ignored in favour of HOME. If neither is absolute, dataHome stays
// empty, and DefaultInstallFolder can then pick only a drive root.
KXInstallPlaceSources KXInstallPlaceSources::System()
{
    KXInstallPlaceSources s;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        s.dataHome = Utf8ToCString(data);
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        s.dataHome = PathJoin(Utf8ToCString(home), L".local/share");
    return s;
}

std::wstring DefaultInstallFolder(const std::wstring& folderName, uint64_t required,
                                  const KXInstallPlaceSources& sources)
{
    if (IsBlank(folderName))
        return {};
    const std::wstring name = TrimmedCopy(folderName);
    const auto canWrite = sources.canWrite ? sources.canWrite
                                           : std::function<bool(const std::wstring&)>(DefaultCanWrite);
    KXHardwareInfo info(sources.hardware);
    info.CollectDrives();

    // The file system that holds the data folder: the longest mount point above it.
    std::wstring dataRoot;
    for (const KXDriveInfo& d : info.drives) {
        if (!sources.dataHome.empty() && IsOnMount(sources.dataHome, d.root) && d.root.size() > dataRoot.size())
            dataRoot = d.root;
    }

    const KXDriveInfo* best = nullptr;
    std::wstring bestBase;
    for (const KXDriveInfo& d : info.drives) {
        if (d.driveType != kDriveTypeFixed || !d.sizeKnown || (required > 0 && d.freeBytes < required))
            continue;
        if (IsReadOnlyMount(sources.hardware.procRoot, CStringToUtf8(d.root)))
            continue;
        const bool isData = !dataRoot.empty() && d.root == dataRoot;
        if (!isData && !canWrite(d.root))
            continue;
        const bool better = !best || d.freeBytes > best->freeBytes ||
                            (d.freeBytes == best->freeBytes && isData && bestBase != sources.dataHome);
        if (better) {
            best = &d;
            bestBase = isData ? sources.dataHome : d.root;
        }
    }
    if (!best) {
        if (IsBlank(sources.dataHome))
            return {};
        bestBase = sources.dataHome;
    }
    return PathJoin(bestBase, name);
}

const std::vector<std::wstring>& BlockingProgramNames()
{
    static const std::vector<std::wstring> names = {L"KXLauncher", L"KXLauncher.bin", L"KXUpdate", L"KXUpdate.bin"};
    return names;
}

std::vector<KXBlockingProcess> FindBlockingProcessRefs(const std::wstring& folder)
{
    std::vector<KXBlockingProcess> all;
    if (IsBlank(folder))
        return all;
    for (const std::wstring& name : BlockingProgramNames()) {
        // A running copy whose file was replaced or deleted still counts.
        const std::wstring exe = PathJoin(TrimmedCopy(folder), name);
        std::vector<KXProcessRef> found;
        FindProcessesByImagePath(exe, found);
        for (const KXProcessRef& p : found) {
            const bool known = std::any_of(all.begin(), all.end(),
                                           [&](const KXBlockingProcess& b) { return b.process.pid == p.pid; });
            if (!known)
                all.push_back({p, exe});
        }
    }
    return all;
}

std::vector<pid_t> FindBlockingProcesses(const std::wstring& folder)
{
    std::vector<pid_t> pids;
    for (const KXBlockingProcess& b : FindBlockingProcessRefs(folder))
        pids.push_back(b.process.pid);
    return pids;
}

std::vector<std::string> WebKitLibrarySearchFolders()
{
    std::vector<std::string> dirs;
    if (const char* extra = std::getenv("LD_LIBRARY_PATH")) {
        std::istringstream list(extra);
        for (std::string d; std::getline(list, d, ':');) {
            if (!d.empty())
                dirs.push_back(d);
        }
    }
    for (const char* d : {"/usr/local/lib", "/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu",
                          "/usr/lib/aarch64-linux-gnu", "/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib", "/lib"})
        dirs.emplace_back(d);
    return dirs;
}

bool IsWebKitRuntimeAvailableIn(const std::vector<std::string>& folders)
{
    // Looked up, never loaded: the setup must not start the browser's own threads.
    for (const std::string& dir : folders) {
        if (access((dir + "/libwebkit2gtk-4.1.so.0").c_str(), R_OK) == 0)
            return true;
    }
    return false;
}

bool IsWebKitRuntimeAvailable()
{
    return IsWebKitRuntimeAvailableIn(WebKitLibrarySearchFolders());
}
