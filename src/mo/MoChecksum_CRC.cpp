/*
 * Implements the CRC-32 checksum by passing Algorithm::Crc32 to the shared MoChecksumDetail
 * functions, which also do the null and length checks for buffers and texts. File digests are made
 * as hex first and decoded to bytes when raw output is wanted.
 */
#include "mo/MoChecksum_CRC.h"

#include "mo/MoChecksumDetail.h"

using MoChecksumDetail::Algorithm;

int MoChecksum_CRC::GetType() const
{
    return kType;
}

bool MoChecksum_CRC::HashBuffer(const unsigned char* data, size_t length, unsigned char* digest) const
{
    return MoChecksumDetail::Digest(Algorithm::Crc32, data, length, digest);
}

bool MoChecksum_CRC::HashBufferHex(const unsigned char* data, size_t length, std::string& hex) const
{
    return MoChecksumDetail::DigestHex(Algorithm::Crc32, data, length, true, hex);
}

bool MoChecksum_CRC::HashStringHex(const std::string& text, std::string& hex) const
{
    return MoChecksumDetail::DigestHex(Algorithm::Crc32, reinterpret_cast<const unsigned char*>(text.data()),
                                       text.size(), true, hex);
}

// A file whose CRC is 0xCBF43926 yields "2639F4CB" from HashFileHex, and HexToDigest stores 26 39
// F4 CB, the same order as HashBuffer.
bool MoChecksum_CRC::HashFile(const std::string& path, unsigned char* digest) const
{
    if (path.empty() || !digest)
        return false;
    std::string hex;
    return HashFileHex(path, hex) && MoChecksumDetail::HexToDigest(hex, kDigestSize, digest);
}

bool MoChecksum_CRC::HashFileHex(const std::string& path, std::string& hex) const
{
    return MoChecksumDetail::FileDigestHex(Algorithm::Crc32, path, hex);
}
