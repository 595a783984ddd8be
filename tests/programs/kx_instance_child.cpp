// One launcher instance for the single-instance tests.
//
//   kx_instance_child <mutex name> <record file> [options]
//     --title=<text>      window title handed to the guard (default "KXLauncher"; empty: none)
//     --game=<key>        message for the running instance (the -game value)
//     --runbin            run-bin mode (the self-copy)
//     --no-receiver       never install a receiver: stands for the instance that is about
//                         to hand off to its self-copy and has no window
//     --no-loop           never run the main loop (so never answer), like the instance that
//                         starts its self-copy and ends without a loop
//     --exit-after-ms=<n> end after n ms as the first instance
//     --stop-file=<path>  end as the first instance once that file exists
//
// Lines appended to the record: "first <pid>" or "second <pid>" after the guard, then
// "copy <kind> <text>" and "show" for every message received. Exit code 0 after running
// as the first instance, 3 as the second.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <glib.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Shell/KXSingleInstance.h"
#include "common/KXStringUtil.h"

namespace {

std::string g_record;

void Append(const std::string& line)
{
    const int fd = open(g_record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
    }
    close(fd);
}

std::string Value(const std::string& arg, const std::string& name, bool& found)
{
    const std::string prefix = "--" + name + "=";
    if (arg.rfind(prefix, 0) == 0) {
        found = true;
        return arg.substr(prefix.size());
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::wstring mutexName = Utf8StringToCString(argv[1]);
    g_record = argv[2];
    std::string title = "KXLauncher";
    std::string game;
    std::string stopFile;
    long exitAfter = -1;
    bool runBin = false;
    bool receiver = true;
    bool loop = true;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        bool found = false;
        std::string v;
        if (a == "--runbin")
            runBin = true;
        else if (a == "--no-receiver")
            receiver = false;
        else if (a == "--no-loop")
            loop = false;
        else if (v = Value(a, "title", found); found)
            title = v;
        else if (v = Value(a, "game", found); found)
            game = v;
        else if (v = Value(a, "stop-file", found); found)
            stopFile = v;
        else if (v = Value(a, "exit-after-ms", found); found)
            exitAfter = std::atol(v.c_str());
    }

    std::unique_ptr<KXSingleInstance> guard;
    if (!AcquireSingleInstance(mutexName, Utf8StringToCString(title), Utf8StringToCString(game), guard, runBin)) {
        Append("second " + std::to_string(getpid()));
        return 3;
    }
    Append("first " + std::to_string(getpid()));
    if (receiver) {
        guard->SetReceiver([](const KXInstanceMessage& m) {
            if (m.type == KXInstanceMessage::Type::kShowMainWindow)
                Append("show");
            else
                Append("copy " + std::to_string(m.kind) + " " + CStringToUtf8(m.text));
            return true;
        });
    }

    if (!loop) {
        usleep(static_cast<useconds_t>(exitAfter > 0 ? exitAfter : 0) * 1000);
        return 0;
    }
    GMainLoop* mainLoop = g_main_loop_new(nullptr, FALSE);
    const auto start = std::chrono::steady_clock::now();
    struct Stop {
        GMainLoop* loop;
        std::string file;
        long after;
        std::chrono::steady_clock::time_point start;
    } stop{mainLoop, stopFile, exitAfter, start};
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Stop*>(data);
            struct stat st;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  s->start)
                                .count();
            if ((!s->file.empty() && stat(s->file.c_str(), &st) == 0) || (s->after >= 0 && ms >= s->after)) {
                g_main_loop_quit(s->loop);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &stop);
    g_main_loop_run(mainLoop);
    g_main_loop_unref(mainLoop);
    guard.reset();
    return 0;
}
