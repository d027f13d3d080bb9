// A small payment form laid out like the program's keyed payment form (a header band, apply
// choices in a frame, customer and invoice lists, card and bank frames, the three buttons), with
// handlers written the way the program's forms write them. The tests drive it as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace platform::ui {
namespace {

// Each test gets a fresh fixture, whose Open touches a control to load the form and then shows it.
// Simulated input runs the handlers wired in the constructor, and those for the options and the
// check box call HideShow, which works out visibility from the current values. Several handlers
// also append to clicks, so a test can check which ran and in what order. The constructor sets the
// design state and Form_Load adds what belongs to one loading. Unloading discards changes to the
// controls, while plain members such as loads and clicks keep their values.
class PaymentTestForm : public Form {
 public:
  explicit PaymentTestForm(Runtime& rt) : Form(rt, "PaymentTestForm") {
    Move(0, 0, 13575, 9015);
    SetBackColor(vbWhite);
    SetCaption("");
    HeaderLine.SetEnds(0, 1920, 13575, 1920);
    CindralLogo.SetVisible(false);
    CompanyName.SetVisible(false);
    CreateNewCustomer.SetCaption("Create New KJ Customer");
    ApplyFrame.SetCaption("");
    const char* captions[] = {"Apply To Specific Invoice", "Apply To Customer's Open Invoices",
                              "Create New Sales Receipt (No Invoice)",
                              "Apply to Existing Sales Receipt"};
    // ForEach passes the control's index, not its position in the {1, 0, 2, 3} list, so
    // captions[i] and ApplyMethod_Click(i) agree with ApplyMethod[i]. Putting the buttons in
    // ApplyFrame makes them a group of their own; PaymentType stays outside the frame and keeps a
    // separate choice.
    ApplyMethod.ForEach([&](int i, OptionButton& o) {
      o.SetContainer(ApplyFrame);
      o.SetCaption(captions[i]);
      // The index is captured by value because the handler outlives this loop.
      o.OnClick = [this, i] { ApplyMethod_Click(i); };
    });
    // The design choice leaves no entry in clicks although the handler is already attached: tests
    // that compare the whole vector after Open find no ApplyMethod(1) in it.
    ApplyMethod[1].SetValue(true);
    PaymentType[0].SetCaption("Credit Card");
    PaymentType[1].SetCaption("ACH (E-Check)");
    PaymentType[0].SetValue(true);
    PaymentType.ForEach([&](int, OptionButton& o) { o.OnClick = [this] { HideShow(); }; });

    CustomerList.SetSorted(true);
    CustomerList.Move(1800, 2160, 3000, 315);
    CustomerList.OnClick = [this] { clicks.push_back("CustomerList:" + CustomerList.Text()); };
    CustomerList.OnKeyPress = [this](int& key) { TypeAhead(key); };
    NewCustName.SetVisible(false);
    OpenInvoices.SetSorted(true);
    OpenInvoices.SetVisible(false);
    OpenInvoices.OnClick = [this] { clicks.push_back("OpenInvoices:" + OpenInvoices.Text()); };
    InvoicesLabel.SetCaption("Open Invoices");
    InvoicesLabel.SetVisible(false);
    Font field;
    field.name = "Arial";
    field.size = 8.25;
    Amount.SetFont(field);

    CCFrame.SetCaption("Credit Card Info");
    ACHFrame.SetCaption("ACH Info");
    CCNumber.SetContainer(CCFrame);
    // Makes snapshots mask the number; Text() still returns it in full to the form's own code.
    CCNumber.SetSensitive(true);
    CCNumber.OnChange = [this] { CCNumber_Change(); };
    ExpDate.SetContainer(CCFrame);
    ExpDate.OnChange = [this] { ExpDate_Change(); };
    SecCode.SetContainer(ACHFrame);
    for (const char* code : {"CCD", "PPD", "TEL", "WEB"}) SecCode.AddItem(code);
    // Set before OnClick is attached, and setting Text raises no Click anyway, so SECDesc stays
    // empty until a code is chosen.
    SecCode.SetText("TEL");
    SecCode.OnClick = [this] { SECDesc.SetText("description of " + SecCode.Text()); };
    SECDesc.SetContainer(ACHFrame);
    SECDesc.SetLocked(true);

    Command1.SetCaption("Process and Close");
    Command2.SetCaption("Process and New");
    Command2.SetDefault(true);
    Cancelbutton.SetCaption("Cancel");
    Cancelbutton.SetCancel(true);
    Command1.OnClick = [this] { clicks.push_back("Command1"); };
    Command2.OnClick = [this] { clicks.push_back("Command2"); };
    Cancelbutton.OnClick = [this] { Cancelbutton_Click(); };
    CreateNewCustomer.OnClick = [this] { CreateNewCustomer_Click(); };
  }

