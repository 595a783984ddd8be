// Stands in for the launcher program in updater tests; installed as "KXLauncher".
//
// Every start appends one line to $KX_FAKE_LAUNCHER_RECORD:
//   start build=<build> args=<argv[1]>|<argv[2]>|...
// where <build> is the text after the last "KXFAKE_BUILD:" in its own program file (tests
// append that mark to tell an old program from a new one).
//
// With KX_FAKE_LAUNCHER_HANDOFF=1 and without "-runByupdate=1" it does what the launcher does
// when it is out of date: it starts ./KXUpdate with its own arguments and ends, after
// KX_FAKE_LAUNCHER_LINGER_MS milliseconds; just before it ends it appends
//   exit disk=<build of the file ./KXLauncher at that moment>
// so a test can tell whether its file was replaced while it still ran.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <spawn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string BuildOf(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string bytes = read.str();
    const std::string mark = "KXFAKE_BUILD:";
    const size_t at = bytes.rfind(mark);
    if (at == std::string::npos)
        return "none";
    const size_t start = at + mark.size();
    const size_t end = bytes.find('\n', start);
    return bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void Append(const std::string& line)
{
    const char* record = std::getenv("KX_FAKE_LAUNCHER_RECORD");
    if (!record || !*record)
        return;
    std::ofstream out(record, std::ios::app);
    out << line << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::string line = "start build=" + BuildOf("/proc/self/exe") + " args=";
    bool byUpdate = false;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += "|";
        line += argv[i];
        if (std::string(argv[i]) == "-runByupdate=1")
            byUpdate = true;
    }
    Append(line);

    const char* handoff = std::getenv("KX_FAKE_LAUNCHER_HANDOFF");
    if (byUpdate || !handoff || std::string(handoff) != "1")
        return 0;
    std::vector<char*> args{const_cast<char*>("./KXUpdate")};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "./KXUpdate", nullptr, nullptr, args.data(), environ) != 0)
        Append("handoff failed");
    const char* linger = std::getenv("KX_FAKE_LAUNCHER_LINGER_MS");
    if (linger)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(linger)));
    Append("exit disk=" + BuildOf("./KXLauncher"));
    return 0;
}
