// Runs one game install in its own process for the kill tests, and can stop dead at a
// chosen point: it then creates the marker file and waits to be killed.
//
//   kx_install_child <base url> [<point> <arg> <marker file>]
//
// point "download" <lo>:<hi>: in a byte report whose done count lies strictly between lo and hi;
// point "extract" <zip name>: while that zip is being written out, at the first write of its
//   second file;
// point "between" <index>: once package <index> is downloaded and every downloaded package
//   is extracted, before the next download starts.
// The exit code is the install's result.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Download/KXDownloadService.h"
#include "Engine/KXEngine.h"
#include "Install/KXGameInstallFlow.h"
#include "common/KXStringUtil.h"
#include "mo/ComPress.h"
#include "mo/MoFileLibUtil.h"
#include "support/KXStopPoint.h"

using namespace KXEngine;

namespace {

std::string g_marker;

[[noreturn]] void StopHere()
{
    KXStopAtPoint(g_marker);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 5) {
        std::fprintf(stderr, "usage: %s <base url> [<point> <arg> <marker file>]\n", argv[0]);
        return 100;
    }
    KXEngineRequest request;
    request.appkey = L"1001";
    request.installPath = L"game";
    request.tempDir = L"work";
    request.baseUrl1 = Utf8StringToCString(argv[1]);
    request.retryCount = 1;
    request.abortEvent = KXCreateEvent(true);

    KXInstallHooks hooks;
    if (argc == 5) {
        const std::string point = argv[2];
        const std::string arg = argv[3];
        g_marker = argv[4];
        if (point == "download") {
            const long long lo = std::atoll(arg.c_str());
            const long long hi = std::atoll(arg.substr(arg.find(':') + 1).c_str());
            request.onDownloadProgress = [lo, hi](const KXDownloadProgress& p) {
                if (p.bytesDone > lo && p.bytesDone < hi)
                    StopHere();
            };
        } else if (point == "extract") {
            hooks.unzip = [arg](const std::string& zip, const std::string& dir, KXEvent* abort) {
                if (!zip.ends_with("/" + arg))
                    return MoUnzipToDir(zip, dir, abort);
                // Stops at the first write after a file was closed: the first file is whole,
                // the second has none of its bytes yet.
                auto closed = std::make_shared<int>(0);
                CComPress::FileOps ops;
                ops.write = [closed](int fd, const void* data, size_t size) {
                    if (*closed > 0)
                        StopHere();
                    return ::write(fd, data, size);
                };
                ops.close = [closed](int fd) {
                    ++*closed;
                    return ::close(fd);
                };
                return CComPress(ops).UnComPress(abort, zip, dir) == 0;
            };
        } else if (point == "between") {
            const int index = std::atoi(arg.c_str());
            auto extracted = std::make_shared<std::atomic<int>>(0);
            request.onPackageProgress = [extracted](int done, int, const char*) { *extracted = done; };
            hooks.afterDownload = [index, extracted](size_t i, KXEngineResult) {
                if (static_cast<int>(i) != index)
                    return;
                // The worker is idle once it has caught up with the downloads.
                while (*extracted < index + 1)
                    usleep(1000);
                StopHere();
            };
        } else {
            std::fprintf(stderr, "unknown point %s\n", point.c_str());
            return 100;
        }
    }

    CKXEngine engine; // starts libcurl
    KXDownloadService service;
    return static_cast<int>(KXGameInstallFlow::Run(request, &service, hooks));
}
