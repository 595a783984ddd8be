// The browser client with the real WebKit and VTWebviewWindow.so, under Xvfb.
#include "cef/CVTWebClient.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "cef/CVTWebviewHelper.h"
#include "platform/msg/KXMessageCore.h"
#include "support/KXDisplay.h"
#include "support/KXTempDir.h"

// X11 last: its macros clash with GoogleTest's names.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace fs = std::filesystem;

namespace {

// One record for each message the client posts or sends. For a JS event name and arg hold the
// copied strings. For a load end name holds the text passed with it. A sent message is recorded
// with the name "sent". lParam carries meaning for the other messages, above all the press
// coordinates of a caption click.
struct Posted {
    uint32_t message;
    std::string name;
    std::string arg;
    intptr_t lParam;
};

// g_filename_to_uri returns a string the caller must free, or null on failure, for example for a
// relative path. Null becomes an empty string here.
std::string FileUri(const fs::path& path)
{
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// The web processes WebKit started for this process.
std::vector<pid_t> WebProcesses()
{
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Of the entries in /proc, those whose names consist of digits are processes. The rest,
        // such as "meminfo", are skipped before their stat is opened.
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The process name in stat stands in parentheses and may itself hold spaces or
        // parentheses, so it runs from the first '(' to the last ')'. "42 (a) b) S 7" gives "a)
        // b". A process that ended since the listing leaves the line empty and is dropped by the
        // next check.
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        // After the closing parenthesis come the state letter and the parent's pid.
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
            continue;
        // The kernel keeps 15 characters of a process name, so "WebKitWebProcess" with its 16
        // appears without the last "s". The parent check leaves out web processes that belong to
        // other programs on the machine.
        if (comm.rfind("WebKitWebProces", 0) == 0 && ppid == getpid())
            out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

// Builds a small program folder, a host window and a client for each test. Messages from the
// client land in m_posted and addresses handed to the desktop in m_external. Page loads, scripts
// and input make progress while the GLib main loop runs, so a test acts, pumps with PumpUntil or
// PumpFor, and then looks at the records.
class WebClientTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        // gtk_init ends the process when it can't open a display, so the display is asked for
        // first.
        KX_REQUIRE_DISPLAY();
        gtk_init(nullptr, nullptr);
        m_app = Root() / "app";
        const fs::path pages = fs::path(KX_TEST_DATA_DIR) / "cef/pages";
        fs::create_directories(m_app / "dest");
        // "foreign" lies beside "dest", within the program folder but outside destRoot. Its pages
        // are ordinary local files that don't count as the launcher's own.
        fs::create_directories(m_app / "foreign");
        for (const auto& e : fs::directory_iterator(pages))
            fs::copy_file(e.path(), m_app / "dest" / e.path().filename());
        for (const auto& e : fs::directory_iterator(fs::path(KX_TEST_DATA_DIR) / "cef/foreign_pages"))
            fs::copy_file(e.path(), m_app / "foreign" / e.path().filename());
        fs::copy_file(fs::path(KX_TEST_BINARY_ROOT) / "VTWebviewWindow.so", m_app / "VTWebviewWindow.so");

        CVTWebviewHelper::Options options;
        options.programFolder = m_app.wstring();
        options.destRoot = (m_app / "dest").wstring();
        // The helper gets its folders before the client is created below. A failed assertion here
        // skips the test body, yet TearDown still runs.
        ASSERT_TRUE(CVTWebviewHelper::init(options));
        // Records the address and reports success, so no real browser is started by a test.
        KXWebView::SetExternalOpener([this](const std::string& uri) {
            m_external.push_back(uri);
            return true;
        });

        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // Without a frame the window's origin is also the origin of its content, and with the
        // browser rect equal to the window size, view and window coordinates agree.
        gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(m_window), 900, 600);
        gtk_window_move(GTK_WINDOW(m_window), 100, 100);
        m_fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
        gtk_widget_show_all(m_window);

        m_client = std::make_unique<CVTWebClient>();
        m_client->SetEmbedParent(m_fixed);
        m_client->SetBrowserRect(0, 0, 900, 600);
    }

