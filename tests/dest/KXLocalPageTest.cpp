// The launcher's local page (dest/index.html) in a real WebKitGTK view, on its own:
// a user script stands in for the launcher's doLauncherEvent and pushes go in through
// setVTJSData exactly as the launcher sends them.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/KXJsonUtil.h"
#include "support/KXDisplay.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// X headers last: their macros clash with GoogleTest's names.
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Bool
#undef True
#undef False

namespace {

// Both sizes are 0.85 of the 1420 x 795 layout that the drag area test scales from: 1420 * 0.85 =
// 1207 and 795 * 0.85 = 675.75, rounded to 676.
constexpr int kWidth = 1207; // the main window at the 1920 x 1080 tier
constexpr int kHeight = 676;

// Same contract as the launcher's module: two arguments, a non-empty name, the text
// as given (anything but a string reads as empty).
const char* kBridgeScript = R"JS(
window.doLauncherEvent = function (name, text) {
  if (arguments.length < 2) return;
  var n = typeof name === 'string' ? name : '';
  if (!n) return;
  var t = typeof text === 'string' ? text : '';
  window.webkit.messageHandlers.kxTest.postMessage(JSON.stringify([n, t]));
};
)JS";

std::string SourcePath(const std::string& rel)
{
    return std::string(KX_SOURCE_DIR) + "/" + rel;
}

// A file that cannot be opened gives an empty text and no error, so callers check what they parsed
// from it.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// GLib allocates the encoded text, so it is copied into a std::string and released with g_free.
// The length is passed along, so the input may hold any bytes.
std::string Base64(const std::string& text)
{
    gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string out(b);
    g_free(b);
    return out;
}

