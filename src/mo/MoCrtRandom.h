#pragma once

#include <cstdint>

// The pseudo-random sequence of the Microsoft C run time's srand/rand, which the
// enciphered files were made with. Each object has its own state, so building a
// table never touches the process-wide rand.
class MoCrtRandom {
public:
    explicit MoCrtRandom(uint32_t seed) : m_state(seed) {}

    // The next value, 0 to 0x7FFF.
    int Next();

private:
    uint32_t m_state;
};