    void TearDown() override
    {
        // The client goes before the window, because destroying the window also destroys m_fixed,
        // the widget the client was given as its parent.
        m_client.reset();
        // Null when SetUp stopped before it created the window.
        if (m_window)
            gtk_widget_destroy(m_window);
        KXTempDirTest::TearDown();
    }

    // A target that calls straight into the fixture, without a message window between. Its lambdas
    // hold this, so the client must not outlive the fixture.
    CVTWebClient::NotifyTarget Notify()
    {
        CVTWebClient::NotifyTarget target;
        target.post = [this](uint32_t message, uintptr_t w, intptr_t l) {
            Posted p{message, {}, {}, l};
            if (message == CVTWebClient::kWmKxJsEvent) {
                // A JS event passes ownership of two new[] strings, the name in w and the argument
                // in l. They are copied into the record and then freed here with delete[]; without
                // that each event would leak both.
                auto* name = reinterpret_cast<char*>(w);
                auto* arg = reinterpret_cast<char*>(l);
                p.name = name;
                p.arg = arg;
                delete[] name;
                delete[] arg;
            } else if (message == CVTWebClient::kWmNcLButtonDown && w == CVTWebClient::kHtCaption) {
                // The position is packed as two signed 16-bit halves, x low and y high. The cast
                // to int16_t keeps negative screen coordinates: 0xFFF6 becomes -10, not 65526.
                const int x = static_cast<int16_t>(l & 0xFFFF), y = static_cast<int16_t>((l >> 16) & 0xFFFF);
                // Plays the part of the host window: the caption press starts a real move drag
                // with button 1, which the drag test then measures.
                gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, x, y, GDK_CURRENT_TIME);
            } else if (message == CVTWebClient::kWmKxWebLoadEnd) {
                // Unlike the strings of a JS event, this one is just read and not freed.
                p.name = reinterpret_cast<const char*>(w);
            }
            m_posted.push_back(p);
            return true;
        };
        // Sent messages need an answer at once, so this records the call and returns zero.
        target.send = [this](uint32_t message, uintptr_t, intptr_t) {
            m_posted.push_back({message, "sent", {}, 0});
            return intptr_t{0};
        };
        return target;
    }

    void Open(const std::string& page) { m_client->OpenUrl(FileUri(m_app / "dest" / page), Notify()); }

    // A window of the message core as the notify window: the events arrive as posted
    // messages through the loop.
    HWND MakeNotifyWindow()
    {
        // The same ownership rule as in Notify: the unique_ptrs free both strings of a JS event
        // once the record has copied them.
        return KXCreateWindowHandle([this](HWND, UINT message, WPARAM w, LPARAM l) -> LRESULT {
            if (message == CVTWebClient::kWmKxJsEvent) {
                std::unique_ptr<char[]> name(reinterpret_cast<char*>(w));
                std::unique_ptr<char[]> arg(reinterpret_cast<char*>(l));
                m_posted.push_back({message, name.get(), arg.get(), 0});
            } else if (message == CVTWebClient::kWmKxWebLoadEnd) {
                m_posted.push_back({message, reinterpret_cast<const char*>(w), {}, l});
            }
            return 0;
        });
    }

    // Runs the default main context until done() holds or the time is up, and returns the last
    // result of done(). The condition is tried once before any pumping, so one that already holds
    // returns at once.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // A blocking iteration sleeps until some source is ready. This timer wakes it about every
        // 10 ms, so that done() and the deadline are looked at even when nothing else happens.
        const guint tick = g_timeout_add(
            10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        bool ok = done();
        while (!ok && std::chrono::steady_clock::now() < end) {
            g_main_context_iteration(nullptr, TRUE);
            ok = done();
        }
        g_source_remove(tick);
        return ok;
    }
    // Lets the loop run for a fixed time, mostly to give unwanted events a chance to show up. The
    // extra second of timeout means the condition, not the timeout, normally ends the wait.
    void PumpFor(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        PumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
    }

    // Returns copies in order of arrival, so the result stays valid while later pumping makes
    // m_posted grow.
    std::vector<Posted> Events(const std::string& name) const
    {
        std::vector<Posted> out;
        for (const auto& p : m_posted)
            if (p.message == CVTWebClient::kWmKxJsEvent && p.name == name)
                out.push_back(p);
        return out;
    }
    size_t Count(uint32_t message) const
    {
        size_t n = 0;
        for (const auto& p : m_posted)
            n += p.message == message;
        return n;
    }
    // Counts from the start of m_posted, including events that came before the call. To wait for a
    // second load, ask for a count of 2 or clear m_posted first.
    bool WaitEvent(const std::string& name, size_t count = 1, int timeoutMs = 20000)
    {
        return PumpUntil([&] { return Events(name).size() >= count; }, timeoutMs);
    }
    // Starts the script in the page's own world and returns before it has run. With no callback
    // the result and any script error are dropped, so a test sees the effect through events or the
    // view after pumping.
    void RunJs(const std::string& script)
    {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(m_client->GetBrowserHwnd()), script.c_str(), -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    std::string ViewUri() const
    {
        // WebKit returns null as long as nothing has been loaded.
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(m_client->GetBrowserHwnd()));
        return uri ? uri : "";
    }
    void GetWindowPosition(int& x, int& y) { gdk_window_get_origin(gtk_widget_get_window(m_window), &x, &y); }
    // A point of the view in screen coordinates.
    void ViewToScreen(int vx, int vy, int& sx, int& sy)
    {
        gdk_window_get_origin(gtk_widget_get_window(m_client->GetBrowserHwnd()), &sx, &sy);
        GtkAllocation a;
        gtk_widget_get_allocation(m_client->GetBrowserHwnd(), &a);
        // A widget without its own GdkWindow reports its parent's, whose origin lacks the widget's
        // offset, so the allocation is added. For a widget with its own window the origin already
        // includes it.
        if (!gtk_widget_get_has_window(m_client->GetBrowserHwnd())) {
            sx += a.x;
            sy += a.y;
        }
        sx += vx;
        sy += vy;
    }
    // Display tests share one X server and one pointer: the window that takes the
    // pointer's events stays clear of the other tests' windows and on top, in the screen's
    // bottom right corner, wholly on the screen.
    void MoveApartAndRaise()
    {
        // For the 900x600 window this leaves 20 pixels at the right and 100 at the bottom: a
        // 1920x1080 screen gives 1000, 380. On a smaller screen max keeps the position from going
        // negative.
        const int screen = DefaultScreen(XDisplay());
        gtk_window_move(GTK_WINDOW(m_window), std::max(0, DisplayWidth(XDisplay(), screen) - 920),
                        std::max(0, DisplayHeight(XDisplay(), screen) - 700));
        // The move is given time to take effect before the raise. XSync then waits until the X
        // server has handled the raise, and the last pump takes in the events it caused.
        PumpFor(200);
        gdk_window_raise(gtk_widget_get_window(m_window));
        XSync(XDisplay(), False);
        PumpFor(100);
    }
    Display* XDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
    void XMove(int x, int y)
    {
        // XTest input passes through the X server like that of a real mouse, so it reaches
        // whichever window is under the pointer. The flush is needed because Xlib otherwise keeps
        // the request in its buffer.
        XTestFakeMotionEvent(XDisplay(), -1, x, y, 0);
        XFlush(XDisplay());
    }
    void XButton(bool down, unsigned button = 1)
    {
        XTestFakeButtonEvent(XDisplay(), button, down ? True : False, 0);
        XFlush(XDisplay());
    }

    fs::path m_app;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_fixed = nullptr;
    std::unique_ptr<CVTWebClient> m_client;
    std::vector<Posted> m_posted;
    std::vector<std::string> m_external;
};

