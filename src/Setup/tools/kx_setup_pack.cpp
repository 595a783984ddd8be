// Appends the carried files and the string resources to a built setup program.
//
//   kx_setup_pack <program> <manifest>
//       Replaces the program's payload with the one the manifest describes. Manifest lines
//       are tab-separated; empty lines and lines starting with '#' are skipped:
//         file    <install path>    <source file>
//         tree    <install folder>  <source folder>   (every regular file below it)
//         copy    <install path>    <install path of a carried file>
//         string  <id>  <type>  <value>
//       A copy line carries nothing: it names a file that a carried program makes of itself
//       once it runs. A string value "@carried-size" becomes the byte count of every
//       carried file and every such copy, which is what lands in the install folder.
//   kx_setup_pack --set <program> <type>=<value>...
//       Re-brands a packed setup: replaces string resources (appkey, gamename,
//       regeditpath, packagesize, cpsid) and keeps everything else.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Setup/KXSetupPayload.h"
#include "Setup/KXSetupPayloadFormat.h"
#include "Setup/KXSetupPayloadWriter.h"

namespace fs = std::filesystem;

namespace {

// Returns at least one piece, even for an empty line, so p[0] in Pack is valid. Empty fields are
// kept: a "string" line that ends in a tab still has four pieces, the last one empty, which sets
// an empty value.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

// Exit code 2 marks wrong arguments, here and for an unknown setting in Rebrand; 1 marks a failure
// while working.
int Usage()
{
    std::fprintf(stderr, "usage: kx_setup_pack <program> <manifest>\n"
                         "       kx_setup_pack --set <program> <type>=<value>...\n");
    return 2;
}

// Collects the paths first and adds them afterwards, so a failed walk adds nothing to the writer.
// A folder without regular files succeeds and adds nothing.
bool AddTree(KXSetupPayloadWriter& writer, const std::string& installFolder, const fs::path& source)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        // is_regular_file follows links, so the second test is what keeps links to files out.
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            files.push_back(it->path());
    }
    if (ec)
        return false;
    // Directory order is unspecified; sorting makes the same tree give the same order of carried
    // files on each run.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        // With install folder "bin" and source "out", the file out/x/a.dat is carried as
        // "bin/x/a.dat".
        const std::string rel = installFolder + "/" + fs::relative(f, source).generic_string();
        if (!writer.AddCarriedFile(rel, f.string())) {
            std::fprintf(stderr, "kx_setup_pack: cannot carry %s\n", f.c_str());
            return false;
        }
    }
    return true;
}

int Pack(const std::string& program, const std::string& manifest)
{
    std::ifstream in(manifest);
    if (!in) {
        std::fprintf(stderr, "kx_setup_pack: cannot read %s\n", manifest.c_str());
        return 1;
    }
    KXSetupPayloadWriter writer;
    std::vector<std::pair<uint32_t, std::string>> sizeStrings;
    std::map<std::string, uint64_t> fileSizes; // by install path, for the copy lines
    uint64_t copiedBytes = 0;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const auto p = SplitTabs(line);
        bool ok = false;
        if (p[0] == "file" && p.size() == 3) {
            ok = writer.AddCarriedFile(p[1], p[2]);
            std::error_code ec;
            if (ok)
                fileSizes[p[1]] = fs::file_size(p[2], ec);
        } else if (p[0] == "copy" && p.size() == 3) {
            const auto of = fileSizes.find(p[2]);
            ok = !p[1].empty() && of != fileSizes.end();
            if (ok)
                copiedBytes += of->second;
        } else if (p[0] == "tree" && p.size() == 3)
            ok = AddTree(writer, p[1], p[2]);
        else if (p[0] == "string" && p.size() == 4) {
            char* end = nullptr;
            const unsigned long id = std::strtoul(p[1].c_str(), &end, 10);
            ok = end && *end == '\0' && !p[2].empty();
            if (ok && p[3] == "@carried-size")
                sizeStrings.emplace_back(static_cast<uint32_t>(id), p[2]);
            else if (ok)
                writer.SetString(static_cast<uint32_t>(id), p[2], p[3]);
        }
        if (!ok) {
            std::fprintf(stderr, "kx_setup_pack: %s:%d: bad line or missing source\n", manifest.c_str(), lineNo);
            return 1;
        }
    }
    for (const auto& [id, type] : sizeStrings)
        writer.SetString(id, type, std::to_string(writer.CarriedBytes() + copiedBytes));
    std::string error;
    if (!writer.AppendTo(program, error)) {
        std::fprintf(stderr, "kx_setup_pack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int Rebrand(const std::string& program, const std::vector<std::string>& settings)
{
    using namespace KXSetupPayloadFormat;
    const std::map<std::string, uint32_t> ids = {{"appkey", kAppKeyId},
                                                 {"gamename", kGameNameId},
                                                 {"regeditpath", kGameRegPathId},
                                                 {"packagesize", kPackageSizeId},
                                                 {"cpsid", kCpsId}};
    KXSetupPayload payload;
    if (!payload.Open(program)) {
        std::fprintf(stderr, "kx_setup_pack: %s: %s\n", program.c_str(), payload.Error().c_str());
        return 1;
    }
    KXSetupPayloadWriter writer;
    for (const auto& e : payload.Entries()) {
        std::string bytes;
        if (!payload.Read(e, bytes, uint64_t{1} << 32)) {
            std::fprintf(stderr, "kx_setup_pack: cannot read resource %u\n", e.id);
            return 1;
        }
        writer.AddBytes(e.id, e.type, std::move(bytes), e.path, e.mode);
    }
    for (const std::string& s : settings) {
        const size_t eq = s.find('=');
        const auto id = eq == std::string::npos ? ids.end() : ids.find(s.substr(0, eq));
        if (id == ids.end()) {
            std::fprintf(stderr, "kx_setup_pack: unknown setting %s\n", s.c_str());
            return 2;
        }
        writer.SetString(id->second, id->first, s.substr(eq + 1));
    }
    payload.Close();
    std::string error;
    if (!writer.AppendTo(program, error)) {
        std::fprintf(stderr, "kx_setup_pack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Tested before the manifest form, because "--set <program>" also has three arguments and
    // would otherwise be taken as a program and its manifest.
    if (argc >= 3 && std::string(argv[1]) == "--set")
        return Rebrand(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (argc == 3)
        return Pack(argv[1], argv[2]);
    return Usage();
}