// A JavaScript string literal for any text.
std::string JsString(const std::string& text)
{
    // The JSON writer does the quoting and escaping, so a"b becomes "a\"b". A line end the writer
    // may add after the value is cut off, because it is no part of the literal.
    Json::Value v(text);
    std::string s = JsonToString(v);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The result of the parser is dropped here. Callers that depend on the shape of the value test it
// themselves with isArray or isObject.
Json::Value Parse(const std::string& text)
{
    Json::Value v;
    JsonParseString(v, text);
    return v;
}

// One call of doLauncherEvent as the page made it; text is the JSON argument, still unparsed.
struct PageEvent {
    std::string name;
    std::string text;
};

// Tests put data in with Push, act with real mouse clicks, and read back through Eval and
// m_events. Everything runs on one thread: page messages and script answers are delivered only
// while Spin or WaitFor iterates the main loop, so a test has to go through one of them before it
// looks for an effect.
class KXLocalPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KX_REQUIRE_DISPLAY();
        // The web process sandbox cannot start as root inside the test container.
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        // A display server that has only just started may refuse the first connection.
        bool up = gtk_init_check(nullptr, nullptr);
        // Up to 20 more attempts, 100 ms apart, give the display server about two seconds before
        // the assertion below fails.
        for (int i = 0; !up && i < 20; ++i) {
            g_usleep(100000);
            up = gtk_init_check(nullptr, nullptr);
        }
        ASSERT_TRUE(up);

        // An ephemeral context writes no website data to disk, so nothing the page stores in one
        // test is there in the next.
        m_context = webkit_web_context_new_ephemeral();
        m_content = webkit_user_content_manager_new();
        // Connected before the handler is registered, so no message can arrive without a receiver.
        // The name after the double colon has to match both the registration below and the
        // messageHandlers entry used in kBridgeScript.
        g_signal_connect(m_content, "script-message-received::kxTest", G_CALLBACK(&KXLocalPageTest::OnMessage), this);
        ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(m_content, "kxTest"));
        // Injection at document start puts doLauncherEvent in place before the page's own scripts
        // run; injected later, the first ready report could be lost. The content manager keeps its
        // own reference, so the local one is dropped right after adding.
        WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                          nullptr);
        webkit_user_content_manager_add_script(m_content, script);
        webkit_user_script_unref(script);

        // The context and the content manager are construct-only properties of the view, so they
        // have to be given at creation and cannot be set later.
        m_view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager", m_content, nullptr));
        // A crashed web process would otherwise show up only as a wait that times out; this
        // reports the reason as a test failure.
        g_signal_connect(m_view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                             ADD_FAILURE() << "web process ended, reason " << static_cast<int>(reason);
                         }),
                         nullptr);
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(m_window), kWidth, kHeight);
        // Adding the view sinks its floating reference. The window owns it from here on, so m_view
        // is not released separately in TearDown.
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        gtk_window_move(GTK_WINDOW(m_window), 0, 0);
        gtk_widget_show_all(m_window);
    }

    void TearDown() override
    {
        // TearDown also runs after an assertion has left SetUp early, when these members may still
        // be null. The window goes first, taking the view with it, before the objects the view
        // uses are released.
        if (m_window)
            gtk_widget_destroy(m_window);
        if (m_content)
            g_object_unref(m_content);
        if (m_context)
            g_object_unref(m_context);
        // Lets the loop handle what the destruction left pending before the next test creates its
        // own window.
        Spin(50);
    }

    // Receives the array of name and text that the bridge script posts as one JSON string. The
    // JSCValue belongs to the result and is not released here, while the converted string is a
    // copy that has to be freed.
    static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
    {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        gchar* text = jsc_value_to_string(value);
        Json::Value pair = Parse(text ? text : "");
        g_free(text);
        static_cast<KXLocalPageTest*>(self)->m_events.push_back(
            {JsonGetArrayItemString(pair, 0), JsonGetArrayItemString(pair, 1)});
    }

    void Spin(int ms)
    {
        // Iterates without blocking and sleeps 2 ms only when nothing was pending. A blocking
        // iteration could wait for an event long after the time is up.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(2000);
    }

    // The condition is tested before the clock, so one that already holds returns at once without
    // running the loop. After that it is tested again following each iteration, until it holds or
    // the time has passed.
    bool WaitFor(const std::function<bool()>& done, int ms = 8000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(2000);
        }
        return true;
    }

    std::string PageUrl(const std::string& query)
    {
        // GLib converts only absolute paths, so KX_SOURCE_DIR has to be one. The query is appended
        // after the conversion, because a question mark inside the file name would be
        // percent-escaped and the page would get no query.
        gchar* uri = g_filename_to_uri(SourcePath("dest/index.html").c_str(), nullptr, nullptr);
        std::string url = std::string(uri) + query;
        g_free(uri);
        return url;
    }

    // Loads the page and waits for its first "vueMethodsReady".
    void Load(const std::string& query = "?lang=en")
    {
        // Remembered before loading, so that a ready report of an earlier page in the same test
        // does not count for this one.
        size_t from = m_events.size();
        webkit_web_view_load_uri(m_view, PageUrl(query).c_str());
        PageEvent ev;
        // A failed assertion leaves only this helper. The test body goes on and reports further
        // failures of its own.
        ASSERT_TRUE(NextEvent("vueMethodsReady", &ev, from, 15000)) << "page never reported ready";
        // Gives the page time for work that follows its ready report.
        Spin(150);
    }

    // Finds the first event with the name at or after index from.
    bool NextEvent(const std::string& name, PageEvent* out, size_t from, int ms = 4000)
    {
        // The list may have grown between two checks, so the search starts again at from each
        // time. Events with other names are passed over, which is why ClickExpect looks for extra
        // ones itself.
        size_t found = 0;
        bool ok = WaitFor(
            [&] {
                for (size_t i = from; i < m_events.size(); ++i)
                    if (m_events[i].name == name) {
                        found = i;
                        return true;
                    }
                return false;
            },
            ms);
        // The event is copied, because later messages can make the vector reallocate. Callers that
        // only need to know that it came pass null.
        if (ok && out)
            *out = m_events[found];
        return ok;
    }

    // Runs an expression in the page and gives back its value as text.
    std::string Eval(const std::string& expr)
    {
        // Holds the answer outside the stack frame, since the script finishes in a later turn of
        // the main loop.
        struct Ctx {
            bool done = false;
            std::string value;
            std::string error;
        };
        // The callback owns one reference, so a late answer never writes into a gone frame.
        auto ctx = std::make_shared<Ctx>();
        // Strings come back as they are and other values as JSON text: true gives "true", the
        // number 8 gives "8", and null gives "null". The argument must be a single expression, so
        // callers wrap statements in a function of their own.
        std::string script = "(function(){ var v = (" + expr +
                             "); return typeof v === 'string' ? v : JSON.stringify(v); })()";
        webkit_web_view_evaluate_javascript(
            m_view, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                // Takes back the heap-allocated shared_ptr passed as user data and deletes it when
                // the callback ends. If the wait below has timed out by then, this is the last
                // owner of the context.
                std::unique_ptr<std::shared_ptr<Ctx>> hold(static_cast<std::shared_ptr<Ctx>*>(data));
                Ctx& c = **hold;
                GError* err = nullptr;
                // Gives either a value or an error. An exception thrown by the script arrives here
                // as an error and fails the check on ctx->error below.
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
                if (v) {
                    gchar* s = jsc_value_to_string(v);
                    c.value = s ? s : "";
                    g_free(s);
                    g_object_unref(v);
                } else {
                    c.error = err ? err->message : "unknown";
                    if (err)
                        g_error_free(err);
                }
                c.done = true;
            },
            new std::shared_ptr<Ctx>(ctx));
        // These checks do not stop the test. After a timeout or a script error the caller gets an
        // empty text and goes on.
        EXPECT_TRUE(WaitFor([&] { return ctx->done; }, 15000)) << "no answer to " << expr;
        EXPECT_TRUE(ctx->error.empty()) << expr << ": " << ctx->error;
        return ctx->value;
    }

    // Delivers one push the way the launcher's bridge does.
    void Push(const std::string& type, const std::string& json)
    {
        // The payload travels as Base64 inside a script literal, so its content cannot break the
        // script. The page answers true when it accepts the push; tests of refused input call
        // setVTJSData through Eval instead, because this helper expects acceptance.
        std::string done = Eval("window.vueMethods.setVTJSData(" + JsString(type) + ", " + JsString(Base64(json)) +
                                ")");
        EXPECT_EQ(done, "true") << type;
        // Lets the page update itself, and events sent in response reach m_events, before the
        // caller looks.
        Spin(60);
    }

    // Presses the left button over the middle of the element, through the X server.
    void Click(const std::string& selector)
    {
        // Scrolls the element into view first and measures afterwards in the same script, so the
        // position is the one after scrolling. The answer holds the middle point, the width and
        // the height, or is empty when nothing matches.
        std::string rect = Eval(
            "(function(){ var e = document.querySelector(" + JsString(selector) +
            "); if (!e) return ''; e.scrollIntoView({block:'nearest'}); var r = e.getBoundingClientRect();"
            " return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2, r.width, r.height]); })()");
        ASSERT_FALSE(rect.empty()) << "no element " << selector;
        Json::Value r = Parse(rect);
        // Index 2 is the width. An element that is not rendered has a rectangle of zeros, and a
        // click at its middle would hit the page's corner instead.
        ASSERT_GT(r[2].asDouble(), 0.0) << selector << " is not shown";
        // The X server sends the press to whatever window lies under the pointer, so this one has
        // to be on top.
        gdk_window_raise(gtk_widget_get_window(m_window));
        gint ox = 0, oy = 0;
        // Page coordinates start at the view's corner, and the origin turns them into screen
        // coordinates. With the view at 10,20 and a middle of 125,40 the pointer goes to 135,60.
        // Page pixels are added to screen pixels directly, which holds at a scale factor of 1.
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(m_view)), &ox, &oy);
        Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        int x = ox + static_cast<int>(r[0].asDouble());
        int y = oy + static_cast<int>(r[1].asDouble());
        // The pointer moves first and the loop runs, so the page has seen it over the element
        // before the button goes down. Xlib buffers requests, hence the flush after each step.
        XTestFakeMotionEvent(dpy, -1, x, y, 0);
        XFlush(dpy);
        Spin(40);
        // Button 1 is the left one; 1 presses it and 0 below releases it.
        XTestFakeButtonEvent(dpy, 1, 1, 0);
        XFlush(dpy);
        Spin(30);
        XTestFakeButtonEvent(dpy, 1, 0, 0);
        XFlush(dpy);
        // Time for the click handler to run and its message to come back. Tests that expect no
        // event compare m_events right after Click, so they depend on this wait.
        Spin(120);
    }

    // Clicks and expects exactly this event with this JSON as the next one.
    void ClickExpect(const std::string& selector, const std::string& name, const std::string& json)
    {
        // Taken before the click, so that an equal event from an earlier step cannot satisfy the
        // check.
        size_t from = m_events.size();
        Click(selector);
        PageEvent ev;
        ASSERT_TRUE(NextEvent(name, &ev, from)) << selector << " sent no " << name;
        // Comparing parsed values makes key order and spacing irrelevant, while types still count:
        // 1 and "1" differ.
        EXPECT_EQ(Parse(ev.text), Parse(json)) << selector << " -> " << name << " " << ev.text;
        // Anything that arrived under another name since the click is a failure too.
        for (size_t i = from; i < m_events.size(); ++i)
            EXPECT_EQ(m_events[i].name, name) << "extra event after " << selector << ": " << m_events[i].text;
    }

    // Visible here means a box with some width and height. It says nothing about whether the
    // element is scrolled into view or covered by another one.
    bool Visible(const std::string& selector)
    {
        return Eval(
                   "(function(){ var e = document.querySelector(" + JsString(selector) +
                   "); if (!e) return false; var r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; })()") ==
               "true";
    }

    // A missing element gives the text "null", which differs from the empty text of an element
    // without content. Since textContent ignores styling, text in a hidden element is returned as
    // well.
    std::string Text(const std::string& selector)
    {
        return Eval("(function(){ var e = document.querySelector(" + JsString(selector) +
                    "); return e ? e.textContent : null; })()");
    }

    void Screenshot(const std::string& name)
    {
        Spin(400); // transitions settle
        // The surface is released by the last owner, so an image that arrives after the wait has
        // given up is freed as well.
        struct Ctx {
            bool done = false;
            cairo_surface_t* surface = nullptr;
            ~Ctx()
            {
                if (surface)
                    cairo_surface_destroy(surface);
            }
        };
        auto ctx = std::make_shared<Ctx>();
        webkit_web_view_get_snapshot(
            m_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<Ctx>> hold(static_cast<std::shared_ptr<Ctx>*>(data));
                (*hold)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
                (*hold)->done = true;
            },
            new std::shared_ptr<Ctx>(ctx));
        ASSERT_TRUE(WaitFor([&] { return ctx->done; }, 15000));
        ASSERT_NE(ctx->surface, nullptr);
        // The picture is only written for people to look at. The test checks that writing
        // succeeded and compares no pixels.
        std::string path = (KXTestScreenshotDir() / name).string();
        EXPECT_EQ(cairo_surface_write_to_png(ctx->surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    }

    // The demo catalogue shipped with the page plus two names that try to break it.
    void PushLibrary()
    {
        // An unreadable file ends in the isArray check. At least four games are needed because the
        // third and fourth serve as templates for the two added entries.
        Json::Value games = Parse(ReadFile(SourcePath("dest/config/games.json")));
        ASSERT_TRUE(games.isArray());
        ASSERT_GE(games.size(), 4u);
        Json::Value nasty = games[2];
        nasty["appkey"] = "2001";
        // The name is set in all five languages, so it shows up whichever one the page uses.
        for (const char* l : {"cn", "tw", "en", "kr", "ja"})
            nasty[l]["name"] = "<img src=x onerror=\"window.__pwned=1\"><b>Bold</b>";
        games.append(nasty);
        Json::Value longName = games[3];
        longName["appkey"] = "2002";
        for (const char* l : {"cn", "tw", "en", "kr", "ja"})
            longName[l]["name"] =
                "The Extraordinarily Long Chronicles of the Seventeen Forgotten Kingdoms Remastered Edition";
        games.append(longName);
        Push("gamelist", JsonToString(games));
        // The default install path set here is the base of the folders that the install dialog
        // tests expect.
        Push("launcherOptions",
             R"({"RunOnBoot":0,"CloseBehavior":"minimize","Language":"en","defInstallPath":"/home/player/Games"})");
        // Sizes are strings, as in the launcher's own disk list. The last entry has only a name,
        // the form the launcher uses for a drive such as an optical one.
        Push(
            "initSysDiskList",
            R"([{"name":"/","total":"512110190592","free":"201863462912","type":1},{"name":"/home","total":"2000398934016","free":"61203283968","type":0},{"name":"/media/cdrom"}])");
        Push("computerinfo",
             R"({"cpu":"AMD Ryzen 7 5800X 8-Core Processor","gpu":"NVIDIA GeForce RTX 3070","memory":"32"})");
    }

    // My-games entries: key, status, pause, name, version, path.
    static std::string MyGame(const std::string& key, int status, int pause, const std::string& name,
                              const std::string& version = "1.4.2",
                              const std::string& path = "/home/player/Games/StarForge")
    {
        Json::Value e;
        e["appkey"] = key;
        e["gameName"] = name;
        e["installPath"] = path;
        e["curVersion"] = version;
        // Both versions are the same even for status 8, so an update offer in the page follows
        // from the status and not from comparing versions.
        e["newVersion"] = version;
        e["gameStatus"] = status;
        e["short"] = 1;
        e["createShortcut"] = 1;
        e["gameIcon"] = "";
        e["autoUpdate"] = 1;
        // Only an entry with status 6 gets progress type 2; the others get 0.
        e["progressType"] = status == 6 ? 2 : 0;
        e["pause"] = pause;
        return JsonToString(e);
    }

    // Replaces the whole list. The entries are JSON texts already and are only joined: no entries
    // give "[]", and two give "[a,b]".
    void PushMyGames(const std::vector<std::string>& entries)
    {
        std::string json = "[";
        for (size_t i = 0; i < entries.size(); ++i)
            json += (i ? "," : "") + entries[i];
        Push("mygamelist", json + "]");
    }

    // Chooses the game by a push from the launcher's side instead of a click. The key goes into
    // the JSON unescaped, so it must not contain quotes or backslashes.
    void Select(const std::string& key) { Push("updateSelectGame", "{\"appkey\":\"" + key + "\"}"); }

    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    // Grows for the whole test and is not cleared, so an index noted earlier stays valid.
    // GoogleTest builds a new fixture per test, so each one starts with an empty list.
    std::vector<PageEvent> m_events;
};

