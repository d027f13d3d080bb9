// The common dialog of a form: an open-file dialog the form's code sets up and shows. It has no
// window of its own while it is not shown, so it is no control of the form's control list.
//
//   CommonDialog CommonDialog1{this, "CommonDialog1"};
//   CommonDialog1.SetInitDir(log_dir + "\\");
//   CommonDialog1.SetDialogTitle("Please select ORDERS file");
//   CommonDialog1.ShowOpen();
//   CommonDialog1.FileName();   // the chosen path, "C:\exports\orders.csv"
//   CommonDialog1.FileTitle();  // its last part, "orders.csv"
//
// ShowOpen goes through the host of the form's runtime. A cancelled dialog raises no error and
// leaves FileName and FileTitle as they were, so a caller that does not look sees the previous
// choice (or nothing). Thread safety: the form's user-interface thread.
#pragma once

#include <string>

namespace platform::ui {

class Form;

class CommonDialog {
 public:
  CommonDialog(Form* form, std::string name);
  CommonDialog(const CommonDialog&) = delete;
  CommonDialog& operator=(const CommonDialog&) = delete;

  const std::string& Name() const { return name_; }

  const std::string& InitDir() const { return init_dir_; }
  void SetInitDir(std::string folder) { init_dir_ = std::move(folder); }
  const std::string& DialogTitle() const { return title_; }
  void SetDialogTitle(std::string title) { title_ = std::move(title); }
  // "Text Files (*.txt)|*.txt|All Files (*.*)|*.*"; empty: every file.
  const std::string& Filter() const { return filter_; }
  void SetFilter(std::string filter) { filter_ = std::move(filter); }
  const std::string& FileName() const { return file_name_; }
  // Also the name the dialog suggests; FileTitle follows it.
  void SetFileName(std::string path);
  const std::string& FileTitle() const { return file_title_; }

  // Shows the open-file dialog and keeps the chosen path; true when one was chosen.
  bool ShowOpen();

 private:
  Form* form_;
  std::string name_;
  std::string init_dir_, title_, filter_, file_name_, file_title_;
};

// The last part of a path: what follows its last "\" or "/".
std::string PathTitle(const std::string& path);

}  // namespace platform::ui
