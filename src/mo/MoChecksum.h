#pragma once

#include <cstddef>
#include <string>

// A checksum algorithm of the Mo file library. Objects hold no state, so any thread
// may use one at once. Hex texts have no separators and are upper case, except
// SHA-1's HashStringHex (lower case). Hex results are appended to the output string.
// Paths of HashFile and HashFileHex are UTF-8, or GBK bytes when they are not UTF-8.
class MoChecksum {
public:
    // 1 CRC-32, 3 MD5, 4 SHA-1.
    virtual int GetType() const = 0;

    // The full digest into digest (room for the algorithm's digest size); false for null
    // data, length 0 or a null digest.
    virtual bool HashBuffer(const unsigned char* data, size_t length, unsigned char* digest) const = 0;

    // Upper-case hex of the full digest; false for null data or length 0.
    virtual bool HashBufferHex(const unsigned char* data, size_t length, std::string& hex) const = 0;

    // The digest of exactly the text's bytes; false for an empty text or a null digest.
    virtual bool HashString(const std::string& text, unsigned char* digest) const;

    // Hex of the digest of exactly the text's bytes; false for an empty text.
    virtual bool HashStringHex(const std::string& text, std::string& hex) const = 0;

    // The digest of the file's content; false when the path is empty, the file cannot be
    // read or digest is null.
    virtual bool HashFile(const std::string& path, unsigned char* digest) const = 0;

    // Upper-case hex of the digest of the file's content, read in 256 KiB blocks; false
    // for an empty path, a folder, a missing file or a read error.
    virtual bool HashFileHex(const std::string& path, std::string& hex) const = 0;

    virtual ~MoChecksum() = default;
};

// The process-wide object of the type (1, 3 or 4), made on first request and never
// destroyed; null for any other number. Callers never delete it.
const MoChecksum* MoGetChecksum(int type);
