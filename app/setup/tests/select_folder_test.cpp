/*
 * Checks the folder chooser from both ends: the request it hands to the host, and the messages its
 * callback sends to the dialog window. RecordingHost keeps each request and lets the scripted host
 * answer, so every test queues an answer before it browses. The start path outlives the call:
 * BrowseForFolder stores it, CurrentStartPath shows it afterwards, and the callback selects it
 * once the dialog reports that it is initialized.
 */
#include "app/setup/select_folder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ui/form.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"

namespace {

namespace ui = platform::ui;

// Keeps the whole folder request (flags included) before answering from the script.
class RecordingHost : public ui::ScriptedHost {
 public:
  std::vector<ui::FolderRequest> requests;
  std::string BrowseForFolder(const ui::FolderRequest& request) override {
    requests.push_back(request);
    return ScriptedHost::BrowseForFolder(request);
  }
};

class OwnerForm : public ui::Form {
 public:
  explicit OwnerForm(ui::Runtime& rt) : Form(rt, "OwnerForm") {}
};

class SelectFolderTest : public ::testing::Test {
 protected:
  RecordingHost host_;
  ui::Runtime runtime_{host_};
  OwnerForm& owner_ = runtime_.Get<OwnerForm>();
};

// Each option adds its own amount to a base of 5, 16384 for the first and 64 for the second, so
// both together give 16453.
TEST_F(SelectFolderTest, FlagsByOptions) {
  EXPECT_EQ(SelectFolder::BrowseFlags(false, false), 5);
  EXPECT_EQ(SelectFolder::BrowseFlags(true, false), 16389);
  EXPECT_EQ(SelectFolder::BrowseFlags(false, true), 69);
  EXPECT_EQ(SelectFolder::BrowseFlags(true, true), 16453);
}

TEST_F(SelectFolderTest, ChosenFolderWithStartPathTitleAndFlags) {
  host_.AnswerFolder("/srv/logs/new");
  EXPECT_EQ(
      SelectFolder::BrowseForFolder(owner_, "/srv/logs", "Please select a folder:", false, true),
      "/srv/logs/new");
  ASSERT_EQ(host_.requests.size(), 1u);
  EXPECT_EQ(host_.requests[0].title, "Please select a folder:");
  EXPECT_EQ(host_.requests[0].start_folder, "/srv/logs");
  EXPECT_EQ(host_.requests[0].flags, 69);
  EXPECT_EQ(SelectFolder::CurrentStartPath(), "/srv/logs");
}

TEST_F(SelectFolderTest, CancelAndPathlessItemsGiveNothing) {
  host_.CancelFolder();
  EXPECT_EQ(SelectFolder::BrowseForFolder(owner_, "/srv", "t", false, false), "");
  // A path longer than the shell's buffer cannot be read back.
  host_.AnswerFolder("/" + std::string(600, 'a'));
  EXPECT_EQ(SelectFolder::BrowseForFolder(owner_, "/srv", "t", false, false), "");
  // The buffer's text ends at its first NUL.
  host_.AnswerFolder(std::string("/srv/a\0garbage", 14));
  EXPECT_EQ(SelectFolder::BrowseForFolder(owner_, "/srv", "t", false, false), "/srv/a");
}

// The first call leaves "/first" as the start path; the second request must still show an empty
// one, so no old path carries over.
TEST_F(SelectFolderTest, EmptyStartPathOpensWithoutSelection) {
  host_.AnswerFolder("/srv/x");
  SelectFolder::BrowseForFolder(owner_, "/first", "t", false, false);
  host_.AnswerFolder("/srv/y");
  EXPECT_EQ(SelectFolder::BrowseForFolder(owner_, "", "t", true, false), "/srv/y");
  ASSERT_EQ(host_.requests.size(), 2u);
  EXPECT_EQ(host_.requests[1].start_folder, "");
  EXPECT_EQ(host_.requests[1].flags, 16389);
}

struct Sent {
  int message, wparam;
  std::string text;
  // Lets the whole list of messages be compared at once, order and count included.
  bool operator==(const Sent&) const = default;
};

class FakeDialog : public SelectFolder::BrowseDialogWindow {
 public:
  std::vector<Sent> sent;
  bool fail = false;
  void SendMessage(int message, int wparam, const std::string& text) override {
    if (fail) throw std::runtime_error("window gone");
    sent.push_back({message, wparam, text});
  }
};

TEST_F(SelectFolderTest, CallbackSelectsStartPathAndShowsSelectionAsStatus) {
  host_.AnswerFolder("/x");
  // Run for its side effect: it stores the start path that the callback selects below.
  SelectFolder::BrowseForFolder(owner_, "/var/kj logs", "t", false, false);
  FakeDialog dialog;
  using SelectFolder::BrowseCallbackProc;
  EXPECT_EQ(BrowseCallbackProc(dialog, SelectFolder::BFFM_INITIALIZED, std::nullopt, 0), 0);
  EXPECT_EQ(BrowseCallbackProc(dialog, SelectFolder::BFFM_SELCHANGED, "/var/a", 0), 0);
  // The next three calls leave no trace in the list: a selection without a path, a path of 301
  // characters, and message 3, which is neither of the two handled.
  EXPECT_EQ(BrowseCallbackProc(dialog, SelectFolder::BFFM_SELCHANGED, std::nullopt, 0), 0);
  EXPECT_EQ(
      BrowseCallbackProc(dialog, SelectFolder::BFFM_SELCHANGED, "/" + std::string(300, 'b'), 0), 0);
  EXPECT_EQ(BrowseCallbackProc(dialog, 3, "/var/c", 0), 0);
  EXPECT_EQ(dialog.sent, (std::vector<Sent>{{1126, 1, "/var/kj logs"}, {1124, 0, "/var/a"}}));
  dialog.fail = true;
  // A window that throws does not break the callback, which still returns 0.
  EXPECT_EQ(BrowseCallbackProc(dialog, SelectFolder::BFFM_INITIALIZED, std::nullopt, 0), 0);
}

}  // namespace
