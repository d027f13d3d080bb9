// The browser page's side of the forms: the access token, the state the page draws from (with
// its secrets kept out), and the person's actions decoded and run as user actions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/ui/web_protocol.h"

namespace platform::ui {
namespace {

TEST(WebTokenTest, TokensAreLongRandomHex) {
  const std::string a = NewWebToken();
  const std::string b = NewWebToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(WebTokenTest, OnlyTheWholeTokenMatches) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string given;
    bool matches;
  };
  const Case cases[] = {
      {token, true},
      {"", false},
      {token.substr(0, 31), false},                 // a prefix
      {token + "0", false},                         // longer
      {"1" + token.substr(1), false},               // first character differs
      {token.substr(0, 31) + "e", false},           // last character differs
      {"0123456789ABCDEF0123456789ABCDEF", false},  // letter case counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(WebTokenMatches(token, c.given), c.matches);
  }
  // A host without a token lets nobody in, not even an empty token.
  EXPECT_FALSE(WebTokenMatches("", ""));
}

TEST(WebLogTextTest, RequestTextNeverStartsALineAndIsBounded) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string line;
  };
  const Case cases[] = {
      {"/api/state", 200, "/api/state"},
      {"/x\r\nthe windows are at http://evil", 200, "/x\\x0D\\x0Athe windows are at http://evil"},
      {"\x1b[2J\x7f", 200, "\\x1B[2J\\x7F"},
      {"a\\x0Ab", 200, "a\\\\x0Ab"},  // a backslash in the text cannot pass for an escape
      {"caf\xC3\xA9 \xE2\x82\xAC", 200, "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\xC2\x9B" "31m", 200, "\\xC2\\x9B31m"},  // C1 control (CSI)
      {"\xE9\xC0\xAF\xED\xA0\x80", 200, "\\xE9\\xC0\\xAF\\xED\\xA0\\x80"},
      {std::string(300, 'a'), 200, std::string(200, 'a') + "..."},
      {"abcdef", 3, "abc..."},
      // Characters that end a line in some readers or turn the order a line shows in.
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", 200, "a\\u2028b\\u2029c"},
      {"\xE2\x80\x8E\xE2\x80\x8F", 200, "\\u200e\\u200f"},
      {"a\xD8\x9C" "b", 200, "a\\u061cb"},  // the Arabic letter mark
      {"\xD8\x9B\xD8\x9D", 200, "\xD8\x9B\xD8\x9D"},  // its neighbours pass
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", 200,
       "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", 200,
       "\\u2066\\u2067\\u2068\\u2069"},
      // Their neighbours pass as they are.
      {"\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", 200,
       "\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(WebLogText(c.text, c.max), c.line);
  }
}

TEST(JsonQuoteTest, EscapesWhatJsonAndAPageNeed) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\r\nb\tc", R"("a\r\nb\tc")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"</script><b>&", R"("\u003c/script\u003e\u003cb\u003e\u0026")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xB3", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xB3\""},
      // Not UTF-8: each byte taken as Latin-1 (Windows texts, a cut sequence, overlong forms,
      // surrogates), so the page always gets valid JSON.
      {"caf\xE9", R"("caf\u00e9")"},
      {"\xE2\x82", R"("\u00e2\u0082")"},
      {"\xC0\xAF", R"("\u00c0\u00af")"},
      {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonQuote(c.text), c.json);
  }
}

class Payment : public Form {
 public:
  explicit Payment(Runtime& rt) : Form(rt, "Payment") {
    SetCaption("Take a \"payment\"");
    Password.SetPasswordChar("*");
    CardNumber.SetSensitive(true);
    Card.SetCaption("Card");
    CardNumber.SetContainer(Card);
    Customer.AddItem("Acme Tools");
    Customer.AddItem("Blue Sky Bakery");
    Process.SetCaption("Process");
    Process.SetEnabled(false);
    Process.OnClick = [this] { ++processed; };
    Check.OnClick = [this] { ++checked; };
    Password.OnKeyPress = [](int& key) {
      if (key == ' ') key = 0;  // the form's own rule: no blanks
    };
  }
  TextBox Password{this, "Password"};
  Frame Card{this, "Card"};
  TextBox CardNumber{this, "CardNumber"};
  ComboBox Customer{this, "Customer"};
  CommandButton Process{this, "Process"};
  CheckBox Check{this, "Check"};
  Grid Lines{this, "Lines"};
  int processed = 0;
  int checked = 0;

