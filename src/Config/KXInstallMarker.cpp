#include "Config/KXInstallMarker.h"

#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"

namespace {

constexpr off_t kMaxMarkerSize = 4096;

} // namespace

std::wstring KXInstallMarker::PathIn(const std::wstring& folder)
{
    if (folder.empty())
        return {};
    return PathJoin(folder, kFileName);
}

bool KXInstallMarker::Write(const std::wstring& folder)
{
    const std::wstring path = PathIn(folder);
    if (path.empty() || !DirectoryExists(folder))
        return false;
    const std::string native = CStringToUtf8(path);
    // A link or an old marker at the name goes first, so the write never lands elsewhere.
    struct stat st {};
    if (lstat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(native.c_str()) != 0)
        return false;
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string text = std::string(kFirstLine) + "\n";
    const bool written = KXFileSystem::WriteAll(fd, text.data(), text.size());
    const bool closed = close(fd) == 0;
    return written && closed;
}

bool KXInstallMarker::IsPresent(const std::wstring& folder)
{
    const std::wstring path = PathIn(folder);
    if (path.empty())
        return false;
    const int fd = KXFileSystem::OpenRegularFile(CStringToUtf8(path), false);
    if (fd < 0)
        return false;
    // A short read still shows its first line; anything that is no marker file reads empty.
    std::string bytes;
    KXFileSystem::ReadLimited(fd, kMaxMarkerSize, bytes);
    close(fd);
    std::string_view line(bytes);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line == kFirstLine;
}
