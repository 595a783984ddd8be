#pragma once

#include <functional>

#include <webkit2/webkit2.h>

// Every WebKitGTK function the browser layer calls. Only this list names them, so the
// layer links no WebKit symbol and the program does not load WebKit when it starts.
#define KX_WEBKIT_FUNCTIONS(X)                                                                                         \
    X(jsc_value_is_string)                                                                                             \
    X(jsc_value_to_string)                                                                                             \
    X(webkit_context_menu_remove_all)                                                                                  \
    X(webkit_javascript_result_get_js_value)                                                                           \
    X(webkit_navigation_action_get_request)                                                                            \
    X(webkit_navigation_policy_decision_get_navigation_action)                                                         \
    X(webkit_policy_decision_ignore)                                                                                   \
    X(webkit_response_policy_decision_get_request)                                                                     \
    X(webkit_response_policy_decision_is_main_frame_main_resource)                                                     \
    X(webkit_settings_new)                                                                                             \
    X(webkit_settings_set_enable_developer_extras)                                                                     \
    X(webkit_settings_set_javascript_can_open_windows_automatically)                                                   \
    X(webkit_settings_set_user_agent)                                                                                  \
    X(webkit_uri_request_get_uri)                                                                                      \
    X(webkit_uri_response_get_status_code)                                                                             \
    X(webkit_user_content_manager_add_script)                                                                          \
    X(webkit_user_content_manager_new)                                                                                 \
    X(webkit_user_content_manager_register_script_message_handler_in_world)                                            \
    X(webkit_user_content_manager_unregister_script_message_handler_in_world)                                          \
    X(webkit_user_message_get_name)                                                                                    \
    X(webkit_user_message_get_parameters)                                                                              \
    X(webkit_user_script_new_for_world)                                                                                \
    X(webkit_user_script_unref)                                                                                        \
    X(webkit_web_context_new_with_website_data_manager)                                                                \
    X(webkit_web_context_set_cache_model)                                                                              \
    X(webkit_web_context_set_web_extensions_directory)                                                                 \
    X(webkit_web_context_set_web_extensions_initialization_user_data)                                                  \
    X(webkit_web_resource_get_response)                                                                                \
    X(webkit_web_view_evaluate_javascript)                                                                             \
    X(webkit_web_view_get_main_resource)                                                                               \
    X(webkit_web_view_get_snapshot)                                                                                    \
    X(webkit_web_view_get_snapshot_finish)                                                                             \
    X(webkit_web_view_get_type)                                                                                        \
    X(webkit_web_view_get_uri)                                                                                         \
    X(webkit_web_view_load_uri)                                                                                        \
    X(webkit_web_view_reload)                                                                                          \
    X(webkit_web_view_set_background_color)                                                                            \
    X(webkit_website_data_manager_new)

// WebKitGTK, opened when the browser is first wanted. Linking it would cost every start
// of the program the loading of WebKit and its hundred-odd libraries, also in the
// launcher's first process, which only hands over to its copy; the copy loads it on a
// thread of its own while GTK and its loading dialog come up.
class KXWebKitLibrary {
public:
    struct Api {
#define KX_WEBKIT_DECLARE(name) decltype(&::name) name = nullptr;
        KX_WEBKIT_FUNCTIONS(KX_WEBKIT_DECLARE)
#undef KX_WEBKIT_DECLARE
    };

    // Starts loading on a background thread unless loading has begun. When given, loaded
    // runs on the main context (the thread that runs GLib's default main loop) once the
    // functions are there, also when an earlier call began the load or it has ended; not at
    // all when loading fails.
    static void LoadInBackground(std::function<void()> loaded = {});
    // The functions, loading them first (or waiting for the background load); null when
    // the library or one of its functions is missing.
    static const Api* Get();
};

// The functions, for code that runs only once Get has answered with them: a context exists
// only then, and a view only under a context.
inline const KXWebKitLibrary::Api& KXWebKit()
{
    return *KXWebKitLibrary::Get();
}