  Line HeaderLine{this, "HeaderLine"};
  Image KestrunOrvalisLogo{this, "KestrunOrvalisLogo"};
  Image CindralLogo{this, "CindralLogo"};
  TextBox CompanyName{this, "CompanyName"};
  CheckBox CreateNewCustomer{this, "CreateNewCustomer"};
  Frame ApplyFrame{this, "ApplyFrame"};
  ControlArray<OptionButton> ApplyMethod{this, "ApplyMethod", {1, 0, 2, 3}};
  ComboBox CustomerList{this, "CustomerList"};
  TextBox NewCustName{this, "NewCustName"};
  Label InvoicesLabel{this, "InvoicesLabel"};
  ComboBox OpenInvoices{this, "OpenInvoices"};
  TextBox Amount{this, "Amount"};
  ControlArray<OptionButton> PaymentType{this, "PaymentType", {0, 1}};
  Frame CCFrame{this, "CCFrame"};
  TextBox CCNumber{this, "CCNumber"};
  TextBox ExpDate{this, "ExpDate"};
  Frame ACHFrame{this, "ACHFrame"};
  ComboBox SecCode{this, "SecCode"};
  TextBox SECDesc{this, "SECDesc"};
  CommandButton Command1{this, "Command1"};
  CommandButton Command2{this, "Command2"};
  CommandButton Cancelbutton{this, "Cancelbutton"};

  // What the handlers saw, in order.
  std::vector<std::string> clicks;
  // The marker differs from an empty string, so a test can tell "load never ran" from "load ran
  // and found the box empty".
  std::string company_seen_at_load = "<not loaded>";
  int loads = 0;

  // Safe to call again at any time, because it derives everything from the current values. Option
  // 0 shows the invoice list, option 2 offers the new-customer box, and options 1 and 3 show
  // neither.
  void HideShow() {
    const bool specific = ApplyMethod[0].Value();
    const bool receipt = ApplyMethod[2].Value();
    OpenInvoices.SetVisible(specific);
    InvoicesLabel.SetVisible(specific);
    CreateNewCustomer.SetVisible(receipt);
    if (!receipt) {
      // The click handler calls HideShow again from inside this call. The box is already unchecked
      // by then, so the inner SetValue changes nothing, raises nothing, and the recursion ends
      // after one level.
      CreateNewCustomer.SetValue(vbUnchecked);  // runs its click handler when it was ticked
      NewCustName.SetText("");
    }
    const bool card = PaymentType[0].Value();
    CCFrame.SetVisible(card);
    ACHFrame.SetVisible(!card);
    // Read only after the unticking above. Read earlier, it could still be checked, and this outer
    // call would undo the inner one by showing NewCustName and hiding CustomerList.
    const bool create = CreateNewCustomer.Value() == vbChecked;
    NewCustName.SetVisible(create);
    CustomerList.SetVisible(!create);
  }

 protected:
  void Form_Load() override {
    ++loads;
    // Taken first, so it records the box as it was before the statement that caused the load makes
    // its assignment.
    company_seen_at_load = CompanyName.Text();
    KestrunOrvalisLogo.SetVisible(false);
    CindralLogo.SetVisible(true);
    SetCaption("Cindral KJ - Process Payment");
    // Added at load rather than in the constructor; an unload drops them, so a second load ends
    // with four entries again and not eight. The leading empty entry gives TypeAhead something to
    // select when nothing is typed.
    for (const char* name : {"", "zeta", "Alpha", "beta"}) CustomerList.AddItem(name);
    for (const char* number : {"", "9", "10", "100"}) OpenInvoices.AddItem(number);
    HideShow();
  }

