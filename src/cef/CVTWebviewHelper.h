#pragma once

#include <string>

// Starts the browser runtime once, after the loading dialog and before the main window.
class CVTWebviewHelper {
public:
    struct Options {
        std::wstring programFolder; // cache, web data and VTWebviewWindow.so lie here
        std::wstring destRoot;      // the page bridge serves documents below it only
        bool debugUI = false;       // developer extras
    };

    // From the running program: its folder, dest in the current folder, -debugUI.
    static bool init();
    // True when the runtime runs; false when VTWebviewWindow.so is missing or start-up failed.
    static bool init(const Options& options);

    // Readies the runtime beside whatever runs next, so that init finds it ready: loads the
    // browser engine on a thread and, once it is there, makes the browser context for these
    // options and starts the web process the page will use (on the main thread, as soon
    // as its loop runs). Nothing of it is logged; init still starts the runtime.
    static void prepare(const Options& options);

    // Only starts loading the browser engine on a thread, for a process that is to show a
    // page, before its first window: prepare then finds it loaded or under way.
    static void preload(const Options& options);

    // The folder of a module file name: cut before its last '\' or '/', the whole name
    // when it holds neither.
    static std::wstring ProgramFolderOf(const std::wstring& moduleName);
};
