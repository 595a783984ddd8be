/*
 * Runs a modal GTK folder dialog and returns the picked path as wide text, with an empty string
 * for every other outcome.
 */
#include "platform/window/KXFolderChooser.h"

#include <gtk/gtk.h>

#include "common/KXStringUtil.h"
#include "platform/window/KXWindow.h"
#include "platform/window/KXWindowSystem.h"

std::wstring KXFolderChooser::Choose(HWND owner, const std::wstring& title, const std::wstring& initialFolder)
{
    // Must come before any GTK call, since a headless run has no display for a dialog.
    if (KXWindowSystem::IsHeadless())
        return {};
    // Stays null when the owner has no native container or its top widget is no window; the dialog
    // then opens without a parent.
    GtkWindow* parent = nullptr;
    if (auto* container = static_cast<GtkWidget*>(KXGetNativeContainer(owner))) {
        GtkWidget* top = gtk_widget_get_toplevel(container);
        if (GTK_IS_WINDOW(top))
            parent = GTK_WINDOW(top);
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(CStringToUtf8(title).c_str(), parent,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    // Limits the choice to local folders, which have a file name to return below.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!initialFolder.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), CStringToUtf8(initialFolder).c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    std::wstring chosen;
    // gtk_dialog_run spins a nested main loop, so timers and events of other windows are still
    // handled before it returns.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // The returned name is a new string that this code must free; it can be null even after an
        // accept.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = Utf8ToCString(name);
            g_free(name);
        }
    }
    // gtk_dialog_run leaves the dialog alive, so it is destroyed here on both the accept and the
    // cancel path.
    gtk_widget_destroy(dialog);
    return chosen;
}
