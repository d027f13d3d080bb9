// The check-scan window's entry check, request and TIFF kit, without a form: the request as a
// hand-written text from the element order (kind QVZ, first family, with a back image), the
// differences by kind and reader as a table, the images made from the scanner's files (read
// back by libtiff's tiffinfo and by ImageMagick), and the entry check's cases.
#include "app/checkscan_window/check_request.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "app/checkscan_window/check_submit.h"
#include "app/checkscan_window/tiff_kit.h"
#include "app/shell/settings.h"
#include "app/testing/fake_environment.h"
#include "app/testing/files.h"
#include "app/testing/outside_tool.h"
#include "app/testing/shell_fixture.h"
#include "app/shell/text_helpers.h"

namespace kj::checkscan_window {
namespace {

namespace fs = std::filesystem;
using a_PaymentFunctions::testing::FakeEnvironment;

using kj::testing::OnFile;

// A bilevel Group 4 TIFF of `pages` pages made by ImageMagick, each page `width` wide.
fs::path MakeTiff(const fs::path& dir, const std::string& name, int pages, int width = 640) {
  std::vector<std::string> argv{"convert"};
  for (int p = 0; p < pages; ++p) {
    argv.insert(argv.end(), {"-size", std::to_string(width) + "x280", "xc:white", "-fill", "black",
                             "-draw", "rectangle " + std::to_string(10 + 40 * p) + ",10,200,90"});
  }
  const fs::path out = dir / name;
  argv.insert(argv.end(), {"-monochrome", "-compress", "Group4", "tiff:" + out.string()});
  std::string cmd;
  for (const auto& a : argv) cmd += "'" + a + "' ";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return out;
}

class CheckRequestTest : public kj::testing::ShellFixture {
 protected:
  void SetUp() override {
    dir_ = root() / "scan";
    fs::create_directories(dir_);
  }
  static engine::PaymentEntries Check() {
    engine::PaymentEntries e;
    e.method = engine::PaymentMethodKind::kCheck;
    e.bank = {"Smith & Sons", "021000021", "123456789", "business", "checking", "ARC"};
    e.scan = engine::ScannedCheck{"T021000021T 123456789O 1001", "1001", false, "", ""};
    e.amount_cents = 123450;
    e.description = "Invoice 7";
    e.order_id = "7";
    e.billing.first_name = "Ann";
    e.billing.company = "Lee & Co";
    e.billing.email = "ann@lee.example";
    return e;
  }
  fs::path dir_;
};

TEST_F(CheckRequestTest, RequestOfKindQvzWithBothImagesInTheGatewaysOrder) {
  const CheckImages images{true, "RlJPTlQ=", "QkFDSw=="};
  const std::string xml = WriteCheckRequest(Check(), images, GatewayProfileOf(GatewayKind::kQvz),
                                            {"store:merchant:loc", "key"});
  EXPECT_EQ(xml,
            "<TransactionType>sale</TransactionType>"
            "<GatewayUserName>store:merchant:loc</GatewayUserName>"
            "<GatewayPassword>key</GatewayPassword>"
            "<PaymentType>check</PaymentType>"
            "<Velt_Action></Velt_Action>"
            "<MICR>T021000021T 123456789O 1001</MICR>"
            "<MICRSymbolSet>TOAD ?</MICRSymbolSet>"
            "<CheckFrontTIFF>RlJPTlQ=</CheckFrontTIFF>"
            "<CheckBackTIFF>QkFDSw==</CheckBackTIFF>"
            "<CheckNumber>1001</CheckNumber>"
            "<CheckName>Smith  and  Sons</CheckName>"
            "<CheckABA>021000021</CheckABA>"
            "<CheckAccount>123456789</CheckAccount>"
            "<AccountHolderType>business</AccountHolderType>"
            "<AccountType>checking</AccountType>"
            "<SecCode>ARC</SecCode>"
            "<Amount>1234.50</Amount>"
            "<OrderDescription>Invoice 7</OrderDescription>"
            "<OrderID>7</OrderID>"
            "<FirstName>Ann</FirstName><LastName></LastName><Company>Lee  and  Co</Company>"
            "<Address1></Address1><Address2></Address2><City></City><State></State><Zip></Zip>"
            "<Country></Country><Phone></Phone><EMail>ann@lee.example</EMail>"
            "<ShippingFirstName></ShippingFirstName><ShippingLastName></ShippingLastName>"
            "<ShippingCompany></ShippingCompany><ShippingAddress1></ShippingAddress1>"
            "<ShippingAddress2></ShippingAddress2><ShippingCity></ShippingCity>"
            "<ShippingState></ShippingState><ShippingZip></ShippingZip>"
            "<ShippingCountry></ShippingCountry><ShippingEmail>ann@lee.example</ShippingEmail>"
            "<Billing_Code>QVZ_KJSC</Billing_Code>");
}

// What changes by kind and reader: the stored-record action's name, the engine code, the billing
// code, and the symbol set and images (none without a scanner; no back element without a back).
TEST_F(CheckRequestTest, KindsAndReadersAsATable) {
  const struct {
    GatewayKind kind;
    CheckImages images;
    std::string action, engine, billing;
    bool symbol_set, front, back;
  } cases[] = {
      {GatewayKind::kOl, {true, "Rg==", ""}, "Customer_Vault_Action", "HLCB", "OL_KJSC", true,
       true, false},
      {GatewayKind::kCd, {false, "", ""}, "Customer_Vault_Action", "CD", "CD_KJSC", false, false,
       false},
      {GatewayKind::kQvz, {true, "Rg==", "Qg=="}, "Velt_Action", "", "QVZ_KJSC", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(GatewayProfileOf(c.kind).code));
    engine::PaymentEntries e = Check();
    e.stored.add = true;  // the window's AddToVault: the request still asks for no stored record
    e.stored.id = "4711";
    const std::string xml = WriteCheckRequest(e, c.images, GatewayProfileOf(c.kind), {"u", "p"});
    EXPECT_NE(xml.find("<" + c.action + "></" + c.action + ">"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("4711"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<MICRSymbolSet>") != std::string::npos, c.symbol_set);
    EXPECT_EQ(xml.find("<CheckFrontTIFF>") != std::string::npos, c.front);
    EXPECT_EQ(xml.find("<CheckBackTIFF>") != std::string::npos, c.back);
    if (!c.images.from_scanner) {
      EXPECT_NE(xml.find("</MICR><CheckNumber>"), std::string::npos) << xml;
    }
    EXPECT_EQ(xml.find("<EngineCode>") != std::string::npos, !c.engine.empty());
    if (!c.engine.empty()) {
      EXPECT_NE(xml.find("<EngineCode>" + c.engine + "</EngineCode>"), std::string::npos);
    }
    EXPECT_TRUE(xml.ends_with("<Billing_Code>" + c.billing + "</Billing_Code>")) << xml;
    // The whole fragment is well-formed to an independent reader once wrapped.
    EXPECT_EQ(a_PaymentFunctions::testing::Xmllint("string(/r/CheckName)", "<r>" + xml + "</r>"),
              "Smith  and  Sons");
  }
}

TEST_F(CheckRequestTest, SignInByKind) {
  FakeEnvironment env;
  env.usernames["Acme"] = "acme";
  env.passwords["Acme"] = "pw";
  // Kind OL with no store settings: "::" and an empty password.
  SignIn ol = ScanSignIn(GatewayProfileOf(GatewayKind::kOl), env, "Acme");
  EXPECT_EQ(ol.user, "::");
  EXPECT_EQ(ol.password, "");
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"ZTStoreID", "s1"}, {"ZTMerchantID", "m2"}, {"ZTLocationID", "l3"},
           {"ZTStoreKey", "key4"}}) {
    ASSERT_EQ(a_GlobalFunctions::SaveCompanySetting("Acme", name, value), 0);
  }
  SignIn qvz = ScanSignIn(GatewayProfileOf(GatewayKind::kQvz), env, "Acme");
  EXPECT_EQ(qvz.user, "s1:m2:l3");
  EXPECT_EQ(qvz.password, "key4");
  SignIn cd = ScanSignIn(GatewayProfileOf(GatewayKind::kCd), env, "Acme");
  EXPECT_EQ(cd.user, "acme");
  EXPECT_EQ(cd.password, "pw");
}

TEST_F(CheckRequestTest, ReaderFamilies) {
  EXPECT_EQ(ReaderFamilyOf("VORLA QK-R4200"), ReaderFamily::kFirst);
  EXPECT_EQ(ReaderFamilyOf("VORLA QK-P7300"), ReaderFamily::kFirst);
  EXPECT_EQ(ReaderFamilyOf("KVX DS5100i"), ReaderFamily::kSecond);
  for (const char* other : {"", "kvx ds5100i", "VORLA QK-R4200 "}) {
    EXPECT_EQ(ReaderFamilyOf(other), ReaderFamily::kNone) << other;
  }
}

// The second family's two-page file: the page count, then each page as a single-page file; a
// one-page file gives no back. The single-page files are TIFFs to libtiff's own reader.
TEST_F(CheckRequestTest, SecondFamilyImagesArePagesOfTheDisplayFile) {
  const fs::path display = MakeTiff(dir_, "Display_123cPOS", 2);
  auto pages = TiffPageCount(display);
  ASSERT_TRUE(pages.ok()) << pages.status().ToString();
  ASSERT_EQ(*pages, 2);
  auto images = CheckImagesFor(ReaderFamily::kSecond, {{}, {}, display}, dir_);
  ASSERT_TRUE(images.ok()) << images.status().ToString();
  EXPECT_TRUE(images->from_scanner);
  for (const char* name : {"checkfront.tif", "checkback.tif"}) {
    std::string info;
    EXPECT_EQ(OnFile("tiffinfo", dir_ / name, &info), 0) << info;
    EXPECT_EQ(info.find("TIFF Directory at offset", info.find("TIFF Directory at offset") + 1),
              std::string::npos)
        << "one page only: " << info;
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
  }
  EXPECT_EQ([&] { const std::string b = kj::testing::ReadFileBytes(dir_ / "checkfront.tif"); return a_GlobalFunctions::EncodeBase64(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size())); }(),
            images->front_base64);
  EXPECT_NE(images->front_base64, images->back_base64);

