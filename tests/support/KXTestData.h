#pragma once

#include <cstddef>
#include <string>

// Incompressible bytes, the same for the same seed.
std::string KXRandomBytes(size_t size, unsigned seed);
