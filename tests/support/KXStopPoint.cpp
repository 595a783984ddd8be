/*
 * Publishes a marker by rename, then blocks in a loop because pause() returns after handled
 * signals.
 */
#include "support/KXStopPoint.h"

#include <cstdio>
#include <unistd.h>

void KXStopAtPoint(const std::string& marker)
{
    const std::string temp = marker + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "w"))
        std::fclose(f);
    std::rename(temp.c_str(), marker.c_str());
    for (;;)
        pause();
}
