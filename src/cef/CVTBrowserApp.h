#pragma once

#include "platform/browser/KXWebContext.h"

// The launcher's side of the browser runtime: applies the process-wide settings once.
// The launcher process never renders; pages run in WebKit's web processes, where
// VTWebviewWindow.so does the page side.
class CVTBrowserApp {
public:
    // False when the runtime refused the settings (or was already started).
    bool Start(const KXWebContext::Settings& settings);
    // Nothing to do once the context exists.
    void OnContextInitialized() {}
};
