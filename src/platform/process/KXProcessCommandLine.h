#pragma once

#include <string>

// Linux has no GetCommandLineW: each program hands its main() arguments over once at
// start, and the rest of the code reads them back as one Windows-style command line.
void KXCaptureProcessCommandLine(int argc, const char* const* argv);

// The captured command line (program first), or, before any capture, the one read
// from /proc/self/cmdline.
std::wstring KXGetProcessCommandLine();
