/*
 * Drives the setup form as a user would, against simulated neighbours, and checks what it shows,
 * sends and stores. The fixture opens an in-memory company, points the gateway hosts at a
 * simulator, and supplies a fixed adapter list, a scripted host for message boxes and folder
 * choices, and a temporary data root. A typical test opens the form for a brand and version, fills
 * the boxes and clicks UpdateButton. It then reads the outcome from the stored settings, the
 * gateway's requests, the company's journal and the boxes shown. An Update that finishes unloads
 * the form; one that stops leaves it loaded.
 */
#include "app/setup/setup_form.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/listener/menu_listener.h"
#include "app/payments/environment.h"
#include "app/payments/program_environment.h"
#include "app/shell/build_constants.h"
#include "app/shell/cipher.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "fake_adapters.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/session_manager.h"
#include "platform/ui/host.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"
#include "sim/gateway/simulator.h"
#include "sim/tessaro/company.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
namespace sdk = platform::sdk;
namespace devices = platform::devices;
using kj::testing::FakeAdapters;

// The settings key that belongs to the fixture's company file, "Acme Tools.kjw": the file's name
// without its blank and extension. The menu test checks that the path in an event leads to this
// key.
constexpr char kKey[] = "AcmeTools";
// Closes the list of entry messages when the credential check fails, and stands alone when that
// check is the only thing that failed.
constexpr char kConflict[] =
    "Your credentials conflict with those from the Gateway, please verify your entries and try "
    "again.\r\n";

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string and
// no error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names of the company's stored values, in the order they were first written.
std::vector<std::string> StoredValueNames(const std::string& company) {
  auto key = platform::win::RegKey::Open(platform::win::Hive::kCurrentUser,
                                         a_GlobalFunctions::SettingsRoot() + company);
  std::vector<std::string> names;
  // A company without a key gives an empty list, which the tests read as "nothing was written".
  if (!key.ok()) return names;
  // The loop has no count to go by: the first index that EnumValue refuses is taken as the end.
  for (std::uint32_t i = 0;; ++i) {
    auto v = key.value.EnumValue(i);
    if (!v.ok()) break;
    names.push_back(v.value.name);
  }
  return names;
}

// A request dump without the line breaks and indentation between elements.
std::string Compact(const std::string& xml) {
  std::string out;
  bool at_line_start = false;
  for (char c : xml) {
    if (c == '\n') {
      at_line_start = true;
      continue;
    }
    // Blanks are dropped only between a line break and the next other character, so those inside a
    // text survive: "a", a break and "  b c" give "ab c".
    if (at_line_start && c == ' ') continue;
    at_line_start = false;
    out += c;
  }
  return out;
}

// Sets an environment variable for the lifetime of the object and then brings back the former
// state, which may be "not set at all". The name is kept as a bare pointer and has to outlive the
// object; the string literals passed in this code do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old text is copied before setenv runs, because the memory getenv points to may change
    // with that call.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Without a value when the variable did not exist, which is not the same as a variable set to an
  // empty text: the first is unset again, the second is set back to empty.
  std::optional<std::string> old_;
};

class SetupFormTest : public ::testing::Test {
 protected:
  SetupFormTest()
      : time_([] { return kj::LogDateTime{2026, 12, 13, 14, 2, 3}; }),
        company_(sim::tessaro::Company::Open(":memory:", "C:\\Books\\Acme Tools.kjw")),
        sdk_(company_->Factory()) {
    company_->LoadFixture(ReadFile(fs::path(KJ_TESSARO_TESTDATA) / "demo-company.xml"));
    // Starts the journal empty, so that what the tests find in it comes from the form and not from
    // loading the fixture.
    company_->ClearJournal();
    // All the host variables name the same simulator, so the SOAP check and the query check both
    // land there and GatewayOperations can show their order.
    for (const char* v : {"KJ_QVZ_SOAP_HOST", "KJ_OTHER_SOAP_HOST", "KJ_QUERY_HOST"}) {
      hosts_.emplace_back(std::make_unique<ScopedEnv>(v, gateway_.host()));
    }
    hosts_.emplace_back(std::make_unique<ScopedEnv>("KJ_HTTPS_CA_FILE", gateway_.ca_file()));
    sim::gateway::Rules rules;
    // The password holds markup characters and the secret key ends in a blank, so the simulator
    // confirms only a request that escapes the one and does not trim the other.
    rules.accounts = {{"merchant", "p<w>&1", "KEY-1 ", "ACCT-9"}};
    gateway_.SetRules(rules);
    // Gives the token 00-1B-21-AA-BB-CC unless a test replaces the list.
    adapters_.records = {
        {"eth0", devices::kAdapterTypeEthernet, {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc}}};
  }

  // The form of a build with `brand` and `version`, loaded for the company as the opener does.
  SetupForm& Open(const std::string& brand = "Plenar", const std::string& version = "7.1.2.0",
                  const std::string& company = kKey) {
    // Get hands back the same form each time, so one left from an earlier Open in the test is
    // unloaded before the new context is set and loaded.
    SetupForm& f = runtime_.Get<SetupForm>();
    f.Unload();
    SetupFormContext c = SetupFormContext::For(brand, version);
    // The context points at the fixture's list and holds no copy, so a test can change the records
    // between updates and count the reads afterwards.
    c.adapters = &adapters_;
    // The context goes in before Load because brand and version decide which controls and captions
    // the loaded form has. The company and its log folder are filled in after that, and the form
    // is shown last.
    f.SetContext(c);
    f.Load();
    f.CompanyName.SetText(company);
    f.LogDir.SetCaption(a_GlobalFunctions::LookupLogDir(company));
    f.Show(ui::vbModeless);
    return f;
  }

  // Entries the gateway simulator accepts, typed as a user would.
  // The form opened for this build with good entries, its gateway calls going to `gateway`.
  SetupForm& OpenWithGateway(a_PaymentFunctions::GatewayEnvironment& gateway) {
    // Changes the context of a form that is already open, which is enough because the gateway is
    // used only when UpdateButton is clicked. The gateway is held by pointer and has to live until
    // then.
    SetupForm& f = Open();
    SetupFormContext c = f.context();
    c.gateway = &gateway;
    f.SetContext(c);
    EnterGoodEntries(f);
    return f;
  }

