// Writes the launcher folder's GameInfo.ini: the launcher's own files with their sizes and
// digests and the launcher version, enciphered as the launcher and the uninstaller read it.
//
//   kx_launcher_gameinfo <output> <version> <install path>=<source file>...

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mo/MoRepairInfoWriter.h"

namespace fs = std::filesystem;

namespace {

bool ReadAll(const fs::path& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream read;
    read << in.rdbuf();
    bytes = read.str();
    return !in.bad();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kx_launcher_gameinfo <output> <version> <install path>=<source file>...\n");
        return 2;
    }
    const fs::path output = argv[1];
    const std::string version = argv[2];
    if (version.empty()) {
        std::fprintf(stderr, "kx_launcher_gameinfo: empty version\n");
        return 2;
    }
    std::vector<KXFileListEntry> entries;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == 0 || eq == std::string::npos || eq + 1 == arg.size()) {
            std::fprintf(stderr, "kx_launcher_gameinfo: bad argument %s\n", arg.c_str());
            return 2;
        }
        std::string bytes;
        KXFileListEntry entry;
        if (!ReadAll(arg.substr(eq + 1), bytes) || !MoRepairInfoWriter::EntryOf(arg.substr(0, eq), bytes, entry)) {
            std::fprintf(stderr, "kx_launcher_gameinfo: cannot read %s\n", arg.c_str() + eq + 1);
            return 1;
        }
        entries.push_back(entry);
    }
    std::error_code ec;
    if (output.has_parent_path())
        fs::create_directories(output.parent_path(), ec);
    // Written beside and renamed, so a failed run never leaves a half file the setup would pack.
    const fs::path temp = output.string() + ".tmp";
    if (!MoRepairInfoWriter::WriteEnciphered(temp.string(), MoRepairInfoWriter::Text(version, entries))) {
        std::fprintf(stderr, "kx_launcher_gameinfo: cannot write %s\n", temp.c_str());
        return 1;
    }
    fs::rename(temp, output, ec);
    if (ec) {
        std::fprintf(stderr, "kx_launcher_gameinfo: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
