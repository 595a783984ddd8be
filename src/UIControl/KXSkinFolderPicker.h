#pragma once

// Makes the window layer's folder chooser the shell's folder picker (BrowseForFolder).
// Each program calls it once at start, after choosing the window backend.
class KXSkinFolderPicker {
public:
    static void Install();
};
