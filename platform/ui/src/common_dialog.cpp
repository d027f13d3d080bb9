#include "platform/ui/common_dialog.h"

#include "platform/ui/form.h"
#include "platform/ui/runtime.h"

namespace platform::ui {

CommonDialog::CommonDialog(Form* form, std::string name) : form_(form), name_(std::move(name)) {}

void CommonDialog::SetFileName(std::string path) {
  file_title_ = PathTitle(path);
  file_name_ = std::move(path);
}

bool CommonDialog::ShowOpen() {
  OpenFileRequest request;
  request.title = title_;
  request.filter = filter_;
  request.initial_dir = init_dir_;
  request.file_name = file_title_;
  std::string chosen = form_->runtime().host().OpenFile(request);
  if (chosen.empty()) return false;
  SetFileName(std::move(chosen));
  return true;
}

std::string PathTitle(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace platform::ui
