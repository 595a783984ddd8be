/*
 * Offers small helpers for unzipping, file sizes and comma lists, the first two by handing over to
 * CComPress and MoGetFileSize.
 */
#include "mo/MoFileLibUtil.h"

#include <cstring>

#include "mo/ComPress.h"
#include "mo/MoFileUtil.h"
#include "mo/MoNativePath.h"

// A cancelled extraction is false too, the same as a failed one.
bool MoUnzipToDir(const std::string& zipPath, const std::string& destDir, KXEvent* abortEvent)
{
    CComPress compress;
    return compress.UnComPress(abortEvent, zipPath, destDir) == 0;
}

int MoGetFileSizeA(const std::string& path)
{
    std::string native;
    if (!MoAnsiToNativePath(path, native))
        return -1;
    return MoGetFileSize(native);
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
        // Skips empty pieces: "a,,b," gives "a" and "b" and a count of 2.
        if (end > start)
            parts.emplace_back(start, end);
        if (!comma)
            break;
        start = comma + 1;
    }
    return static_cast<int>(parts.size());
}
