/*
 * Builds the server side of a game install on disk and reads folder trees back for comparison.
 * WriteServerTree drives the writing: each package is zipped, the finished zip is measured and
 * hashed, and the resulting descriptions become the INI. That order matters, because the INI holds
 * sizes and checksums that exist only once the zips are written. ReadTree and ExpectedTree give
 * the same map type, so a test can compare an installed folder with what the packages should
 * yield.
 */
#include "support/KXInstallFixture.h"

#include <fstream>
#include <stdexcept>

#include "common/KXStringUtil.h"
#include "mo/MoChecksum.h"
#include "support/KXCipherFixture.h"
#include "support/KXTempDir.h"
#include "support/KXZipFixture.h"

namespace fs = std::filesystem;
using KXEngine::KXInstallPackage;

namespace {

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

std::string KXInstallFixture::InstallInfoText(const std::vector<KXInstallPackage>& packages)
{
    // Keys count from 0 while the number field is whatever the package carries: a first package
    // a.zip with number 1 and 120 bytes gives "Package0=a.zip,1,120,<md5>".
    std::string text = "[Packages]\r\nPackageNum=" + std::to_string(packages.size()) + "\r\n";
    for (size_t i = 0; i < packages.size(); ++i) {
        const KXInstallPackage& p = packages[i];
        text += "Package" + std::to_string(i) + "=" + CStringToUtf8(p.name) + "," + std::to_string(p.number) + "," +
                std::to_string(p.zipBytes) + "," + CStringToUtf8(p.md5) + "\r\n";
    }
    return text;
}

void KXInstallFixture::WriteInstallInfo(const fs::path& path, const std::vector<KXInstallPackage>& packages,
                                        bool enciphered)
{
    const std::string text = InstallInfoText(packages);
    if (enciphered)
        KXWriteEncipheredFile(path, text);
    else
        WriteBytes(path, text);
}

KXInstallPackage KXInstallFixture::WritePackage(const fs::path& zipPath, const Files& files, int number,
                                                const Modes& unixModes)
{
    if (zipPath.has_parent_path())
        fs::create_directories(zipPath.parent_path());
    KXZipFixture zip(zipPath);
    for (const auto& [name, bytes] : files) {
        KXZipEntryOptions options;
        // Names in unixModes that match no file are ignored.
        if (const auto mode = unixModes.find(name); mode != unixModes.end())
            options.unixMode = mode->second;
        zip.AddFile(name, bytes, options);
    }
    // The zip has to be written out before DescribePackage reads its size and hash from disk.
    zip.Write();
    return DescribePackage(zipPath, number);
}

KXInstallPackage KXInstallFixture::DescribePackage(const fs::path& zipPath, int number)
{
    std::string md5;
    if (!MoGetChecksum(3)->HashFileHex(zipPath.string(), md5))
        throw std::runtime_error("cannot hash " + zipPath.string());
    KXInstallPackage package;
    package.name = Utf8StringToCString(zipPath.filename().string());
    package.number = number;
    package.zipBytes = static_cast<int64_t>(fs::file_size(zipPath));
    package.md5 = Utf8StringToCString(md5);
    return package;
}

std::string KXInstallFixture::PageFolder(const std::string& version)
{
    return "InstallVersion/InstallPage_" + version;
}

std::string KXInstallFixture::InstallInfoName(const std::string& version)
{
    return "intallinfo_" + version + ".ini";
}

std::vector<KXInstallPackage> KXInstallFixture::WriteServerTree(const fs::path& root, const std::string& version,
                                                                const std::vector<PackageSpec>& packages,
                                                                bool enciphered)
{
    WriteBytes(root / "InstallVersion" / "version", version + "\r\n");
    const fs::path page = root / PageFolder(version);
    std::vector<KXInstallPackage> list;
    // Package numbers start at 1, so packages[0] gets number 1 but stands under the key Package0.
    // The list keeps the order of the specs.
    for (size_t i = 0; i < packages.size(); ++i)
        list.push_back(
            WritePackage(page / packages[i].name, packages[i].files, static_cast<int>(i) + 1, packages[i].unixModes));
    WriteInstallInfo(page / InstallInfoName(version), list, enciphered);
    return list;
}

KXInstallFixture::Tree KXInstallFixture::ReadTree(const fs::path& root)
{
    Tree tree;
    // Tests also poll folders that a running program is still changing: a file that goes
    // away meanwhile ends the walk instead of throwing.
    std::error_code ec;
    // The error_code forms make a missing root give an empty map. An error while walking ends the
    // loop, and the files gathered so far are returned.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec))
            continue;
        // generic_string keeps '/' in the keys, so they compare equal to zip entry names in
        // ExpectedTree.
        tree[fs::relative(it->path(), root).generic_string()] = KXReadFileBytes(it->path());
    }
    return tree;
}

void KXInstallFixture::WriteTree(const fs::path& root, const Tree& tree)
{
    // Whatever root held before is deleted, so pass only a folder the test owns.
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [rel, bytes] : tree)
        WriteBytes(root / rel, bytes);
}

KXInstallFixture::Tree KXInstallFixture::ExpectedTree(const std::vector<PackageSpec>& packages)
{
    Tree tree;
    for (const PackageSpec& p : packages) {
        // Assignment overwrites: if two packages both hold a.txt, the map keeps the bytes of the
        // later one.
        for (const auto& [name, bytes] : p.files)
            tree[name] = bytes;
    }
    return tree;
}
