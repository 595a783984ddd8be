#include "support/KXInstallFixture.h"

#include <fstream>
#include <stdexcept>

#include "common/KXStringUtil.h"
#include "mo/MoChecksum.h"
#include "support/KXCipherFixture.h"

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

std::string KXInstallFixture::PageFolder(const std::string& version) { return "InstallVersion/InstallPage_" + version; }

std::string KXInstallFixture::InstallInfoName(const std::string& version) { return "intallinfo_" + version + ".ini"; }

