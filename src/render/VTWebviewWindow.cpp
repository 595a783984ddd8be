// Entry of the web-process module: WebKit loads VTWebviewWindow.so from the launcher's
// folder into each web process and calls this once.
#include <memory>
#include <string>

#include <webkit2/webkit-web-extension.h>

#include "render/CVTRenderApp.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant* userData)
{
    std::string destRoot;
    if (userData && g_variant_is_of_type(userData, G_VARIANT_TYPE_STRING))
        destRoot = g_variant_get_string(userData, nullptr);
    // Without a dest folder no document gets the function.
    static std::unique_ptr<CVTRenderApp> app;
    if (app || destRoot.empty())
        return;
    app = std::make_unique<CVTRenderApp>(extension, destRoot);
    app->Install();
}
