// What a person sees and answers outside the forms: message boxes, input boxes, the open-file
// dialog, the folder browser, and "open this file" with the program the desktop associates.
//
// The program asks the Host of its Runtime. Two hosts live here:
// - ScriptedHost, for tests: answers come from a script queued beforehand, and every dialog is
//   recorded in the order shown, so a test reads what the user would have seen.
// - UnattendedHost, for the unattended batch: never blocks; it logs what it would have shown and
//   answers as pressing Enter would (the box's default button; cancel for the other dialogs).
// A graphical front end implements Host itself later.
//
// Secrets: an input box asked for with `masked` is answered in full to the program but recorded
// and logged only as a run of '*'.
//
// Thread safety: a host is used from the user-interface thread only.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/types.h"

namespace platform::ui {

struct MessageBoxRequest {
  std::string prompt;
  int buttons = vbOKOnly;            // buttons + icon + default-button flags
  std::optional<std::string> title;  // nullopt: the program's title
};

struct InputBoxRequest {
  std::string prompt;
  std::optional<std::string> title;
  std::string default_text;
  bool masked = false;  // a password: each character shown as '*'
};

struct OpenFileRequest {
  std::string title;
  std::string filter;  // "Text Files (*.txt)|*.txt|All Files (*.*)|*.*"
  std::string initial_dir;
  std::string file_name;  // suggested name
};

struct FolderRequest {
  std::string title;
  std::string start_folder;
  int flags = 0;  // passed on as the program gives them
};

class Host {
 public:
  virtual ~Host() = default;
  // Returns the answer (vbOK, vbYes, ...).
  virtual int MessageBox(const MessageBoxRequest& request) = 0;
  // Returns the text entered; cancel gives "".
  virtual std::string InputBox(const InputBoxRequest& request) = 0;
  // Return the chosen path; cancel gives "".
  virtual std::string OpenFile(const OpenFileRequest& request) = 0;
  virtual std::string BrowseForFolder(const FolderRequest& request) = 0;
  // Opens `path` with the desktop's program for it; false when nothing could open it.
  virtual bool OpenDocument(const std::string& path) = 0;
};

// The buttons of a message box, in the order they stand (vbYesNoCancel: Yes, No, Cancel).
std::vector<int> MessageBoxAnswers(int buttons);
// The answer Enter gives: the default button chosen by the vbDefaultButton flags.
int MessageBoxDefaultAnswer(int buttons);

enum class DialogKind { kMessageBox, kInputBox, kOpenFile, kBrowseForFolder, kOpenDocument };
const char* DialogKindName(DialogKind kind);

// One dialog as it was shown and answered.
struct DialogRecord {
  DialogKind kind = DialogKind::kMessageBox;
  std::string text;                  // prompt; for file dialogs the title; the document path
  std::optional<std::string> title;  // as the program gave it
  int buttons = 0;                   // message boxes
  std::string default_text;          // input boxes (masked boxes: '*' per character)
  bool masked = false;
  std::string filter;       // open-file dialog
  std::string start;        // open-file initial folder, folder browser start folder
  int answer = 0;           // message boxes; 1/0 for OpenDocument
  std::string answer_text;  // input box and dialogs (masked: '*' per character)

  std::string Describe() const;  // one line, for logs and failure messages
};

// Test host. Queue answers in the order the dialogs will come; a dialog whose kind does not match
// the head of the script, or that finds the script empty, fails the test: the host records the
// failure (Failures()) and throws ScriptError. A message box with only an OK button takes no
// scripted answer (it is answered vbOK and recorded) unless strict OK answering is asked for.
class ScriptedHost : public Host {
 public:
  class ScriptError : public std::logic_error {
   public:
    using std::logic_error::logic_error;
  };

  ScriptedHost& AnswerMessageBox(int answer);
  ScriptedHost& AnswerInputBox(std::string text);
  ScriptedHost& CancelInputBox();  // same as answering ""
  ScriptedHost& AnswerOpenFile(std::string path);
  ScriptedHost& CancelOpenFile();
  ScriptedHost& AnswerFolder(std::string path);
  ScriptedHost& CancelFolder();
  ScriptedHost& AnswerOpenDocument(bool opened);
  // When true, even OK-only message boxes take an answer from the script.
  void SetStrictOkAnswers(bool strict) { strict_ok_ = strict; }
  // When false, OpenDocument is answered true without a script entry (the default).
  void SetStrictOpenDocument(bool strict) { strict_open_ = strict; }

  const std::vector<DialogRecord>& Shown() const { return shown_; }
  // Prompts of the message boxes shown, in order.
  std::vector<std::string> MessageBoxTexts() const;
  std::size_t PendingAnswers() const { return script_.size(); }
  const std::vector<std::string>& Failures() const { return failures_; }
  void ClearShown() { shown_.clear(); }

  int MessageBox(const MessageBoxRequest& request) override;
  std::string InputBox(const InputBoxRequest& request) override;
  std::string OpenFile(const OpenFileRequest& request) override;
  std::string BrowseForFolder(const FolderRequest& request) override;
  bool OpenDocument(const std::string& path) override;

 private:
  struct Answer {
    DialogKind kind;
    int number = 0;
    std::string text;
  };
  Answer Take(DialogKind kind, const DialogRecord& record);

  std::deque<Answer> script_;
  std::vector<DialogRecord> shown_;
  std::vector<std::string> failures_;
  bool strict_ok_ = false;
  bool strict_open_ = false;
};

// Host of the unattended run: answers at once and logs one line per dialog ("UI: ...") through
// `log` (the debug trace when none is given).
class UnattendedHost : public Host {
 public:
  using LogSink = std::function<void(std::string_view line)>;
  explicit UnattendedHost(LogSink log = {});

  const std::vector<DialogRecord>& Shown() const { return shown_; }

  int MessageBox(const MessageBoxRequest& request) override;
  std::string InputBox(const InputBoxRequest& request) override;
  std::string OpenFile(const OpenFileRequest& request) override;
  std::string BrowseForFolder(const FolderRequest& request) override;
  bool OpenDocument(const std::string& path) override;

 private:
  void Log(const DialogRecord& record);

  LogSink log_;
  std::vector<DialogRecord> shown_;
};

}  // namespace platform::ui
