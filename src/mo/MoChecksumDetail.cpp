/*
 * Computes CRC-32, MD5 and SHA-1 over memory, over a file or over data fed in pieces, behind
 * functions that show no Crypto++ type to their callers. Each computation gets a fresh hash object
 * from MakeHash, so separate calls share no state. Hex results go through EncodeHex, which the
 * file and stream paths reach by way of FinalHex. HexToDigest goes the other way and turns such
 * text back into bytes.
 */
#include "mo/MoChecksumDetail.h"

// Must come before md5.h, which offers MD5 under the Weak namespace used in MakeHash only when
// this is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/crc.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "mo/MoFileHandle.h"
#include "mo/MoNativePath.h"

namespace MoChecksumDetail {

namespace {

constexpr size_t kFileBlockSize = 0x40000;

// zlib's CRC-32 is the same as Crypto++'s and several times faster; the digest keeps
// Crypto++'s byte order (the value's low byte first).
class ZlibCrc32 final : public CryptoPP::HashTransformation {
public:
    // Continues from the running value, so pieces fed in order give the same CRC as one call with
    // all the bytes.
    void Update(const CryptoPP::byte* input, size_t length) override { m_crc = crc32_z(m_crc, input, length); }
    unsigned int DigestSize() const override { return 4; }
    void TruncatedFinal(CryptoPP::byte* digest, size_t digestSize) override
    {
        // Throws when more than 4 bytes are asked for, which also bounds the copy from the array
        // below.
        ThrowIfInvalidTruncatedSize(digestSize);
        // A value of 0xCBF43926 gives the bytes 26 39 F4 CB, whatever the byte order of the
        // machine.
        const CryptoPP::byte bytes[4] = {static_cast<CryptoPP::byte>(m_crc), static_cast<CryptoPP::byte>(m_crc >> 8),
                                         static_cast<CryptoPP::byte>(m_crc >> 16),
                                         static_cast<CryptoPP::byte>(m_crc >> 24)};
        std::copy_n(bytes, digestSize, digest);
        // Back to the starting value, since a Crypto++ hash is ready for a new message once it has
        // been finalized.
        m_crc = crc32_z(0L, Z_NULL, 0);
    }
    std::string AlgorithmName() const override { return "CRC32"; }

private:
    uLong m_crc = crc32_z(0L, Z_NULL, 0);
};

std::unique_ptr<CryptoPP::HashTransformation> MakeHash(Algorithm algorithm)
{
    switch (algorithm) {
    case Algorithm::Crc32:
        return std::make_unique<ZlibCrc32>();
    case Algorithm::Md5:
        return std::make_unique<CryptoPP::Weak::MD5>();
    case Algorithm::Sha1:
        return std::make_unique<CryptoPP::SHA1>();
    }
    return nullptr;
}

bool EncodeHex(const unsigned char* bytes, size_t length, bool upperCase, std::string& hex)
{
    try {
        // The encoder owns the sink and deletes it; the sink only refers to hex and appends, so
        // text already there stays.
        CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), upperCase);
        encoder.Put(bytes, length);
        encoder.MessageEnd();
        return true;
    } catch (...) {
        return false;
    }
}

bool FinalHex(CryptoPP::HashTransformation& hash, std::string& hex)
{
    // SHA-1 has the longest digest here, 20 bytes, so MD5's 16 and CRC-32's 4 fit as well.
    unsigned char digest[CryptoPP::SHA1::DIGESTSIZE];
    const size_t size = hash.DigestSize();
    hash.Final(digest);
    return EncodeHex(digest, size, true, hex);
}

} // namespace

bool Digest(Algorithm algorithm, const unsigned char* data, size_t length, unsigned char* digest)
{
    if (!data || length == 0 || !digest)
        return false;
    try {
        auto hash = MakeHash(algorithm);
        hash->CalculateDigest(digest, data, length);
        return true;
    } catch (...) {
        return false;
    }
}

bool DigestHex(Algorithm algorithm, const unsigned char* data, size_t length, bool upperCase, std::string& hex)
{
    if (!data || length == 0)
        return false;
    unsigned char digest[CryptoPP::SHA1::DIGESTSIZE];
    size_t size = 0;
    try {
        auto hash = MakeHash(algorithm);
        size = hash->DigestSize();
        hash->CalculateDigest(digest, data, length);
    } catch (...) {
        return false;
    }
    return EncodeHex(digest, size, upperCase, hex);
}

bool FileDigestHex(Algorithm algorithm, const std::string& path, std::string& hex)
{
    std::string native;
    if (!MoAnsiToNativePath(path, native))
        return false;
    struct stat st;
    if (stat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    const MoFileHandle file(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsValid())
        return false;
    try {
        auto hash = MakeHash(algorithm);
        auto block = std::make_unique_for_overwrite<unsigned char[]>(kFileBlockSize);
        for (;;) {
            const ssize_t n = ::read(file.Get(), block.get(), kFileBlockSize);
            // A signal arrived before any byte was read, so reading again skips nothing.
            if (n < 0 && errno == EINTR)
                continue;
            // A failed read must not pass for the end of the file.
            if (n < 0)
                return false;
            // An empty file ends here at once and gets the digest of no bytes (00000000 for
            // CRC-32), whereas DigestHex refuses length 0.
            if (n == 0)
                break;
            hash->Update(block.get(), static_cast<size_t>(n));
        }
        return FinalHex(*hash, hex);
    } catch (...) {
        return false;
    }
}

bool HexToDigest(const std::string& hex, size_t maxLength, unsigned char* digest)
{
    std::string bytes;
    try {
        CryptoPP::StringSource source(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
    } catch (...) {
        return false;
    }
    if (bytes.empty() || bytes.size() > maxLength)
        return false;
    // The size was checked above, so this stays within maxLength; a shorter result leaves the rest
    // of digest untouched.
    std::copy(bytes.begin(), bytes.end(), digest);
    return true;
}

struct Stream::State {
    std::unique_ptr<CryptoPP::HashTransformation> hash;
    bool ok = true;
};

// A failure to make the hash is kept in ok, so the caller learns of it from the first Update or
// FinalHex.
Stream::Stream(Algorithm algorithm) : m_state(std::make_unique<State>())
{
    try {
        m_state->hash = MakeHash(algorithm);
    } catch (...) {
        m_state->ok = false;
    }
    // A null hash counts as failed too, so the other methods may dereference it whenever ok is
    // true.
    m_state->ok = m_state->ok && m_state->hash;
}

// Defined here because the unique_ptr needs the complete State to delete it.
Stream::~Stream() = default;

bool Stream::Update(const unsigned char* data, size_t length)
{
    if (!m_state->ok)
        return false;
    try {
        m_state->hash->Update(data, length);
    } catch (...) {
        // The failure sticks: later pieces are refused, so no digest with a gap in its data can
        // come out.
        m_state->ok = false;
    }
    return m_state->ok;
}

bool Stream::FinalHex(std::string& hex)
{
    // Replaces the caller's text, unlike FileDigestHex, which appends.
    hex.clear();
    if (!m_state->ok)
        return false;
    try {
        // The qualified name picks the free function; a plain FinalHex would find this member.
        m_state->ok = ::MoChecksumDetail::FinalHex(*m_state->hash, hex);
    } catch (...) {
        m_state->ok = false;
    }
    const bool ok = m_state->ok;
    // Final has reset the hash, so without this a second call would return the digest of no bytes
    // as a success.
    m_state->ok = false;
    return ok;
}

} // namespace MoChecksumDetail
