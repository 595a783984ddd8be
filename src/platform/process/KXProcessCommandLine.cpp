#include "platform/process/KXProcessCommandLine.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/process/KXCommandLineArgs.h"
#include "platform/text/KXTextCodec.h"

namespace {

std::mutex g_lock;
bool g_captured = false;
std::wstring g_commandLine;

std::wstring JoinUtf8(const std::vector<std::string>& args)
{
    std::vector<std::wstring> wide;
    for (const auto& a : args) {
        std::wstring w;
        KXDecodeUtf8(a, w, false);
        wide.push_back(std::move(w));
    }
    return KXJoinCommandLine(wide);
}

} // namespace

void KXCaptureProcessCommandLine(int argc, const char* const* argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    // Converted before the lock is taken, so readers wait only for the move.
    std::wstring line = JoinUtf8(args);
    std::lock_guard<std::mutex> lock(g_lock);
    g_commandLine = std::move(line);
    g_captured = true;
}

std::wstring KXGetProcessCommandLine()
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_captured)
            return g_commandLine;
    }
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string raw = read.str();
    std::vector<std::string> args;
    std::string cur;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        args.push_back(cur);
    return JoinUtf8(args);
}
