#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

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
    };

    // False when already set up or when the context cannot be made.
    static bool Init(const Settings& settings);
    static bool IsInitialized();
    // Null before Init.
    static WebKitWebContext* Get();
    static const Settings& Current();
};
