#pragma once

#include <filesystem>
#include <functional>

// Makes a FIFO at path that nobody writes and runs read on a thread: true when read
// returned by itself. A reader held up by the FIFO is released afterwards (a writer opens
// and closes it until read returns), so a failing case still ends.
bool KXReadReturnsDespiteFifo(const std::filesystem::path& path, const std::function<void()>& read);
