// The hosts that stand where a person answers dialogs: the scripted one of the tests and the
// non-blocking one of unattended runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace platform::ui {
namespace {

TEST(MessageBoxButtonsTest, AnswersAndDefaultAnswerFollowTheButtonFlags) {
  struct Case {
    int buttons;
    std::vector<int> answers;
    int enter_answer;
  };
  const Case cases[] = {
      {vbOKOnly, {vbOK}, vbOK},
      {vbOKCancel + vbQuestion, {vbOK, vbCancel}, vbOK},
      {vbAbortRetryIgnore + vbDefaultButton3, {vbAbort, vbRetry, vbIgnore}, vbIgnore},
      {vbYesNoCancel + vbExclamation + vbDefaultButton2, {vbYes, vbNo, vbCancel}, vbNo},
      {vbYesNo + vbCritical, {vbYes, vbNo}, vbYes},
      {vbYesNo + vbDefaultButton2, {vbYes, vbNo}, vbNo},
      {vbRetryCancel + vbInformation, {vbRetry, vbCancel}, vbRetry},
      {vbOKOnly + vbDefaultButton3, {vbOK}, vbOK},  // no third button: the last one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons);
    EXPECT_EQ(MessageBoxAnswers(c.buttons), c.answers);
    EXPECT_EQ(MessageBoxDefaultAnswer(c.buttons), c.enter_answer);
  }
  // The numbers are the ones stored and compared by the program.
  EXPECT_EQ(vbYesNo, 4);
  EXPECT_EQ(vbYes, 6);
  EXPECT_EQ(vbNo, 7);
  EXPECT_EQ(vbExclamation, 48);
}

TEST(ScriptedHostTest, AnswersInScriptOrderAndRecordsEveryDialog) {
  ScriptedHost host;
  host.AnswerMessageBox(vbRetry)
      .AnswerOpenFile("/tmp/in.csv")
      .CancelFolder()
      .AnswerInputBox("42");
  EXPECT_EQ(host.MessageBox({"Try again?", vbRetryCancel, "T"}), vbRetry);
  EXPECT_EQ(host.MessageBox({"Saved", vbOKOnly, std::nullopt}), vbOK);  // OK-only: unscripted
  EXPECT_EQ(host.OpenFile({"Pick a file", "CSV (*.csv)|*.csv", "/tmp", ""}), "/tmp/in.csv");
  EXPECT_EQ(host.BrowseForFolder({"Please select a folder:", "/var/log", 0}), "");
  EXPECT_EQ(host.InputBox({"Amount", std::string("Amount to Charge"), "10.00", false}), "42");
  EXPECT_TRUE(host.OpenDocument("/tmp/report.txt"));

  ASSERT_EQ(host.Shown().size(), 6u);
  const DialogKind kinds[] = {DialogKind::kMessageBox, DialogKind::kMessageBox,
                              DialogKind::kOpenFile,   DialogKind::kBrowseForFolder,
                              DialogKind::kInputBox,   DialogKind::kOpenDocument};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(host.Shown()[i].kind, kinds[i]) << i;
  EXPECT_EQ(host.Shown()[3].start, "/var/log");
  EXPECT_EQ(host.Shown()[4].default_text, "10.00");
  EXPECT_EQ(host.Shown()[5].text, "/tmp/report.txt");
  EXPECT_EQ(host.PendingAnswers(), 0u);
  EXPECT_TRUE(host.Failures().empty());
}

TEST(ScriptedHostTest, UnscriptedOrMismatchedDialogsFailLoudly) {
  ScriptedHost host;
  EXPECT_THROW(host.MessageBox({"Delete?", vbYesNo, std::nullopt}), ScriptedHost::ScriptError);
  host.AnswerInputBox("x");
  EXPECT_THROW(host.MessageBox({"Delete?", vbYesNo, std::nullopt}), ScriptedHost::ScriptError);
  EXPECT_EQ(host.PendingAnswers(), 1u) << "a mismatch consumes nothing";
  ScriptedHost strict;
  strict.SetStrictOkAnswers(true);
  EXPECT_THROW(strict.MessageBox({"Saved", vbOKOnly, std::nullopt}), ScriptedHost::ScriptError);
  strict.AnswerMessageBox(vbYes);
  EXPECT_THROW(strict.MessageBox({"Saved", vbOKCancel, std::nullopt}), ScriptedHost::ScriptError)
      << "Yes is no button of an OK/Cancel box";

  ASSERT_EQ(host.Failures().size(), 2u);
  EXPECT_NE(host.Failures()[1].find("expects a InputBox"), std::string::npos);
  EXPECT_NE(host.Failures()[0].find("Delete?"), std::string::npos);
}

TEST(ScriptedHostTest, MaskedInputIsAnsweredInFullButRecordedMasked) {
  ScriptedHost host;
  host.AnswerInputBox("hunter2").CancelInputBox();
  EXPECT_EQ(host.InputBox({"Password", std::nullopt, "old", true}), "hunter2");
  EXPECT_EQ(host.InputBox({"Password", std::nullopt, "", true}), "") << "cancel gives empty";
  EXPECT_EQ(host.Shown()[0].answer_text, "*******");
  EXPECT_EQ(host.Shown()[0].default_text, "***");
  EXPECT_EQ(host.Shown()[0].Describe().find("hunter2"), std::string::npos);
}

TEST(UnattendedHostTest, NeverBlocksAndLogsWhatItWouldHaveShown) {
  std::vector<std::string> log;
  UnattendedHost host([&](std::string_view line) { log.emplace_back(line); });
  EXPECT_EQ(host.MessageBox({"Void it?", vbYesNo + vbDefaultButton2, std::string("KJ")}), vbNo);
  EXPECT_EQ(host.MessageBox({"Line 1\r\nLine 2", vbOKOnly, std::nullopt}), vbOK);
  EXPECT_EQ(host.InputBox({"Password", std::nullopt, "", true}), "");
  EXPECT_EQ(host.OpenFile({"Pick", "", "", ""}), "");
  EXPECT_EQ(host.BrowseForFolder({"Folder", "/", 0}), "");
  EXPECT_FALSE(host.OpenDocument("/tmp/a.txt"));

  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], "UI: MessageBox [KJ] \"Void it?\" buttons=260 -> 7");
  EXPECT_EQ(log[1], "UI: MessageBox \"Line 1\\nLine 2\" buttons=0 -> 1");
  EXPECT_EQ(log[2], "UI: InputBox \"Password\" -> \"\"");
  EXPECT_EQ(log[5], "UI: OpenDocument \"/tmp/a.txt\" -> not opened");
  EXPECT_EQ(host.Shown().size(), 6u);
}

TEST(UnattendedHostTest, RuntimeDialogsGoToTheHostItIsGiven) {
  std::vector<std::string> log;
  UnattendedHost quiet([&](std::string_view line) { log.emplace_back(line); });
  ScriptedHost scripted;
  Runtime rt(scripted);
  rt.SetHost(quiet);
  EXPECT_EQ(rt.MsgBox("Done", vbOKCancel), vbOK);
  EXPECT_EQ(rt.InputBox("Name?"), "");
  EXPECT_EQ(log.size(), 2u);
  EXPECT_TRUE(scripted.Shown().empty());
}

}  // namespace
}  // namespace platform::ui
