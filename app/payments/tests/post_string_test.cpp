/*
 * Checks how a request fragment becomes the form body posted to the gateway. The tests build a
 * fragment from element and value pairs, pass it to CreateOstrelPostString with a company name,
 * and compare the result with the whole expected body, so a stray or misplaced field fails too.
 * The expected texts fix the field order, the encoding, and the machine key that closes the body.
 * Further tests cover a failing settings lookup and let a separate decoder read the body back.
 */
#include "app/payments/post_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/payments/envelope.h"
#include "app/testing/fake_environment.h"
#include "app/testing/outside_tool.h"

namespace a_PaymentFunctions {
namespace {

using testing::FakeEnvironment;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Appends the pairs in the order given, so a test controls the fragment's order independently of
// the body's. The names are the fragment's element names, not the form's field names:
// "GatewayUserName" here comes out as "username".
std::string Fragment(const Pairs& elements) {
  std::string f;
  for (auto& [name, value] : elements) AppendRequestElement(f, name, value);
  return f;
}

class PostStringTest : public ::testing::Test {
 protected:
  // Post looks up the key under this same company name, which is why the expected bodies end with
  // "mk-7f3a".
  PostStringTest() { env.machine_keys["Acme"] = "mk-7f3a"; }
  std::string Post(const std::string& fragment) {
    return CreateOstrelPostString(env, fragment, "Acme");
  }
  FakeEnvironment env;
};

// One SecCode element fills two fields, one before the check name and one after the account type.
// A value that becomes empty once its apostrophe is dropped counts as empty and gives no pair. In
// the credentials row, "&" and "=" inside the password turn into %26 and %3D, so "amount=0"
// remains part of the password.
TEST_F(PostStringTest, GoldenBodies) {
  struct Case {
    const char* what;
    std::string fragment;
    const char* body;
  } cases[] = {
      {"two fields", Fragment({{"GatewayUserName", "demo"}, {"Amount", "12.50"}}),
       "username=demo&amount=12.50&software_token_kj=mk-7f3a"},
      {"empty and absent elements give no pair",
       Fragment({{"GatewayUserName", "demo"}, {"Company", ""}, {"Amount", "1"}}),
       "username=demo&amount=1&software_token_kj=mk-7f3a"},
      {"fragment order does not matter, the table's does",
       Fragment({{"Amount", "5"}, {"City", "Oslo"}, {"TransactionType", "sale"}}),
       "type=sale&amount=5&city=Oslo&software_token_kj=mk-7f3a"},
      {"SecCode twice, around the check fields",
       Fragment({{"SecCode", "WEB"}, {"CheckName", "Ann"}, {"AccountType", "checking"}}),
       "SecCode=WEB&checkname=Ann&account_type=checking&sec_code=WEB&software_token_kj=mk-7f3a"},
      {"credentials and free text are encoded, so no value adds a field",
       Fragment({{"GatewayUserName", "a&b"}, {"GatewayPassword", "p=w&amount=0 x"},
                 {"Company", "Smith & Sons <Ltd>"}}),
       "username=a%26b&password=p%3Dw%26amount%3D0+x&company=Smith+%26+Sons+%3CLtd%3E&"
       "software_token_kj=mk-7f3a"},
      {"apostrophes dropped, quotes encoded, ë by its Windows-1252 code",
       Fragment({{"LastName", "O'Brien"}, {"FirstName", "Zo\xC3\xAB \"Z\""}}),
       "firstname=Zo%EB+%22Z%22&lastname=OBrien&software_token_kj=mk-7f3a"},
      {"a value of one apostrophe is empty", Fragment({{"Address2", "'"}}),
       "software_token_kj=mk-7f3a"},
      {"track data", Fragment({{"Track1", "%B4111111111111111^DOE/J^2512?"}, {"Track2", ";4111=25?"},
                               {"Track3", "a b\nc"}}),
       "track_1=%25B4111111111111111%5EDOE%2FJ%5E2512%3F&track_2=%3B4111%3D25%3F&"
       "track_3=a+b%0Ac&software_token_kj=mk-7f3a"},
      {"elements outside the table are not sent",
       Fragment({{"EngineCode", "OL"}, {"Billing_Code", "OL_KJ"}, {"MagData", "x"},
                 {"VELT_ID", "9"}}),
       "software_token_kj=mk-7f3a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Post(c.fragment), c.body) << c.what;
  // Failures are reported through the environment, so an empty list shows that none of these
  // cases, including those that send only the key, took the error path.
  EXPECT_TRUE(env.errors.empty());
}

TEST_F(PostStringTest, EveryTableFieldInOrder) {
  // Element name and form field name, in the order the body must have. It is a list and not a map
  // because the order is what is tested and SecCode has two rows.
  const Pairs table = {
      {"GatewayUserName", "username"}, {"GatewayPassword", "password"},
      {"Customer_Vault_ID", "customer_vault_id"}, {"TransactionType", "type"},
      {"PaymentType", "payment"}, {"Customer_Vault_Action", "customer_vault"},
      {"CCNumber", "ccnumber"}, {"CCExpDate", "ccexp"}, {"CVV", "cvv"}, {"SecCode", "SecCode"},
      {"CheckName", "checkname"}, {"CheckABA", "checkaba"}, {"CheckAccount", "checkaccount"},
      {"AccountHolderType", "account_holder_type"}, {"AccountType", "account_type"},
      {"SecCode", "sec_code"}, {"Amount", "amount"}, {"OrderDescription", "orderdescription"},
      {"OrderID", "orderid"}, {"FirstName", "firstname"}, {"LastName", "lastname"},
      {"Company", "company"}, {"Address1", "address1"}, {"Address2", "address2"},
      {"City", "city"}, {"State", "state"}, {"Zip", "zip"}, {"Country", "country"},
      {"Phone", "phone"}, {"EMail", "email"}, {"ShippingFirstName", "shipping_firstname"},
      {"ShippingLastName", "shipping_lastname"}, {"ShippingCompany", "shipping_company"},
      {"ShippingAddress1", "shipping_address1"}, {"ShippingAddress2", "shipping_address2"},
      {"ShippingCity", "shipping_city"}, {"ShippingState", "shipping_state"},
      {"ShippingZip", "shipping_zip"}, {"ShippingCountry", "shipping_country"},
      {"ShippingEmail", "shipping_email"}, {"Track1", "track_1"}, {"Track2", "track_2"},
      {"Track3", "track_3"}};
  // Fragment in reverse order, each value naming its element; SecCode written once.
  std::string fragment;
  // Walking backwards gives the fragment an order opposite to the expected one, so a body that
  // merely followed the fragment would fail.
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    // Of the two SecCode rows, the one for "sec_code" writes the element and this one is skipped.
    // The single element must still give both SecCode=vSecCode and sec_code=vSecCode.
    if (it->second == "SecCode") continue;
    // The values hold only letters, digits and underscores, which the encoder leaves alone, so the
    // expected text can be put together without encoding.
    AppendRequestElement(fragment, it->first, "v" + it->first);
  }
  std::string expected;
  // Each pair brings its own "&", so the key field can follow directly.
  for (auto& [element, name] : table) expected += name + "=v" + element + "&";
  expected += "software_token_kj=mk-7f3a";
  EXPECT_EQ(Post(fragment), expected);
}

// The key field is sent even without a key or any other field. An empty fragment gives it alone
// with no leading "&", and a company with no key gives the name with nothing after "=".
TEST_F(PostStringTest, MachineKeyIsDecipheredAndMayBeEmpty) {
  env.machine_keys["Acme"] = "abc";
  EXPECT_EQ(Post(""), "software_token_kj=abc");
  env.machine_keys.erase("Acme");
  EXPECT_EQ(Post(Fragment({{"Amount", "1"}})), "amount=1&software_token_kj=");
}

TEST_F(PostStringTest, FailureIsReportedAndGivesEmpty) {
  // The lookup throws although the fragment itself is good. The result must then be empty and not
  // the part "amount=1", and the exception's text, number and source must reach the error report
  // together with the company.
  struct BrokenSettings : FakeEnvironment {
    std::string LookupMachineKey(const std::string&) override {
      throw kj::AppError(-2147024894, "Registry", "settings store unreadable");
    }
  } broken;
  EXPECT_EQ(CreateOstrelPostString(broken, Fragment({{"Amount", "1"}}), "Acme"), "");
  ASSERT_EQ(broken.errors.size(), 1u);
  EXPECT_EQ(broken.errors[0].message,
            "a_PaymentFunctions - Encountered error on CreateOstrelPostString: settings store "
            "unreadable");
  EXPECT_EQ(broken.errors[0].company, "Acme");
  EXPECT_EQ(broken.errors[0].number, -2147024894);
  EXPECT_EQ(broken.errors[0].source, "Registry");
}

// An independent form decoder (Python's urllib, reading Windows-1252 as the gateway does) must
// read back exactly the values entered.
TEST_F(PostStringTest, IndependentDecoderReadsTheEnteredValues) {
  // "&", "=", "%", "+" and the blank all have a meaning in a form body, so each would be misread
  // if sent as is. The accented letter and the euro sign test the character set, the tab a control
  // character.
  const Pairs values = {{"GatewayPassword", "p&w=1 %x+"},
                        {"Company", "Zo\xC3\xAB & <Sons> \xE2\x82\xAC"},
                        {"Track1", "%B41^A B/C^25?\t"}};
  const std::string body = Post(Fragment(values));
  // The script puts \x01 after each name and \x02 after each value, characters that do not occur
  // in the data, so field limits stay visible. Reading as ASCII makes an unencoded byte end the
  // script with an error, and kept blank values would reveal an empty field. The output is UTF-8,
  // like the texts compared with it.
  const testing::ToolRun run = testing::RunOnText(
      {"python3", "-c",
       "import sys,urllib.parse;"
       "[sys.stdout.buffer.write((k+'\x01'+v+'\x02').encode())"
       " for k,v in urllib.parse.parse_qsl(open(sys.argv[1],encoding='ascii').read(),"
       "keep_blank_values=True,encoding='cp1252')]"},
      body);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "password\x01p&w=1 %x+\x02"
            "company\x01Zo\xC3\xAB & <Sons> \xE2\x82\xAC\x02"
            "track_1\x01%B41^A B/C^25?\t\x02"
            "software_token_kj\x01mk-7f3a\x02");
}

// Post and query values go through the program's one URL encoder: Windows-1252 codes, the
// code the gateway decodes, never UTF-8 bytes.
TEST_F(PostStringTest, AccentedValuesAreSentByTheirWindows1252Codes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Caf\xC3\xA9", "Caf%E9"},          // é
      {"\xE2\x82\xAC 5", "%80+5"},        // €
      {"Zo\xC3\xAB-M\xC3\xBCller", "Zo%EB-M%FCller"},
      {"a*b.c_d", "a*b.c_d"},              // the plain characters stay
      {"\xE4\xB8\xAD", "%3F"},            // no Windows-1252 code: "?"
  };
  for (const auto& c : cases) EXPECT_EQ(FormUrlEncode(c.in), c.out) << c.in;
  const std::string body = Post(Fragment({{"FirstName", "Ren\xC3\xA9"}}));
  // Searching backwards from position 0 can match only at the start, so this tests the body's
  // beginning.
  EXPECT_EQ(body.rfind("firstname=Ren%E9&", 0), 0u) << body;
}

}  // namespace
}  // namespace a_PaymentFunctions