// The ready report is the launcher's sign that it may push. The epoch sent with a probe has to
// come back in the answer, which tells that answer apart from older reports.
TEST_F(KXLocalPageTest, ReportsReadyEarlyAndEchoesEachProbeEpochAcrossReloads)
{
    Load();
    ASSERT_FALSE(m_events.empty());
    EXPECT_EQ(m_events.front().name, "vueMethodsReady");
    EXPECT_TRUE(Parse(m_events.front().text).isObject());

    for (int epoch : {1, 2}) {
        size_t from = m_events.size();
        Push("vtJsProbe", "{\"epoch\":" + std::to_string(epoch) + "}");
        PageEvent ev;
        ASSERT_TRUE(NextEvent("vueMethodsReady", &ev, from));
        EXPECT_EQ(Parse(ev.text)["epoch"].asInt(), epoch);
    }

    // A reload is a new page: it reports again and answers the next epoch.
    size_t from = m_events.size();
    webkit_web_view_reload(m_view);
    ASSERT_TRUE(NextEvent("vueMethodsReady", nullptr, from, 15000));
    Spin(150);
    // Moved past the report of the reloaded page. With the old index, that report would be taken
    // for the answer to epoch 3.
    from = m_events.size();
    Push("vtJsProbe", R"({"epoch":3})");
    PageEvent ev;
    ASSERT_TRUE(NextEvent("vueMethodsReady", &ev, from));
    EXPECT_EQ(Parse(ev.text)["epoch"].asInt(), 3);
}

