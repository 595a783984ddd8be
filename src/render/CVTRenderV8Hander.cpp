/*
 * Puts a native function on a page's global object and turns its calls into user messages for the
 * launcher. RegisterLauncherFunction ties the function to a page id; a call then runs OnCall,
 * which reads each argument through its JSON form and passes the texts to Execute. The decoding
 * helpers exist for that JSON step, and one argument that cannot be read drops the whole call.
 */
#include "render/CVTRenderV8Hander.h"

#include <cstdint>

#include <webkit2/webkit-web-extension.h>

namespace {

constexpr char kFunctionName[] = "doLauncherEvent";

// Owned by the script function, which releases it through FreeBinding. It keeps the page's id and
// not its pointer, so a call that comes after the page has gone finds no page in Execute.
struct Binding {
    WebKitWebExtension* extension;
    uint64_t pageId;
};

// Writes one code point in one to four bytes: U+20AC becomes E2 82 AC. It does not test for
// surrogates; the caller has paired or replaced them before.
void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads exactly four characters without a bounds check, so the caller must know that they are
// there. "00e9" gives 0xE9.
bool Hex4(const char* p, uint32_t& unit)
{
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return false;
        unit = unit * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

// The text of a JSON string literal; a lone surrogate becomes U+FFFD. False for anything
// that is no string literal.
bool DecodeJsonString(const std::string& json, std::string& out)
{
    out.clear();
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return false;
    const char* p = json.data() + 1;
    // Points at the closing quote, so the loop sees only the content.
    const char* const end = json.data() + json.size() - 1;
    while (p < end) {
        if (*p != '\\') {
            out += *p++;
            continue;
        }
        // A backslash right before the closing quote has no escape letter to read.
        if (end - p < 2)
            return false;
        const char e = p[1];
        p += 2;
        switch (e) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            uint32_t unit = 0;
            if (end - p < 4 || !Hex4(p, unit))
                return false;
            p += 4;
            uint32_t low = 0;
            // A high and a low surrogate join into one code point: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600. When the second escape is no low surrogate, p stays before
            // it and the next round decodes it by itself.
            if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u' && Hex4(p + 2, low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
                p += 6;
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            } else {
                AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
            }
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// A page's string as UTF-8. JavaScriptCore's own conversion stops at a lone surrogate and
// would hand out the text cut there; its JSON form escapes such a surrogate instead, so
// the text is taken from that and arrives whole.
bool WholeText(JSCValue* value, std::string& text)
{
    text.clear();
    if (!value || !jsc_value_is_string(value))
        return true; // anything else reads as empty
    gchar* json = jsc_value_to_json(value, 0);
    // A NUL would cut the text on its way to the launcher just the same.
    const bool ok = json && DecodeJsonString(json, text) && text.find('\0') == std::string::npos;
    g_free(json);
    return ok;
}

// Runs for each call from the page; args may be null, which counts as no arguments.
JSCValue* OnCall(GPtrArray* args, gpointer data)
{
    auto* binding = static_cast<Binding*>(data);
    std::vector<std::string> arguments;
    for (guint i = 0; args && i < args->len; ++i) {
        auto* value = static_cast<JSCValue*>(g_ptr_array_index(args, i));
        std::string text;
        if (!WholeText(value, text)) {
            g_warning("doLauncherEvent refused: an argument could not be read whole");
            return nullptr;
        }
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
    JSCValue* function = jsc_value_new_function_variadic(context, kFunctionName, G_CALLBACK(OnCall), binding,
                                                         FreeBinding, G_TYPE_NONE);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_set_property(global, kFunctionName, function);
    // The property now keeps the function alive, so both local references can go.
    g_object_unref(global);
    g_object_unref(function);
}

bool CVTRenderV8Hander::Execute(const std::string& name, WebKitWebExtension* extension, uint64_t pageId,
                                const std::vector<std::string>& arguments)
{
    // The result is true on every path, so it does not tell whether a message was sent.
    if (name != kFunctionName || arguments.size() < 2 || arguments[0].empty())
        return true;
    // The message leaves through the page, whichever frame called.
    WebKitWebPage* page = webkit_web_extension_get_page(extension, pageId);
    if (!page)
        return true;
    WebKitUserMessage* message = webkit_user_message_new(arguments[0].c_str(),
                                                         g_variant_new_string(arguments[1].c_str()));
    // The message takes over the floating variant and the call takes over the floating message, so
    // nothing is released here. No callback is given, so a reply would go unread.
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    return true;
}