 private:
  void ApplyMethod_Click(int index) {
    // Recorded before HideShow, so that a click raised by the unticking there comes after this
    // entry.
    clicks.push_back("ApplyMethod(" + std::to_string(index) + ")");
    HideShow();
  }
  void CreateNewCustomer_Click() {
    clicks.push_back("CreateNewCustomer=" + std::to_string(CreateNewCustomer.Value()));
    HideShow();
  }
  void Cancelbutton_Click() {
    clicks.push_back("Cancelbutton");
    Hide();
    Unload();
  }
  // Removes `chars` from the box and keeps the caret after what the user typed.
  static void RemoveChars(TextBox& box, const std::string& chars) {
    const std::string text = box.Text();
    std::string kept;
    int caret = box.SelStart();
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
      if (chars.find(text[i]) == std::string::npos) {
        kept += text[i];
      } else if (i < box.SelStart()) {
        // Only removed characters left of the caret move it. With "12/" and the caret at 3, the
        // slash at position 2 is dropped and the caret becomes 2; a slash to the right of the
        // caret would leave it alone.
        --caret;
      }
    }
    // Nothing to remove means no write, so the caret and selection stay put. It also stops the
    // recursion should SetText raise Change again, since the cleaned text comes back unchanged.
    if (kept == text) return;
    box.SetText(kept);
    box.SetSelStart(caret);
  }
  void CCNumber_Change() { RemoveChars(CCNumber, " "); }
  void ExpDate_Change() { RemoveChars(ExpDate, "/-"); }
  // A handler that takes over the key: completes against the entries and cancels the key.
  void TypeAhead(int& key) {
    // Only the text left of the caret counts as typed; the rest is the selected completion of an
    // earlier key. With "beta" and the caret at 1, the typed part is "b".
    std::string typed = CustomerList.Text().substr(0, CustomerList.SelStart());
    if (key == vbKeyBack) {
      // pop_back on an empty string is undefined, so backspace at the start leaves the search
      // empty.
      if (!typed.empty()) typed.pop_back();
    } else {
      typed += static_cast<char>(key);
    }
    // Cancelled before the search, so a key that continues no entry is swallowed too, and text and
    // selection stay as they were.
    key = 0;
    for (int i = 0; i < CustomerList.ListCount(); ++i) {
      std::string entry = CustomerList.List(i);
      std::string head = entry.substr(0, typed.size());
      auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
      };
      // An entry shorter than the typed text yields a shorter head and cannot match, which keeps
      // the subtraction for the selection length from wrapping. An empty search matches the first
      // entry, whatever it is.
      if (upper(head) == upper(typed)) {
        // This raises Click, and the handler already sees the new entry as Text. The caret and
        // selection are set last: for 'B' the caret goes to 1 and the 3 characters "eta" are
        // selected, so the next key replaces them.
        CustomerList.SetListIndex(i);
        CustomerList.SetText(entry);
        CustomerList.SetSelStart(static_cast<int>(typed.size()));
        CustomerList.SetSelLength(static_cast<int>(entry.size() - typed.size()));
        return;
      }
    }
  }
};

class PaymentFormTest : public ::testing::Test {
 protected:
  // Declaration order matters: the runtime is built on the host and the form comes from the
  // runtime, and they are destroyed in reverse.
  ScriptedHost host;
  Runtime rt{host, RuntimeOptions{.scripted_user = true}};
  PaymentTestForm& form = rt.Get<PaymentTestForm>();

  void Open(const std::string& company) {
    form.CompanyName.SetText(company);  // the first touch loads the form
    form.Show();
  }
};

