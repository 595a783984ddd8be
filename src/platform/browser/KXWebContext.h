#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

// The process-wide browser context: where WebKit keeps its cache and data, where the
// web-process module lies and which folder its page bridge serves. Set up once; it lives
// until the process ends, as the browser runtime does.
class KXWebContext {
public:
    struct Settings {
        std::string cacheDir;     // absolute
        std::string dataDir;      // absolute
        std::string extensionDir; // folder holding VTWebviewWindow.so
        std::string destRoot;     // documents below it get doLauncherEvent, and only their messages count
        std::string userAgent = "launcher";
        bool developerExtras = false;

        bool operator==(const Settings&) const = default;
    };

    // False when already set up or when the context cannot be made.
    static bool Init(const Settings& settings);
    // Starts the web process the next view will use before that view exists: a hidden view
    // loads an empty page, and the view made next shares its process.
    static void StartWebProcess();
    // For the view being made: the hidden view whose process it is to share, handed over
    // (release it once the view exists); null when there is none.
    static WebKitWebView* TakeProcessView();
    static bool IsInitialized();
    // Null before Init.
    static WebKitWebContext* Get();
    static const Settings& Current();
};
