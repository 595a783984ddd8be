/*
 * Answers each context menu request with true, suppressing the menu.
 */
#include "cef/CVTContextMenuHandler.h"

bool CVTContextMenuHandler::OnBeforeContextMenu()
{
    return true;
}
