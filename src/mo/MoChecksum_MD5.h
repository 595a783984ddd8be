/*
 * Declares the MD5 variant of the checksum interface, a stateless class that MoGetChecksum hands
 * out for its type number.
 */
#pragma once

#include "mo/MoChecksum.h"

// MD5.
class MoChecksum_MD5 : public MoChecksum {
public:
    static constexpr int kType = 3;
    // The room a caller must provide for HashBuffer, HashString and HashFile; the hex forms are
    // twice as long.
    static constexpr size_t kDigestSize = 16;

    int GetType() const override;
    bool HashBuffer(const unsigned char* data, size_t length, unsigned char* digest) const override;
    bool HashBufferHex(const unsigned char* data, size_t length, std::string& hex) const override;
    bool HashStringHex(const std::string& text, std::string& hex) const override;
    bool HashFile(const std::string& path, unsigned char* digest) const override;
    bool HashFileHex(const std::string& path, std::string& hex) const override;
};