 protected:
  void Form_QueryUnload(int& cancel, int mode) override {
    unload_modes.push_back(mode);
    cancel = keep_open ? 1 : 0;
  }

 public:
  std::vector<int> unload_modes;
  bool keep_open = false;
};

class Hidden : public Form {
 public:
  explicit Hidden(Runtime& rt) : Form(rt, "Hidden") {}
  TextBox Secret{this, "Secret"};
};

class WebFormsTest : public ::testing::Test {
 protected:
  WebFormsTest() {
    pay.Show();
    pay.Password.SetText("s3cret pw");
    pay.CardNumber.SetText("4111111111111111");
  }
  ScriptedHost host;
  Runtime rt{host};
  Payment& pay = rt.Get<Payment>();

  std::string Run(std::vector<std::pair<std::string, std::string>> fields) {
    std::multimap<std::string, std::string> m(fields.begin(), fields.end());
    std::string error;
    auto event = ParseWebEvent(m, error);
    if (!event) return "parse: " + error;
    return ApplyWebEvent(rt, *event);
  }
};

TEST_F(WebFormsTest, StateShowsShownFormsWithSecretsMasked) {
  rt.Get<Hidden>().Secret.SetText("loaded but hidden");  // loads, never shown
  const std::string json = ShownFormsJson(rt);

  EXPECT_EQ(json.find("s3cret"), std::string::npos);
  EXPECT_EQ(json.find("411111111111"), std::string::npos);
  EXPECT_NE(json.find(R"("Text":"*********")"), std::string::npos);
  EXPECT_NE(json.find(R"("Text":"************1111")"), std::string::npos);
  EXPECT_EQ(json.find("Hidden"), std::string::npos);
  EXPECT_NE(json.find(R"("name":"CardNumber","index":-1,"type":"TextBox","container":"Card")"),
            std::string::npos);
  EXPECT_NE(json.find(R"x("List(1)":"Blue Sky Bakery")x"), std::string::npos);
  EXPECT_NE(json.find(R"("Caption":"Take a \"payment\"")"), std::string::npos);

  // Python's json module, an independent reader, takes the text as it stands.
  const std::string path = ::testing::TempDir() + "/web_state.json";
  std::ofstream(path) << json;
  const std::string check =
      "python3 -c 'import json,sys; f=json.load(open(sys.argv[1])); "
      "assert f[0][\"name\"]==\"Payment\" and len(f)==1' " + path;
  EXPECT_EQ(std::system(check.c_str()), 0);
  std::remove(path.c_str());
}

// The page stacks windows by this number: a window the program shows, or shows once more while it
// is shown (a list opening a record's window that is already up), comes over the others.
TEST_F(WebFormsTest, EachShowNumbersTheFormItBringsForward) {
  auto activated = [&](const char* form) {
    const std::string json = ShownFormsJson(rt);
    const std::string head = std::string(R"({"name":")") + form + R"(","activated":)";
    const std::size_t at = json.find(head);
    if (at == std::string::npos) return 0ull;
    return std::stoull(json.substr(at + head.size()));
  };
  Hidden& other = rt.Get<Hidden>();
  other.Show();
  const auto first = activated("Payment");
  EXPECT_GT(first, 0u);
  EXPECT_GT(activated("Hidden"), first);
  pay.Show();  // already shown
  EXPECT_GT(activated("Payment"), activated("Hidden"));
  other.Hide();
  other.Show();
  EXPECT_GT(activated("Hidden"), activated("Payment"));
}

TEST_F(WebFormsTest, StateTakesSnapshotsWithoutLoadingForms) {
  rt.Get<Hidden>();  // made, not loaded
  ShownFormsJson(rt);
  EXPECT_FALSE(rt.IsLoaded<Hidden>());
}

TEST_F(WebFormsTest, KeysEditAMaskedBoxAtTheCaretThroughKeyPress) {
  pay.Password.SetText("");
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Password"}, {"action", "key"}, {"code", "97"}}), "");
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Password"}, {"action", "key"}, {"code", "32"}}), "");
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Password"}, {"action", "key"}, {"code", "99"}}), "");
  // The caret moved back to 1 on the page: the next key goes there.
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Password"}, {"action", "key"}, {"code", "98"},
                 {"selstart", "1"}, {"sellength", "0"}}), "");
  EXPECT_EQ(pay.Password.Text(), "abc");
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Password"}, {"action", "key"}, {"code", "8"},
                 {"selstart", "0"}, {"sellength", "2"}}), "");
  EXPECT_EQ(pay.Password.Text(), "c");
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Password"}, {"action", "paste"},
                 {"text", "xy"}, {"selstart", "0"}, {"sellength", "0"}}), "");
  EXPECT_EQ(pay.Password.Text(), "xyc");
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Password"}, {"action", "press"},
                 {"code", std::to_string(vbKeyDelete)}, {"selstart", "0"}, {"sellength", "0"}}), "");
  EXPECT_EQ(pay.Password.Text(), "yc");
  EXPECT_TRUE(pay.Password.HasFocus());
}