  const fs::path single = MakeTiff(dir_, "Display_124cPOS", 1);
  auto one = CheckImagesFor(ReaderFamily::kSecond, {{}, {}, single}, dir_);
  ASSERT_TRUE(one.ok());
  EXPECT_TRUE(one->back_base64.empty());
}

// A conversion that cannot be made fails the whole request, and leaves no scratch file of an
// earlier check to be read: the earlier request's files are deleted before each conversion.
TEST_F(CheckRequestTest, AFailedConversionNeverSendsAnEarlierCheck) {
  const fs::path front = MakeTiff(dir_, "001.front.tif", 1);
  ASSERT_TRUE(CheckImagesFor(ReaderFamily::kFirst, {front, {}, {}}, dir_).ok());
  ASSERT_TRUE(fs::exists(dir_ / "checkfront.tif"));
  const fs::path broken = dir_ / "002.front.tif";
  std::ofstream(broken) << "not a tiff";
  auto again = CheckImagesFor(ReaderFamily::kFirst, {broken, {}, {}}, dir_);
  EXPECT_FALSE(again.ok());
  EXPECT_FALSE(fs::exists(dir_ / "checkfront.tif"));
  EXPECT_FALSE(CheckImagesFor(ReaderFamily::kFirst, {{}, {}, {}}, dir_).ok());
  // No reader of either family: no images and no failure.
  auto none = CheckImagesFor(ReaderFamily::kNone, {}, dir_);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->from_scanner);
}

