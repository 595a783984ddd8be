#include "platform/browser/KXWebKitLibrary.h"

#include <gmodule.h>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/KXLog.h"
#include "platform/msg/KXLoopSource.h"

namespace {

constexpr const char* kLibraryName = "libwebkit2gtk-4.1.so.0";

struct LibraryState {
    std::once_flag once;
    KXWebKitLibrary::Api api;
    bool loaded = false;
    std::mutex threadLock;
    std::thread loader;
    // Under threadLock: whether the loader has ended, and what is to follow the load until then.
    bool loaderDone = false;
    std::vector<std::function<void()>> followers;
    // The loader may still run when the process ends; it must not be left joinable.
    ~LibraryState()
    {
        if (loader.joinable())
            loader.join();
    }
};

LibraryState& State()
{
    static LibraryState state;
    return state;
}

void Load(LibraryState& state)
{
    // Through GModule, not dlopen: libsoup's constructor asks GModule about the process
    // while the library loads, and a plain dlopen here, holding the loader's lock, would
    // wait for GModule's lock held by the main thread opening a GTK module, which in turn
    // waits for the loader. Never closed: WebKit's threads and types live with the process.
    GModule* module = g_module_open(kLibraryName, static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (!module) {
        KX_LOG_ERROR("KXWebKitLibrary cannot load %s: %s", kLibraryName, g_module_error());
        return;
    }
    KXWebKitLibrary::Api api;
    bool complete = true;
    // The JavaScriptCore functions come from a library WebKit itself loads.
#define KX_WEBKIT_RESOLVE(name)                                                                                        \
    {                                                                                                                  \
        gpointer address = nullptr;                                                                                    \
        if (g_module_symbol(module, #name, &address) && address) {                                                     \
            api.name = reinterpret_cast<decltype(api.name)>(address);                                                  \
        } else {                                                                                                       \
            KX_LOG_ERROR("KXWebKitLibrary %s lacks %s", kLibraryName, #name);                                          \
            complete = false;                                                                                          \
        }                                                                                                              \
    }
    KX_WEBKIT_FUNCTIONS(KX_WEBKIT_RESOLVE)
#undef KX_WEBKIT_RESOLVE
    if (!complete)
        return;
    state.api = api;
    state.loaded = true;
}

// Always queued on the message loop, never run here: WebKit takes the thread that first
// uses it for its main thread.
void RunOnLoop(std::function<void()> call)
{
    KXLoopSource::RunLater(0, std::move(call));
}

} // namespace

void KXWebKitLibrary::LoadInBackground(std::function<void()> loaded)
{
    LibraryState& state = State();
    std::lock_guard<std::mutex> lock(state.threadLock);
    if (loaded) {
        if (!state.loaderDone)
            state.followers.push_back(std::move(loaded));
        else if (state.loaded)
            RunOnLoop(std::move(loaded));
    }
    if (state.loader.joinable())
        return;
    state.loader = std::thread([&state] {
        std::call_once(state.once, Load, std::ref(state));
        std::vector<std::function<void()>> followers;
        {
            std::lock_guard<std::mutex> done(state.threadLock);
            state.loaderDone = true;
            followers.swap(state.followers);
        }
        if (!state.loaded)
            return;
        for (auto& follower : followers)
            RunOnLoop(std::move(follower));
    });
}

const KXWebKitLibrary::Api* KXWebKitLibrary::Get()
{
    LibraryState& state = State();
    // A background load under way is waited for inside call_once.
    std::call_once(state.once, Load, std::ref(state));
    return state.loaded ? &state.api : nullptr;
}