  // Fills the boxes that an Update of the default build checks. The module passwords carry blanks
  // on both sides because they are stored as typed, and a test looks for those blanks.
  void EnterGoodEntries(SetupForm& f) {
    f.Username.SetText("merchant");
    f.Password[0].SetText("p<w>&1");
    f.Password2[0].SetText("p<w>&1");
    f.QVZ_SecretKey[0].SetText("KEY-1 ");
    f.QVZAccountNumber.SetText("ACCT-9");
    f.ModulePW1[0].SetText(" m0d ");
    f.ModulePW2[0].SetText(" m0d ");
  }

  // Lists the operations in the order the simulator holds them; "query" marks the query check and
  // "CredentialCheck" the SOAP check.
  std::vector<std::string> GatewayOperations() const {
    std::vector<std::string> ops;
    for (const auto& r : gateway_.Requests()) ops.push_back(r.operation);
    return ops;
  }

  // Asks the company which fields are defined, over a connection of its own and not the form's.
  // Each field is given as its name and the numbers of its objects, with a blank after each
  // number, as in "VELTID(12 27 )". A response without a list gives an empty string.
  std::string DataExtensionsDefined() {
    sdk::KJSessionManager sm;
    sm.OpenConnection("test", "test");
    sm.BeginSession("", sdk::values::kOpenModeDoNotCare);
    sdk::MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
    set.Append(sdk::RequestKind::kDataExtDefQuery);
    const sdk::MsgSetResponse rs = sm.DoRequests(set);
    sm.EndSession();
    sm.CloseConnection();
    std::string out;
    if (const auto* list = rs.at(0).list()) {
      for (const auto& d : *list) {
        out += d.Get("DataExtName").value_or("?") + "(";
        for (const auto& o : d.Values("AssignToObject")) out += o + " ";
        out += ")";
      }
    }
    return out;
  }

  // The data-extension names the program asked the application to define, in order.
  std::vector<std::string> DataExtAdds() const {
    std::vector<std::string> names;
    for (const auto& line : company_->journal()) {
      // The status is not looked at, so a definition that the application refused is listed too.
      if (line.request != "DataExtDefAdd") continue;
      const std::string xml = Compact(line.request_xml);
      const std::size_t at = xml.find("<DataExtName>");
      // The opening tag is 13 characters long, so the cut starts right behind it and ends where
      // the closing tag begins.
      names.push_back(xml.substr(at + 13, xml.find("</DataExtName>") - at - 13));
    }
    return names;
  }

  // The program's own form of the default folder turned into a native path, which std::filesystem
  // can check and which the form's label shows.
  fs::path DefaultLogFolder() const {
    return platform::win::ToNativePath(a_GlobalFunctions::DefaultLogDir());
  }

  // The members are built in this order and torn down in reverse, so each one stands after what it
  // depends on: the factory after the company that supplies it, the host variables after the
  // gateway they name, the runtime after the host it refers to, and the program's UI after the
  // runtime.
  platform::win::ScopedTempDataRoot root_;
  kj::ScopedLogTimeOverride time_;
  std::shared_ptr<sim::tessaro::Company> company_;
  sdk::ScopedProcessorFactory sdk_;
  sim::gateway::GatewaySimulator gateway_;
  std::vector<std::unique_ptr<ScopedEnv>> hosts_;
  FakeAdapters adapters_;
  ui::ScriptedHost host_;
  ui::Runtime runtime_{host_};
  kj::ScopedProgramUi program_ui_{runtime_};
};

