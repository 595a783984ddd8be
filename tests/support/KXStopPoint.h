#pragma once

#include <string>

// For the child programs of the kill tests: the chosen point is reached. Creates the marker
// file (whole at once, by a rename) for the test to see, then waits there to be killed.
[[noreturn]] void KXStopAtPoint(const std::string& marker);
