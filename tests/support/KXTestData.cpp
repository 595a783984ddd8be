/*
 * Fills a string from a seeded mt19937, one draw per byte.
 */
#include "support/KXTestData.h"

#include <random>

std::string KXRandomBytes(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}
