/*
 * Supplies MD5 for the MoChecksum interface by passing Algorithm::Md5 to the shared functions of
 * MoChecksumDetail, which also refuse null data and length 0.
 */
#include "mo/MoChecksum_MD5.h"

#include "mo/MoChecksumDetail.h"

using MoChecksumDetail::Algorithm;

int MoChecksum_MD5::GetType() const
{
    return kType;
}

bool MoChecksum_MD5::HashBuffer(const unsigned char* data, size_t length, unsigned char* digest) const
{
    return MoChecksumDetail::Digest(Algorithm::Md5, data, length, digest);
}

bool MoChecksum_MD5::HashBufferHex(const unsigned char* data, size_t length, std::string& hex) const
{
    return MoChecksumDetail::DigestHex(Algorithm::Md5, data, length, true, hex);
}

bool MoChecksum_MD5::HashStringHex(const std::string& text, std::string& hex) const
{
    return MoChecksumDetail::DigestHex(Algorithm::Md5, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                       true, hex);
}

bool MoChecksum_MD5::HashFile(const std::string& path, unsigned char* digest) const
{
    // The null check has to be here, since HexToDigest copies into digest without one.
    if (path.empty() || !digest)
        return false;
    std::string hex;
    // The file's 32 hex digits decode back to 16 bytes; digest is written only after the whole
    // file was read.
    return HashFileHex(path, hex) && MoChecksumDetail::HexToDigest(hex, kDigestSize, digest);
}

bool MoChecksum_MD5::HashFileHex(const std::string& path, std::string& hex) const
{
    return MoChecksumDetail::FileDigestHex(Algorithm::Md5, path, hex);
}
