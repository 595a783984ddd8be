// The demo game the demo resource server installs: a tiny native program that shows its
// name and version, so an install and a patch can be seen.
//
//   kx_demo_game --version   prints "<name> <version>" and ends
//   kx_demo_game [args...]   opens a small window titled "<name> <version>" that stays until it
//                            is closed (or Esc); without a display it waits until it is ended
//
// It reads game.txt ("name=", "version=" lines) and, when present, data/news.txt from the
// folder of its own program file.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The initial values are what the user sees when game.txt is missing or leaves a field blank.
// Empty news means that no news line is shown.
struct GameText {
    std::string name = "Demo game";
    std::string version = "unknown";
    std::string news;
};

fs::path ProgramFolder()
{
    // With an error code the lookup does not throw; if the link cannot be read, the current folder
    // is used instead.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

std::string Trimmed(std::string text)
{
    const char* blanks = " \t\r\n";
    // For " \tDemo\r\n" the first kept index is 2 and the last is 5, so 5 - 2 + 1 = 4 characters
    // remain. Text made only of blanks must return early, because substr throws for a start of
    // npos.
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

GameText ReadGameText()
{
    GameText text;
    const fs::path folder = ProgramFolder();
    std::ifstream in(folder / "game.txt");
    std::string line;
    // A file that did not open ends this loop at once and leaves the defaults. Only the first "="
    // splits a line, so "name=A=B" gives "A=B", and a later line for the same key replaces an
    // earlier one.
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trimmed(line.substr(0, eq));
        const std::string value = Trimmed(line.substr(eq + 1));
        if (key == "name" && !value.empty())
            text.name = value;
        else if (key == "version" && !value.empty())
            text.version = value;
    }
    std::ifstream news(folder / "data" / "news.txt");
    if (news) {
        std::stringstream all;
        all << news.rdbuf();
        // Trimming makes a file of blanks count as no news.
        text.news = Trimmed(all.str());
    }
    return text;
}

// Set by the signal handler and by the window's own close and Esc handling, and read by both wait
// loops. This type is one that a signal handler may write.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

int RunConsole(const GameText& text)
{
    std::printf("%s %s is running (no display); end it with Ctrl+C.\n", text.name.c_str(), text.version.c_str());
    if (!text.news.empty())
        std::printf("%s\n", text.news.c_str());
    // Output to a pipe or file is buffered, so without the flush the message would stay unseen
    // during the wait.
    std::fflush(stdout);
    while (!g_stop)
        ::pause();
    return 0;
}

// The first of the fonts the X server has (core fonts differ between servers).
XFontStruct* LoadFont(Display* display, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        // The caller owns the font and frees it. A null result is allowed, and drawing then goes
        // on with the font already in the graphics context.
        if (XFontStruct* font = XLoadQueryFont(display, name))
            return font;
    }
    return nullptr;
}

// Takes over the open display and closes it before returning.
int RunWindow(Display* display, const GameText& text)
{
    const int screen = DefaultScreen(display);
    const unsigned width = 520;
    const unsigned height = 220;
    const unsigned long background = 0x1d2533;
    const unsigned long foreground = 0xf2f4f8;
    const unsigned long accent = 0x7fc8ff;
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 200, 200, width, height, 0, foreground,
                                        background);
    const std::string title = text.name + " " + text.version;
    XStoreName(display, window, title.c_str());
    XClassHint hint;
    std::string className = "kx_demo_game";
    hint.res_name = className.data();
    hint.res_class = className.data();
    XSetClassHint(display, window, &hint);
    // Asks the window manager to send a message when the user closes the window, so the loop can
    // end normally and free its resources.
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    // Selected before the window is mapped, so that the first Expose event, which triggers the
    // drawing, is not missed.
    XSelectInput(display, window, ExposureMask | KeyPressMask | StructureNotifyMask);

    GC gc = XCreateGC(display, window, 0, nullptr);
    XFontStruct* big = LoadFont(display, {"-*-helvetica-bold-r-*-*-24-*-*-*-*-*-iso8859-1", "12x24", "10x20"});
    XFontStruct* small = LoadFont(display, {"-*-helvetica-medium-r-*-*-14-*-*-*-*-*-iso8859-1", "9x15", "fixed"});
    XMapWindow(display, window);

    std::vector<std::string> lines = {"Version " + text.version};
    if (!text.news.empty())
        lines.push_back(text.news);
    lines.push_back("Close this window or press Esc to quit.");

    const int fd = ConnectionNumber(display);
    while (!g_stop) {
        // Drains the events before waiting. Xlib may already have read some into its own queue,
        // and select would not report the connection as readable for those.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // A count above 0 announces further Expose events, so the text is drawn once, on the
            // last of them.
            if (event.type == Expose && event.xexpose.count == 0) {
                XSetForeground(display, gc, accent);
                if (big)
                    XSetFont(display, gc, big->fid);
                XDrawString(display, window, gc, 30, 60, text.name.c_str(), static_cast<int>(text.name.size()));
                XSetForeground(display, gc, foreground);
                if (small)
                    XSetFont(display, gc, small->fid);
                // With news there are three lines, at y = 110, 138 and 166, within the window's
                // height of 220.
                int y = 110;
                for (const std::string& line : lines) {
                    XDrawString(display, window, gc, 30, y, line.c_str(), static_cast<int>(line.size()));
                    y += 28;
                }
            } else if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
                g_stop = 1;
            } else if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape) {
                g_stop = 1;
            }
        }
        if (g_stop)
            break;
        // Wait for the next X event; a signal ends the wait.
        fd_set set;
        // select may change both the set and the timeout, so they are built anew for each wait.
        FD_ZERO(&set);
        FD_SET(fd, &set);
        // The one-second limit bounds the delay if a signal arrives after g_stop was checked but
        // before select begins.
        timeval tick{1, 0};
        ::select(fd + 1, &set, nullptr, nullptr, &tick);
    }

    // Fonts, context and window are released first, since each of these calls needs the open
    // connection.
    if (big)
        XFreeFont(display, big);
    if (small)
        XFreeFont(display, small);
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const GameText text = ReadGameText();
    // Answered before any display is opened, so the version can be read on a machine without one.
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", text.name.c_str(), text.version.c_str());
        return 0;
    }
    // Installed before either loop starts, so both can be ended by SIGTERM or Ctrl+C.
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    if (Display* display = XOpenDisplay(nullptr))
        return RunWindow(display, text);
    return RunConsole(text);
}