TEST_F(KXLocalPageTest, ShowsTheLibraryWithNamesAsPlainText)
{
    Load();
    PushLibrary();
    // Three of the catalogue's games are in the player's list, one ready, one with an update and
    // one installing, so the cards differ in state.
    PushMyGames({MyGame("1001", 100, 0, "Star Forge"), MyGame("1002", 8, 0, "Ember Trail", "2.0.1"),
                 MyGame("1004", 6, 0, "Hollow Crown", "-", "/home/player/Games/HollowCrown")});
    Push("gameProgress", R"({"appkey":"1004","step":3006477107,"total":12884901888})");
    Select("1001");

    // The number includes the two entries that PushLibrary appends to the shipped catalogue.
    EXPECT_EQ(Eval("document.querySelectorAll('#gameGrid .card').length"), "8");
    // Reading the markup back as text shows that it was not parsed. The next two checks confirm it
    // from the other side: no extra img or b element exists, and the onerror script has not run.
    EXPECT_EQ(Text(".card[data-key='2001'] .card-name"), "<img src=x onerror=\"window.__pwned=1\"><b>Bold</b>");
    EXPECT_EQ(Eval("document.querySelectorAll('#app img:not(.rail-logo img), #app b:not(.space b)').length"), "0");
    EXPECT_EQ(Eval("typeof window.__pwned"), "undefined");
    EXPECT_EQ(Text("#detailName"), "Star Forge");
    EXPECT_EQ(Text("#mainActionLabel"), "Play");
    EXPECT_EQ(Text(".card[data-key='1002'] .badge"), "Update available");
    // Long names end in an ellipsis inside their card instead of spilling out.
    EXPECT_EQ(Eval("(function(){ var n = document.querySelector(\".card[data-key='2002'] .card-name\");"
                   " var c = n.parentNode.getBoundingClientRect(), r = n.getBoundingClientRect();"
                   " return r.right <= c.right + 0.5 && getComputedStyle(n).textOverflow === 'ellipsis'; })()"),
              "true");

    // The long name also has to fit in the detail panel. One pixel of tolerance covers the
    // rounding of scrollWidth and clientWidth.
    Click(".card[data-key='2002']");
    EXPECT_EQ(
        Eval(
            "document.querySelector('#detailName').scrollWidth <= document.querySelector('#detailName').clientWidth + 1"),
        "true");
    Click(".card[data-key='1001']");
    Screenshot("dest_library.png");

    // "My games" lists installed games only, newest first by their sort key.
    Click("#navMine");
    // One card for each entry of PushMyGames, while the full library above shows 8.
    EXPECT_EQ(Eval("document.querySelectorAll('#gameGrid .card').length"), "3");
}

// One state of a game with the button it should give. The label only names the case in failure
// messages; buttonText, event and json are what the page must show and send.
struct ActionCase {
    const char* label;
    int status; // -1: not in my games
    int pause;
    const char* game;
    const char* buttonText;
    const char* event;
    const char* json;
};

