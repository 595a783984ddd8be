#pragma once

#include <ostream>

#include "platform/registry/KXRegistry.h"

// Shows a registry result as its number in failure messages.
inline void PrintTo(KXRegResult result, std::ostream* os)
{
    *os << "KXRegResult(" << static_cast<uint32_t>(result) << ")";
}
