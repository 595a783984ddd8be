#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _WebKitWebExtension WebKitWebExtension;
typedef struct _WebKitWebPage WebKitWebPage;
typedef struct _WebKitFrame WebKitFrame;
typedef struct _JSCContext JSCContext;

// The page function doLauncherEvent(event, payload): each call becomes one user message
// to the launcher, named after the event, with the payload text as its one argument. A
// call whose texts cannot be read whole (one holds a NUL) sends nothing.
class CVTRenderV8Hander {
public:
    // The one instance of the web process, made on first use.
    static CVTRenderV8Hander& Instance();

    // Defines doLauncherEvent on the context's global object (writable, enumerable,
    // deletable), bound to the page so calls from any frame go out through that page.
    void RegisterLauncherFunction(WebKitWebExtension* extension, WebKitWebPage* page, WebKitFrame* frame,
                                  JSCContext* context);

    // One call; arguments as texts (a non-text argument reads as empty; a lone surrogate
    // in a text arrives as U+FFFD). Nothing is sent for another function name, fewer than
    // two arguments or an empty event name.
    bool Execute(const std::string& name, WebKitWebExtension* extension, uint64_t pageId,
                 const std::vector<std::string>& arguments);
};
