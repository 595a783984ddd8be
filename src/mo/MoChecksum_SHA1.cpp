/*
 * Implements the SHA-1 checksum by passing Algorithm::Sha1 to the shared MoChecksumDetail
 * functions. Letter case depends on the call: buffers and files give upper-case hex, texts
 * lower-case, so the results must not be compared byte for byte.
 */
#include "mo/MoChecksum_SHA1.h"

#include "mo/MoChecksumDetail.h"

using MoChecksumDetail::Algorithm;

int MoChecksum_SHA1::GetType() const
{
    return kType;
}

bool MoChecksum_SHA1::HashBuffer(const unsigned char* data, size_t length, unsigned char* digest) const
{
    return MoChecksumDetail::Digest(Algorithm::Sha1, data, length, digest);
}

bool MoChecksum_SHA1::HashBufferHex(const unsigned char* data, size_t length, std::string& hex) const
{
    return MoChecksumDetail::DigestHex(Algorithm::Sha1, data, length, true, hex);
}

bool MoChecksum_SHA1::HashStringHex(const std::string& text, std::string& hex) const
{
    // Lower case: the device id is made of it.
    return MoChecksumDetail::DigestHex(Algorithm::Sha1, reinterpret_cast<const unsigned char*>(text.data()),
                                       text.size(), false, hex);
}

// Goes through the 40 hex digits of HashFileHex and back to bytes; a failure in either step leaves
// digest unwritten.
bool MoChecksum_SHA1::HashFile(const std::string& path, unsigned char* digest) const
{
    if (path.empty() || !digest)
        return false;
    std::string hex;
    return HashFileHex(path, hex) && MoChecksumDetail::HexToDigest(hex, kDigestSize, digest);
}

bool MoChecksum_SHA1::HashFileHex(const std::string& path, std::string& hex) const
{
    return MoChecksumDetail::FileDigestHex(Algorithm::Sha1, path, hex);
}
