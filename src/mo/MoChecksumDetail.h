#pragma once

#include <cstddef>
#include <memory>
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

// A digest fed piece by piece, for bytes that pass by once (a child's output).
class Stream {
public:
    explicit Stream(Algorithm algorithm);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool Update(const unsigned char* data, size_t length);
    // Upper-case hex of everything fed so far; the stream is spent afterwards.
    bool FinalHex(std::string& hex);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace MoChecksumDetail
