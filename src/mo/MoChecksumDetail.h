#pragma once

#include <cstddef>
#include <string>

// The Crypto++ side of the checksum classes. Every call catches what Crypto++ throws
// and reports it as false.
namespace MoChecksumDetail {

enum class Algorithm { Crc32, Md5, Sha1 };

bool Digest(Algorithm algorithm, const unsigned char* data, size_t length, unsigned char* digest);
bool DigestHex(Algorithm algorithm, const unsigned char* data, size_t length, bool upperCase, std::string& hex);
bool FileDigestHex(Algorithm algorithm, const std::string& path, std::string& hex);

// Decodes hex into at most maxLength bytes of digest; false for a text that decodes to
// nothing or to more than maxLength bytes.
bool HexToDigest(const std::string& hex, size_t maxLength, unsigned char* digest);

} // namespace MoChecksumDetail