TEST_F(CheckRequestTest, ThumbnailIsABmpOfTheFirstPageAtMost480Wide) {
  const fs::path wide = MakeTiff(dir_, "wide.tif", 2, 1200);
  ASSERT_TRUE(MakeThumbnail(wide, dir_ / "thumb.bmp").ok());
  std::string out;
  ASSERT_EQ(OnFile("identify -format '%m %w %h'", dir_ / "thumb.bmp", &out), 0) << out;
  EXPECT_EQ(out, "BMP3 480 112");  // a BMP with the 40-byte header
  // A failed conversion leaves no earlier thumbnail behind.
  const fs::path broken = dir_ / "broken.tif";
  std::ofstream(broken) << "II*";
  EXPECT_FALSE(MakeThumbnail(broken, dir_ / "thumb.bmp").ok());
  EXPECT_FALSE(fs::exists(dir_ / "thumb.bmp"));
}

CheckEntries ValidEntries() {
  CheckEntries e;
  e.customer.chosen = "Acme Tools";
  e.routing_number = "021000021";
  e.account_number = "123456789";
  e.apply.method = engine::ApplyMethod::kOpenInvoices;
  e.amount_text = "12.5";
  return e;
}

constexpr char kScanMessage[] =
    "It appears you either did not scan your check, or the scan was bad.  Please scan your check "
    "before processing.  \r\n";

