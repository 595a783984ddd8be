/*
 * Tells a read that returns by itself from one that a FIFO holds up, by giving it five seconds on
 * a second thread.
 */
#include "support/KXFifo.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

bool KXReadReturnsDespiteFifo(const std::filesystem::path& path, const std::function<void()>& read)
{
    std::filesystem::create_directories(path.parent_path());
    if (mkfifo(path.c_str(), 0600) != 0)
        return false;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        read();
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken before the release loop, which makes done true in the held-up case too.
    const bool returned = done;
    while (!done) {
        // Without O_NONBLOCK this open would itself block while no reader has the FIFO open.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    return returned;
}
