#include "app/setup/select_folder.h"

#include "platform/ui/form.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"

namespace SelectFolder {

namespace {

// Room the shell gives the status text's path (MAX_PATH with its closing NUL).
constexpr std::size_t kStatusPathCapacity = 260;
// Room BrowseForFolder gives the chosen path.
constexpr std::size_t kResultPathCapacity = 512;

std::string& StartPath() {
  static std::string path;
  return path;
}

// The text up to its first NUL, as a fixed buffer filled by the shell is read.
std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

int BrowseFlags(bool includeFiles, bool newDialogStyle) {
  int flags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
  if (includeFiles) flags |= BIF_BROWSEINCLUDEFILES;
  if (newDialogStyle) flags |= BIF_NEWDIALOGSTYLE;
  return flags;
}

const std::string& CurrentStartPath() { return StartPath(); }

std::string BrowseForFolder(platform::ui::Form& ownerWindow, const std::string& startPath,
                            const std::string& title, bool includeFiles, bool newDialogStyle) {
  platform::ui::FolderRequest request;
  request.title = title;
  request.flags = BrowseFlags(includeFiles, newDialogStyle);
  if (!startPath.empty()) {
    StartPath() = startPath;
    request.start_folder = StartPath();
  }
  const std::string chosen = UpToNul(ownerWindow.runtime().host().BrowseForFolder(request));
  // A path that does not fit the shell's buffer cannot be read back: no folder.
  if (chosen.size() >= kResultPathCapacity) return {};
  return chosen;
}

int BrowseCallbackProc(BrowseDialogWindow& window, int message,
                       const std::optional<std::string>& item_path, long /*data*/) {
  try {
    if (message == BFFM_INITIALIZED) {
      window.SendMessage(BFFM_SETSELECTIONA, 1, StartPath());
    } else if (message == BFFM_SELCHANGED) {
      if (item_path && item_path->size() < kStatusPathCapacity) {
        window.SendMessage(BFFM_SETSTATUSTEXTA, 0, UpToNul(*item_path));
      }
    }
  } catch (...) {
    // The dialog goes on whatever the callback met.
  }
  return 0;
}

}  // namespace SelectFolder
