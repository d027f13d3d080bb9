#include "platform/ui/host.h"

#include <algorithm>

#include "platform/win/debug_trace.h"

namespace platform::ui {

std::vector<int> MessageBoxAnswers(int buttons) {
  switch (buttons & 0xF) {
    case vbOKCancel: return {vbOK, vbCancel};
    case vbAbortRetryIgnore: return {vbAbort, vbRetry, vbIgnore};
    case vbYesNoCancel: return {vbYes, vbNo, vbCancel};
    case vbYesNo: return {vbYes, vbNo};
    case vbRetryCancel: return {vbRetry, vbCancel};
    default: return {vbOK};
  }
}

int MessageBoxDefaultAnswer(int buttons) {
  const std::vector<int> answers = MessageBoxAnswers(buttons);
  std::size_t which = 0;
  if ((buttons & 0xF00) == vbDefaultButton2) which = 1;
  if ((buttons & 0xF00) == vbDefaultButton3) which = 2;
  return answers[std::min(which, answers.size() - 1)];
}

const char* DialogKindName(DialogKind kind) {
  switch (kind) {
    case DialogKind::kMessageBox: return "MessageBox";
    case DialogKind::kInputBox: return "InputBox";
    case DialogKind::kOpenFile: return "OpenFile";
    case DialogKind::kBrowseForFolder: return "BrowseForFolder";
    case DialogKind::kOpenDocument: return "OpenDocument";
  }
  return "Dialog";
}

namespace {
std::string Masked(const std::string& text) { return std::string(text.size(), '*'); }

// Line breaks shown as \n so that one dialog stays one log line.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

std::string DialogRecord::Describe() const {
  std::string out = DialogKindName(kind);
  if (title) out += " [" + OneLine(*title) + "]";
  out += " \"" + OneLine(text) + "\"";
  switch (kind) {
    case DialogKind::kMessageBox:
      out += " buttons=" + std::to_string(buttons) + " -> " + std::to_string(answer);
      break;
    case DialogKind::kOpenDocument:
      out += answer ? " -> opened" : " -> not opened";
      break;
    default:
      out += " -> \"" + OneLine(answer_text) + "\"";
      break;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// ScriptedHost

ScriptedHost& ScriptedHost::AnswerMessageBox(int answer) {
  script_.push_back({DialogKind::kMessageBox, answer, {}});
  return *this;
}
ScriptedHost& ScriptedHost::AnswerInputBox(std::string text) {
  script_.push_back({DialogKind::kInputBox, 0, std::move(text)});
  return *this;
}
ScriptedHost& ScriptedHost::CancelInputBox() { return AnswerInputBox(""); }
ScriptedHost& ScriptedHost::AnswerOpenFile(std::string path) {
  script_.push_back({DialogKind::kOpenFile, 0, std::move(path)});
  return *this;
}
ScriptedHost& ScriptedHost::CancelOpenFile() { return AnswerOpenFile(""); }
ScriptedHost& ScriptedHost::AnswerFolder(std::string path) {
  script_.push_back({DialogKind::kBrowseForFolder, 0, std::move(path)});
  return *this;
}
ScriptedHost& ScriptedHost::CancelFolder() { return AnswerFolder(""); }
ScriptedHost& ScriptedHost::AnswerOpenDocument(bool opened) {
  script_.push_back({DialogKind::kOpenDocument, opened ? 1 : 0, {}});
  return *this;
}

std::vector<std::string> ScriptedHost::MessageBoxTexts() const {
  std::vector<std::string> out;
  for (const DialogRecord& r : shown_) {
    if (r.kind == DialogKind::kMessageBox) out.push_back(r.text);
  }
  return out;
}

ScriptedHost::Answer ScriptedHost::Take(DialogKind kind, const DialogRecord& record) {
  if (script_.empty() || script_.front().kind != kind) {
    std::string message = "Unscripted dialog: " + record.Describe();
    if (!script_.empty()) {
      message += std::string(" (the script expects a ") + DialogKindName(script_.front().kind) +
                 " next)";
    }
    failures_.push_back(message);
    throw ScriptError(message);
  }
  Answer answer = std::move(script_.front());
  script_.pop_front();
  return answer;
}

int ScriptedHost::MessageBox(const MessageBoxRequest& request) {
  DialogRecord record;
  record.kind = DialogKind::kMessageBox;
  record.text = request.prompt;
  record.title = request.title;
  record.buttons = request.buttons;
  const std::vector<int> allowed = MessageBoxAnswers(request.buttons);
  const bool ok_only = allowed.size() == 1;
  if (ok_only && !strict_ok_) {
    record.answer = vbOK;
  } else {
    record.answer = Take(DialogKind::kMessageBox, record).number;
    if (std::find(allowed.begin(), allowed.end(), record.answer) == allowed.end()) {
      std::string message = "Scripted answer " + std::to_string(record.answer) +
                            " is no button of " + record.Describe();
      failures_.push_back(message);
      throw ScriptError(message);
    }
  }
  shown_.push_back(record);
  return record.answer;
}

std::string ScriptedHost::InputBox(const InputBoxRequest& request) {
  DialogRecord record;
  record.kind = DialogKind::kInputBox;
  record.text = request.prompt;
  record.title = request.title;
  record.masked = request.masked;
  record.default_text = request.masked ? Masked(request.default_text) : request.default_text;
  std::string answer = Take(DialogKind::kInputBox, record).text;
  record.answer_text = request.masked ? Masked(answer) : answer;
  shown_.push_back(record);
  return answer;
}

std::string ScriptedHost::OpenFile(const OpenFileRequest& request) {
  DialogRecord record;
  record.kind = DialogKind::kOpenFile;
  record.text = request.title;
  record.filter = request.filter;
  record.start = request.initial_dir;
  record.default_text = request.file_name;
  record.answer_text = Take(DialogKind::kOpenFile, record).text;
  shown_.push_back(record);
  return record.answer_text;
}

std::string ScriptedHost::BrowseForFolder(const FolderRequest& request) {
  DialogRecord record;
  record.kind = DialogKind::kBrowseForFolder;
  record.text = request.title;
  record.start = request.start_folder;
  record.buttons = request.flags;
  record.answer_text = Take(DialogKind::kBrowseForFolder, record).text;
  shown_.push_back(record);
  return record.answer_text;
}

bool ScriptedHost::OpenDocument(const std::string& path) {
  DialogRecord record;
  record.kind = DialogKind::kOpenDocument;
  record.text = path;
  const bool scripted = !script_.empty() && script_.front().kind == DialogKind::kOpenDocument;
  if (strict_open_ || scripted) {
    record.answer = Take(DialogKind::kOpenDocument, record).number;
  } else {
    record.answer = 1;
  }
  shown_.push_back(record);
  return record.answer != 0;
}

// ---------------------------------------------------------------------------------------------
// UnattendedHost

UnattendedHost::UnattendedHost(LogSink log) : log_(std::move(log)) {
  if (!log_) log_ = [](std::string_view line) { win::OutputDebugString(line); };
}

void UnattendedHost::Log(const DialogRecord& record) {
  shown_.push_back(record);
  log_("UI: " + record.Describe());
}

int UnattendedHost::MessageBox(const MessageBoxRequest& request) {
  DialogRecord record;
  record.kind = DialogKind::kMessageBox;
  record.text = request.prompt;
  record.title = request.title;
  record.buttons = request.buttons;
  record.answer = MessageBoxDefaultAnswer(request.buttons);
  Log(record);
  return record.answer;
}

std::string UnattendedHost::InputBox(const InputBoxRequest& request) {
  DialogRecord record;
  record.kind = DialogKind::kInputBox;
  record.text = request.prompt;
  record.title = request.title;
  record.masked = request.masked;
  record.default_text = request.masked ? Masked(request.default_text) : request.default_text;
  Log(record);  // answered as cancelled: nobody is there to type
  return {};
}

std::string UnattendedHost::OpenFile(const OpenFileRequest& request) {
  DialogRecord record;
  record.kind = DialogKind::kOpenFile;
  record.text = request.title;
  record.filter = request.filter;
  record.start = request.initial_dir;
  Log(record);
  return {};
}

std::string UnattendedHost::BrowseForFolder(const FolderRequest& request) {
  DialogRecord record;
  record.kind = DialogKind::kBrowseForFolder;
  record.text = request.title;
  record.start = request.start_folder;
  record.buttons = request.flags;
  Log(record);
  return {};
}

bool UnattendedHost::OpenDocument(const std::string& path) {
  DialogRecord record;
  record.kind = DialogKind::kOpenDocument;
  record.text = path;
  record.answer = 0;
  Log(record);
  return false;
}

}  // namespace platform::ui