TEST_F(PaymentFormTest, FirstTouchLoadsTheFormBeforeTheTouchingStatementGoesOn) {
  // Looking the form up in the fixture built it but did not load it; only touching a control does.
  EXPECT_FALSE(form.IsLoaded());
  EXPECT_TRUE(rt.LoadedForms().empty());

  Open("Company A");

  EXPECT_EQ(form.loads, 1);
  EXPECT_EQ(form.company_seen_at_load, "") << "Form_Load ran before the assignment";
  EXPECT_EQ(form.CompanyName.Text(), "Company A");
  EXPECT_EQ(form.Caption(), "Cindral KJ - Process Payment");
  EXPECT_FALSE(form.KestrunOrvalisLogo.Visible());
  EXPECT_TRUE(form.CindralLogo.Visible());
  ASSERT_EQ(rt.LoadedForms().size(), 1u);
  EXPECT_EQ(rt.LoadedForms()[0], &form);

  // The single instance: a second look-up is the same form, and touching it again loads nothing.
  EXPECT_EQ(&rt.Get<PaymentTestForm>(), &form);
  form.Amount.SetText("12.00");
  EXPECT_EQ(form.loads, 1);
}

TEST_F(PaymentFormTest, CancelUnloadsAndTheNextOpeningStartsFromTheDesign) {
  Open("Company A");
  form.Amount.TypeText("5");
  form.ApplyMethod[0].Click();
  ASSERT_TRUE(form.OpenInvoices.Visible());

  // Escape presses Cancelbutton, whose handler hides and unloads the form.
  EXPECT_TRUE(form.PressEscape());
  EXPECT_FALSE(form.IsLoaded());
  EXPECT_TRUE(rt.LoadedForms().empty());

  Open("Company B");
  EXPECT_EQ(form.loads, 2);
  EXPECT_EQ(form.company_seen_at_load, "");
  EXPECT_EQ(form.Amount.Text(), "");
  EXPECT_TRUE(form.ApplyMethod[1].Value());
  EXPECT_FALSE(form.ApplyMethod[0].Value());
  EXPECT_FALSE(form.OpenInvoices.Visible());
  EXPECT_EQ(form.CustomerList.ListCount(), 4) << "entries of the first load are gone";
}

