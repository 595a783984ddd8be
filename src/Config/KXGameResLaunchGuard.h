#pragma once

#include <cstdint>

// Counts launcher starts: each start's time goes to temp_launcher_res/res_launch.tsv (one
// number of seconds since 1970 per line), and a third start within five minutes tells the
// loading workflow that the page keeps failing. Relative to the current folder.
class CKXResLaunchGuard {
public:
    // Records this start; true when at least three starts, this one included, fall
    // within the last 300 seconds. Stamps later than now (a clock set back) are dropped.
    static bool RecordLaunchAndIsThirdWithin5Min();
    // The same at a given time (seconds since 1970-01-01 UTC).
    static bool RecordLaunchAndIsThirdWithin5Min(int64_t nowSeconds);
};
