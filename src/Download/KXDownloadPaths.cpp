#include "Download/KXDownloadPaths.h"

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"

namespace KXEngine {

namespace {

// The appkey names one folder below the root; anything that could climb out or nest is
// refused.
bool IsPlainFolderName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos &&
           name.find(L'\0') == std::wstring::npos;
}

// Both separators count, so a mixed path never leaves a separator in the name.
std::wstring FileNameOf(const std::wstring& path)
{
    const size_t cut = path.find_last_of(L"\\/");
    // "a\b/c.pak" gives "c.pak"; "a\b\" gives an empty name, which GetTempFilePath replaces.
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

} // namespace

std::wstring KXDownloadPaths::GetEngineRoot(const std::wstring& tempDir)
{
    if (!tempDir.empty())
        return TrimTrailingSeparators(tempDir);
    return PathJoin(GetTempDirectory(), L"KXEngine");
}

std::wstring KXDownloadPaths::GetDownloadDir(const std::wstring& appkey, const std::wstring& tempDir)
{
    std::wstring key = TrimmedCopy(appkey);
    if (key.empty())
        key = L"_default";
    if (!IsPlainFolderName(key)) {
        KX_LOG_ERROR("KXDownloadPaths::GetDownloadDir invalid appkey=%s", CStringToUtf8(appkey).c_str());
        return {};
    }
    return PathJoin(PathJoin(GetEngineRoot(tempDir), key), L"download");
}

std::wstring KXDownloadPaths::GetTempFilePath(const KXEngineRequest& request, const std::wstring& localPath)
{
    const std::wstring dir = GetDownloadDir(request.appkey, request.tempDir);
    if (dir.empty())
        return {};
    std::wstring name = FileNameOf(localPath);
    if (name.empty())
        name = L"download.bin";
    // Only the file name goes in, so a\x.pak and b\x.pak of one appkey share this path and must
    // not download at the same time.
    return PathJoin(dir, L"~Mo.temp." + name);
}

bool KXDownloadPaths::EnsureDirectoryForFile(const std::wstring& path)
{
    if (path.empty()) {
        KX_LOG_ERROR("KXDownloadPaths::EnsureDirectoryForFile empty path");
        return false;
    }
    if (!EnsureParentDirectory(path)) {
        KX_LOG_ERROR("KXDownloadPaths::EnsureDirectoryForFile failed path=%s", CStringToUtf8(path).c_str());
        return false;
    }
    return true;
}

} // namespace KXEngine
