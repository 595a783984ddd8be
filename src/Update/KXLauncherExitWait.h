#pragma once

#include <cstdint>
#include <string>

// Waits until no process runs the launcher program of the folder ("KXLauncher" or its
// running copy "KXLauncher.bin"), each watched by its pid, for at most timeoutMs in all.
// True when none is left. The launcher that handed over to the updater must be gone before
// its files change and before the new one starts (it would meet the old one's instance
// guard).
bool KXWaitForLauncherExit(const std::wstring& folder, uint32_t timeoutMs);
