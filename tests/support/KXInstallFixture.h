#pragma once

#include <filesystem>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Install/KXInstallPackage.h"

// Server content of a game install for tests and benchmarks: the install-information INI
// (plain or enciphered), package zips written by libzip, and the whole server tree of one
// install version (InstallVersion/version, InstallVersion/InstallPage_<v>/...).
class KXInstallFixture {
public:
    // The files of one package zip: entry name and bytes, in archive order.
    using Files = std::vector<std::pair<std::string, std::string>>;
    // Entry name to the Unix mode it is stored with (others keep libzip's attributes).
    using Modes = std::map<std::string, uint32_t>;
    struct PackageSpec {
        std::string name;
        Files files;
        Modes unixModes = {};
    };

    // "[Packages]", PackageNum and one "Package<i>=name,number,zipBytes,md5" line each (CR LF).
    static std::string InstallInfoText(const std::vector<KXEngine::KXInstallPackage>& packages);
    // Writes that text to path, enciphered or plain, creating its folders.
    static void WriteInstallInfo(const std::filesystem::path& path,
                                 const std::vector<KXEngine::KXInstallPackage>& packages, bool enciphered);

    // Writes a zip of the files (deflated) and describes it: its file name, the number
    // given, its size and upper-case MD5.
    static KXEngine::KXInstallPackage WritePackage(const std::filesystem::path& zipPath, const Files& files,
                                                   int number = 0, const Modes& unixModes = {});
    // Describes an existing zip in the same way.
    static KXEngine::KXInstallPackage DescribePackage(const std::filesystem::path& zipPath, int number = 0);

    // "InstallVersion/InstallPage_<version>" and the INI's name in it.
    static std::string PageFolder(const std::string& version);
    static std::string InstallInfoName(const std::string& version);

    // Below root: InstallVersion/version holding the version and CR LF, the packages and
    // the INI listing them in the page folder. Returns the package list in order.
    static std::vector<KXEngine::KXInstallPackage> WriteServerTree(const std::filesystem::path& root,
                                                                   const std::string& version,
                                                                   const std::vector<PackageSpec>& packages,
                                                                   bool enciphered = true);

    // Every file below root as its '/'-separated relative path and bytes (folders left out).
    using Tree = std::map<std::string, std::string>;
    static Tree ReadTree(const std::filesystem::path& root);
    // Replaces root with a folder holding exactly the tree's files.
    static void WriteTree(const std::filesystem::path& root, const Tree& tree);
    // What installing the packages gives: later packages win where names repeat.
    static Tree ExpectedTree(const std::vector<PackageSpec>& packages);
};