TEST_F(PaymentFormTest, ApplyMethodGroupShowsAndHidesFieldsAndIsApartFromPaymentType) {
  Open("Company A");
  struct Case {
    int option;
    bool invoices_shown;
    bool create_shown;
  };
  // Option 1 is the design choice, so starting with 0 and ending with 1 makes each click a real
  // change and leaves option 1 chosen for the last check of this test.
  const Case cases[] = {{0, true, false}, {2, false, true}, {3, false, false}, {1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("option " + std::to_string(c.option));
    form.ApplyMethod[c.option].Click();
    for (int i : form.ApplyMethod.Indexes()) EXPECT_EQ(form.ApplyMethod[i].Value(), i == c.option);
    EXPECT_EQ(ChosenIndex(form.ApplyMethod), c.option);
    EXPECT_EQ(form.OpenInvoices.Visible(), c.invoices_shown);
    EXPECT_EQ(form.InvoicesLabel.Visible(), c.invoices_shown);
    EXPECT_EQ(form.CreateNewCustomer.Visible(), c.create_shown);
    // The payment type is another group (another container): untouched.
    EXPECT_TRUE(form.PaymentType[0].Value());
  }

  form.PaymentType[1].Click();
  EXPECT_FALSE(form.CCFrame.Visible());
  EXPECT_TRUE(form.ACHFrame.Visible());
  EXPECT_TRUE(form.SecCode.IsShown());
  EXPECT_FALSE(form.CCNumber.IsShown()) << "a hidden frame hides what it holds";
  EXPECT_TRUE(form.CCNumber.Visible()) << "its own property is unchanged";
  // Typing needs the control to be really shown, its container included, and not just its own
  // Visible property.
  EXPECT_THROW(form.CCNumber.TypeKey('4'), UiError);
  EXPECT_TRUE(form.ApplyMethod[1].Value());
}

TEST_F(PaymentFormTest, UntickingFromCodeRunsTheClickHandler) {
  Open("Company A");
  // The check box is visible only under option 2, so this must come before the tick.
  form.ApplyMethod[2].Click();
  form.CreateNewCustomer.Click();  // the user ticks it
  EXPECT_TRUE(form.NewCustName.Visible());
  EXPECT_FALSE(form.CustomerList.Visible());
  form.NewCustName.TypeText("New Co");
  form.clicks.clear();

  // Choosing another apply method: HideShow unticks the box from code, which runs its handler.
  form.ApplyMethod[3].Click();

  // The option's handler records itself first, then its HideShow unticks the box and the nested
  // handler adds the second entry.
  EXPECT_EQ(form.clicks,
            (std::vector<std::string>{"ApplyMethod(3)", "CreateNewCustomer=0"}));
  EXPECT_EQ(form.CreateNewCustomer.Value(), vbUnchecked);
  EXPECT_FALSE(form.NewCustName.Visible());
  EXPECT_EQ(form.NewCustName.Text(), "");
  EXPECT_TRUE(form.CustomerList.Visible());

  // Setting the value it already has raises nothing.
  form.clicks.clear();
  form.CreateNewCustomer.SetValue(vbUnchecked);
  EXPECT_TRUE(form.clicks.empty());
}

TEST_F(PaymentFormTest, KeyPressHandlerTakesTheKeyAndSelectsThroughListIndex) {
  Open("Company A");
  EXPECT_EQ(form.CustomerList.Entries(),
            (std::vector<std::string>{"", "Alpha", "beta", "zeta"}));

  // The search "B" passes over "" and "Alpha" and meets "beta" at index 2, ignoring case.
  form.CustomerList.TypeKey('B');
  EXPECT_EQ(form.CustomerList.Text(), "beta");
  EXPECT_EQ(form.CustomerList.ListIndex(), 2);
  EXPECT_EQ(form.CustomerList.SelStart(), 1);
  EXPECT_EQ(form.CustomerList.SelLength(), 3);
  EXPECT_EQ(form.clicks, (std::vector<std::string>{"CustomerList:beta"}))
      << "setting ListIndex from the handler raises Click; setting Text does not";

  form.CustomerList.TypeKey('x');  // continues no entry: the handler cancels the key
  EXPECT_EQ(form.CustomerList.Text(), "beta");
  EXPECT_EQ(form.clicks.size(), 1u);

  form.CustomerList.TypeKey(vbKeyBack);  // caret after "b": empty search picks the empty entry
  EXPECT_EQ(form.CustomerList.Text(), "");
  EXPECT_EQ(form.CustomerList.ListIndex(), 0);
}

TEST_F(PaymentFormTest, ChangeHandlersCleanWhatIsTypedOrPasted) {
  Open("Company A");
  form.CCNumber.Paste("4111 1111 1111 1111");
  EXPECT_EQ(form.CCNumber.Text(), "4111111111111111");
  // Each key raises Change. The slash goes as soon as it is typed, and the restored caret at 2
  // lets "25" land after "12".
  form.ExpDate.TypeText("12/25");
  EXPECT_EQ(form.ExpDate.Text(), "1225");
  form.ExpDate.SetText("");
  form.ExpDate.TypeText("12-2");
  EXPECT_EQ(form.ExpDate.Text(), "122");

  // The card number never reaches a snapshot in full.
  const FormSnapshot snap = form.Snapshot();
  // Sixteen digits become twelve stars and the last four digits.
  EXPECT_EQ(*snap.Find("CCNumber")->Get("Text"), "************1111");
  EXPECT_EQ(snap.ToText().find("4111111111111111"), std::string::npos);
}

TEST_F(PaymentFormTest, EnterPressesTheDefaultButtonAndEscTheCancelButton) {
  Open("Company A");
  form.Amount.TypeText("10");
  EXPECT_TRUE(form.PressEnter());
  EXPECT_EQ(form.clicks, (std::vector<std::string>{"Command2"}));
  EXPECT_EQ(form.ActiveControl(), &form.Amount) << "Enter does not move the focus";

  // A focused button takes Enter itself.
  form.Command1.Click();
  form.clicks.clear();
  EXPECT_TRUE(form.PressEnter());
  EXPECT_EQ(form.clicks, (std::vector<std::string>{"Command1"}));

  // A disabled default button does not answer; the key goes to the focused control.
  form.Command2.SetEnabled(false);
  int seen = -1;
  form.Amount.OnKeyPress = [&](int& key) { seen = key; };
  form.Amount.Click();
  form.clicks.clear();
  // False tells that no button took Enter; the key went to the Amount handler instead.
  EXPECT_FALSE(form.PressEnter());
  EXPECT_EQ(seen, vbKeyReturn);
  EXPECT_TRUE(form.clicks.empty());

  EXPECT_TRUE(form.PressEscape());
  EXPECT_EQ(form.clicks, (std::vector<std::string>{"Cancelbutton"}));
  EXPECT_FALSE(form.IsLoaded());
}

TEST_F(PaymentFormTest, SecCodeClickFollowsListIndexAndNotText) {
  Open("Company A");
  // Shows ACHFrame, without which typing into SECDesc below would throw.
  form.PaymentType[1].Click();
  form.SecCode.SetText("PPD");
  EXPECT_EQ(form.SecCode.ListIndex(), 1) << "the index follows the text";
  EXPECT_EQ(form.SECDesc.Text(), "") << "setting Text raises no Click";
  form.SecCode.SetListIndex(3);
  EXPECT_EQ(form.SecCode.Text(), "WEB");
  EXPECT_EQ(form.SECDesc.Text(), "description of WEB");
  // The match ignores case, and choosing as the user does raises Click, unlike SetText.
  form.SecCode.ChooseText("ccd");
  EXPECT_EQ(form.SECDesc.Text(), "description of CCD");
  form.SECDesc.TypeKey('x');
  EXPECT_EQ(form.SECDesc.Text(), "description of CCD") << "a locked box takes keys, edits nothing";
}

TEST_F(PaymentFormTest, MessageBoxesAreCapturedInOrder) {
  Open("Company A");
  // Three answers serve four dialogs, because the OK-only box takes none: vbNo goes to "Process
  // anyway?", "secret" to the input box and vbYes to "Sure?".
  host.AnswerMessageBox(vbNo).AnswerInputBox("secret").AnswerMessageBox(vbYes);
  // Replaces the handler set in the constructor, so this click adds nothing to clicks.
  form.Command1.OnClick = [this] {
    rt.MsgBox("Amount is required", vbOKOnly + vbExclamation, std::string("Cindral KJ"));
    if (rt.MsgBox("Process anyway?", vbYesNo + vbQuestion) == vbNo) {
      const std::string pw = rt.InputBox("Password", std::string("Cindral KJ"), "", true);
      // The password is compared first, so a wrong one would skip "Sure?" and leave its answer
      // pending.
      if (pw == "secret" && rt.MsgBox("Sure?", vbYesNo) == vbYes) form.Unload();
    }
  };
  form.Command1.Click();

  EXPECT_FALSE(form.IsLoaded());
  EXPECT_EQ(host.MessageBoxTexts(),
            (std::vector<std::string>{"Amount is required", "Process anyway?", "Sure?"}));
  // Shown also counts the input box, which MessageBoxTexts leaves out.
  ASSERT_EQ(host.Shown().size(), 4u);
  EXPECT_EQ(host.Shown()[0].title, std::optional<std::string>("Cindral KJ"));
  EXPECT_EQ(host.Shown()[0].buttons, vbOKOnly + vbExclamation);
  // A box opened without a title is recorded as having none, not as an empty string.
  EXPECT_EQ(host.Shown()[1].title, std::nullopt);
  EXPECT_EQ(host.Shown()[2].kind, DialogKind::kInputBox);
  EXPECT_EQ(host.Shown()[2].answer_text, "******") << "masked entry is recorded masked";
  EXPECT_EQ(host.PendingAnswers(), 0u);
  EXPECT_TRUE(host.Failures().empty());
}

}  // namespace
}  // namespace platform::ui