// What each build shows, from the rules: the credential-type choice and the check-reader
// settings only with gateway kind OL in builds whose version does not end in ".1"; the
// secret-key and account-number boxes only with kind QVZ; merchant type, merchant and location
// boxes and FrankChecks never; one logo by brand.
TEST_F(SetupFormTest, VisibleControlsByBrandKindAndVersion) {
  struct Case {
    const char* brand;
    const char* version;
    bool credential_types;  // and the check-reader settings
    // Not the opposite of credential_types: Cindral has neither set of controls, and neither has
    // Kestrun at a version ending in ".1".
    bool qvz_boxes;
    const char* logo;
    const char* user_label;
  } cases[] = {
      {"Plenar", "7.1.2.0", false, true, "TelmLogo", "Username"},
      {"Vantor", "7.1.2.0", false, true, "VantorLogo", "Username"},
      {"ORVALIS", "7.1.2.0", false, true, "KestrunOrvalisLogo", "Username"},
      {"Cindral", "7.1.2.0", false, false, "CindralLogo", "Account ID"},
      {"Kestrun", "7.1.2.0", true, false, "KestrunOrvalisLogo", "Username"},
      {"Kestrun", "7.1.2.1", false, false, "KestrunOrvalisLogo", "Username"},
      {"Plenar", "7.1.2.1", false, true, "TelmLogo", "Username"},
      {"Cindral", "7.1.2.1", false, false, "CindralLogo", "Account ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.brand) + " " + c.version);
    SetupForm& f = Open(c.brand, c.version);
    EXPECT_EQ(f.Caption(), std::string(c.brand) + " KJ. v." + c.version);
    EXPECT_EQ(f.CredentialType[0].Visible(), c.credential_types);
    EXPECT_EQ(f.CredentialType[1].Visible(), c.credential_types);
    for (ui::Control* r : std::initializer_list<ui::Control*>{&f.CheckReaders, &f.CheckReaderLabel,
                                                              &f.CheckReader, &f.ConnectionType}) {
      EXPECT_EQ(r->Visible(), c.credential_types) << r->Name();
    }
    for (ui::Control* q :
         std::initializer_list<ui::Control*>{&f.QVZ_SecretKey[0], &f.QVZ_SecretyKeyLabel,
                                             &f.QVZAccountNumber, &f.QVZAccountNumberLabel}) {
      EXPECT_EQ(q->Visible(), c.qvz_boxes) << q->Name();
    }
    // Hidden in all eight builds right after opening. HLCBCredentials can still appear later, when
    // the second credential type is clicked.
    for (ui::Control* never : std::initializer_list<ui::Control*>{
             &f.MerchantType, &f.MerchantTypeLabel, &f.MerchantID, &f.MerchantIDLabel,
             &f.LocationID, &f.LocationIDLabel, &f.FrankChecks, &f.HLCBCredentials, &f.OstrelLogo,
             &f.Image1, &f.Image2, &f.CompanyName, &f.Label1}) {
      EXPECT_FALSE(never->Visible()) << never->Name();
    }
    EXPECT_TRUE(f.MainCredentials.Visible());
    // Just one of the four names equals c.logo, so the loop checks that this logo shows and that
    // the other three do not.
    for (ui::Image* logo : {&f.KestrunOrvalisLogo, &f.VantorLogo, &f.TelmLogo, &f.CindralLogo}) {
      EXPECT_EQ(logo->Visible(), logo->Name() == c.logo) << logo->Name();
    }
    EXPECT_EQ(f.Label3.Caption(), c.user_label);
    EXPECT_EQ(f.SSTab1.Tabs(), 4);
    EXPECT_EQ(f.SSTab1.TabCaption(3), "Security");
  }
}

TEST_F(SetupFormTest, CindralNamesTheCredentialsAccountIdAndSecretKey) {
  SetupForm& f = Open("Cindral");
  EXPECT_EQ(f.Label2.Caption(), "Secret Key");
  EXPECT_EQ(f.Label4.Caption(), "Re-Type Secret Key");
  EXPECT_EQ(f.Label5.Caption(),
            "Please enter your Account ID and Secret Key below.  NOTE:  If you change the name of "
            "your Tessaro file, you will need to go through this setup process again. ");
  // Clicked with the boxes still empty. Two empty password boxes agree, so no mismatch is
  // reported, and the messages take up the renamed labels: "Secret Key" for the password, "Account
  // ID" for the user name.
  f.UpdateButton.Click();
  ASSERT_EQ(host_.MessageBoxTexts().size(), 1u);
  EXPECT_EQ(
      host_.MessageBoxTexts()[0],
      std::string("You must enter a Secret Key.\r\nYou must enter a Account ID.\r\n") + kConflict);
}

TEST_F(SetupFormTest, BadEntriesShowEveryMessageInOrderAndWriteNothing) {
  SetupForm& f = Open("Kestrun");  // gateway kind OL: also the query check, when reached
  f.ZTStoreKey[0].SetText("a");
  f.ZTStoreKey[1].SetText("b");
  // The first password box stays empty, so this one entry causes two messages: the pair differs,
  // and the password itself is missing.
  f.Password2[0].SetText("typo");
  f.ModulePW1[0].SetText("one");
  f.ModulePW2[0].SetText("two");
  f.UpdateButton.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text,
            std::string("The Store Keys do not match.\r\n"
                        "The Passwords do not match.\r\n"
                        "You must enter a Password.\r\n"
                        "You must enter a Username.\r\n"
                        "The Module Passwords you provided do not match.\r\n") +
                kConflict);
  EXPECT_EQ(host_.Shown()[0].title, "Kestrun KJ");
  // With messages gathered the query check is skipped; the SOAP check is made all the same.
  EXPECT_EQ(GatewayOperations(), std::vector<std::string>{"CredentialCheck"});
  EXPECT_TRUE(StoredValueNames(kKey).empty());
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.ModulePW2[0].Text(), "two");
}

TEST_F(SetupFormTest, KindOLChecksByQueryWhenNothingElseFailed) {
  SetupForm& f = Open("Kestrun");
  EnterGoodEntries(f);
  f.Password[0].SetText("wrong");
  f.Password2[0].SetText("wrong");
  f.UpdateButton.Click();
  EXPECT_EQ(host_.MessageBoxTexts(),
            std::vector<std::string>{std::string("Your credentials are invalid.\r\n") + kConflict});
  // The query check runs first and adds its own message. The SOAP check follows although the
  // update has already failed, and the conflict text then ends the box.
  EXPECT_EQ(GatewayOperations(), (std::vector<std::string>{"query", "CredentialCheck"}));
  EXPECT_TRUE(StoredValueNames(kKey).empty());
}

TEST_F(SetupFormTest, UnconfirmedCredentialsAloneStopTheUpdate) {
  SetupForm& f = Open();
  EnterGoodEntries(f);
  f.QVZ_SecretKey[0].SetText("KEY-1");  // the gateway knows it with its trailing blank
  f.UpdateButton.Click();
  // No entry message comes before the conflict text here: the boxes are complete and agree with
  // each other, and only the gateway turns them down.
  EXPECT_EQ(host_.MessageBoxTexts(), std::vector<std::string>{kConflict});
  EXPECT_TRUE(StoredValueNames(kKey).empty());
}