// A call with one argument and a call with an empty name produce no event, while a number as
// payload arrives with an empty argument. The closing "done" call marks the end: once it is here,
// the earlier calls have been dealt with.
TEST_F(WebClientTest, DoLauncherEventReachesTheHostAndMalformedCallsSendNothing)
{
    HWND notify = MakeNotifyWindow();
    m_client->OpenUrl(FileUri(m_app / "dest" / "index.html"), CVTWebClient::NotifyWindow(notify));
    ASSERT_TRUE(WaitEvent("vueMethodsReady"));
    ASSERT_TRUE(PumpUntil([&] { return Count(CVTWebClient::kWmKxWebLoadEnd) == 1; }));
    for (const auto& p : m_posted) {
        if (p.message == CVTWebClient::kWmKxWebLoadEnd) {
            EXPECT_EQ(p.name, "OnLoadEnd");
        }
    }
    RunJs("doLauncherEvent('onlyOne');"
          "doLauncherEvent('', 'x');"
          "doLauncherEvent('numberPayload', 5);"
          "doLauncherEvent('installGame', '{\"game\":\"10001\",\"name\":\"\\u6e38\\u620f\"}');"
          "doLauncherEvent('done', '');");
    ASSERT_TRUE(WaitEvent("done"));
    std::vector<std::string> names;
    // "vueMethodsReady" and "got" come from the page itself and would mix with the names sent by
    // the script.
    for (const auto& p : m_posted)
        if (p.message == CVTWebClient::kWmKxJsEvent && p.name != "vueMethodsReady" && p.name != "got")
            names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"numberPayload", "installGame", "done"}));
    EXPECT_EQ(Events("numberPayload")[0].arg, "");
    EXPECT_EQ(Events("installGame")[0].arg, "{\"game\":\"10001\",\"name\":\"\xE6\xB8\xB8\xE6\x88\x8F\"}");
    EXPECT_TRUE(m_client->IsJsReady());
    // The client is dropped while its notify window still exists, so it can't post to a destroyed
    // one.
    m_client.reset();
    DestroyWindow(notify);
}

