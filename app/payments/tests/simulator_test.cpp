// The gateway client end to end: the program's own environment (shell settings and logs,
// platform/net over HTTPS) against the loopback gateway simulator.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/payments/envelope.h"
#include "app/payments/exchange.h"
#include "app/payments/post_string.h"
#include "app/payments/program_environment.h"
#include "app/shell/log_format.h"
#include "app/shell/settings.h"
#include "app/testing/gateway_host.h"
#include "platform/win/known_folders.h"
#include "sim/gateway/simulator.h"

namespace a_PaymentFunctions {
namespace {

namespace fs = std::filesystem;
// The fixture saves the settings under this name and the lookups read them by it, so both must use
// the same constant.
constexpr char kCompany[] = "AcmeTools";
// The fixture's fixed clock, 14:02:03 on 13 December 2026, as the log writes it: month first and a
// 12-hour time. Change the two together.
constexpr char kWhen[] = "12/13/2026 2:02:03 PM";

// Binary mode keeps the log's "\r\n" line ends, which the audit test compares.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using kj::testing::ScopedGatewayHost;

// The program's environment with another gateway kind than this build's.
class KindOverride : public GatewayEnvironmentWrapper {
 public:
  // Only the kind is answered here. The tests wrap the fixture's env_, so settings, logs and HTTP
  // remain the real ones while both gateway kinds run in one build.
  KindOverride(GatewayEnvironment& target, kj::GatewayKind kind)
      : GatewayEnvironmentWrapper(target), kind_(kind) {}
  kj::GatewayKind GatewayKind() override { return kind_; }

 private:
  kj::GatewayKind kind_;
};

// Members are built in the order declared, and that order matters: the temporary data root comes
// first so that settings and logs go there, and the simulator comes before the object that points
// the client at it. They are destroyed in reverse, so the data root outlasts the rest.
class GatewaySimulatorTest : public ::testing::Test {
 protected:
  GatewaySimulatorTest()
      : time_([] { return kj::LogDateTime{2026, 12, 13, 14, 2, 3}; }), pointer_(sim_) {
    // Asked for in the constructor's body, when the temporary data root is already in place.
    logs_ = platform::win::KnownFolderPath(platform::win::KnownFolder::kAllUsersProfile) /
            "Application Data" / "Plenar" / "Plenar KJ" / "Logs";
    fs::create_directories(logs_);
    sim::gateway::Rules rules;
    // The account must equal the settings saved below, or each sale would be refused. Its name and
    // password contain "&", "<", ">" and a quote, so a missing escape in XML or form data would
    // break the login.
    rules.accounts = {{"demo&co", "p<w>\"1", "", ""}};
    rules.decline_amounts = {"13.13"};
    sim_.SetRules(rules);
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo&co"), 0);
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "p<w>\"1"), 0);
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "MachineKey", "MK-1234"), 0);
  }

  // Builds the fragment of a card sale. The credentials come from the environment and not from
  // constants, so each sale also tests reading the saved settings. The company field is the
  // customer's entry, unrelated to kCompany, which selects those settings.
  std::string Sale(GatewayEnvironment& env, const std::string& amount,
                   const std::string& company_field) {
    std::string f;
    AppendRequestElement(f, "TransactionType", "sale");
    AppendRequestElement(f, "GatewayUserName", env.LookupGatewayUsername(kCompany));
    AppendRequestElement(f, "GatewayPassword", env.LookupGatewayPassword(kCompany));
    AppendRequestElement(f, "PaymentType", "creditcard");
    AppendRequestElement(f, "CCNumber", "4111111111111111");
    AppendRequestElement(f, "CCExpDate", "1230");
    AppendRequestElement(f, "Amount", amount);
    AppendRequestElement(f, "Company", company_field);
    AppendRequestElement(f, "Zip", "10001");
    return f;
  }

  platform::win::ScopedTempDataRoot root_;
  kj::ScopedLogTimeOverride time_;
  sim::gateway::GatewaySimulator sim_;
  ScopedGatewayHost pointer_;
  fs::path logs_;
  ProgramGatewayEnvironment env_;
};

