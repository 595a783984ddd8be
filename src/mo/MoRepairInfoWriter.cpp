/*
 * Builds the text of a repair-info file and enciphers it. EntryOf hashes a file's bytes into an
 * entry, Text joins entries into ini lines, and WriteEnciphered sends finished text through
 * Encipher to disk. Encipher runs the cipher over header and body in one pass from offset 0, which
 * agrees with a reader that deciphers the header at 0 and the body at 100. No state is kept
 * between calls.
 */
#include "mo/MoRepairInfoWriter.h"

#include <cstring>
#include <fstream>

#include "mo/MoChecksum.h"
#include "mo/MoPtCrypt.h"

namespace {

const char kMarker[] = "SEPCIAL_FILE_HD";
// Encipher copies kMarkerSize bytes from this array, so its 15 characters and NUL must make
// exactly 16.
static_assert(sizeof(kMarker) == MoPtCrypt::kMarkerSize);

// The digests of an empty input, which the hashers refuse.
const char kEmptyMd5[] = "D41D8CD98F00B204E9800998ECF8427E";
const char kEmptyCrc[] = "00000000";

} // namespace

bool MoRepairInfoWriter::EntryOf(const std::string& path, const std::string& bytes, KXFileListEntry& entry)
{
    // The reset clears what a reused entry held, including extra, which is not set here.
    entry = KXFileListEntry{};
    entry.path = path;
    entry.size = static_cast<int64_t>(bytes.size());
    if (bytes.empty()) {
        entry.md5 = kEmptyMd5;
        entry.crc = kEmptyCrc;
        return true;
    }
    return MoGetChecksum(3)->HashStringHex(bytes, entry.md5) && MoGetChecksum(1)->HashStringHex(bytes, entry.crc);
}

std::string MoRepairInfoWriter::Text(const std::string& version, const std::vector<KXFileListEntry>& entries,
                                     long long fileCount)
{
    // A given count is written as it is: two entries with fileCount 5 still produce FileCount=5.
    std::string text = "[Version]\nVersion=" + version + "\n[FileList]\nFileCount=" +
                       std::to_string(fileCount < 0 ? static_cast<long long>(entries.size()) : fileCount) + "\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const KXFileListEntry& e = entries[i];
        // Fields are joined without quoting, so a path must hold no comma or line break for the
        // line to split back into five values.
        text += "File" + std::to_string(i) + "=" + e.path + "," + e.md5 + "," + e.crc + "," + std::to_string(e.size) +
                "," + std::to_string(e.extra) + "\n";
    }
    return text;
}

std::string MoRepairInfoWriter::CrcText(const std::string& plain)
{
    std::string crc;
    if (plain.empty() || !MoGetChecksum(1)->HashStringHex(plain, crc))
        return kEmptyCrc;
    return crc;
}

std::string MoRepairInfoWriter::Encipher(const std::string& plain, const std::string& headerCrc)
{
    if (headerCrc.size() != MoPtCrypt::kCrcSize)
        return {};
    // Header bytes outside the marker and the CRC, 16-23 and 32-99, stay zero before enciphering.
    std::string file(MoPtCrypt::kHeaderSize, '\0');
    std::memcpy(file.data(), kMarker, MoPtCrypt::kMarkerSize);
    std::memcpy(file.data() + MoPtCrypt::kCrcOffset, headerCrc.data(), MoPtCrypt::kCrcSize);
    file += plain;

    const MoPtCrypt crypt;
    std::string out(file.size(), '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(file.data());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const int n = static_cast<int>(file.size());
    if (crypt.Crypt(0, in, n, o, n) != n)
        return {};
    return out;
}

bool MoRepairInfoWriter::WriteEnciphered(const std::string& path, const std::string& plain)
{
    const std::string bytes = Encipher(plain);
    // Even an empty plain text gives 100 header bytes, so an empty result can only mean failure.
    if (bytes.empty())
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the state tested next also covers errors of that last
    // write.
    out.close();
    return static_cast<bool>(out);
}