TEST_F(SetupFormTest, GoodEntriesWriteEverySettingInOrderAndClose) {
  SetupForm& f = Open();
  EnterGoodEntries(f);
  // The blanks around some entries show what is trimmed on the way to the store: store ID, store
  // key and bank lose them, while merchant type, secret key and module password keep them.
  f.ZTStoreID[0].SetText(" S-1 ");
  f.ZTStoreKey[0].SetText(" sk ");
  f.ZTStoreKey[1].SetText(" sk ");
  f.BuildBankAccountDropDown();
  f.BankAccountList.SetText(" Checking ");
  f.BuildARDropDown();
  // The list below is used as by hand, with its page in front; the SetText calls around it are
  // made without regard to the page.
  f.SSTab1.SetTab(2);
  f.ARList.ChooseText("Accounts Receivable");
  f.MerchantType.SetText("Retail ");
  f.cbEncrypted.SetValue(ui::vbChecked);
  f.CheckReader.SetText("VORLA QK-R4200");
  f.SetDefaultLogPath.SetValue(true);
  // Removed after the form was opened, so a folder found at the end can only have been made by the
  // Update.
  fs::remove_all(root_.path() / "all_users");  // a new machine: no log folder yet
  f.UpdateButton.Click();

  // The order matters when an Update breaks off, since what was written before the failure stays:
  // an adapter list that throws leaves the values up to MerchantType. Empty entries such as
  // ZTMerchantID are written as well.
  EXPECT_EQ(StoredValueNames(kKey),
            (std::vector<std::string>{"Username",         "Password",
                                      "LogErrors",        "VerboseLog",
                                      "PWProtect",        "QVZ_PW",
                                      "QVZ_SecretKey",    "QVZ_AcctNum",
                                      "MarkEmailBatch",   "MagtekFlash",
                                      "Encrypted",        "WriteInvoice",
                                      "WriteDescMemo",    "CheckReader",
                                      "ConnectionType",   "ZTStoreID",
                                      "ZTStoreKey",       "ZTMerchantID",
                                      "ZTLocationID",     "DefaultBank",
                                      "DefaultARAccount", "DefaultAssetAccount",
                                      "MerchantType",     "MachineKey",
                                      "FrankChecks",      "LogDir"}));
  struct Value {
    const char* name;
    std::string text;
  } values[] = {
      {"Username", "merchant"},
      {"Password", "p<w>&1"},
      {"LogErrors", "0"},
      {"VerboseLog", "0"},
      {"PWProtect", "1"},
      {"QVZ_PW", " m0d "},
      {"QVZ_SecretKey", "KEY-1 "},
      {"QVZ_AcctNum", "ACCT-9"},
      {"MarkEmailBatch", "0"},
      {"MagtekFlash", "0"},
      {"Encrypted", "1"},
      {"WriteInvoice", "0"},
      {"WriteDescMemo", "0"},
      {"CheckReader", "VORLA QK-R4200"},
      {"ConnectionType", "USB"},
      {"ZTStoreID", "S-1"},
      {"ZTStoreKey", "sk"},
      {"ZTMerchantID", ""},
      {"ZTLocationID", ""},
      {"DefaultBank", "Checking"},
      {"DefaultARAccount", "Accounts Receivable"},
      {"DefaultAssetAccount", ""},
      {"MerchantType", "Retail "},
      {"MachineKey", "00-1B-21-AA-BB-CC"},
      {"FrankChecks", "0"},
      {"LogDir", a_GlobalFunctions::DefaultLogDir()},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.name);
    // This reader gives the plain text for enciphered settings too, while ReadStoredSetting below
    // gives what the store really holds.
    EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, v.name), v.text);
    // Credentials are stored enciphered, never in the clear.
    if (a_GlobalFunctions::KindOfSetting(v.name) == a_GlobalFunctions::SettingKind::kEnciphered) {
      // Enciphering the same text for the same company again has to give the stored text, so this
      // comparison relies on a cipher that repeats its result.
      EXPECT_EQ(a_GlobalFunctions::ReadStoredSetting(kKey, v.name),
                a_GlobalFunctions::CryptSetting(v.text, kKey));
      // A text of one or two characters, such as "sk", could turn up in the enciphered form by
      // chance, and an empty one is found in any string, so only longer texts are searched for.
      if (v.text.size() > 2) {
        EXPECT_EQ(a_GlobalFunctions::ReadStoredSetting(kKey, v.name).find(v.text),
                  std::string::npos);
      }
    }
  }
  // This build defines VELTID, once per Update; the Cindral build defines VaultID instead.
  EXPECT_EQ(DataExtAdds(), std::vector<std::string>{"VELTID"});
  EXPECT_TRUE(fs::is_directory(DefaultLogFolder()));
  EXPECT_EQ(host_.MessageBoxTexts(),
            std::vector<std::string>{"Update complete\r\n\r\nPlease Note:  If you change your KJ "
                                     "file name, you will have to re-setup the Plenar KJ."});
  EXPECT_EQ(host_.Shown()[0].title, "Plenar KJ");
  EXPECT_FALSE(f.IsLoaded());
}

// The machine token is taken once: a later Update keeps it, a deleted one is taken again, and an
// empty token counts as none.
TEST_F(SetupFormTest, MachineTokenIsWrittenOnlyWhenNoneIsStored) {
  // Each call is one more complete Update, from a newly loaded form to its closing, against the
  // adapter list and the stored token as they are at that moment.
  auto update = [&] {
    SetupForm& f = Open();
    EnterGoodEntries(f);
    f.UpdateButton.Click();
    EXPECT_FALSE(f.IsLoaded()) << ::testing::PrintToString(host_.MessageBoxTexts());
  };
  adapters_.records.clear();  // no adapter: an empty token
  update();
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "MachineKey"), "");
  EXPECT_EQ(adapters_.reads, 0);  // nothing listed: nothing read
  adapters_.records = {{"eth0", devices::kAdapterTypeEthernet, {1, 2, 3, 4, 5, 6}}};
  update();
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "MachineKey"), "01-02-03-04-05-06");
  adapters_.records = {{"eth0", devices::kAdapterTypeEthernet, {9, 9, 9, 9, 9, 9}}};  // new card
  update();
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "MachineKey"), "01-02-03-04-05-06");
  // The key is opened with full access because a value is deleted from it; 0 is the registry's
  // code for success.
  ASSERT_EQ(platform::win::RegKey::Open(platform::win::Hive::kCurrentUser,
                                        a_GlobalFunctions::SettingsRoot() + kKey,
                                        platform::win::KEY_ALL_ACCESS)
                .value.DeleteValue("MachineKey"),
            0);
  update();
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "MachineKey"), "09-09-09-09-09-09");
}

TEST_F(SetupFormTest, FailingAdapterListIsReportedAndEndsTheUpdateAfterEarlierWrites) {
  // The fake throws when it is asked for its size, so the failure comes while the machine token is
  // taken: after the credentials were confirmed and the first settings written.
  adapters_.throws = true;
  SetupForm& f = Open();
  EnterGoodEntries(f);
  f.UpdateButton.Click();
  ASSERT_EQ(host_.MessageBoxTexts().size(), 1u);
  EXPECT_NE(host_.MessageBoxTexts()[0].find(
                "SetupForm - Encountered error on UpdateButton_Click: adapter list broke"),
            std::string::npos);
  const auto names = StoredValueNames(kKey);
  ASSERT_FALSE(names.empty());
  // MachineKey is next in the order of writing, so this is where the Update broke off; the values
  // before it are not taken back.
  EXPECT_EQ(names.back(), "MerchantType");
  EXPECT_TRUE(f.IsLoaded());
}

