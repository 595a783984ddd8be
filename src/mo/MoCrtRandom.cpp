/*
 * Steps a linear congruential generator modulo 2^32.
 */
#include "mo/MoCrtRandom.h"

// State 1 becomes 2745024, and its bits 16 to 30 give 41.
int MoCrtRandom::Next()
{
    m_state = m_state * 214013u + 2531011u;
    return static_cast<int>((m_state >> 16) & 0x7FFFu);
}
