#pragma once

// Keeps every context menu of the page closed.
class CVTContextMenuHandler {
public:
    // True: the menu is emptied and not shown.
    bool OnBeforeContextMenu();
};