TEST_F(SetupFormTest, ModulePasswordsAreComparedOnlyWhenProtected) {
  SetupForm& f = Open();
  EnterGoodEntries(f);
  f.PWProtect.SetValue(ui::vbUnchecked);
  f.ModulePW1[0].SetText("first");
  f.ModulePW2[0].SetText("second");
  f.UpdateButton.Click();
  EXPECT_FALSE(f.IsLoaded());
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "PWProtect"), "0");
  // With protection off the two boxes may differ, and the first is the one stored.
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "QVZ_PW"), "first");
}

// The credential check gets the boxes as typed; the store gets the user name and password trimmed.
TEST_F(SetupFormTest, CredentialCheckSendsUntrimmedTextsAndEscapesMarkup) {
  struct ConfirmingGateway : a_PaymentFunctions::GatewayEnvironmentWrapper {
    using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
    // The fake confirms the check whatever it is sent, so texts that the simulator would turn down
    // get through, and it keeps each request so that the body can be searched.
    std::vector<a_PaymentFunctions::HttpPostRequest> posts;
    a_PaymentFunctions::HttpPostReply HttpPost(
        const a_PaymentFunctions::HttpPostRequest& r) override {
      posts.push_back(r);
      return {200,
              "<r><CredentialCheckResponse><CredentialCheckResult>true"
              "</CredentialCheckResult></CredentialCheckResponse></r>",
              "text/xml"};
    }
  };
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  ConfirmingGateway gateway(program);
  SetupForm& f = OpenWithGateway(gateway);
  f.Username.SetText(" mer<chant> ");
  f.Password[0].SetText(" pw&1 ");
  f.Password2[0].SetText(" pw&1 ");
  f.UpdateButton.Click();
  ASSERT_EQ(gateway.posts.size(), 1u);
  // Each search includes the tags around the value, so a blank lost at either end would make it
  // fail. The ampersand of the password must arrive escaped, and so must both angle brackets of
  // the user name.
  const std::string& body = gateway.posts[0].body;
  EXPECT_NE(body.find("<GatewayUsername> mer&lt;chant&gt; </GatewayUsername>"), std::string::npos);
  EXPECT_NE(body.find("<GatewayPassword> pw&amp;1 </GatewayPassword>"), std::string::npos);
  EXPECT_NE(body.find("<APIKey>KEY-1 </APIKey>"), std::string::npos);
  EXPECT_NE(body.find("<AccountNumber>ACCT-9</AccountNumber>"), std::string::npos);
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "Username"), "mer<chant>");
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "Password"), "pw&1");
}

// No HTTP client for the credential check: not "credentials conflict" but the Update's error
// report, and the Update stops before anything is stored.
TEST_F(SetupFormTest, CredentialCheckWithoutAnHttpClientIsReportedByTheUpdate) {
  struct ClientlessGateway : a_PaymentFunctions::GatewayEnvironmentWrapper {
    using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
    a_PaymentFunctions::HttpPostReply HttpPost(
        const a_PaymentFunctions::HttpPostRequest&) override {
      throw a_PaymentFunctions::HttpClientUnavailable("platform::net::HttpClient",
                                                      "libcurl could not start a request");
    }
  };
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  ClientlessGateway gateway(program);
  SetupForm& f = OpenWithGateway(gateway);
  f.UpdateButton.Click();
  // The report carries the second argument of the exception; the class name given as the first
  // does not appear in it.
  EXPECT_EQ(host_.MessageBoxTexts(),
            std::vector<std::string>{"SetupForm - Encountered error on UpdateButton_Click: "
                                     "libcurl could not start a request"});
  EXPECT_TRUE(StoredValueNames(kKey).empty());
  EXPECT_TRUE(f.IsLoaded());
}

TEST_F(SetupFormTest, WithoutCompanyNothingIsWrittenAndNothingShown) {
  SetupForm& f = Open("Plenar", "7.1.2.0", "");
  // The entries are good ones, so the empty company name alone keeps the Update from writing, and
  // it does so without a message.
  EnterGoodEntries(f);
  f.UpdateButton.Click();
  EXPECT_TRUE(host_.Shown().empty());
  EXPECT_TRUE(f.Visible());
  // With an empty name this looks at the settings root itself, where the values would land if they
  // were written without a company.
  EXPECT_TRUE(StoredValueNames("").empty());
  EXPECT_TRUE(DataExtAdds().empty());
}

TEST_F(SetupFormTest, OtherKindsDefineVaultIdAndARepeatedDefinitionGoesUnnoticed) {
  company_->ClearJournal();
  SetupForm& f = Open("Cindral");
  f.CheckAndAddVaultField();
  f.CheckAndAddVaultField();  // refused by the application as a duplicate: nothing is said
  // The company file of the fixture has the other kind's field already.
  EXPECT_EQ(DataExtensionsDefined(), "VELTID(12 27 )VaultID(12 27 )");
  EXPECT_TRUE(host_.Shown().empty());
  const auto journal = company_->journal();
  ASSERT_GE(journal.size(), 2u);
  EXPECT_EQ(journal[0].request, "DataExtDefAdd");
  EXPECT_NE(journal[0].request_xml.find("continueOnError"), std::string::npos)
      << journal[0].request_xml;
  // The refusal shows only in the journal, as a status other than 0.
  EXPECT_NE(journal[1].status_code, 0);
}