TEST_F(GatewaySimulatorTest, SaleWireBytesAndReply) {
  // Every character that XML escapes, a two-byte letter and an apostrophe. The envelope must carry
  // them all, unlike the form body, which drops apostrophes.
  const std::string company = "A&B <Ltd> \"Zo\xC3\xAB\" O'Neil";
  const std::string fragment = Sale(env_, "10.00", company);
  const ProcessTransactionResult r = ProcessTransactionExchange(env_, fragment);

  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const sim::gateway::RecordedRequest& got = requests[0];
  EXPECT_EQ(got.path, "/kelapi/rox.asmx");
  EXPECT_EQ(got.operation, "ProcessTransaction");
  // Recorded as sent, with the card number and password masked.
  EXPECT_EQ(got.body, sim::gateway::MaskedForRecord(got.path,
                                                    CreateProcessTransactionEnvelope(env_, fragment)));
  EXPECT_EQ(got.Header("Content-Type"), "text/xml");
  EXPECT_EQ(got.Header("Connection"), "close");
  EXPECT_EQ(got.Header("SOAPAction"), "https://" + sim_.host() + "/kelapi/ProcessTransaction");

  EXPECT_EQ(r.http.status, 200);
  EXPECT_TRUE(r.reply.Approved()) << r.reply.status_msg;
  ASSERT_FALSE(r.reply.trans_id.empty());
  EXPECT_EQ(r.reply.avs_code, "Y");
  // The gateway read the values as entered, markup characters and all.
  const auto t = sim_.FindTransaction(r.reply.trans_id);
  // Fatal, since the next lines read through the optional.
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Contact("company"), company);
  EXPECT_EQ(t->merchant, "demo&co");
}

// Three stages on one simulator, each changing the local copy of the rules and handing it over
// again. Indented replies must decode like compact ones, elements that are left out must give
// empty fields without losing the others, and a decline must keep its code and message.
TEST_F(GatewaySimulatorTest, PrettyAndElementMissingRepliesDecode) {
  sim::gateway::Rules rules = sim_.rules();
  rules.pretty_replies = true;
  sim_.SetRules(rules);
  const ProcessTransactionResult pretty = ProcessTransactionExchange(env_, Sale(env_, "1.00", "X"));
  EXPECT_TRUE(pretty.reply.Approved());
  EXPECT_FALSE(pretty.reply.trans_id.empty());
  EXPECT_FALSE(pretty.reply.auth_code.empty());

  rules.omit_reply_elements = {"STATUS_CODE", "AUTH_CODE"};
  sim_.SetRules(rules);
  const ProcessTransactionResult missing =
      ProcessTransactionExchange(env_, Sale(env_, "1.01", "X"));  // another payment
  // Without a status the reply does not count as approved, even though the simulator gave it a
  // transaction id.
  EXPECT_FALSE(missing.reply.Approved());
  EXPECT_EQ(missing.reply.status_code, "");
  EXPECT_EQ(missing.reply.auth_code, "");
  EXPECT_FALSE(missing.reply.trans_id.empty());

  // The omission must end here, or the declined reply would come without the status that is
  // checked next.
  rules.omit_reply_elements.clear();
  sim_.SetRules(rules);
  // The amount is the one the fixture's rules decline.
  const ProcessTransactionResult declined =
      ProcessTransactionExchange(env_, Sale(env_, "13.13", "X"));
  EXPECT_EQ(declined.reply.status_code, "2");
  EXPECT_FALSE(declined.reply.status_msg.empty());
}

// Each kind first makes a sale, since the void needs its transaction id. Success is the status "1"
// together with the simulator's own record changing to "canceled", so the reply alone is not
// relied on.
TEST_F(GatewaySimulatorTest, VoidReturnsTheGatewaysStatus) {
  for (kj::GatewayKind kind : {kj::GatewayKind::kQvz, kj::GatewayKind::kOl}) {
    KindOverride env(env_, kind);
    const std::string amount = kind == kj::GatewayKind::kQvz ? "5.00" : "5.01";  // two payments
    const ProcessTransactionResult sale = ProcessTransactionExchange(env, Sale(env, amount, "X"));
    ASSERT_TRUE(sale.reply.Approved()) << kj::GatewayProfileOf(kind).code;
    EXPECT_EQ(VoidAuth(env, sale.reply.trans_id, kCompany), "1") << kj::GatewayProfileOf(kind).code;
    const auto t = sim_.FindTransaction(sale.reply.trans_id);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->condition, "canceled") << kj::GatewayProfileOf(kind).code;
    // back() is the void only as long as no other request follows, so this check must stay ahead
    // of the second void.
    EXPECT_EQ(sim_.Requests().back().body,
              sim::gateway::MaskedForRecord(
                  "/kelapi/rox.asmx", CreateProcessTransactionEnvelope(
                                          env, BuildVoidRequest(env, sale.reply.trans_id, kCompany))));
    // A second void of the same transaction is refused.
    const std::string again = VoidAuth(env, sale.reply.trans_id, kCompany);
    EXPECT_NE(again, "1") << kj::GatewayProfileOf(kind).code;
  }
}

