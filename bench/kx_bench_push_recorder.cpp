// A web-process module for bench_start's recording start. Placed beside the launcher, whose
// web processes load every module of that folder, it appends each push the page receives
// (the type and base64 text of every window.vueMethods.setVTJSData call) to the file that
// KX_BENCH_PUSH_RECORD names, one "type<TAB>base64" line each, in the order they came.
#include <cstdio>
#include <cstdlib>
#include <webkit2/webkit-web-extension.h>

namespace {

FILE* g_record = nullptr;

void RecordPush(const char* type, const char* base64, gpointer)
{
    if (!g_record || !type || !base64)
        return;
    std::fprintf(g_record, "%s\t%s\n", type, base64);
    std::fflush(g_record);
}

// Runs before the page's scripts: the page's bridge keeps the window.vueMethods it finds and
// assigns its setVTJSData, which this object wraps.
constexpr char kWrapper[] = R"JS((function () {
  var record = window.__kxRecordPush;
  delete window.__kxRecordPush;
  var target = null;
  var methods = {};
  Object.defineProperty(methods, 'setVTJSData', {
    configurable: true,
    enumerable: true,
    get: function () {
      return target && function (type, base64) {
        record(String(type), String(base64));
        return target.apply(this, arguments);
      };
    },
    set: function (fn) { target = fn; }
  });
  window.vueMethods = methods;
})();)JS";

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context)
        return;
    JSCValue* record = jsc_value_new_function(context, "__kxRecordPush", G_CALLBACK(RecordPush), nullptr, nullptr,
                                              G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
    jsc_context_set_value(context, "__kxRecordPush", record);
    g_object_unref(record);
    g_object_unref(jsc_context_evaluate(context, kWrapper, -1));
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*)
{
    const char* path = std::getenv("KX_BENCH_PUSH_RECORD");
    if (!path || !*path)
        return;
    g_record = std::fopen(path, "a");
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                     nullptr);
}