TEST_F(KXLocalPageTest, MainActionFollowsTheGameStateAndSendsItsEvent)
{
    Load();
    PushLibrary();
    // The same status leads to different actions depending on the pause flag: 6 sends pauseGame
    // while running and resumeInstallGame when paused, while 5 sends startUpdateGame when paused.
    // A paused repair reads "Repair", not "Resume".
    const ActionCase cases[] = {
        {"ready", 100, 0, "1001", "Play", "startGame", R"({"game":"1001"})"},
        {"installing", 6, 0, "1001", "Pause", "pauseGame", R"({"game":"1001"})"},
        {"install paused", 6, 1, "1001", "Resume", "resumeInstallGame",
         R"({"game":"1001","gameName":"Star Forge","gameIcon":""})"},
        {"update needed", 8, 0, "1001", "Update", "startUpdateGame", R"({"game":"1001"})"},
        {"update paused", 5, 1, "1001", "Resume", "startUpdateGame", R"({"game":"1001"})"},
        {"updating", 5, 0, "1001", "Pause", "pauseGame", R"({"game":"1001"})"},
        {"repair paused", 7, 1, "1001", "Repair", "repairGame", R"({"game":"1001"})"},
        {"queued", 12, 0, "1001", "Pause", "pauseGame", R"({"game":"1001"})"},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The list is replaced before the selection, so the button is judged by the state of this
        // case and not by the previous one.
        PushMyGames({MyGame(c.game, c.status, c.pause, "Star Forge")});
        Select(c.game);
        EXPECT_EQ(Text("#mainActionLabel"), c.buttonText);
        ClickExpect("#mainAction", c.event, c.json);
    }

    // Running, uninstalling and preordered games offer no action.
    for (int status : {3, 9, 1}) {
        // Game 1001 is still selected from the loop above, so a new list is enough to change the
        // button.
        PushMyGames({MyGame("1001", status, 0, "Star Forge")});
        EXPECT_EQ(Eval("document.querySelector('#mainAction').disabled"), "true") << status;
        size_t before = m_events.size();
        // The press really lands on the disabled button, and the unchanged event count shows that
        // the page ignores it.
        Click("#mainAction");
        EXPECT_EQ(m_events.size(), before) << status;
    }
    // The loop ends with status 1, the preordered state, which is the one still shown here.
    EXPECT_EQ(Text("#mainActionLabel"), "Preordered");

    // The game a setup registered without installing it has no status and no folder: it is
    // offered for install, not shown as preordered.
    PushMyGames({R"({"appkey":"1001","gameName":"Star Forge"})"});
    EXPECT_EQ(Text("#mainActionLabel"), "Install");
    EXPECT_EQ(Eval("document.querySelector('#mainAction').disabled"), "false");

    // Install goes through the folder dialog: the default folder plus the game's folder name.
    PushMyGames({});
    // With an empty list the game counts as not installed, so the page offers to install it.
    Select("1001");
    EXPECT_EQ(Text("#mainActionLabel"), "Install");
    Click("#mainAction");
    ASSERT_TRUE(Visible("#installOverlay .dialog"));
    EXPECT_EQ(Text("#installPathText"), "/home/player/Games/StarForge");
    EXPECT_NE(Text("#installSpace").find("18.6 GB"), std::string::npos);
    Screenshot("dest_install_dialog.png");
    // The page only asks for another folder. The answer is pushed under the same name, and the
    // page appends the game's folder to it: "/home/player/Big Disk" becomes "/home/player/Big
    // Disk/StarForge".
    ClickExpect("#installChange", "changeInstallPath", "{}");
    Push("changeInstallPath", R"({"dir":"/home/player/Big Disk"})");
    EXPECT_EQ(Text("#installPathText"), "/home/player/Big Disk/StarForge");
    // Switches the shortcut off, which has to appear as createShortcut 0 in the event below.
    Click("#installShortcut");
    ClickExpect(
        "#installConfirm", "installGame",
        R"({"game":"1001","gameName":"Star Forge","installPath":"/home/player/Big Disk/StarForge","gameIcon":"","autoUpdate":1,"createShortcut":0})");
    EXPECT_FALSE(Visible("#installOverlay .dialog"));

    // A game that is not out yet is preordered the same way.
    Select("1005");
    EXPECT_EQ(Text("#mainActionLabel"), "Preorder");
    Click("#mainAction");
    // Neither the folder nor the shortcut choice of the previous game carries over: the path
    // starts at the default folder again and createShortcut is back to 1. This event also carries
    // the folder key, which installGame does not.
    ClickExpect(
        "#installConfirm", "preorderGame",
        R"({"game":"1005","gameName":"Neon Drift","gameIcon":"","autoUpdate":1,"createShortcut":1,"gameInstallPathKey":"NeonDrift","installPath":"/home/player/Games/NeonDrift"})");

    // An install folder that already holds the game is located instead.
    Select("1003");
    Click("#mainAction");
    // The event names the program inside the game folder and carries no install path, unlike
    // installGame.
    ClickExpect(
        "#installLocate", "installLocateGame",
        R"({"game":"1003","gameBin":"run.sh","gameName":"Tide Runners","gameIcon":"","autoUpdate":1,"createShortcut":1})");
}

TEST_F(KXLocalPageTest, CatalogueFolderKeysThatLeaveTheDefaultFolderAreNotUsed)
{
    Load();
    PushLibrary();
    PushMyGames({});
    Json::Value games = Parse(ReadFile(SourcePath("dest/config/games.json")));
    ASSERT_TRUE(games.isArray());
    // A key with a parent step, a leading slash, a backslash, an empty part or a dot part is
    // refused, and the game's name "Star Forge" becomes the folder instead. Written without the
    // space, StarForge can only come from a key. The last case shows that a plain subfolder is
    // still accepted.
    const std::pair<const char*, const char*> cases[] = {
        {"../../../home/.config/autostart", "/home/player/Games/Star Forge"},
        {"/etc/xdg/autostart", "/home/player/Games/Star Forge"},
        {"C:\\Games", "/home/player/Games/Star Forge"},
        {"Star//Forge", "/home/player/Games/Star Forge"},
        {"./x", "/home/player/Games/Star Forge"},
        {"x/..", "/home/player/Games/Star Forge"},
        {"Studio/StarForge", "/home/player/Games/Studio/StarForge"},
    };
    for (const auto& [key, shown] : cases) {
        // Only the first game, the one selected below, gets the key under test. The other entries
        // stay as they were shipped.
        games[0]["gameInstallPathKey"] = key;
        Push("gamelist", JsonToString(games));
        Select("1001");
        Click("#mainAction");
        ASSERT_TRUE(Visible("#installOverlay .dialog")) << key;
        EXPECT_EQ(Text("#installPathText"), shown) << key;
        // Closing the dialog makes the next round open it anew and work out the path from the new
        // key.
        Click("#installClose");
        EXPECT_FALSE(Visible("#installOverlay .dialog")) << key;
    }
}