// Covers the three outcomes in turn. The audit log knows only two results: a wrong password and an
// unusable reply are both written as FAILURE, so only the returned outcome tells them apart.
TEST_F(GatewaySimulatorTest, CredentialCheckCasesWithAuditLines) {
  EXPECT_EQ(CheckCredentialsOutcome(env_, kCompany, "demo&co", "p<w>\"1"),
            CredentialCheckOutcome::kValid);
  EXPECT_EQ(CheckCredentialsOutcome(env_, kCompany, "demo&co", "wrong"),
            CredentialCheckOutcome::kInvalid);
  sim::gateway::Rules rules = sim_.rules();
  // Replaces the simulator's answer for the right credentials, so the error can come only from the
  // HTTP status and the non-XML text.
  rules.canned_reply = sim::gateway::CannedReply{500, "text/html", "<html>down</html>"};
  sim_.SetRules(rules);
  EXPECT_EQ(CheckCredentialsOutcome(env_, kCompany, "demo&co", "p<w>\"1"),
            CredentialCheckOutcome::kError);

  const std::string head =
      "Date / Time | User | Event Type | Success or Failure | Event Origination | "
      "Affected Object\r\n";
  const std::string line = std::string(kWhen) +
                           " | demo&co | Validate Payment Gateway Credentials | %s | SetupForm "
                           "Form | User=demo&co  \r\n";
  auto with = [&](const char* result) {
    std::string l = line;
    // Works on a copy so that the template keeps its "%s" for the next call; the 2 is the length
    // of that mark.
    return l.replace(l.find("%s"), 2, result);
  };
  // The heading is written once for a new file and the three checks are appended in call order.
  // The comparison is exact because the clock is fixed.
  EXPECT_EQ(ReadFile(logs_ / "padss.txt"),
            head + with("SUCCESS") + with("FAILURE") + with("FAILURE"));
  // The query carried the credentials form-encoded and nothing else.
  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/query.php");
  // The asterisks are the simulator's mask, not what was sent. The user name shows the encoding:
  // "demo&co" travels as demo%26co.
  EXPECT_EQ(requests[0].body, "username=demo%26co&password=********&report_type=mdf");
}

// Follows one value all the way: entered as UTF-8, sent by its Windows-1252 codes, and stored by
// the simulator as UTF-8 again.
TEST_F(GatewaySimulatorTest, FormPostReachesTheGatewayWithTheEnteredValues) {
  const std::string body =
      CreateOstrelPostString(env_, Sale(env_, "7.25", "Smith & S\xC3\xB6hne = \"Best\" \xE2\x82\xAC"),
                             kCompany);
  // "ö" is sent as %F6 and the euro sign as %80. The closing "&" in the searched text shows that
  // the value ends there.
  EXPECT_NE(body.find("company=Smith+%26+S%F6hne+%3D+%22Best%22+%80&"), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with("&software_token_kj=MK-1234")) << body;
  const HttpPostReply reply = env_.HttpPost(BuildFormPostRequest(env_, body));
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.text.find("response=1"), std::string::npos) << reply.text;
  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].operation, "transact");
  EXPECT_EQ(requests[0].body, sim::gateway::MaskedForRecord(requests[0].path, body));
  const auto transactions = sim_.Transactions();
  ASSERT_EQ(transactions.size(), 1u);
  EXPECT_EQ(transactions[0].Contact("company"), "Smith & S\xC3\xB6hne = \"Best\" \xE2\x82\xAC");
  EXPECT_EQ(transactions[0].merchant, "demo&co");
}

}  // namespace
}  // namespace a_PaymentFunctions