TEST_F(WebClientTest, EventsWithLoneSurrogatesArriveWholeWithTheReplacementCharacter)
{
    Open("index.html");
    ASSERT_TRUE(WaitEvent("vueMethodsReady"));
    RunJs("doLauncherEvent('lone\\ud800name', 'a\\udc00b\\ud83d\\ude00c\\ud83d');"
          "doLauncherEvent('pair', '\\ud83d\\ude00');"
          "doLauncherEvent('nul', 'a\\u0000b');"
          "doLauncherEvent('escapes', '\"\\\\/\\n\\t\\u0001\\u00e9');"
          "doLauncherEvent('done', '');");
    ASSERT_TRUE(WaitEvent("done"));
    const std::string replacement = "\xEF\xBF\xBD";
    ASSERT_EQ(Events("lone" + replacement + "name").size(), 1u);
    // The literal is split before "c" because a hex escape takes in every hex digit that follows:
    // "\x80c" would be read as a single escape.
    EXPECT_EQ(Events("lone" + replacement + "name")[0].arg, "a" + replacement +
                                                                "b\xF0\x9F\x98\x80"
                                                                "c" +
                                                                replacement);
    ASSERT_EQ(Events("pair").size(), 1u);
    EXPECT_EQ(Events("pair")[0].arg, "\xF0\x9F\x98\x80");
    EXPECT_TRUE(Events("nul").empty()); // refused whole rather than cut
    ASSERT_EQ(Events("escapes").size(), 1u);
    EXPECT_EQ(Events("escapes")[0].arg, "\"\\/\n\t\x01\xC3\xA9");
}

TEST_F(WebClientTest, OnlyFramesWithDestDocumentsGetTheFunction)
{
    Open("frames.html");
    ASSERT_TRUE(WaitEvent("frameReport"));
    ASSERT_TRUE(WaitEvent("fromDestFrame"));
    // Leaves time for an event from the foreign frame, which could still come after the two
    // awaited ones. Without it the checks for absence would prove little.
    PumpFor(500);
    EXPECT_EQ(Events("fromDestFrame")[0].arg, "function");
    EXPECT_TRUE(Events("fromForeignFrame").empty());
    EXPECT_TRUE(Events("fromForeignViaParent").empty());
    EXPECT_EQ(Events("frameReport")[0].arg, "{\"own\":\"undefined\",\"viaParent\":\"blocked\"}");
}

