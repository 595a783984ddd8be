#include "support/KXCipherFixture.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "mo/MoChecksum.h"
#include "mo/MoPtCrypt.h"

namespace {

const char kMarker[] = "SEPCIAL_FILE_HD";

} // namespace

std::string KXCipherCrcText(const std::string& plain)
{
    if (plain.empty())
        return "00000000";
    std::string crc;
    if (!MoGetChecksum(1)->HashStringHex(plain, crc))
        throw std::runtime_error("CRC of the fixture body failed");
    return crc;
}

std::string KXEncipherBytes(const std::string& plain)
{
    return KXEncipherBytes(plain, KXCipherCrcText(plain));
}

std::string KXEncipherBytes(const std::string& plain, const std::string& headerCrc)
{
    if (headerCrc.size() != MoPtCrypt::kCrcSize)
        throw std::invalid_argument("header CRC text must have 8 characters");
    std::string file(MoPtCrypt::kHeaderSize, '\0');
    std::memcpy(file.data(), kMarker, MoPtCrypt::kMarkerSize);
    std::memcpy(file.data() + MoPtCrypt::kCrcOffset, headerCrc.data(), MoPtCrypt::kCrcSize);
    file += plain;

    const MoPtCrypt crypt;
    std::string out(file.size(), '\0');
    auto* in = reinterpret_cast<const unsigned char*>(file.data());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const int n = static_cast<int>(file.size());
    if (crypt.Crypt(0, in, MoPtCrypt::kHeaderSize, o, MoPtCrypt::kHeaderSize) != MoPtCrypt::kHeaderSize ||
        crypt.Crypt(MoPtCrypt::kHeaderSize, in + MoPtCrypt::kHeaderSize, n - MoPtCrypt::kHeaderSize,
                    o + MoPtCrypt::kHeaderSize, n - MoPtCrypt::kHeaderSize) != n - MoPtCrypt::kHeaderSize)
        throw std::runtime_error("enciphering the fixture failed");
    return out;
}

void KXWriteEncipheredFile(const std::filesystem::path& path, const std::string& plain)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    const std::string bytes = KXEncipherBytes(plain);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}