// Text that came into a box on the page without keys (an input method, dictation, a tool that
// set it) reaches the program whole: the program holds what the page shows.
TEST_F(WebFormsTest, TextWithoutKeysReachesTheProgramWhole) {
  int changes = 0;
  pay.CardNumber.OnChange = [&] { ++changes; };
  pay.CardNumber.SetMaxLength(6);
  pay.CardNumber.SetText("25");
  changes = 0;
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "CardNumber"}, {"action", "input"},
                 {"text", "2577"}, {"selstart", "4"}, {"sellength", "0"}}), "");
  EXPECT_EQ(pay.CardNumber.Text(), "2577");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(pay.CardNumber.HasFocus());
  EXPECT_EQ(pay.CardNumber.SelStart(), 4);
  // The same text again changes nothing; a longer one is cut to MaxLength.
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "CardNumber"}, {"action", "input"},
                 {"text", "2577"}}), "");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "CardNumber"}, {"action", "input"},
                 {"text", "25770000"}}), "");
  EXPECT_EQ(pay.CardNumber.Text(), "257700");
  // A combo box's typed text.
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Customer"}, {"action", "input"},
                 {"text", "Blue Sky"}}), "");
  EXPECT_EQ(pay.Customer.Text(), "Blue Sky");
  // A locked box keeps its text.
  pay.Password.SetText("abc");
  pay.Password.SetLocked(true);
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Password"}, {"action", "input"},
                 {"text", "xyz"}}), "");
  EXPECT_EQ(pay.Password.Text(), "abc");
}

TEST_F(WebFormsTest, ActionsRunAsUserActionsAndRefusalsAreReported) {
  // A disabled button refuses the click, as it would refuse a person's.
  EXPECT_NE(Run({{"form", "Payment"}, {"control", "Process"}, {"action", "click"}}), "");
  EXPECT_EQ(pay.processed, 0);
  pay.Process.SetEnabled(true);
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Process"}, {"action", "click"}}), "");
  EXPECT_EQ(pay.processed, 1);

  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Check"}, {"action", "click"}}), "");
  EXPECT_EQ(pay.Check.Value(), vbChecked);
  EXPECT_EQ(pay.checked, 1);

  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Customer"}, {"action", "choose"}, {"row", "1"}}), "");
  EXPECT_EQ(pay.Customer.Text(), "Blue Sky Bakery");
  EXPECT_NE(Run({{"form", "Payment"}, {"control", "Customer"}, {"action", "choose"}, {"row", "7"}}), "");

  pay.Lines.SetRows(3);
  pay.Lines.SetCols(2);
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Lines"}, {"action", "cell"}, {"row", "2"}, {"col", "1"}}), "");
  EXPECT_EQ(pay.Lines.Row(), 2);
  EXPECT_EQ(pay.Lines.Col(), 1);

  // Actions a control does not take, and names that are not there.
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Process"}, {"action", "choose"}, {"row", "0"}}),
            "CommandButton Process takes no choose");
  EXPECT_EQ(Run({{"form", "Payment"}, {"control", "Nope"}, {"action", "click"}}),
            "no control Nope on Payment");
  EXPECT_EQ(Run({{"form", "Hidden"}, {"control", "Secret"}, {"action", "click"}}),
            "no window Hidden is open");
}

