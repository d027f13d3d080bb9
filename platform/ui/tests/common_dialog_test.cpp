// The open-file dialog of a form: what it asks the host, what it keeps, and a cancel that keeps
// the earlier choice.
#include "platform/ui/common_dialog.h"

#include <gtest/gtest.h>

#include "platform/ui/ui.h"

namespace platform::ui {
namespace {

// The dialog is a member of the form and is built with the form as its parent, so a test gets the
// form from the runtime and works on the dialog through it.
class DialogForm : public Form {
 public:
  explicit DialogForm(Runtime& rt) : Form(rt, "DialogForm") {}
  CommonDialog CommonDialog1{this, "CommonDialog1"};
};

TEST(CommonDialogTest, ShowOpenAsksTheHostAndKeepsTheChoiceThroughACancel) {
  ScriptedHost host;
  Runtime rt(host);
  auto& f = rt.Get<DialogForm>();
  // The answers are used in order: the first ShowOpen gets the path and the second gets the
  // cancel.
  host.AnswerOpenFile("C:\\exports\\orders.csv").CancelOpenFile();

  f.CommonDialog1.SetInitDir("C:\\logs\\");
  f.CommonDialog1.SetDialogTitle("Please select ORDERS file");
  EXPECT_TRUE(f.CommonDialog1.ShowOpen());
  EXPECT_EQ(f.CommonDialog1.FileName(), "C:\\exports\\orders.csv");
  EXPECT_EQ(f.CommonDialog1.FileTitle(), "orders.csv");

  EXPECT_FALSE(f.CommonDialog1.ShowOpen());
  EXPECT_EQ(f.CommonDialog1.FileName(), "C:\\exports\\orders.csv");
  EXPECT_EQ(f.CommonDialog1.FileTitle(), "orders.csv");

  // The cancelled call is recorded too, hence two entries. ASSERT ends the test before the
  // indexing below could run past a shorter record.
  ASSERT_EQ(host.Shown().size(), 2u);
  EXPECT_EQ(host.Shown()[0].text, "Please select ORDERS file");
  EXPECT_EQ(host.Shown()[0].start, "C:\\logs\\");
  EXPECT_EQ(host.Shown()[0].filter, "");
}

TEST(CommonDialogTest, TitleIsTheLastPartOfEitherSeparator) {
  EXPECT_EQ(PathTitle("/home/me/charges.xls"), "charges.xls");
  // The last separator of either kind decides, here the backslash before c.csv.
  EXPECT_EQ(PathTitle("C:\\a/b\\c.csv"), "c.csv");
  EXPECT_EQ(PathTitle("plain.csv"), "plain.csv");
  EXPECT_EQ(PathTitle("C:\\folder\\"), "");
}

}  // namespace
}  // namespace platform::ui
