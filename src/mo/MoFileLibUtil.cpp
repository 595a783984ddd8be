#include "mo/MoFileLibUtil.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mo/ComPress.h"

bool MoUnzipToDir(const std::string& zipPath, const std::string& destDir, KXEvent* abortEvent)
{
    CComPress compress;
    return compress.UnComPress(abortEvent, zipPath, destDir) == 0;
}

int MoGetFileSizeA(const std::string& path)
{
    if (path.empty())
        return -1;
    // O_NONBLOCK: a named pipe must not hang the size query.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    if (!ok)
        return -1;
    return static_cast<int>(static_cast<uint32_t>(st.st_size));
}

int MoSplitString(const char* text, std::vector<std::string>& parts)
{
    parts.clear();
    if (!text)
        return 0;
    const char* start = text;
    for (;;) {
        const char* comma = std::strchr(start, ',');
        const char* end = comma ? comma : start + std::strlen(start);
        if (end > start)
            parts.emplace_back(start, end);
        if (!comma)
            break;
        start = comma + 1;
    }
    return static_cast<int>(parts.size());
}