TEST_F(WebFormsTest, TheCloseBoxAsksTheFormFirst) {
  pay.keep_open = true;
  EXPECT_EQ(Run({{"form", "Payment"}, {"action", "close"}}), "");
  EXPECT_TRUE(pay.IsLoaded());
  pay.keep_open = false;
  EXPECT_EQ(Run({{"form", "Payment"}, {"action", "close"}}), "");
  EXPECT_FALSE(pay.IsLoaded());
  EXPECT_EQ(pay.unload_modes, (std::vector<int>{vbFormControlMenu, vbFormControlMenu}));
}

// A progress window: each line put on top of a multi-line box, the window refreshed.
class Progress : public Form {
 public:
  explicit Progress(Runtime& rt) : Form(rt, "Progress") {
    Messages.SetMultiLine(true);
    Notes.SetMultiLine(true);
    Notes.SetPasswordChar("*");
  }
  TextBox Messages{this, "Messages"};
  TextBox Notes{this, "Notes"};
};

// What a publish reads from the boxes and what a page that has the previous state is sent, for
// the line put on top of a text of `lines` lines.
struct LineCost {
  std::uint64_t read = 0;
  std::size_t sent = 0;
  std::string texts;  // the journal's part for that page
};

LineCost CostOfLineOnTop(Runtime& rt, WebTextJournal& journal, std::uint64_t& version, int lines,
                         const std::string& line) {
  Progress& f = rt.Get<Progress>();
  f.Messages.SetText("");
  LineCost cost;
  // The lines below, published (the page has them), then the line on top.
  for (int i = 0; i < lines; ++i) {
    f.Messages.PrependText(line);
    if (i + 2 < lines) continue;
    const std::uint64_t read = journal.BytesRead();
    const ShownForms shown = ShownFormsWithPictures(rt, LongTexts::kByRevision);
    journal.Take(shown.long_texts, ++version);
    cost.read = journal.BytesRead() - read;
    cost.texts = journal.Json(version - 1);
    cost.sent = shown.json.size() + cost.texts.size();
  }
  return cost;
}

TEST(WebTextJournalTest, ALineOnTopCostsTheSameAtAnyLengthOfTheText) {
  ScriptedHost host;
  Runtime rt{host};
  Progress& f = rt.Get<Progress>();
  f.Show();
  f.Notes.SetText("a secret\r\nnote");
  WebTextJournal journal;
  std::uint64_t version = 0;
  const std::string line = "Trans ID: 9000123  Imported.  Transaction ID:9000123\r\n";
  const LineCost at_100 = CostOfLineOnTop(rt, journal, version, 100, line);
  const std::uint64_t revision = f.Messages.TextRevision();
  const LineCost at_10000 = CostOfLineOnTop(rt, journal, version, 10000, line);

  for (const LineCost* cost : {&at_100, &at_10000}) {
    EXPECT_EQ(cost->read, line.size()) << "only the new line is read from the box";
  }
  EXPECT_LE(at_10000.sent, at_100.sent + 4) << at_100.sent << " bytes at 100 lines";
  EXPECT_EQ(at_100.texts, R"({"Progress.Messages":{"revision":)" + std::to_string(revision) +
                              R"(,"parts":2,"from":1,"head":"Trans ID: 9000123  Imported.  )"
                              R"(Transaction ID:9000123\r\n"}})");

  // A page with no state yet, or one from before the last replacement, gets the whole text; the
  // masked box is no long text and stays masked in the windows' description.
  const std::string whole = journal.Json(0);
  const std::string expected = R"({"Progress.Messages":{"revision":)" +
                               std::to_string(f.Messages.TextRevision()) +
                               R"(,"parts":2,"text":)" + JsonQuote(f.Messages.Text()) + "}}";
  EXPECT_TRUE(whole == expected) << whole.substr(0, 80) << " (" << whole.size() << " bytes)";
  EXPECT_TRUE(journal.Json(version - 2) == whole) << "a page from before the replacement";
  const std::string forms = ShownFormsWithPictures(rt, LongTexts::kByRevision).json;
  EXPECT_EQ(forms.find("Transaction ID"), std::string::npos);
  EXPECT_NE(forms.find(R"("Text":"**************")"), std::string::npos);
  EXPECT_EQ(forms.find("secret"), std::string::npos);
}

