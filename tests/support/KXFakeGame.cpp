/*
 * Reads the record of a started program and watches or ends processes by pid. A record is a text
 * file of key=value lines: the reader polls until the file exists, then splits, unescapes and
 * stores each line. The process functions poll every 10 ms until the system reports the pid as
 * gone or as a zombie.
 */
#include "support/KXFakeGame.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <thread>

namespace {

std::string Unescape(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // Backslash followed by n gives a line feed, a doubled backslash gives one, and a lone
        // backslash at the very end is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
            out += value[i] == 'n' ? '\n' : value[i];
        } else {
            out += value[i];
        }
    }
    return out;
}

// A zombie still answers kill(0); its state in /proc tells it apart.
bool IsGoneOrZombie(pid_t pid)
{
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The program name in parentheses may itself contain ')', so the last one counts. The state
    // letter stands two characters after it, as in "12 (a) b) Z 1".
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

std::string KXFakeGameProgram()
{
    return std::string(KX_TEST_HELPER_DIR) + "/kx_fake_game";
}

bool KXReadFakeGameRecord(const std::filesystem::path& file, KXFakeGameRecord& record,
                          std::chrono::milliseconds timeout)
{
    record = KXFakeGameRecord{};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::error_code ec;
    while (!std::filesystem::exists(file, ec)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=' only, so a value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = Unescape(line.substr(eq + 1));
        if (key == "pid")
            record.pid = static_cast<pid_t>(std::stol(value));
        else if (key == "cwd")
            record.cwd = value;
        else if (key == "exe")
            record.exe = value;
        else if (key == "window")
            record.window = std::stoul(value);
        else if (key == "arg")
            record.args.push_back(value);
    }
    return true;
}

bool KXWaitProcessGone(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!IsGoneOrZombie(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void KXKillProcesses(const std::vector<pid_t>& pids)
{
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        KXWaitProcessGone(pid);
    }
}