TEST_F(WebClientTest, PushesReachSetVTJSDataAcrossAReload)
{
    // These three are sent before any page is open, so they must be kept until the page is ready.
    // Only the first one's place in the order is checked below.
    m_client->sendMessageToJS("gamelist", "[{\"gameName\":\"\xE6\xB5\x8B\xE8\xAF\x95\"}]");
    int shown = 0;
    m_client->sendMessageToJS("showTips", "{\"tip\":\"it's\"}", [&] { ++shown; });
    m_client->sendJsonToJS("mygamelist", Json::Value(Json::arrayValue));
    Open("index.html");
    ASSERT_TRUE(PumpUntil([&] { return Events("got").size() >= 3; }));
    std::vector<std::string> got;
    for (const auto& p : Events("got"))
        got.push_back(p.arg);
    EXPECT_EQ(got[0], "{\"type\":\"gamelist\",\"text\":\"[{\\\"gameName\\\":\\\"\xE6\xB5\x8B\xE8\xAF\x95\\\"}]\"}");
    EXPECT_NE(std::find(got.begin(), got.end(), "{\"type\":\"mygamelist\",\"text\":\"[]\"}"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "{\"type\":\"showTips\",\"text\":\"{\\\"tip\\\":\\\"it's\\\"}\"}"),
              got.end());
    EXPECT_EQ(shown, 1);
    const int epoch = m_client->Bridge().Epoch();

    // Clears the first load's events, which would otherwise satisfy the waits that follow the
    // reload.
    m_posted.clear();
    m_client->Reload();
    ASSERT_TRUE(WaitEvent("vueMethodsReady"));
    ASSERT_TRUE(PumpUntil([&] {
        // The quotes are part of the search, so a "mygamelist" message doesn't match.
        for (const auto& p : Events("got"))
            if (p.arg.find("\"gamelist\"") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_GT(m_client->Bridge().Epoch(), epoch);
    for (const auto& p : Events("got"))
        EXPECT_EQ(p.arg.find("showTips"), std::string::npos) << "a one-shot is not replayed";
    EXPECT_EQ(shown, 1);
}

TEST_F(WebClientTest, PopupsLoadInTheSameViewAndForeignNavigationsLeaveIt)
{
    Open("index.html");
    ASSERT_TRUE(WaitEvent("vueMethodsReady"));
    // The number of toplevel windows before any popup. The same number later shows that the page
    // opened no window of its own.
    const guint before = g_list_length(gtk_window_list_toplevels());
    RunJs("window.open('popup.html');");
    // The second event comes from the popup's page, as the first load already gave one.
    ASSERT_TRUE(WaitEvent("vueMethodsReady", 2));
    EXPECT_NE(ViewUri().find("/dest/popup.html"), std::string::npos);
    EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), before);

    // A click on a _blank link is the other way for a page to ask for a new window.
    RunJs("var a = document.createElement('a'); a.href = 'index.html'; a.target = '_blank';"
          "document.body.appendChild(a); a.click();");
    ASSERT_TRUE(WaitEvent("vueMethodsReady", 3));
    EXPECT_NE(ViewUri().find("/dest/index.html"), std::string::npos);

    // A web address goes to the desktop's browser; a file outside dest goes nowhere.
    RunJs("window.open('http://127.0.0.1:9/popup');");
    ASSERT_TRUE(PumpUntil([&] { return m_external.size() == 1; }));
    EXPECT_EQ(m_external[0], "http://127.0.0.1:9/popup");
    // A refused navigation gives no event to wait for, so the loop runs for a while. Then the view
    // must still show the old page and the opener must not have been called again.
    RunJs("location.href = '" + FileUri(m_app / "foreign/frame.html") + "';");
    PumpFor(1500);
    EXPECT_NE(ViewUri().find("/dest/index.html"), std::string::npos);
    EXPECT_EQ(m_external.size(), 1u);
    EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), before);

    // A right click opens no context menu.
    MoveApartAndRaise();
    int sx = 0, sy = 0;
    ViewToScreen(450, 400, sx, sy);
    XMove(sx, sy);
    PumpFor(100);
    XButton(true, 3);
    XButton(false, 3);
    PumpFor(800);
    int shownPopups = 0;
    // A GTK menu is shown in a toplevel of popup type. GTK may keep hidden ones around, so just
    // the visible ones count. The list is freed here, but the windows in it belong to GTK.
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        shownPopups += gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP &&
                       gtk_widget_get_visible(GTK_WIDGET(l->data));
    g_list_free(all);
    EXPECT_EQ(shownPopups, 0);
}