TEST_F(KXLocalPageTest, ShowsProgressAndSpeedWhileInstalling)
{
    Load();
    PushLibrary();
    PushMyGames({MyGame("1001", 100, 0, "Star Forge"),
                 MyGame("1004", 6, 0, "Hollow Crown", "-", "/home/player/Games/HollowCrown")});
    Select("1004");
    // 5411658793 of 12884901888 bytes is 0.42, shown as 42%. Divided by 2^30 they are 5.04 and 12,
    // shown as 5.0 GB and 12.0 GB. The speed is divided by 2^20: 24956108 gives 23.8 MB/s.
    Push("gameProgress", R"({"appkey":"1004","step":5411658793,"total":12884901888})");
    Push("downloadSpeed", R"({"appkey":"1004","speed":24956108})");

    EXPECT_TRUE(Visible("#progressBox"));
    EXPECT_EQ(Text("#progressPhase"), "Downloading");
    EXPECT_EQ(Text("#progressPct"), "42%");
    EXPECT_EQ(Text("#progressBytes"), "5.0 GB / 12.0 GB");
    EXPECT_EQ(Text("#progressSpeed"), "23.8 MB/s");
    EXPECT_EQ(Text("#mainActionLabel"), "Pause");
    // The bar on the card gets its width as a percentage, which has to agree with the number in
    // the detail panel.
    EXPECT_EQ(
        Eval("Math.round(parseFloat(document.querySelector(\".card[data-key='1004'] .card-bar > div\").style.width))"),
        "42");
    // Progress of another game leaves this one alone.
    Push("gameProgress", R"({"appkey":"1001","step":1,"total":2})");
    // Had the other game's push been taken for this one, 1 of 2 would read 50%.
    EXPECT_EQ(Text("#progressPct"), "42%");
    Screenshot("dest_installing.png");

    // The reset after the install hides the bar once the game is ready.
    Push("gameProgress", R"({"appkey":"1004","step":0,"total":1})");
    // Status 100 ends the installation for the page; the success push that follows carries no data
    // and only brings up the message.
    PushMyGames({MyGame("1001", 100, 0, "Star Forge"), MyGame("1004", 100, 0, "Hollow Crown", "3.1.0")});
    Push("installGameSuccess", "");
    EXPECT_FALSE(Visible("#progressBox"));
    EXPECT_EQ(Text("#mainActionLabel"), "Play");
    EXPECT_EQ(Text("#toasts .toast"), "Installation complete");
}

// An alert's type comes back as the key of the answer, so the launcher can tell which question was
// answered. The three ways out have their own events: confirmAlert, cancelAlert and closeAlert.
TEST_F(KXLocalPageTest, AlertsAreAnsweredWithTheirKey)
{
    Load();
    PushLibrary();
    Push("ShowAlert", R"({"type":"game_is_running"})");
    ASSERT_TRUE(Visible("#alertOverlay .alert"));
    EXPECT_EQ(Text("#alertTitle"), "The game is running");
    Screenshot("dest_alert.png");
    ClickExpect("#alertConfirm", "confirmAlert", R"({"key":"game_is_running"})");
    EXPECT_FALSE(Visible("#alertOverlay .alert"));

    // Two alerts at once are asked one after the other.
    Push("ShowAlert", R"({"type":"task_exit_confirm"})");
    Push("ShowAlert", R"({"type":"launcher_need_update"})");
    // The first alert is still the one shown although a second has arrived. Answering it brings up
    // the next, so no question is lost or overwritten.
    EXPECT_EQ(Text("#alertConfirm"), "Quit anyway");
    ClickExpect("#alertCancel", "cancelAlert", R"({"key":"task_exit_confirm"})");
    EXPECT_EQ(Text("#alertTitle"), "Launcher update available");
    ClickExpect("#alertClose", "closeAlert", R"({"key":"launcher_need_update"})");

    // Information alerts have one button; errors of the updater arrive as tips.
    Push("ShowAlert", R"({"type":"game_update_fail"})");
    // With a single button there is nothing to refuse, so the cancel button must be hidden.
    EXPECT_FALSE(Visible("#alertCancel"));
    ClickExpect("#alertConfirm", "confirmAlert", R"({"key":"game_update_fail"})");
    // A tip carries only a text key, which the page translates into the sentence checked below. It
    // appears as a toast and waits for no answer.
    Push("tips", R"({"tips_key":"tips.update_alert_msg_failed"})");
    EXPECT_EQ(Text("#toasts .toast.is-error"), "The updater could not be started. Please try again later.");

    // A catalogue the launcher could not load leaves an empty library, and the page says why.
    Push("gamelist", "");
    Push("ShowAlert", R"({"type":"game_list_load_failed"})");
    ASSERT_TRUE(Visible("#alertOverlay .alert"));
    EXPECT_EQ(Text("#alertTitle"), "Game list not loaded");
    EXPECT_EQ(Text("#alertMsg"), "The game list could not be loaded. Try again later.");
    EXPECT_FALSE(Visible("#alertCancel"));
    Screenshot("dest_alert_game_list.png");
    ClickExpect("#alertConfirm", "confirmAlert", R"({"key":"game_list_load_failed"})");
}