TEST(WebTextJournalTest, APageGetsEveryLineSinceItsStateAndTheWholeTextAfterAReplacement) {
  ScriptedHost host;
  Runtime rt{host};
  Progress& f = rt.Get<Progress>();
  f.Show();
  WebTextJournal journal;
  const auto take = [&](std::uint64_t version) {
    return journal.Take(ShownFormsWithPictures(rt, LongTexts::kByRevision).long_texts, version);
  };
  f.Messages.SetText("first\r\n");
  EXPECT_TRUE(take(1));
  EXPECT_FALSE(take(2)) << "nothing new";
  f.Messages.PrependText("second\r\n");
  f.Messages.PrependText("third\r\n");
  EXPECT_TRUE(take(3));
  f.Messages.PrependText("fourth\r\n");
  (void)f.Messages.Text();  // the parts joined in the box: still only the new line is read
  EXPECT_TRUE(take(5));
  const std::string r = std::to_string(f.Messages.TextRevision());
  EXPECT_EQ(journal.Json(1), R"({"Progress.Messages":{"revision":)" + r +
                                 R"(,"parts":3,"from":1,"head":"fourth\r\nthird\r\nsecond\r\n"}})")
      << "the parts after version 1, newest first";
  EXPECT_EQ(journal.Json(4), R"({"Progress.Messages":{"revision":)" + r +
                                 R"(,"parts":3,"from":2,"head":"fourth\r\n"}})");
  EXPECT_EQ(journal.Json(5),
            R"({"Progress.Messages":{"revision":)" + r + R"(,"parts":3,"from":3,"head":""}})");

  f.Messages.SetText("replaced\r\n");
  EXPECT_TRUE(take(6));
  const std::string r2 = std::to_string(f.Messages.TextRevision());
  EXPECT_NE(r2, r);
  EXPECT_EQ(journal.Json(5),
            R"({"Progress.Messages":{"revision":)" + r2 + R"(,"parts":1,"text":"replaced\r\n"}})");

  // Unloading puts the design text back: a replacement too, even when it is as long.
  f.Messages.SetText("");
  EXPECT_TRUE(take(7));
  f.Unload();
  f.Show();
  EXPECT_TRUE(take(8));
  EXPECT_EQ(journal.Json(7), R"({"Progress.Messages":{"revision":)" +
                                 std::to_string(f.Messages.TextRevision()) +
                                 R"(,"parts":1,"text":""}})");
  f.Hide();
  EXPECT_TRUE(take(9)) << "the window went";
  EXPECT_EQ(journal.Json(0), "{}");
}