TEST_F(WebClientTest, DragRegionsAreReportedAndAPressInsideStartsAMoveDrag)
{
    Open("index.html");
    ASSERT_TRUE(WaitEvent("vueMethodsReady"));
    ASSERT_TRUE(PumpUntil([&] { return m_client->DragHooksApplied(); }));
    PumpFor(300);
    const VTDragRegion& region = m_client->DragRegion();
    // HitTest takes the point and then the view's width and height.
    EXPECT_TRUE(region.HitTest(400, 20, 900, 600)) << "header";
    EXPECT_FALSE(region.HitTest(40, 20, 900, 600)) << "left strip";
    EXPECT_FALSE(region.HitTest(400, 300, 900, 600)) << "below the header";

    // The close button inside the header keeps its click.
    MoveApartAndRaise();
    int bx = 0, by = 0;
    ViewToScreen(900 - 40, 28, bx, by);
    XMove(bx, by);
    PumpFor(100);
    XButton(true);
    XButton(false);
    ASSERT_TRUE(WaitEvent("closeClicked", 1, 5000));
    EXPECT_EQ(Count(CVTWebClient::kWmNcLButtonDown), 0u);

    // The start position is read after this call, since the call itself moves the window.
    MoveApartAndRaise();
    int wx0 = 0, wy0 = 0;
    GetWindowPosition(wx0, wy0);
    int sx = 0, sy = 0;
    ViewToScreen(400, 20, sx, sy);
    XMove(sx, sy);
    PumpFor(100);
    XButton(true);
    ASSERT_TRUE(PumpUntil([&] { return Count(CVTWebClient::kWmNcLButtonDown) == 1; }, 5000));
    EXPECT_EQ(Count(CVTWebClient::kWmKxSkinBringToFront), 1u);
    for (const auto& p : m_posted) {
        if (p.message == CVTWebClient::kWmNcLButtonDown) {
            // The press carries screen coordinates in the form Notify unpacks: 1400, 400 becomes
            // 1400 + 400 * 65536 = 26215800.
            EXPECT_EQ(p.lParam, static_cast<intptr_t>((sx & 0xFFFF) | ((sy & 0xFFFF) << 16)));
        }
    }
    // Ten steps of 15 by 10 pixels move the pointer 150 by 100 in all, and the window must end up
    // displaced by the same amount. The pump between steps lets the drag follow the motion.
    for (int i = 1; i <= 10; ++i) {
        XMove(sx + 15 * i, sy + 10 * i);
        PumpFor(30);
    }
    XButton(false);
    PumpFor(300);
    int wx1 = 0, wy1 = 0;
    GetWindowPosition(wx1, wy1);
    EXPECT_EQ(wx1 - wx0, 150);
    EXPECT_EQ(wy1 - wy0, 100);

    // The page drops its drag areas: the region and the press handling go.
    RunJs("document.querySelector('header').style.setProperty('--app-region', 'none');"
          "document.querySelector('header button').style.setProperty('--app-region', 'none');");
    ASSERT_TRUE(PumpUntil([&] { return !m_client->DragHooksApplied(); }, 5000));
    EXPECT_FALSE(m_client->DragRegion().Exists());
}