TEST_F(SetupFormTest, AccountListsByTypeAndStatus) {
  SetupForm& f = Open();
  // Emptied after opening, so that entries 0, 1 and 2 are the bank, receivable and asset queries
  // in the order of the calls below.
  company_->ClearJournal();
  f.BuildBankAccountDropDown();
  f.BuildARDropDown();
  f.BuildAssetAccountDropDown();
  EXPECT_EQ(f.BankAccountList.Entries(),
            (std::vector<std::string>{"", "Checking", "Merchant Bank"}));
  EXPECT_EQ(f.ARList.Entries(), (std::vector<std::string>{"", "Accounts Receivable"}));
  const auto assets = f.AssetAccountList.Entries();
  // Compared as a multiset because the order of the asset accounts is left open; only the empty
  // entry has a fixed place, the first.
  EXPECT_EQ(std::multiset<std::string>(assets.begin(), assets.end()),
            (std::multiset<std::string>{"", "Checking", "Merchant Bank", "Undeposited Funds",
                                        "Security Deposits"}));
  EXPECT_EQ(assets.front(), "");
  const auto journal = company_->journal();
  ASSERT_EQ(journal.size(), 3u);
  const std::string bank = Compact(journal[0].request_xml);
  const std::string asset = Compact(journal[2].request_xml);
  // The bank query carries no status filter, while the receivable query asks for status 0.
  EXPECT_EQ(bank.find("ActiveStatus"), std::string::npos) << bank;
  EXPECT_NE(Compact(journal[1].request_xml)
                .find("<AccountType>1</AccountType><ActiveStatus>0"
                      "</ActiveStatus>"),
            std::string::npos);
  // The asset list gathers three account types with one request, so it still makes only one
  // journal entry.
  EXPECT_NE(asset.find("<AccountType>2</AccountType><AccountType>12</AccountType>"
                       "<AccountType>11</AccountType>"),
            std::string::npos)
      << asset;
  EXPECT_NE(asset.find("<IncludeRetElement>AccountNumber</IncludeRetElement>"
                       "<IncludeRetElement>FullName</IncludeRetElement>"),
            std::string::npos);
  EXPECT_EQ(company_->sessions_begun(), company_->connections_opened());
}

// Three failures, each deeper than the last, are told apart by who hears of them: a query that
// returns an error leaves only the empty entry, a call that throws is also reported in a box, and
// a refused connection reaches the caller as an exception.
TEST_F(SetupFormTest, AccountListFailuresLeaveTheEmptyEntry) {
  SetupForm& f = Open();
  company_->FailNext(1, 3999, "no luck");  // a failed query has no list: not reported
  f.BuildARDropDown();
  EXPECT_EQ(f.ARList.Entries(), std::vector<std::string>{""});
  EXPECT_TRUE(host_.Shown().empty());
  company_->RaiseNext(1, "SDK broke");  // a failing call is reported with the builder's name
  f.BuildBankAccountDropDown();
  EXPECT_EQ(f.BankAccountList.Entries(), std::vector<std::string>{""});
  ASSERT_EQ(host_.MessageBoxTexts().size(), 1u);
  EXPECT_NE(host_.MessageBoxTexts()[0].find(
                "SetupForm - Encountered error on BuildBankAccountDropDown: SDK broke"),
            std::string::npos)
      << host_.MessageBoxTexts()[0];
  // No connection at all: the handler's own close fails, and that reaches the opener.
  company_->RefuseConnections(true);
  EXPECT_ANY_THROW(f.BuildAssetAccountDropDown());
}

TEST_F(SetupFormTest, MemoOptionsStayExclusive) {
  SetupForm& f = Open();
  // The opener sets the stored flags in this order; both stored as "1" end with one checked.
  f.WriteDescMemo.SetValue(ui::vbChecked);
  // Checking one option clears the other even when the value is set by code, so the one set last
  // wins; the clicks below show the same for a user.
  f.WriteInvoice.SetValue(ui::vbChecked);
  EXPECT_FALSE(f.WriteDescMemo.Checked());
  SetupForm& g = f;
  g.SSTab1.SetTab(1);
  g.WriteDescMemo.Click();
  EXPECT_TRUE(g.WriteDescMemo.Checked());
  EXPECT_FALSE(g.WriteInvoice.Checked());
  g.WriteDescMemo.Click();  // clearing one changes nothing else
  EXPECT_FALSE(g.WriteDescMemo.Checked());
  EXPECT_FALSE(g.WriteInvoice.Checked());
}

TEST_F(SetupFormTest, CredentialTypeSwitchesTheFrames) {
  // Of the builds in the visibility table, only Kestrun at a version not ending in ".1" shows the
  // choice that is clicked here.
  SetupForm& f = Open("Kestrun");
  f.CredentialType[1].Click();
  EXPECT_TRUE(f.HLCBCredentials.Visible());
  EXPECT_FALSE(f.MainCredentials.Visible());
  f.CredentialType[0].Click();
  EXPECT_FALSE(f.HLCBCredentials.Visible());
  EXPECT_TRUE(f.MainCredentials.Visible());
}

TEST_F(SetupFormTest, BrowseStartsAtTheStoredFolderAndCancelKeepsTheLabel) {
  a_GlobalFunctions::SaveCompanySetting(kKey, "LogDir", "/srv/kj/stored");
  SetupForm& f = Open();
  // The label is given another folder than the store, so the start path of the request shows which
  // of the two was used.
  f.LogDir.SetCaption("/srv/kj/typed");
  f.SSTab1.SetTab(1);
  host_.CancelFolder();
  f.BrowseForLogDir.Click();
  EXPECT_EQ(f.LogDir.Caption(), "/srv/kj/typed");
  host_.AnswerFolder("/srv/kj/chosen");
  f.BrowseForLogDir.Click();
  EXPECT_EQ(f.LogDir.Caption(), "/srv/kj/chosen");
  // The cancelled request is on record as well, as the first of the two, and it started at the
  // stored folder and not at the label's.
  ASSERT_EQ(host_.Shown().size(), 2u);
  EXPECT_EQ(host_.Shown()[0].start, "/srv/kj/stored");
  EXPECT_EQ(host_.Shown()[0].text, "Please select a folder:");
  // Choosing the default replaces the folder on the label at once, before any Update.
  f.SetDefaultLogPath.Click();
  EXPECT_EQ(f.LogDir.Caption(), DefaultLogFolder().string());
}

