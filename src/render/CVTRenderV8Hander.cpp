/*
 * Carries calls from page script to the launcher. RegisterLauncherFunction puts a native function
 * on the global object, OnCall turns its script arguments into strings, and Execute sends them as
 * a user message through the page named by the binding.
 */
#include "render/CVTRenderV8Hander.h"

#include <webkit2/webkit-web-extension.h>

namespace {

constexpr char kFunctionName[] = "doLauncherEvent";

// What one registered function remembers. It keeps the page's id and no pointer, so Execute can
// look the page up at call time and drop the call when the page is gone.
struct Binding {
    WebKitWebExtension* extension;
    uint64_t pageId;
};

JSCValue* OnCall(GPtrArray* args, gpointer data)
{
    auto* binding = static_cast<Binding*>(data);
    std::vector<std::string> arguments;
    for (guint i = 0; args && i < args->len; ++i) {
        auto* value = static_cast<JSCValue*>(g_ptr_array_index(args, i));
        std::string text;
        if (value && jsc_value_is_string(value)) {
            gchar* s = jsc_value_to_string(value);
            text = s ? s : "";
            g_free(s);
        }
        // A value that is no string still takes its place, so positions hold: a call with 5 and
        // "x" gives an empty name and "x", and Execute then sends nothing.
        arguments.push_back(text);
    }
    CVTRenderV8Hander::Instance().Execute(kFunctionName, binding->extension, binding->pageId, arguments);
    return nullptr; // undefined for the page
}

void FreeBinding(gpointer data)
{
    delete static_cast<Binding*>(data);
}

} // namespace

CVTRenderV8Hander& CVTRenderV8Hander::Instance()
{
    static CVTRenderV8Hander instance;
    return instance;
}

void CVTRenderV8Hander::RegisterLauncherFunction(WebKitWebExtension* extension, WebKitWebPage* page, WebKitFrame*,
                                                 JSCContext* context)
{
    auto* binding = new Binding{extension, webkit_web_page_get_id(page)};
    // The function object takes over the binding and calls FreeBinding when it is destroyed, so
    // the binding must not be deleted here.
    JSCValue* function = jsc_value_new_function_variadic(context, kFunctionName, G_CALLBACK(OnCall), binding,
                                                         FreeBinding, G_TYPE_NONE);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_set_property(global, kFunctionName, function);
    g_object_unref(global);
    g_object_unref(function);
}

bool CVTRenderV8Hander::Execute(const std::string& name, WebKitWebExtension* extension, uint64_t pageId,
                                const std::vector<std::string>& arguments)
{
    if (name != kFunctionName || arguments.size() < 2 || arguments[0].empty())
        return true;
    // The message leaves through the page, whichever frame called.
    WebKitWebPage* page = webkit_web_extension_get_page(extension, pageId);
    if (!page)
        return true;
    // The variant and the message both start with floating references that the receiving calls
    // take over, so neither is released here.
    WebKitUserMessage* message = webkit_user_message_new(arguments[0].c_str(), g_variant_new_string(arguments[1].c_str()));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    return true;
}