TEST_F(WebClientTest, OnlyTheLaunchersOwnScriptDeclaresDragAreas)
{
    Open("dragframes.html");
    ASSERT_TRUE(WaitEvent("frameReport"));
    ASSERT_TRUE(PumpUntil([&] { return m_client->DragHooksApplied(); }));
    EXPECT_EQ(Events("frameReport")[0].arg, "{\"handler\":\"absent\"}");
    ASSERT_TRUE(WaitEvent("pageHandler"));
    EXPECT_EQ(Events("pageHandler")[0].arg, "absent");
    // Whatever the frame keeps trying, only the header drags.
    PumpFor(600);
    EXPECT_TRUE(m_client->DragRegion().HitTest(400, 20, 900, 600));
    EXPECT_FALSE(m_client->DragRegion().HitTest(400, 300, 900, 600));
}

// An area is x, y, width, height and a flag, where 1 makes it draggable. In the second list each
// number fits 32 bits, but 2147483000 + 2000 passes 2147483647. A flag of 4294967296 would be 0 if
// cut to 32 bits. Two lists begin with a sound area over the whole view, so taking a list in part
// would make the point 400, 300 draggable.
TEST_F(WebClientTest, DragAreasWithNumbersOutOfRangeAreRefusedWhole)
{
    Open("index.html");
    ASSERT_TRUE(WaitEvent("vueMethodsReady"));
    ASSERT_TRUE(PumpUntil([&] { return m_client->DragHooksApplied(); }));
    PumpFor(300);
    // Messages as the drag script would post them, but with numbers no screen has.
    for (const char* list :
         {"[[0,0,3000000000,600,1]]", "[[2147483000,0,2000,600,1]]", "[[0,-3000000000,900,600,1]]",
          "[[0,0,900,600,1],[0,0,900,-5,0]]", "[[0,0,900,600,4294967296]]", "[[0,0,900,600,1],[0,0,1e300,10,0]]"}) {
        const std::string script = "window.webkit.messageHandlers.kxDragRegions.postMessage('" + std::string(list) +
                                   "')";
        // Runs in the named script world rather than the page's own, because the message handler
        // is reached from there.
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(m_client->GetBrowserHwnd()), script.c_str(), -1,
                                            "kxDragRegionsWorld", nullptr, nullptr, nullptr, nullptr);
    }
    PumpFor(500);
    EXPECT_TRUE(m_client->DragRegion().HitTest(400, 20, 900, 600)) << "header";
    EXPECT_FALSE(m_client->DragRegion().HitTest(400, 300, 900, 600)) << "below the header";
    const std::string log = KXReadFileBytes("Launch.log");
    // Each refused list must leave one log entry, so six lists give six. Searching on from at + 1
    // keeps the same entry from being found twice.
    size_t refused = 0;
    for (size_t at = log.find("drag areas refused"); at != std::string::npos;
         at = log.find("drag areas refused", at + 1))
        ++refused;
    EXPECT_EQ(refused, 6u) << log;

    // The same world's sound list still counts.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(m_client->GetBrowserHwnd()),
                                        "window.webkit.messageHandlers.kxDragRegions.postMessage('[[0,0,900,600,1]]')",
                                        -1, "kxDragRegionsWorld", nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return m_client->DragRegion().HitTest(400, 300, 900, 600); }, 5000));
}

// The web process is under way before the page's view exists, and the page runs in it.
TEST_F(WebClientTest, ThePageRunsInTheWebProcessStartedBeforeItsView)
{
    std::vector<pid_t> before;
    // Nothing has been opened yet, so the one process found here was started by the setup alone.
    ASSERT_TRUE(PumpUntil([&] { return (before = WebProcesses()).size() == 1; }, 30000)) << "none started";
    m_client->OpenUrl(FileUri(m_app / "dest" / "index.html"), Notify());
    ASSERT_TRUE(PumpUntil([&] { return Count(CVTWebClient::kWmKxWebLoadEnd) == 1; }, 30000));
    // Compares pids, so both an additional process and a replacement for the first would fail.
    EXPECT_EQ(WebProcesses(), before);
}