// The label shows the log folder as a native path (no Windows separators or drive letters); a
// folder stored in the program's own form is stored again in that form by an Update that left it,
// and a native folder typed in its place is stored as typed.
TEST_F(SetupFormTest, LogFolderIsShownNativeAndStoredInTheFormItWasGiven) {
  struct Case {
    // An empty "typed" leaves the label as it was shown, and an empty "stored" leads to the
    // default folder.
    std::string stored, typed, shown, written;
  };
  // A drive letter maps to a folder below the data root: "C:\KJ Logs\2026" is shown as "drive_c/KJ
  // Logs/2026" under the root, and an Update that leaves the label alone writes the drive form
  // back.
  const Case cases[] = {
      {"", "", DefaultLogFolder().string(), a_GlobalFunctions::DefaultLogDir()},
      {"C:\\KJ Logs\\2026", "", (root_.path() / "drive_c" / "KJ Logs" / "2026").string(),
       "C:\\KJ Logs\\2026"},
      {"C:\\KJ Logs", "/srv/kj/typed", (root_.path() / "drive_c" / "KJ Logs").string(),
       "/srv/kj/typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    a_GlobalFunctions::SaveCompanySetting(kKey, "LogDir", c.stored);
    SetupForm& f = Open();
    // Open puts the looked-up folder on the label unchanged; this call replaces it with the native
    // form, from which the Update must still find the stored one.
    f.ShowLogDir(a_GlobalFunctions::LookupLogDir(kKey));
    EXPECT_EQ(f.LogDir.Caption(), c.shown);
    EXPECT_EQ(f.LogDir.Caption().find('\\'), std::string::npos);
    if (!c.typed.empty()) f.LogDir.SetCaption(c.typed);
    EnterGoodEntries(f);
    f.UpdateButton.Click();
    EXPECT_FALSE(f.IsLoaded()) << ::testing::PrintToString(host_.MessageBoxTexts());
    EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "LogDir"), c.written);
    // A finished Update leaves its closing message, so the list is emptied to let a failing case
    // print only its own boxes.
    host_.ClearShown();
  }
}

// A folder of the user's own is stored as chosen and not created; only the default is made.
TEST_F(SetupFormTest, CustomLogFolderIsStoredNotCreated) {
  const fs::path custom = root_.path() / "custom" / "logs";
  SetupForm& f = Open();
  EnterGoodEntries(f);
  f.LogDir.SetCaption(custom.string());
  f.UpdateButton.Click();
  EXPECT_FALSE(f.IsLoaded());
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "LogDir"), custom.string());
  EXPECT_FALSE(fs::exists(custom));
  // The default folder is absent as well, so it is made only when it is the one selected and not
  // on each Update.
  EXPECT_FALSE(fs::exists(DefaultLogFolder()));
}

TEST_F(SetupFormTest, LogFolderThatCannotBeMadeIsReportedAndTheFormStays) {
  const fs::path blocker = root_.path() / "not-a-folder";
  // A plain file stands where a parent folder is needed, so no folder can be made below it,
  // whatever rights the user running the test has.
  std::ofstream(blocker) << "x";
  // The default log folder lies below this variable's folder, so setting it leads the Update to
  // the blocked place. The old value returns when the test ends.
  ScopedEnv profile("ALLUSERSPROFILE", (blocker / "profile").string());
  SetupForm& f = Open();
  EnterGoodEntries(f);
  f.SetDefaultLogPath.SetValue(true);
  f.UpdateButton.Click();
  ASSERT_EQ(host_.MessageBoxTexts().size(), 1u);
  EXPECT_NE(host_.MessageBoxTexts()[0].find(
                "SetupForm - Error on SetupLogDirectory: Path not found. Tessaro does not have "
                "permission to access the selected directory. Please try a different directory."),
            std::string::npos)
      << host_.MessageBoxTexts()[0];
  EXPECT_TRUE(f.Visible());
  // These are all the values of a full Update, LogDir included, and the field is defined too: the
  // folder is made after both, and its failure takes neither back.
  EXPECT_EQ(StoredValueNames(kKey).size(), 26u);  // already written
  EXPECT_EQ(DataExtAdds(), std::vector<std::string>{"VELTID"});
}

// The hint goes with a folder that is not there, whoever says so and in whatever words; a refusal
// or another failure worded like a missing folder gets none.
TEST(LogFolderFailureMessageTest, TheHintFollowsTheKindNotTheWords) {
  using Kind = kj::base::StatusKind;
  const std::string hint = ". Tessaro does not have permission to access the selected directory.";
  const struct {
    // The first two failures share only their kind, not their number or words, and both get the
    // hint. The last has the same words as the first but another kind, and gets none.
    kj::AppError failure;
    bool hinted;
  } cases[] = {
      {kj::AppError(Kind::kNotFound, 76, "KJ_ZiraviRirov", "Path not found"), true},
      {kj::AppError(Kind::kNotFound, 3, "Registry", "ERROR_PATH_NOT_FOUND"), true},
      {kj::AppError(Kind::kPermissionDenied, 75, "KJ_ZiraviRirov", "Path/File access error"),
       false},
      {kj::AppError(Kind::kInternal, 51, "KJ_ZiraviRirov", "Path not found"), false},
  };
  for (const auto& c : cases) {
    const std::string message = LogFolderFailureMessage(c.failure);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(message.rfind("SetupForm - Error on SetupLogDirectory: " + c.failure.description(), 0),
              0u)
        << message;
    EXPECT_EQ(message.find(hint) != std::string::npos, c.hinted) << message;
  }
}