TEST(WebEventParseTest, RefusesMalformedFields) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Fields fields;
    std::string error;
  };
  const std::string long_text(kMaxWebText + 1, 'x');
  const Case cases[] = {
      {{{"action", "click"}, {"control", "OK"}}, "no form named"},
      {{{"form", ""}, {"action", "click"}}, "no form named"},
      {{{"form", std::string(300, 'F')}, {"action", "click"}}, "no form named"},
      {{{"form", "F"}}, "no action named"},
      {{{"form", "F"}, {"action", "format"}}, "unknown action"},
      {{{"form", "F"}, {"action", "click"}}, "no control named"},
      {{{"form", "F"}, {"action", "key"}, {"control", "T"}, {"code", "x"}},
       "a number field is not a number in range"},
      {{{"form", "F"}, {"action", "key"}, {"control", "T"}, {"code", "65536"}},
       "a number field is not a number in range"},
      {{{"form", "F"}, {"action", "key"}, {"control", "T"}, {"code", "12 "}},
       "a number field is not a number in range"},
      {{{"form", "F"}, {"action", "cell"}, {"control", "G"}, {"row", "-2"}},
       "a number field is not a number in range"},
      {{{"form", "F"}, {"action", "key"}, {"control", "T"}, {"selstart", ""}},
       "a number field is not a number in range"},
      {{{"form", "F"}, {"action", "paste"}, {"control", "T"}, {"text", long_text}}, "text too long"},
      {{{"form", "F"}, {"action", "click"}, {"control", "B"}, {"page", "a b"}}, "bad page name"},
      {{{"form", "F"}, {"action", "click"}, {"control", "B"}, {"page", std::string(41, 'a')}},
       "bad page name"},
      {{{"form", "F"}, {"action", "click"}, {"control", "B"}, {"box:F.T", long_text}},
       "too many or too long boxes"},
  };
  for (const Case& c : cases) {
    std::multimap<std::string, std::string> m(c.fields.begin(), c.fields.end());
    std::string error;
    EXPECT_FALSE(ParseWebEvent(m, error).has_value()) << c.error;
    EXPECT_EQ(error, c.error);
  }

  std::multimap<std::string, std::string> ok{{"form", "F"},      {"action", "press"},
                                             {"control", "T"},   {"index", "3"},
                                             {"code", "37"},     {"shift", "1"},
                                             {"selstart", "2"},  {"sellength", "0"}};
  std::string error;
  auto e = ParseWebEvent(ok, error);
  ASSERT_TRUE(e.has_value()) << error;
  EXPECT_EQ(e->index, 3);
  EXPECT_EQ(e->code, 37);
  EXPECT_EQ(e->shift, 1);
  EXPECT_EQ(e->sel_start, 2);
  EXPECT_EQ(e->sel_length, 0);
  EXPECT_FALSE(e->position.has_value());

  // The boxes a click carries, and the most it may name.
  std::multimap<std::string, std::string> click{{"form", "F"}, {"action", "click"},
                                                {"control", "B"}, {"page", "a1B2"},
                                                {"box:F.Amount", "25.00"}, {"box:F.Name(2)", ""}};
  e = ParseWebEvent(click, error);
  ASSERT_TRUE(e.has_value()) << error;
  EXPECT_EQ(e->page, "a1B2");
  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(e->shown, (Shown{{"F.Amount", "25.00"}, {"F.Name(2)", ""}}));
  for (std::size_t i = 0; i < kMaxShownBoxes; ++i) click.emplace("box:F.T" + std::to_string(i), "");
  EXPECT_FALSE(ParseWebEvent(click, error).has_value());
  EXPECT_EQ(error, "too many or too long boxes");
}

// A button acts only when every box the page shows holds the same text in the program: a box
// another page changed refuses the click (and the form's Enter) until this page shows it. A
// masked box agrees both as typed and as the program's mask shows it.
TEST_F(WebFormsTest, AButtonActsOnlyOnTheTextsThePageShows) {
  pay.Process.SetEnabled(true);
  pay.Customer.SetText("Acme Tools");
  rt.Get<Hidden>();  // loaded, not shown: a page's box of it is passed over
  struct Case {
    std::string box;
    std::string shown;
    bool acts;
  };
  const Case cases[] = {
      {"Payment.Customer", "Acme Tools", true},
      {"Payment.Customer", "Blue Sky Bakery", false},
      {"Payment.Password", "s3cret pw", true},
      {"Payment.Password", "*********", true},
      {"Payment.Password", "s3cret pX", false},
      {"Payment.CardNumber", "4111111111111111", true},
      {"Payment.CardNumber", "************1111", true},
      {"Payment.CardNumber", "4111111111111112", false},
      {"Hidden.Secret", "anything", true},
      {"Payment.NoSuchBox", "anything", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box + " = " + c.shown);
    const int before = pay.processed;
    const std::string outcome = Run({{"form", "Payment"}, {"control", "Process"},
                                     {"action", "click"}, {"box:" + c.box, c.shown}});
    EXPECT_EQ(pay.processed - before, c.acts ? 1 : 0);
    EXPECT_EQ(outcome.empty(), c.acts) << outcome;
    if (!c.acts) {
      EXPECT_NE(outcome.find(c.box), std::string::npos) << outcome;
    }
  }
  // Two boxes, one of them changed elsewhere; and the form's Enter.
  EXPECT_NE(Run({{"form", "Payment"}, {"control", "Process"}, {"action", "click"},
                 {"box:Payment.Customer", "Acme Tools"}, {"box:Payment.Password", "old"}}),
            "");
  EXPECT_NE(Run({{"form", "Payment"}, {"action", "enter"}, {"box:Payment.Customer", "Blue"}}), "");
  EXPECT_EQ(pay.processed, 7);
}

class Listing : public Form {
 public:
  explicit Listing(Runtime& rt) : Form(rt, "Listing") {}
  Grid Rows{this, "Rows"};
};

