/*
 * Listens for new window objects in the web process and registers the launcher function in frames
 * that pass the folder checks. Install connects the signal with this object as its data, so the
 * object must live as long as the connection.
 */
#include "render/CVTRenderApp.h"

#include <webkit2/webkit-web-extension.h>

#include "platform/browser/KXDocumentOrigin.h"
#include "render/CVTRenderV8Hander.h"

namespace {

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data)
{
    static_cast<CVTRenderApp*>(data)->OnContextCreated(page, frame, world);
}

} // namespace

CVTRenderApp::CVTRenderApp(WebKitWebExtension* extension, std::string destRoot)
    : m_extension(extension), m_destRoot(std::move(destRoot))
{
}

void CVTRenderApp::Install()
{
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                     this);
}

void CVTRenderApp::OnContextCreated(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world)
{
    const char* frameUri = webkit_frame_get_uri(frame);
    const char* pageUri = webkit_web_page_get_uri(page);
    if (!frameUri || !KXIsDocumentUnderFolder(frameUri, m_destRoot))
        return;
    // A subframe below the folder still gets nothing when the page around it comes from elsewhere.
    if (!webkit_frame_is_main_frame(frame) && (!pageUri || !KXIsDocumentUnderFolder(pageUri, m_destRoot)))
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context)
        return;
    CVTRenderV8Hander::Instance().RegisterLauncherFunction(m_extension, page, frame, context);
    // The getter returned a reference of our own; registration does not release it.
    g_object_unref(context);
}
