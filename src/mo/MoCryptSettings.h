#pragma once

#include <cstdint>

// Built-in values of the Mo file cipher. Every program of the system builds its
// keystream from this one seed; files enciphered under another seed do not decipher.
inline constexpr uint32_t kMoPtCryptSeed = 0x4B584D4Fu;
