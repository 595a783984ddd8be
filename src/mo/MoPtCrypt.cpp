#include "mo/MoPtCrypt.h"

#include <cstring>
#include <memory>
#include <unistd.h>

#include "common/KXLog.h"
#include "mo/MoChecksum.h"
#include "mo/MoCryptSettings.h"
#include "mo/MoCrtRandom.h"
#include "mo/MoFileUtil.h"
#include "mo/MoNativePath.h"
#include "platform/fs/KXFileSystem.h"

namespace {

constexpr char kMarker[MoPtCrypt::kMarkerSize] = "SEPCIAL_FILE_HD";
constexpr int kCrcChecksumType = 1;

// The header's CRC bytes come from the file; keep the log line plain text.
std::string PrintableText(const unsigned char* bytes, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?');
    return text;
}

} // namespace

MoPtCrypt::MoPtCrypt()
{
    MoCrtRandom random(kMoPtCryptSeed);
    // The fixed seed gives each instance the same table. The seed, the remainder by 255 and the
    // order of the draws are all part of the file format: changing one makes existing files
    // unreadable.
    for (auto& byte : m_table)
        byte = static_cast<unsigned char>(random.Next() % 255);
}

int MoPtCrypt::Crypt(int offset, const unsigned char* input, int length, unsigned char* output, int capacity) const
{
    if (offset < 0 || length < 0 || capacity < length)
        return -1;
    if (length > 0 && (!input || !output))
        return -1;
    // The sum is taken in size_t, so a large offset cannot overflow int. With offset 100, input
    // byte 28 uses table entry (100 + 28) % 128 = 0.
    for (size_t i = 0; i < static_cast<size_t>(length); ++i)
        output[i] = m_table[(static_cast<size_t>(offset) + i) % kTableSize] ^ input[i];
    return length;
}

bool MoPtCrypt::CheckHeader(const unsigned char* data, int length, unsigned char* header) const
{
    if (!data || length < kHeaderSize)
        return false;
    unsigned char plain[kHeaderSize];
    Crypt(0, data, kHeaderSize, plain, kHeaderSize);
    if (std::memcmp(plain, kMarker, kMarkerSize) != 0)
        return false;
    if (header)
        std::memcpy(header, plain, kHeaderSize);
    return true;
}

MoPtCrypt::Outcome MoPtCrypt::DecryptBuffer(const std::string& path, bool ansi, const unsigned char* data,
                                            size_t length, std::string& fileCrc, std::string& headerCrc) const
{
    unsigned char header[kHeaderSize];
    // Data shorter than a header also ends here as Plain, before anything is written.
    if (!CheckHeader(data, static_cast<int>(length), header))
        return Outcome::Plain;

    const int bodyLength = static_cast<int>(length) - kHeaderSize;
    auto body = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(bodyLength) + 1);
    // The keystream position counts from the start of the file, so the body continues at 100
    // instead of starting again at 0.
    Crypt(kHeaderSize, data + kHeaderSize, bodyLength, body.get(), bodyLength);
    const auto* bodyText = reinterpret_cast<const char*>(body.get());
    // The file is overwritten before its checksum is known, so a caller that still needs the
    // enciphered bytes must work on a copy.
    if (!(ansi ? MoWriteFile(path, bodyText, bodyLength) : MoWriteFileUtf8(path, bodyText, bodyLength)))
        return Outcome::Failed;

    const MoChecksum* checksum = MoGetChecksum(kCrcChecksumType);
    if (!checksum || !checksum->HashFileHex(path, fileCrc))
        return Outcome::Failed;
    // The size test comes first because memcmp reads 8 bytes of fileCrc. The comparison is exact,
    // including the case of hex letters.
    if (fileCrc.size() != kCrcSize || std::memcmp(fileCrc.data(), header + kCrcOffset, kCrcSize) != 0) {
        headerCrc = PrintableText(header + kCrcOffset, kCrcSize);
        return Outcome::CrcMismatch;
    }
    return Outcome::Deciphered;
}

bool MoPtCrypt::DecryptDiskFile(const std::string& ansiPath) const
{
    std::string native;
    if (!MoAnsiToNativePath(ansiPath, native))
        return false;
    const int fd = KXFileSystem::OpenRegularFile(native, true);
    MoFilePtr file(fd >= 0 ? fdopen(fd, "rb") : nullptr);
    if (!file) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kMaxFileSize);
    const size_t count = std::fread(buffer.get(), 1, kMaxFileSize, file.get());
    if (std::ferror(file.get()) || count >= kMaxFileSize)
        return false;
    file.reset();

    std::string fileCrc, headerCrc;
    const Outcome outcome = DecryptBuffer(ansiPath, true, buffer.get(), count, fileCrc, headerCrc);
    if (outcome == Outcome::CrcMismatch)
        KX_LOG_ERROR("memcmp Error strCrc = %s cryptHead =%s", fileCrc.c_str(), headerCrc.c_str());
    return outcome == Outcome::Plain || outcome == Outcome::Deciphered;
}

bool MoPtCrypt::DecryptDiskFileUtf8(const std::string& path) const
{
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kMaxFileSize);
    size_t count = kMaxFileSize;
    if (!MoReadFileUtf8(path, reinterpret_cast<char*>(buffer.get()), count))
        return false;

    std::string fileCrc, headerCrc;
    const Outcome outcome = DecryptBuffer(path, false, buffer.get(), count, fileCrc, headerCrc);
    if (outcome == Outcome::CrcMismatch)
        KX_LOG_ERROR("memcmp Error strCrc = %s cryptHead =%s", fileCrc.c_str(), headerCrc.c_str());
    return outcome == Outcome::Plain || outcome == Outcome::Deciphered;
}