// Fills the grid to `rows` rows of `cols` columns, a row at a time.
void FillTo(Grid& g, int rows, int cols) {
  for (int r = g.Rows(); r < rows; ++r) {
    g.SetRows(r + 1);
    for (int c = 0; c < cols; ++c) g.SetTextMatrix(r, c, "r" + std::to_string(r) + "c" + std::to_string(c));
  }
}

// The page's grid cells: read from the grid only where they changed (a fill costs each row once,
// however many stand above it), and a page told only the rows changed since its state.
TEST(WebGridJournalTest, AFillReadsEachRowOnceAndAPageGetsOnlyWhatChanged) {
  ScriptedHost host;
  Runtime rt{host};
  Listing& f = rt.Get<Listing>();
  f.Show();
  Grid& g = f.Rows;
  g.SetCols(3);
  g.SetRows(1);
  WebGridJournal journal;
  std::uint64_t version = 0;
  const auto take = [&] {
    const ShownForms shown = ShownFormsWithPictures(rt, LongTexts::kByRevision);
    EXPECT_EQ(shown.json.find("TextMatrix"), std::string::npos) << "the cells travel apart";
    return journal.Take(shown.grids, ++version);
  };
  ASSERT_TRUE(take());
  EXPECT_NE(ShownFormsWithPictures(rt, LongTexts::kByRevision).json.find("CellsRevision"),
            std::string::npos);
  for (int rows : {1001, 2001, 3001}) {
    const std::uint64_t read = journal.CellsRead();
    FillTo(g, rows, 3);
    ASSERT_TRUE(take());
    EXPECT_EQ(journal.CellsRead() - read, 1000u * 3) << "only the new rows are read at " << rows;
  }
  EXPECT_FALSE(take()) << "nothing changed";

  // Many new rows are named as ranges; a few come with their cells; none, neither.
  EXPECT_EQ(journal.Json(version - 2),
            R"({"Listing.Rows":{"count":3001,"all":false,"stale":[[2001,3000]]}})");
  EXPECT_EQ(journal.Json(version), R"({"Listing.Rows":{"count":3001,"all":false}})");
  g.SetTextMatrix(5, 1, "changed");
  g.SetRow(7);
  g.SetCol(2);
  g.SetCellFontBold(true);
  ASSERT_TRUE(take());
  EXPECT_EQ(journal.Json(version - 1),
            R"({"Listing.Rows":{"count":3001,"all":false,"rows":[[5,["r5c0","changed","r5c2"],[]],)"
            R"([7,["r7c0","r7c1","r7c2"],[2]]]}})");
  // A page with nothing yet drops what it holds and asks for the rows it shows.
  EXPECT_EQ(journal.Json(0), R"({"Listing.Rows":{"count":3001,"all":true,"stale":[[0,3000]]}})");
  EXPECT_EQ(*journal.RowsJson("Listing.Rows", 2999, 5),
            R"({"count":3001,"rows":[[2999,["r2999c0","r2999c1","r2999c2"],[]],)"
            R"([3000,["r3000c0","r3000c1","r3000c2"],[]]]})");
  EXPECT_FALSE(journal.RowsJson("Listing.Other", 0, 5).has_value());

  // A row put in above moves every row below it: they all changed; a row taken out likewise.
  const std::uint64_t before = g.CellsStamp();
  g.AddItem("new\tline", 2999);
  EXPECT_EQ(g.RowsChangedSince(before), (std::vector<int>{2999, 3000, 3001}));
  const std::uint64_t after = g.CellsStamp();
  g.RemoveItem(1);
  EXPECT_EQ(g.RowsChangedSince(after).size(), 3000u) << "rows 1 to 3000";
  ASSERT_TRUE(take());
  EXPECT_EQ(*journal.RowsJson("Listing.Rows", 2997, 3),
            R"({"count":3001,"rows":[[2997,["r2998c0","r2998c1","r2998c2"],[]],)"
            R"([2998,["new","line",""],[]],[2999,["r2999c0","r2999c1","r2999c2"],[]]]})");
  f.Hide();
  EXPECT_TRUE(take()) << "the window went";
  EXPECT_EQ(journal.Json(0), "{}");
}

}  // namespace
}  // namespace platform::ui
