#pragma once

#include "mo/MoChecksum.h"

// CRC-32 (IEEE 802.3). The digest bytes are the CRC value's bytes, least significant
// first, so the text of "123456789" is 2639F4CB.
class MoChecksum_CRC : public MoChecksum {
public:
    static constexpr int kType = 1;
    static constexpr size_t kDigestSize = 4;

    int GetType() const override;
    bool HashBuffer(const unsigned char* data, size_t length, unsigned char* digest) const override;
    bool HashBufferHex(const unsigned char* data, size_t length, std::string& hex) const override;
    bool HashStringHex(const std::string& text, std::string& hex) const override;
    bool HashFile(const std::string& path, unsigned char* digest) const override;
    bool HashFileHex(const std::string& path, std::string& hex) const override;
};