TEST_F(WebClientTest, AWebProcessCrashReloadsThePage)
{
    // Sent once before the crash. The reloaded page must get it again without another call.
    m_client->sendMessageToJS("gamelist", "[]");
    Open("index.html");
    ASSERT_TRUE(WaitEvent("vueMethodsReady"));
    const int navGen = m_client->Bridge().NavGen();
    const auto processes = WebProcesses();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes)
        kill(pid, SIGKILL);
    // The loop hasn't run since the kill, so events from the reload can't be among those cleared.
    // Whatever is recorded from here on comes after the crash.
    m_posted.clear();
    ASSERT_TRUE(WaitEvent("vueMethodsReady"));
    EXPECT_GT(m_client->Bridge().NavGen(), navGen);
    ASSERT_TRUE(PumpUntil([&] { return !Events("got").empty(); }));
    EXPECT_EQ(Events("got")[0].arg, "{\"type\":\"gamelist\",\"text\":\"[]\"}");
}

TEST_F(WebClientTest, ScreenshotOfAFilledGameList)
{
    Json::Value games(Json::arrayValue);
    const char* names[] = {"Star Harbor",  "\xE5\x89\x91\xE4\xB8\x8E\xE8\xBF\x9C\xE5\xBE\x81",
                           "Iron Tide",    "Moonfall",
                           "Lantern Road", "Frost Keep"};
    const char* states[] = {"Installed",      "Update available", "Not installed",
                            "Installing 42%", "Installed",        "Not installed"};
    for (int i = 0; i < 6; ++i) {
        Json::Value g;
        g["appkey"] = std::to_string(10001 + i);
        g["gameName"] = names[i];
        g["state"] = states[i];
        games.append(g);
    }
    m_client->sendJsonToJS("gamelist", games);
    // With a radius of 12 the top left arc is centred on 12, 12, which decides the pixels checked
    // at the end of the test.
    m_client->SetCornerRadius(12);
    Open("index.html");
    ASSERT_TRUE(PumpUntil([&] { return !Events("got").empty(); }));
    PumpFor(500);
    auto surface = m_client->CaptureThumbnailBitmap();
    ASSERT_TRUE(surface);
    EXPECT_EQ(cairo_image_surface_get_width(surface.get()), 900);
    const fs::path png = KXTestScreenshotDir() / "browser_gamelist.png";
    EXPECT_EQ(cairo_surface_write_to_png(surface.get(), png.c_str()), CAIRO_STATUS_SUCCESS);

    // What the screen shows: the view's corners are cut round, the dark header stays.
    MoveApartAndRaise();
    int sx = 0, sy = 0;
    ViewToScreen(0, 0, sx, sy);
    GdkPixbuf* shot = nullptr;
    // Reads one colour byte of the current shot. Rows may be padded, so the row stride is used
    // instead of width times channels. The shot starts at the view's origin, so x and y are view
    // coordinates.
    auto channel = [&](int x, int y, int c) {
        return int(
            gdk_pixbuf_get_pixels(shot)[y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot) + c]);
    };
    auto red = [&](int x, int y) { return channel(x, y, 0); };
    // Software rendering under Xvfb can take a while to reach the screen.
    const bool painted = PumpUntil(
        [&] {
            // Each attempt releases the shot before it. The last one is kept for the checks below
            // and freed at the end.
            if (shot)
                g_object_unref(shot);
            // Taken from the root window, so it shows what is really on the screen, including
            // whatever appears behind the cut corners.
            shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), sx, sy, 900, 600);
            // The dark blue header and the first cover (red, not black).
            return shot && red(20, 20) > 15 && red(20, 20) < 60 && channel(20, 20, 2) > 40 && red(150, 120) > 150 &&
                   channel(150, 120, 1) < 150;
        },
        15000);
    ASSERT_TRUE(shot);
    gdk_pixbuf_save(shot, (KXTestScreenshotDir() / "browser_window.png").c_str(), "png", nullptr, nullptr);
    EXPECT_TRUE(painted);
    // Pixel 1, 1 is about 15.6 from the arc's centre at 12, 12 and so lies outside the radius.
    // Pixel 12, 1 is 11 away and still belongs to the header.
    EXPECT_GT(red(1, 1), 150) << "corner shows the window behind";
    EXPECT_GT(red(898, 598), 150);
    EXPECT_LT(red(20, 20), 80) << "header inside the corner";
    EXPECT_LT(red(12, 1), 80);
    g_object_unref(shot);
}

} // namespace
