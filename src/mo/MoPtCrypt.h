#pragma once

#include <array>
#include <cstddef>
#include <string>

// The front end of the system's file cipher: turns an enciphered information file back
// into its plain text in place. An enciphered file is a 100-byte header followed by the
// body; file byte n is XORed with keystream byte n modulo 128. The deciphered header
// starts with the marker and holds the body's CRC-32 text at bytes 24-31.
class MoPtCrypt {
public:
    static constexpr size_t kTableSize = 128;
    static constexpr int kHeaderSize = 100;
    static constexpr size_t kMarkerSize = 16; // "SEPCIAL_FILE_HD" and its NUL
    static constexpr size_t kCrcOffset = 24;
    static constexpr size_t kCrcSize = 8;
    static constexpr size_t kMaxFileSize = 0x1E00000; // files this big or bigger fail

    MoPtCrypt();

    // Output byte i = table[(offset + i) % 128] ^ input byte i; the same call enciphers
    // and deciphers. Returns length, or -1 when the output is too small or an argument
    // is invalid.
    int Crypt(int offset, const unsigned char* input, int length, unsigned char* output, int capacity) const;

    // True when the first 100 bytes decipher to a header with the marker; header (when
    // not null) receives the 100 deciphered bytes.
    bool CheckHeader(const unsigned char* data, int length, unsigned char* header) const;

    // Deciphers the file in place; a file without the header is left as it is and
    // succeeds. False when the file cannot be read or rewritten, is 30 MiB or bigger,
    // or the rewritten body does not match the header's CRC (the body stays on disk).
    bool DecryptDiskFile(const std::string& ansiPath) const;
    bool DecryptDiskFileUtf8(const std::string& path) const;

private:
    enum class Outcome { Plain, Deciphered, Failed, CrcMismatch };

    // Steps after the read; the callers log, so the line names their function.
    Outcome DecryptBuffer(const std::string& path, bool ansi, const unsigned char* data, size_t length,
                          std::string& fileCrc, std::string& headerCrc) const;

    std::array<unsigned char, kTableSize> m_table{};
};
