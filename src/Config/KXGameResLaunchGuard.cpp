/*
 * Detects repeated launcher starts within a short time by keeping their times in a small text
 * file. Each call loads the stamps, drops those outside the window, adds the current start, writes
 * the list back and judges by its length. The file is the only memory between runs. It is read and
 * rewritten without a lock, so calls are meant to come one at a time.
 */
#include "Config/KXGameResLaunchGuard.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "platform/fs/KXFileSystem.h"

namespace {

const char kStampFile[] = "temp_launcher_res/res_launch.tsv";
// The file's former name: read when the new one is missing, never written.
const char kOlderStampFile[] = "temp_launcher_res/game_res_launch.tsv";
constexpr int64_t kWindowSeconds = 300;

std::string_view Trimmed(std::string_view text)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // A non-blank character is known to exist here, so find_last_not_of cannot fail.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// False when the file cannot be opened; lines that are not whole numbers above 0 are skipped.
bool LoadLaunchStamps(const char* file, std::vector<int64_t>& out)
{
    // Cleared before opening, so a failed read leaves an empty list and not old contents.
    out.clear();
    std::string bytes;
    if (KXFileSystem::ReadFile(file, bytes) != KXFsError::kNone)
        return false;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        // The last line may lack a line feed.
        if (end == std::string::npos)
            end = bytes.size();
        const std::string_view line = Trimmed(std::string_view(bytes).substr(start, end - start));
        int64_t value = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
        // The number must fill the whole line: "12x" is skipped although from_chars reads 12 from
        // it.
        if (!line.empty() && ec == std::errc() && ptr == line.data() + line.size() && value > 0)
            out.push_back(value);
        start = end + 1;
    }
    return true;
}

void SaveLaunchStamps(const std::vector<int64_t>& stamps)
{
    // fopen does not create missing folders.
    CreateDirectoryPath(L"temp_launcher_res");
    // Opening with "wb" empties the file, so dropped stamps disappear and it stays small.
    std::FILE* f = std::fopen(kStampFile, "wb");
    if (!f) {
        // The current answer is unaffected, since it is counted in memory, but the next start will
        // not see this one.
        KX_LOG_WARN("KXResLaunchGuard::SaveLaunchStamps open failed path=%s", kStampFile);
        return;
    }
    for (const int64_t stamp : stamps)
        std::fprintf(f, "%lld\r\n", static_cast<long long>(stamp));
    std::fclose(f);
}

} // namespace

bool CKXResLaunchGuard::RecordLaunchAndIsThirdWithin5Min()
{
    return RecordLaunchAndIsThirdWithin5Min(static_cast<int64_t>(std::time(nullptr)));
}

bool CKXResLaunchGuard::RecordLaunchAndIsThirdWithin5Min(int64_t nowSeconds)
{
    std::vector<int64_t> stamps;
    // The former file matters only until the first successful save, which creates the new one.
    if (!LoadLaunchStamps(kStampFile, stamps))
        LoadLaunchStamps(kOlderStampFile, stamps);
    std::vector<int64_t> kept;
    for (const int64_t stamp : stamps) {
        // A stamp ahead of now would count as recent for as long as the clock lags.
        if (stamp <= nowSeconds && nowSeconds - stamp <= kWindowSeconds)
            kept.push_back(stamp);
    }
    kept.push_back(nowSeconds);
    SaveLaunchStamps(kept);
    // With now at 1000, stamps 700 and 900 are both kept, as 700 is exactly 300 seconds old; with
    // this start that makes three. A stamp of 699 would be dropped, leaving two. Further starts
    // inside the window also give true.
    const int count = static_cast<int>(kept.size());
    const bool isThird = count >= 3;
    KX_LOG_INFO("KXResLaunchGuard RecordLaunch count=%d isThird=%d", count, isThird ? 1 : 0);
    return isThird;
}
