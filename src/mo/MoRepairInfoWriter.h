#pragma once

#include <string>
#include <vector>

#include "mo/KXFileListEntry.h"

// Writes repair-info files (GameInfo.ini) as MoVersionRepairInfo reads them, enciphered the
// way MoPtCrypt deciphers them. The running system only reads these files; the build makes
// the launcher's with it, the tests their fixtures. Failures are false or empty text.
class MoRepairInfoWriter {
public:
    // The entry a list carries for a file: its size, upper-case MD5 and CRC-32 texts.
    static bool EntryOf(const std::string& path, const std::string& bytes, KXFileListEntry& entry);

    // [Version] Version and [FileList] with FileCount (the number of entries unless given)
    // and one "File<i>=path,md5,crc,size,extra" line per entry.
    static std::string Text(const std::string& version, const std::vector<KXFileListEntry>& entries,
                            long long fileCount = -1);

    // The CRC-32 text a header carries for the body ("00000000" for an empty one).
    static std::string CrcText(const std::string& plain);

    // The 100-byte header (marker, headerCrc at bytes 24-31) and the body, enciphered; empty
    // when headerCrc is not 8 characters.
    static std::string Encipher(const std::string& plain, const std::string& headerCrc);
    static std::string Encipher(const std::string& plain) { return Encipher(plain, CrcText(plain)); }

    // Writes the enciphered bytes of plain to path (replacing it).
    static bool WriteEnciphered(const std::string& path, const std::string& plain);
};