TEST_F(KXLocalPageTest, SettingsPanelShowsTheOptionsAndSendsChanges)
{
    Load();
    PushLibrary();
    Push("showSettings", "");
    ASSERT_TRUE(Visible("#settingsOverlay .settings"));
    EXPECT_EQ(Text("#defInstallPath"), "/home/player/Games");
    // The drive that was pushed without sizes is listed too.
    EXPECT_EQ(Eval("document.querySelectorAll('#diskList .disk').length"), "3");
    // The panel divides by 2^30: 201863462912 bytes are 188 and 512110190592 are 476.9, rounded to
    // 477.
    EXPECT_NE(Text("#diskList").find("188 GB free of 477 GB"), std::string::npos);
    EXPECT_NE(Text("#computerInfo").find("NVIDIA GeForce RTX 3070"), std::string::npos);
    EXPECT_NE(Text("#computerInfo").find("32 GB"), std::string::npos);
    EXPECT_EQ(Eval("document.querySelector('#closeMinimize').checked"), "true");
    Screenshot("dest_settings.png");

    // The options pushed by PushLibrary had RunOnBoot 0, so the click has to ask for 1.
    ClickExpect("#runOnBootToggle", "changeRunOnBootStatus", R"({"RunOnBoot":1})");
    ClickExpect("#closeExit", "changeCloseBehaviorStatus", R"({"CloseBehavior":"exit"})");
    ClickExpect("#changeDefaultPath", "changeDefaultInstallPath", "{}");
    ClickExpect("#clearLauncherCache", "clearLauncherCache", "{}");
    ClickExpect("#openLogs", "openLogs", "{}");

    // The launcher's answer is what the panel shows (a failed logon task stays off).
    Push("launcherOptions", R"({"RunOnBoot":0,"CloseBehavior":"exit","Language":"en","defInstallPath":"/srv/games"})");
    // The click above had switched the toggle on, and the pushed 0 has to switch it off again.
    EXPECT_EQ(Eval("document.querySelector('#runOnBootToggle').checked"), "false");
    EXPECT_EQ(Text("#defInstallPath"), "/srv/games");

    size_t from = m_events.size();
    // Setting the value from a script fires no change event, so one is dispatched by hand. The
    // function returns 1 because Eval needs a value to report.
    Eval("(function(){ var s = document.querySelector('#langSelect'); s.value = 'ja';"
         " s.dispatchEvent(new Event('change')); return 1; })()");
    PageEvent ev;
    ASSERT_TRUE(NextEvent("changeLanguageStatus", &ev, from));
    EXPECT_EQ(Parse(ev.text), Parse(R"({"Language":"ja"})"));
    Click("#settingsClose");
    EXPECT_FALSE(Visible("#settingsOverlay .settings"));
}