TEST(CheckValidationTest, ScannedCheckAndAmount) {
  // Valid: no payment method is asked for; the amount comes back to be shown with two decimals.
  const CheckValidation ok = ValidateCheckEntries(ValidEntries());
  EXPECT_EQ(ok.problems, "");
  EXPECT_EQ(ok.amount, 1250);

  const struct {
    const char* routing;
    const char* account;
    bool scan_message;
  } scans[] = {
      {"021000021", "", true}, {"02100002A", "123", true}, {"", "", true},
      {"021000021", "12 3", true}, {"021000021", "123", false},
      // A digit short (a blank in the printed transit field, dropped with the field's blanks) or
      // one over.
      {"02100021", "123", true}, {"0210000210", "123", true},
  };
  for (const auto& s : scans) {
    SCOPED_TRACE(std::string(s.routing) + "/" + s.account);
    CheckEntries e = ValidEntries();
    e.routing_number = s.routing;
    e.account_number = s.account;
    const std::string problems = ValidateCheckEntries(e).problems;
    EXPECT_EQ(problems, s.scan_message ? kScanMessage : "");
  }

  // A character the scanner could not read ("?") in any field taken from the code line is refused
  // with a message naming that field, and only that field's message.
  constexpr char kRouting[] =
      "The routing number on the check could not be read.  Please scan the check again.  \r\n";
  constexpr char kAccount[] =
      "The account number on the check could not be read.  Please scan the check again.  \r\n";
  constexpr char kSerial[] =
      "The check number on the check could not be read.  Please scan the check again.  \r\n";
  constexpr char kLine[] =
      "The MICR line has characters that could not be read (shown as \"?\").  Please scan the "
      "check again, or type the missing characters into the MICR box.  \r\n";
  const struct {
    const char *line, *routing, *account, *serial;
    std::string problems;
  } unread[] = {
      {"T0210?0021T 123O 1001", "0210?0021", "123", "1001", std::string(kRouting) + kLine},
      {"T021000021T 1?3O 1001", "021000021", "1?3", "1001", std::string(kAccount) + kLine},
      {"T021000021T 123O 10?1", "021000021", "123", "10?1", std::string(kSerial) + kLine},
      // The device's own fields clean, the line not: the line is what would be sent.
      {"T021000021T 123O 1001 ?", "021000021", "123", "1001", kLine},
      {"?", "", "", "", std::string(kScanMessage) + kLine},
      {"T021000021T 123O 1001", "021000021", "123", "1001", ""},
  };
  for (const auto& u : unread) {
    SCOPED_TRACE(u.line);
    CheckEntries e = ValidEntries();
    e.code_line = u.line;
    e.routing_number = u.routing;
    e.account_number = u.account;
    e.check_number = u.serial;
    EXPECT_EQ(ValidateCheckEntries(e).problems, u.problems);
    EXPECT_EQ(UnreadCodeLineProblems({u.line, u.routing, u.account, u.serial}) == "",
              u.problems.empty());
  }

  // An amount that is not a plain number fails, and none is handed back to be shown.
  for (const char* amount : {"1e2", "abc", "", "0x10", "12,5.0"}) {
    SCOPED_TRACE(amount);
    CheckEntries e = ValidEntries();
    e.amount_text = amount;
    const CheckValidation v = ValidateCheckEntries(e);
    EXPECT_NE(v.problems, "");
    EXPECT_FALSE(v.amount.has_value());
  }
}

