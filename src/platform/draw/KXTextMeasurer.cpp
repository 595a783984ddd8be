/*
 * Holds the process-wide text measurer behind a lock and creates the Pango one when a request
 * finds the slot empty, which is how installing null restores it.
 */
#include "platform/draw/KXTextMeasurer.h"

#include <mutex>

#include "platform/draw/KXPangoTextMeasurer.h"

namespace {

std::mutex g_lock;
std::shared_ptr<const KXTextMeasurer> g_measurer;

} // namespace

const KXTextMeasurer& KXTextMeasurer::Current()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_measurer)
        g_measurer = std::make_shared<KXPangoTextMeasurer>();
    return *g_measurer;
}

void KXTextMeasurer::Install(std::shared_ptr<const KXTextMeasurer> measurer)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_measurer = std::move(measurer);
}
