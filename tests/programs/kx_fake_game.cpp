// Stands in for a game in process tests: records how it was started, can show an X
// window, can stay running, and exits with a chosen code.
//
// Options come from the environment, so that every argument is recorded as given:
//   KX_FAKE_GAME_RECORD=<file>     write the record there (written to <file>.tmp, then renamed,
//                                  so a reader never sees half of it)
//   KX_FAKE_GAME_STAY=1            keep running until killed
//   KX_FAKE_GAME_WAIT_FILE=<file>  keep running until that file exists (checked every 20 ms)
//   KX_FAKE_GAME_EXIT_CODE=<n>     exit code (default 0)
//   KX_FAKE_GAME_WINDOW=<mode>     open a top-level X window first, with _NET_WM_PID set:
//                                  "normal" mapped, "hidden" never mapped, "iconic" never mapped
//                                  with WM_STATE Iconic (minimised), "owned" mapped with
//                                  WM_TRANSIENT_FOR pointing at an unmapped owner window
// An argument of the form --kxfg-record=<file> (or -stay, -wait-file=, -exit-code=,
// -window=, each after "--kxfg") sets the same option; it is recorded like the others.
//
// Record, one item per line, "\" and line breaks in values written as \\ and \n:
//   pid=<id>
//   cwd=<working folder>
//   exe=<program file, /proc/self/exe>
//   window=<X window id in decimal>   (only with a window)
//   arg=<argv[1]>, arg=<argv[2]>, ...

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Escape(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Option(const char* env, const std::vector<std::string>& args, const std::string& name)
{
    const std::string prefix = "--kxfg-" + name;
    for (const auto& a : args) {
        if (a == prefix)
            return "1";
        if (a.rfind(prefix + "=", 0) == 0)
            return a.substr(prefix.size() + 1);
    }
    const char* v = std::getenv(env);
    return v ? v : "";
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

unsigned long OpenWindow(const std::string& mode, Display*& display)
{
    display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const Window root = DefaultRootWindow(display);
    const Window w = XCreateSimpleWindow(display, root, 10, 10, 200, 120, 0, 0, 0x336699);
    const long pid = getpid();
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(display, w, "kx_fake_game");
    if (mode == "owned") {
        const Window owner = XCreateSimpleWindow(display, root, 0, 0, 50, 50, 0, 0, 0);
        XSetTransientForHint(display, w, owner);
        XMapWindow(display, w);
    } else if (mode == "iconic") {
        const long state[2] = {IconicState, None};
        const Atom wmState = XInternAtom(display, "WM_STATE", False);
        XChangeProperty(display, w, wmState, wmState, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
    } else if (mode != "hidden") {
        XMapWindow(display, w);
    }
    XSync(display, False);
    return w;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string record = Option("KX_FAKE_GAME_RECORD", args, "record");
    const std::string stay = Option("KX_FAKE_GAME_STAY", args, "stay");
    const std::string waitFile = Option("KX_FAKE_GAME_WAIT_FILE", args, "wait-file");
    const std::string exitCode = Option("KX_FAKE_GAME_EXIT_CODE", args, "exit-code");
    const std::string windowMode = Option("KX_FAKE_GAME_WINDOW", args, "window");

    Display* display = nullptr;
    unsigned long window = 0;
    if (!windowMode.empty())
        window = OpenWindow(windowMode, display);

    if (!record.empty()) {
        char cwd[4096] = {};
        if (!getcwd(cwd, sizeof cwd))
            cwd[0] = '\0';
        char exe[4096] = {};
        if (readlink("/proc/self/exe", exe, sizeof exe - 1) < 0)
            exe[0] = '\0';
        const std::string temp = record + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << "pid=" << getpid() << "\n";
            out << "cwd=" << Escape(cwd) << "\n";
            out << "exe=" << Escape(exe) << "\n";
            if (window)
                out << "window=" << window << "\n";
            for (const auto& a : args)
                out << "arg=" << Escape(a) << "\n";
        }
        std::rename(temp.c_str(), record.c_str());
    }

    if (!stay.empty() && stay != "0") {
        for (;;)
            pause();
    }
    if (!waitFile.empty()) {
        while (!Exists(waitFile))
            usleep(20000);
    }
    if (display)
        XCloseDisplay(display);
    return exitCode.empty() ? 0 : std::atoi(exitCode.c_str());
}
