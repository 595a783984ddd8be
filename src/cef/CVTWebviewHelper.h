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

    // Starts loading the browser engine beside whatever runs next, so init finds it ready.
    static void preload();

    // The folder of a module file name: cut before its last '\' or '/', the whole name
    // when it holds neither.
    static std::wstring ProgramFolderOf(const std::wstring& moduleName);
};