// Ruling: the secret key is a masked box like the passwords, and snapshots never hold it.
TEST_F(SetupFormTest, SecretsAreMaskedOnScreenAndInSnapshots) {
  SetupForm& f = Open();
  EnterGoodEntries(f);
  f.ZTStoreKey[0].SetText("storekey99");
  for (ui::TextBox* box : {&f.Password[0], &f.Password2[0], &f.QVZ_SecretKey[0], &f.ZTStoreKey[0],
                           &f.ZTStoreKey[1], &f.ModulePW1[0], &f.ModulePW2[0]}) {
    EXPECT_EQ(box->PasswordChar(), "*") << box->Name();
  }
  const std::string snapshot = f.Snapshot().ToText();
  // The texts are sought without their outer blanks, so a trimmed copy would be found too. The
  // account number is among them although its box is not one of those checked for a mask.
  for (const char* secret : {"p<w>&1", "KEY-1", "m0d", "storekey99", "ACCT-9"}) {
    EXPECT_EQ(snapshot.find(secret), std::string::npos) << secret;
  }
}

// The whole path: the application's menu event opens the form filled from the stored settings,
// and the user's Update stores what the form shows.
TEST_F(SetupFormTest, MenuEventOpensTheFilledFormAndUpdateStoresIt) {
  using a_GlobalFunctions::SaveCompanySetting;
  SaveCompanySetting(kKey, "Username", "merchant");
  SaveCompanySetting(kKey, "Password", "p<w>&1");
  SaveCompanySetting(kKey, "QVZ_SecretKey", "KEY-1 ");
  SaveCompanySetting(kKey, "QVZ_AcctNum", "ACCT-9");
  SaveCompanySetting(kKey, "DefaultBank", "Merchant Bank");
  SaveCompanySetting(kKey, "CheckReader", "VORLA QK-P7300");
  a_GlobalFunctions::SaveCompanyFlag(kKey, "MarkEmailBatch", true);
  SetupFormContext c = SetupFormContext::FromBuild();
  c.adapters = &adapters_;
  // Set before the event because the listener opens the form itself. Brand and version are those
  // of the build, and only the adapters are replaced, to make the machine token known in advance.
  runtime_.Get<SetupForm>().SetContext(c);

  KJMenuListener listener(runtime_, [] {});
  sdk::EventMsgSet event;
  // The event names the company only by its file path; the listener has to work out the settings
  // key from it.
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_->reported_path(), "SetupGateway"}};
  // The event goes in as XML text, so its parsing is part of what is tested.
  listener.inform(sdk::RenderEventXml(event));

  SetupForm& f = runtime_.Get<SetupForm>();
  ASSERT_TRUE(f.Visible());
  EXPECT_EQ(f.CompanyName.Text(), kKey);
  EXPECT_EQ(f.Username.Text(), "merchant");
  // The second password box is filled from the store as well; otherwise an Update of an untouched
  // form would fail on passwords that do not match.
  EXPECT_EQ(f.Password2[0].Text(), "p<w>&1");
  EXPECT_EQ(f.BankAccountList.Entries(),
            (std::vector<std::string>{"", "Checking", "Merchant Bank"}));
  EXPECT_EQ(f.BankAccountList.Text(), "Merchant Bank");
  EXPECT_TRUE(f.MarkEmailBatch.Checked());
  EXPECT_EQ(f.LogDir.Caption(), DefaultLogFolder().string());

  // Nothing has been typed, so the stored values have to survive the way through the form and
  // back. MachineKey and LogDir were not stored before and are added by this Update.
  f.UpdateButton.Click();
  EXPECT_FALSE(f.IsLoaded()) << ::testing::PrintToString(host_.MessageBoxTexts());
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "DefaultBank"), "Merchant Bank");
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "CheckReader"), "VORLA QK-P7300");
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "MarkEmailBatch"), "1");
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "MachineKey"), "00-1B-21-AA-BB-CC");
  EXPECT_EQ(a_GlobalFunctions::ReadCompanySetting(kKey, "LogDir"),
            a_GlobalFunctions::DefaultLogDir());
  EXPECT_TRUE(fs::is_directory(DefaultLogFolder()));
}

// Each page of the window, for brands of each gateway kind and a restricted version, as a person
// sees it: every shown control has a place of its own, and none sits on another.
TEST_F(SetupFormTest, NoShownControlSitsOnAnother) {
  const struct {
    const char* brand;
    const char* version;
  } builds[] = {{"Plenar", "7.1.2.0"}, {"Kestrun", "7.1.2.0"}, {"Cindral", "7.1.2.0"},
                {"Kestrun", "7.1.2.1"}};
  for (const auto& build : builds) {
    // Each credential type shows a frame of its own, so both are tried. Builds that hide the
    // choice skip the click and go through the same pages twice.
    for (int credential : {0, 1}) {
      SetupForm& f = Open(build.brand, build.version);
      if (f.CredentialType[credential].Visible()) f.CredentialType[credential].Click();
      for (int tab = 0; tab < 4; ++tab) {
        f.SSTab1.SetTab(tab);
        const ui::FormSnapshot shot = f.Snapshot();
        // Comparing the list with an empty one, and not just its size, makes a failure print the
        // controls that overlap.
        EXPECT_EQ(ui::OverlappingControls(shot), std::vector<std::string>{})
            << build.brand << " " << build.version << ", credential type " << credential
            << ", tab " << tab;
        for (const ui::ControlSnapshot& c : shot.controls) {
          if (c.type == "Image" || *c.Get("Visible") == "False") continue;
          // A control with both Left and Top at 0 counts as never placed; one of the two alone may
          // be 0.
          EXPECT_TRUE(*c.Get("Left") != "0" || *c.Get("Top") != "0") << c.Key() << " has no place";
        }
      }
    }
  }
}

// The two account lists with type-ahead complete what is typed; the bank list has none.
TEST_F(SetupFormTest, AccountListsTypeAhead) {
  SetupForm& f = Open();
  f.BuildARDropDown();
  f.BuildBankAccountDropDown();
  f.SSTab1.SetTab(2);
  // The match ignores case: "acc" is completed to "Accounts Receivable".
  f.ARList.TypeText("acc");
  EXPECT_EQ(f.ARList.Text(), "Accounts Receivable");
  // "Mer" is the start of an entry, "Merchant Bank", so a text that stays as typed shows that this
  // list does not complete.
  f.BankAccountList.TypeText("Mer");
  EXPECT_EQ(f.BankAccountList.Text(), "Mer");
}

}  // namespace
