#pragma once

#include <filesystem>
#include <string>

// Enciphered information files as the system's decipher front end (MoPtCrypt) reads
// them: the 100-byte header (marker, the body's CRC-32 text at bytes 24-31) and the
// body, both enciphered with the system's keystream. The system itself has no
// enciphering operation; tests and fixture builders make their files with these.

// The enciphered bytes of the plain body, with the body's true CRC in the header.
std::string KXEncipherBytes(const std::string& plain);

// The same with the given 8-character CRC text in the header (to make a damaged file).
std::string KXEncipherBytes(const std::string& plain, const std::string& headerCrc);

// The CRC-32 text the header carries for the body ("00000000" for an empty one).
std::string KXCipherCrcText(const std::string& plain);

// Writes KXEncipherBytes(plain) to path, creating its folders; throws on failure.
void KXWriteEncipheredFile(const std::filesystem::path& path, const std::string& plain);
