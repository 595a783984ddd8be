#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/process/KXProcessCommandLine.h"
#include "support/KXProcessKeeper.h"

// Whatever a test leaves running ends with it, also when it fails, crashes or times out.
int main(int argc, char** argv)
{
    return KXRunKept([&] {
        // Loopback tests must reach 127.0.0.1 directly, whatever proxy the machine sets.
        for (const char* var : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(var);
        // On Xvfb the only GL is Mesa's software rasterizer, which now and then crashes the web
        // process in WebKit's GPU painting threads: the pages under test are painted on the CPU.
        setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
        KXCaptureProcessCommandLine(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    });
}
