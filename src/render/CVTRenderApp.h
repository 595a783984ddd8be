#pragma once

#include <string>

typedef struct _WebKitWebExtension WebKitWebExtension;
typedef struct _WebKitWebPage WebKitWebPage;
typedef struct _WebKitFrame WebKitFrame;
typedef struct _WebKitScriptWorld WebKitScriptWorld;

// The web-process side of the launcher's browser: gives doLauncherEvent to every frame
// whose document, and whose page's document, lie below the launcher's dest folder.
class CVTRenderApp {
public:
    CVTRenderApp(WebKitWebExtension* extension, std::string destRoot);
    CVTRenderApp(const CVTRenderApp&) = delete;
    CVTRenderApp& operator=(const CVTRenderApp&) = delete;

    // Watches the default script world for new window objects.
    void Install();
    // A frame got a new window object.
    void OnContextCreated(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world);

private:
    WebKitWebExtension* m_extension;
    std::string m_destRoot;
};