TEST_F(KXLocalPageTest, EveryOtherPageEventHasAControl)
{
    Load();
    PushLibrary();
    PushMyGames({MyGame("1001", 100, 0, "Star Forge"), MyGame("1003", 2, 0, "Tide Runners", "-", "")});
    Select("1001");

    ClickExpect("#btnMinimize", "minimizeWindow", "{}");
    ClickExpect("#btnClose", "closeWindow", "{}");
    // Selects another game and then returns to 1001, because the toggle and the menu cases below
    // expect events for 1001.
    ClickExpect(".card[data-key='1002']", "updateSelectGame", R"({"game":"1002"})");
    ClickExpect(".card[data-key='1001']", "updateSelectGame", R"({"game":"1001"})");
    ClickExpect("#autoUpdateToggle", "changeAutoUpdateStatus", R"({"game":"1001","autoUpdate":0})");

    // A menu entry, found by its exact text, with the event and payload it has to send.
    struct MenuCase {
        const char* item;
        const char* event;
        const char* json;
    };
    const MenuCase menu[] = {
        {"Check for updates", "checkUpdate", R"({"game":"1001"})"},
        {"Verify and repair files", "repairGame", R"({"game":"1001"})"},
        {"Create desktop shortcut", "createShortcut", R"({"game":"1001","gameName":"Star Forge","gameIcon":""})"},
        {"Clear game cache", "clearCache", R"({"game":"1001","cacheDir":"game/cache"})"},
        {"Locate game folder", "relocateGame",
         R"({"game":"1001","gameBin":"bin/starforge","gameName":"Star Forge","gameIcon":"","autoUpdate":1,"createShortcut":1})"},
    };
    for (const MenuCase& m : menu) {
        SCOPED_TRACE(m.item);
        Click("#moreBtn");
        ASSERT_TRUE(Visible("#moreMenu"));
        // findIndex counts from 0 and gives -1 for no match. Adding 1 gives the position that the
        // CSS selector below counts from 1, and leaves 0 for a missing entry.
        std::string index = Eval("Array.prototype.findIndex.call(document.querySelectorAll('#moreMenu .menu-item'),"
                                 " function (b) { return b.textContent === " +
                                 JsString(m.item) + "; }) + 1");
        ASSERT_NE(index, "0");
        ClickExpect("#moreMenu .menu-item:nth-of-type(" + index + ")", m.event, m.json);
    }

    // Uninstall asks first; only the confirmation sends the event.
    Click("#moreBtn");
    // Noted after the menu is open, so that only the click on the uninstall entry is measured.
    size_t before = m_events.size();
    Click("#moreMenu .menu-item.danger");
    EXPECT_EQ(m_events.size(), before);
    EXPECT_EQ(Text("#alertTitle"), "Uninstall Star Forge?");
    ClickExpect("#alertConfirm", "uninstallGame", R"({"game":"1001"})");
    // The push names the game only by its key, so the page has to find the title for the message
    // itself.
    Push("uninstallGameSuccess", R"({"game":"1001"})");
    EXPECT_EQ(Text("#toasts .toast.is-info"), "Star Forge was uninstalled");

    // A website in the catalogue opens through the launcher.
    Json::Value games = Parse(ReadFile(SourcePath("dest/config/games.json")));
    // The entry for the website is looked up among all children of the menu and addressed by
    // nth-child, so its position is right whatever kind of element it is.
    games[0]["website"] = "https://www.example.com/starforge";
    Push("gamelist", JsonToString(games));
    Click("#moreBtn");
    std::string index = Eval("Array.prototype.findIndex.call(document.querySelectorAll('#moreMenu > *'),"
                             " function (b) { return b.textContent === 'Official website'; }) + 1");
    ASSERT_NE(index, "0");
    ClickExpect("#moreMenu > :nth-child(" + index + ")", "openURL", R"({"url":"https://www.example.com/starforge"})");
}

TEST_F(KXLocalPageTest, EmptyAndBrokenPushesLeaveThePageWorking)
{
    Load();
    PushLibrary();
    EXPECT_EQ(Eval("document.querySelectorAll('#gameGrid .card').length"), "8");
    // "" is an empty list, like "[]".
    Push("gamelist", "");
    EXPECT_EQ(Eval("document.querySelectorAll('#gameGrid .card').length"), "0");
    EXPECT_TRUE(Visible("#libraryEmpty"));
    EXPECT_EQ(Text("#libraryEmptyTitle"), "No games yet");
    // Push itself expects acceptance, so these two lines also check that an empty list and empty
    // options are taken.
    Push("mygamelist", "[]");
    Push("launcherOptions", "{}");

    // Text that is no Base64 or no JSON is refused without touching what is shown.
    EXPECT_EQ(Eval("window.vueMethods.setVTJSData('gamelist', '%%%')"), "false");
    // Here the Base64 is valid and only the JSON inside it is cut short, so this reaches the step
    // after decoding.
    EXPECT_EQ(Eval("window.vueMethods.setVTJSData('gamelist', " + JsString(Base64("[{\"appkey\":")) + ")"), "false");

    // Multi-byte UTF-8 arrives whole.
    Push("gamelist", R"([{"appkey":"3001","regKey":"k","en":{"name":"Café Ünïcode 星炉 스타"}}])");
    // Base64 decoding in a script yields one character per byte, so the page has to join the bytes
    // as UTF-8 itself. Without that step the two bytes of an accented e would show as two
    // characters.
    EXPECT_EQ(Text(".card[data-key='3001'] .card-name"), "Café Ünïcode 星炉 스타");
    // A type the page does not know is accepted, since Push expects true, and the one card stays
    // as it was.
    Push("unknownType", "{}");
    EXPECT_EQ(Eval("document.querySelectorAll('#gameGrid .card').length"), "1");
}

TEST_F(KXLocalPageTest, TextsFollowTheLanguageOfTheAddress)
{
    // An unknown or missing language falls back to English. The last case adds a second parameter,
    // and it has to stay last because the badge check after the loop looks at the page it loaded.
    const std::pair<const char*, const char*> cases[] = {
        {"?lang=cn", "游戏库"},     {"?lang=tw", "遊戲庫"},     {"?lang=en", "Library"}, {"?lang=kr", "라이브러리"},
        {"?lang=ja", "ライブラリ"}, {"?lang=fr-fr", "Library"}, {"", "Library"},         {"?lang=cn&debug=1", "游戏库"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Load(c.first);
        EXPECT_EQ(Eval("document.querySelector('#navLibrary').title"), c.second);
    }
    EXPECT_TRUE(Visible("#debugBadge"));
}

TEST_F(KXLocalPageTest, ButtonAndStatusTextsFitInEveryLanguage)
{
    // Pairs of status and pause flag. All 14 are tried in each of the five languages, since a text
    // that fits in one may be too long in another.
    const std::pair<int, int> states[] = {{100, 0}, {6, 0}, {6, 1},  {8, 0},  {5, 0}, {5, 1}, {7, 1},
                                          {9, 0},   {4, 0}, {12, 0}, {13, 1}, {1, 0}, {2, 0}, {3, 0}};
    for (const char* lang : {"cn", "tw", "en", "kr", "ja"}) {
        SCOPED_TRACE(lang);
        Load(std::string("?lang=") + lang);
        PushLibrary();
        Select("1001");
        for (const auto& st : states) {
            PushMyGames({MyGame("1001", st.first, st.second, "Star Forge")});
            // Gives the ids of the elements whose text is wider than their box, so a failure names
            // them. Hidden elements have no offsetParent and are skipped.
            EXPECT_EQ(Eval("(function(){ var ids = ['mainActionLabel','detailStatusText','progressPhase'];"
                           " return ids.filter(function (id) { var e = document.getElementById(id);"
                           " return e.offsetParent && e.scrollWidth > e.clientWidth + 1; }).join(','); })()"),
                      "")
                << "status " << st.first << " pause " << st.second;
        }
        Click("#navSettings");
        // Repeats the check for labels, buttons and radio texts of the settings panel. The click
        // before it matters, as elements in a closed panel may have no size to measure.
        EXPECT_EQ(Eval("Array.prototype.filter.call(document.querySelectorAll('#settingsOverlay .set-label, "
                       "#settingsOverlay .btn, #settingsOverlay .radio span'), function (e) {"
                       " return e.scrollWidth > e.clientWidth + 1; }).length"),
                  "0");
        if (std::string(lang) == "ja")
            Screenshot("dest_settings_ja.png");
    }
}

// The zones are scaled from the 1420 x 795 layout. In a 1207 x 676 view the strip is 80 * 1207 /
// 1420 = 68 pixels wide. The block runs from x 119 to 527, and from y 676 - 276 - 34 = 366 to 642.
// An element marked for dragging must not touch either zone or be a control itself.
TEST_F(KXLocalPageTest, DragAreasStayOutOfTheLeftStripAndTheBottomBlock)
{
    Load();
    PushLibrary();
    // The window's own zones that never start a drag, in page pixels.
    std::string result = Eval(R"JS((function(){
      var lw = innerWidth, lh = innerHeight, md = function (a, b, c) { return Math.round(a * b / c); };
      var strip = md(80, lw, 1420), bx = md(140, lw, 1420), bw = md(480, lw, 1420);
      var a = md(40, lh, 795), b = md(324, lh, 795);
      var drags = Array.prototype.filter.call(document.querySelectorAll('*'), function (e) {
        var s = getComputedStyle(e);
        return (s.getPropertyValue('--app-region').trim() === 'drag' ||
                s.getPropertyValue('-webkit-app-region').trim() === 'drag') && e.getBoundingClientRect().width > 0;
      });
      var bad = drags.filter(function (e) {
        var r = e.getBoundingClientRect();
        var inStrip = r.left < strip;
        var inBlock = r.left < bx + bw && r.right > bx && r.bottom > lh - b - a && r.top < lh - a;
        var interactive = e.matches('button, input, select, label, a, [tabindex]');
        return inStrip || inBlock || interactive;
      });
      return JSON.stringify({ drags: drags.length, bad: bad.map(function (e) { return e.id || e.className; }) });
    })())JS");
    Json::Value r = Parse(result);
    // Without this check, a page with no drag areas at all would pass the next one.
    EXPECT_GT(r["drags"].asInt(), 0) << result;
    EXPECT_EQ(r["bad"].size(), 0u) << result;
    // The rail is as wide as the left strip, so navigation sits where no drag starts.
    EXPECT_EQ(
        Eval(
            "Math.round(document.querySelector('#rail').getBoundingClientRect().width) >= Math.round(80 * innerWidth / 1420)"),
        "true");
}

} // namespace