// A scanner reads a character it finds no ink for as a blank, and its field split then drops the
// blank (a number a digit short) or shifts the fields (a spoiled serial left empty, the account's
// head taken as the check number). The line as the scanner read it is held to the boxes: such a
// field is refused, named, whichever family's split filled the boxes; a line the person typed is
// the person's, and only has to agree with the boxes.
TEST(CodeLineReviewTest, MissingCharactersAreRefusedAndTheLineMustBeTheBoxes) {
  constexpr char kRoutingGap[] = "The routing number on the check was not read whole";
  constexpr char kAccountGap[] = "The account number on the check was not read whole";
  constexpr char kSerialGap[] = "The check number on the check was not read whole";
  constexpr char kRoutingDiffers[] = "The routing number in the MICR line is not";
  constexpr char kAccountDiffers[] = "The account number in the MICR line is not";
  constexpr char kSerialDiffers[] = "The check number in the MICR line is not";
  const LineSource kScanner = LineSource::kScanner, kPerson = LineSource::kPerson;
  const struct {
    const char *line, *routing, *account, *check;
    LineSource source;
    std::vector<const char*> named;  // the messages, in order; none when the line passes
  } cases[] = {
      // A blank between two characters of the account, or before its on-us symbol: the first
      // family's split drops it, the second keeps it in the field.
      {"T021000021T 4455 67788O 2044", "021000021", "445567788", "2044", kScanner, {kAccountGap}},
      {"T021000021T 4455 67788O 2044", "021000021", "4455 67788", "2044", kScanner, {kAccountGap}},
      {"T021000021T 445566778 O 2044", "021000021", "445566778", "2044", kScanner, {kAccountGap}},
      // The transit field: a digit short, or a blank before its closing symbol.
      {"T0210 0021T 4455667788O 2044", "02100021", "4455667788", "2044", kScanner, {kRoutingGap}},
      {"T02100002 T 4455667788O 2044", "02100002", "4455667788", "2044", kScanner, {kRoutingGap}},
      // A spoiled serial: one split takes the account's first four digits as the check number,
      // the other keeps a piece of the serial; a serial left empty.
      {"T021000021T 4455667788O 20 4", "021000021", "667788", "4455", kScanner, {kSerialGap}},
      {"T021000021T 4455667788O 20 4", "021000021", "4455667788", "4", kScanner, {kSerialGap}},
      {"T021000021T 4455667788O", "021000021", "667788", "4455", kScanner, {kSerialGap}},
      {"T021000021T 4455667788O", "021000021", "4455667788", "", kScanner, {kSerialGap}},
      // Lines read whole: personal, business (the serial in the auxiliary on-us field, its
      // leading zeros as the scanner gives them or not), a dash in the account, an amount field.
      {"T021000021T 4455667788O 2044", "021000021", "4455667788", "2044", kScanner, {}},
      {"O001234O T123456780T 9876543210O", "123456780", "9876543210", "1234", kScanner, {}},
      {"T021000021T 4455-667788O 2044", "021000021", "4455667788", "2044", kScanner, {}},
      {"T021000021T 4455667788O 2044 A0000012345A", "021000021", "4455667788", "2044", kScanner,
       {}},
      // Fields that are not the line's, whoever wrote the line.
      {"T011000015T 4455667788O 2044", "021000021", "4455667788", "2044", kPerson,
       {kRoutingDiffers}},
      {"T021000021T 4455667788O 2044", "021000021", "4455667789", "2044", kScanner,
       {kAccountDiffers}},
      {"T021000021T 4455667788O 2045", "021000021", "4455667788", "2044", kPerson,
       {kSerialDiffers}},
      // The person's blanks are the person's; a check number typed at the head of the on-us
      // field is split off as the scanners do.
      {"T021000021T 4455 67788O 2044", "021000021", "445567788", "2044", kPerson, {}},
      {"T021000021T 2044 4455667788O", "021000021", "4455667788", "2044", kPerson, {}},
      // Nothing to compare.
      {"", "021000021", "4455667788", "2044", kScanner, {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));  // the case's number, not its account
    const std::string problems =
        CodeLineReviewProblems({c.line, c.routing, c.account, c.check}, c.source);
    std::size_t at = 0;
    for (const char* named : c.named) {
      at = problems.find(named, at);
      EXPECT_NE(at, std::string::npos) << named << " in: " << problems;
    }
    // One line per field named, and only those.
    EXPECT_EQ(static_cast<std::size_t>(std::count(problems.begin(), problems.end(), '\n')),
              c.named.size())
        << problems;
    // The entry check refuses the same lines.
    CheckEntries e = ValidEntries();
    e.code_line = c.line;
    e.routing_number = c.routing;
    e.account_number = c.account;
    e.check_number = c.check;
    e.line_source = c.source;
    EXPECT_NE(ValidateCheckEntries(e).problems.find(problems), std::string::npos);
  }
}

// The fields of a line the person typed, as the boxes take them after a refused scan.
TEST(CodeLineReviewTest, FieldsOfATypedLine) {
  const struct {
    const char *line, *routing, *account, *check;
  } cases[] = {
      {"T021000021T 4455667788O 2044", "021000021", "4455667788", "2044"},
      {"t021000021t 4455d667788o 2044", "021000021", "4455667788", "2044"},
      {"O001234O T123456780T 9876543210O", "123456780", "9876543210", "001234"},
      {"T021000021T 2044 4455667788O", "021000021", "4455667788", "2044"},
      {"T021000021T 4455667788O 2044 A0000012345A", "021000021", "4455667788", "2044"},
      {"T021000021T 4455667788O", "021000021", "4455667788", ""},
      {"no symbols", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const CodeLineFields f = FieldsOfTypedLine(c.line);
    EXPECT_EQ(f.code_line, c.line);
    EXPECT_EQ(f.routing_number, c.routing);
    EXPECT_EQ(f.account_number, c.account);
    EXPECT_EQ(f.check_number, c.check);
  }
}

// The stored-record value the window keeps: the id, ":" and the account's last four characters.
TEST(CheckStoredRecordTest, IdAndTheAccountsLastFour) {
  EXPECT_EQ(StoredRecordValue("4711", "123456789"), "4711:6789");
  EXPECT_EQ(StoredRecordValue("4711", "123"), "4711:123");
  EXPECT_EQ(StoredRecordValue("4711", "6789"), "4711:6789");
}

}  // namespace
}  // namespace kj::checkscan_window
