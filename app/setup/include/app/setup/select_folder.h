// The folder picker: the shell's folder-browse dialog, opened on a start folder, answering the
// file-system path the user chose. Its one caller is the set-up form's "Browse" button.
//
// The dialog goes through the forms runtime's host (platform/ui Host::BrowseForFolder) of the
// owner form's runtime. The dialog's callback (BrowseCallbackProc) is what a front end calls while
// the dialog is open: on opening it selects the start folder, on each selection it shows the
// selected path as status text. The forms runtime's request carries the start folder itself, so
// BrowseForFolder puts it there exactly when the callback would be given to the dialog.
//
// One dialog at a time (the start path is module state); user-interface thread only.
#pragma once

#include <optional>
#include <string>

namespace platform::ui {
class Form;
}

namespace SelectFolder {

// Browse flags and callback messages, numbered as the shell numbers them.
inline constexpr int BIF_RETURNONLYFSDIRS = 1;
inline constexpr int BIF_STATUSTEXT = 4;
inline constexpr int BIF_NEWDIALOGSTYLE = 64;
inline constexpr int BIF_BROWSEINCLUDEFILES = 16384;
inline constexpr int BFFM_INITIALIZED = 1;
inline constexpr int BFFM_SELCHANGED = 2;
inline constexpr int BFFM_SETSTATUSTEXTA = 1124;
inline constexpr int BFFM_SETSELECTIONA = 1126;

// 5, or 16389 with files listed; plus 64 for the new-style dialog.
int BrowseFlags(bool includeFiles, bool newDialogStyle);

// Shows the dialog owned by `ownerWindow`; the chosen folder's path, or "" when the user
// cancels or the item has no file-system path. An empty `startPath` opens without a selection.
std::string BrowseForFolder(platform::ui::Form& ownerWindow, const std::string& startPath,
                            const std::string& title, bool includeFiles, bool newDialogStyle);

// The start path of the dialog that is open (set by BrowseForFolder when not empty).
const std::string& CurrentStartPath();

// The open dialog's window as the callback talks to it.
class BrowseDialogWindow {
 public:
  virtual ~BrowseDialogWindow() = default;
  virtual void SendMessage(int message, int wparam, const std::string& text) = 0;
};

// The dialog's callback. `item_path` is the file-system path of the newly selected item
// (BFFM_SELCHANGED), nothing when the item has none. Returns 0 in every case; its failures
// are ignored.
int BrowseCallbackProc(BrowseDialogWindow& window, int message,
                       const std::optional<std::string>& item_path, long data);

}  // namespace SelectFolder
