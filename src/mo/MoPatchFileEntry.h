#pragma once

#include <string>

// One "File%d" line of a patch package: path,kind,number,md5New,md5Old.
struct MoPatchFileEntry {
    static constexpr int kAdd = 1;
    static constexpr int kUpdate = 2;
    static constexpr int kDelete = 3;

    // Relative to the game folder; also the entry's name inside the package zip.
    std::string path;
    // 1 add, 2 update, 3 delete; any other kind is skipped.
    int kind = 0;
    // Carried, used by nothing.
    int number = 0;
    // Upper-case MD5 hex of the file after the step (adds and updates).
    std::string md5New;
    // Upper-case MD5 hex of the installed file an xdelta update starts from.
    std::string md5Old;
};
