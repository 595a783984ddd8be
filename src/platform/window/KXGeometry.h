/*
 * Plain integer value types, zero by default and compared member by member.
 */
#pragma once

#include "platform/draw/KXRect.h"

struct KXPoint {
    int x = 0;
    int y = 0;
    bool operator==(const KXPoint&) const = default;
};

struct KXSize {
    int width = 0;
    int height = 0;
    bool operator==(const KXSize&) const = default;
};
