// The history fetches, the card fetch and the stored-record entry end to end: the program's own
// environment over HTTPS against the gateway simulator seeded with a known history.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/payments/card_fetch.h"
#include "app/payments/envelope.h"
#include "app/payments/gateway_query.h"
#include "app/payments/program_environment.h"
#include "app/payments/vault_entry.h"
#include "app/shell/settings.h"
#include "app/testing/gateway_host.h"
#include "platform/win/known_folders.h"
#include "recording_writer.h"
#include "sim/gateway/simulator.h"

namespace a_PaymentFunctions {
namespace {

namespace fs = std::filesystem;
using testing::FakeHistoryServices;
using testing::RecordingWriter;

constexpr char kCompany[] = "AcmeTools";
const char* const kCardNumbers[] = {"4111111111111111", "5555555555554444", "4000000000000002"};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program's environment with another gateway kind, keeping every reply it received.
class Recorder : public GatewayEnvironmentWrapper {
 public:
  Recorder(GatewayEnvironment& target, kj::GatewayKind kind)
      : GatewayEnvironmentWrapper(target), kind_(kind) {}
  kj::GatewayKind GatewayKind() override { return kind_; }
  HttpPostReply HttpPost(const HttpPostRequest& r) override {
    replies.push_back(GatewayEnvironmentWrapper::HttpPost(r));
    return replies.back();
  }
  void ReportError(const std::string& m, const std::string& c, std::int32_t n,
                   const std::string& s) override {
    reported.push_back(m);
    GatewayEnvironmentWrapper::ReportError(m, c, n, s);
  }
  std::vector<HttpPostReply> replies;
  std::vector<std::string> reported;

 private:
  kj::GatewayKind kind_;
};

class HistorySimulatorTest : public ::testing::Test {
 protected:
  HistorySimulatorTest() : env_(GatewayTimeouts{std::chrono::seconds(5), std::chrono::seconds(3)}) {
    sim::gateway::Rules rules;
    rules.accounts = {{"demo&co", "p<w>\"1", "sk&<1>", "ACCT-9"}};
    rules.card_fetch_key = DefaultHarnowAccessKey();
    sim_.SetRules(rules);
    sim_.SetTime({2026, 12, 10, 12, 0, 0});
    sim_.SeedHistoryFile(KJ_GATEWAY_HISTORY_FIXTURE);
    services_.secret_key = "sk&<1>";
    services_.build_code = "Harnow";
    services_.access_key = DefaultHarnowAccessKey();
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo&co"), 0);
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "p<w>\"1"), 0);
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "MachineKey", "MK-1234"), 0);
  }

  // No file the run wrote holds a card number.
  void ExpectNoCardNumberInFiles() {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const std::string text = ReadFile(entry.path());
      for (const char* number : kCardNumbers) {
        EXPECT_EQ(text.find(number), std::string::npos) << entry.path();
      }
    }
    EXPECT_GT(files, 0u);  // the settings at least, so the walk saw the data folder
  }

  platform::win::ScopedTempDataRoot root_;
  sim::gateway::GatewaySimulator sim_;
  kj::testing::ScopedGatewayHost pointer_{sim_};
  ProgramGatewayEnvironment env_;
  FakeHistoryServices services_;
  RecordingWriter writer_;
};

TEST_F(HistorySimulatorTest, SeededHistoryComesBackThroughEachFetch) {
  Recorder ol(env_, kj::GatewayKind::kOl);
  ASSERT_TRUE(BuildSyncArray(ol, services_, writer_, kCompany, "12/1/2026"));
  ASSERT_TRUE(BuildSyncArrayAUTHOnly(ol, services_, writer_, kCompany, "12/3/2026", true, "1042"));
  Recorder qvz(env_, kj::GatewayKind::kQvz);
  ASSERT_TRUE(BuildSyncArrayQVZ(qvz, services_, writer_, kCompany, "12/1/2026"));

  ASSERT_EQ(writer_.calls.size(), 3u);
  ASSERT_EQ(ol.replies.size(), 2u);
  ASSERT_EQ(qvz.replies.size(), 1u);
  // The query replies are handed on byte for byte.
  EXPECT_EQ(writer_.calls[0].text, ol.replies[0].text);
  EXPECT_EQ(writer_.calls[1].text, ol.replies[1].text);
  EXPECT_TRUE(writer_.calls[1].create_records);
  EXPECT_EQ(writer_.calls[1].lowest_order_number, "1042");
  const std::string& all = writer_.calls[0].text;
  for (const char* want :
       {"<transaction_id>4100000001</transaction_id>", "<processor_batch_id>PB-7",
        "<action_type>void</action_type>", "<action_type>refund</action_type>",
        "<action_type>settle</action_type>", "<action_type>check_return</action_type>",
        "<condition>failed</condition>", "<company>Smith &amp; Sons &lt;Ltd&gt;</company>"}) {
    EXPECT_NE(all.find(want), std::string::npos) << want;
  }
  // From the 3rd on: the refund, the authorisation and the check sale, not the first two.
  const std::string& later = writer_.calls[1].text;
  EXPECT_EQ(later.find("4100000002"), std::string::npos);
  EXPECT_NE(later.find("<transaction_id>4100000004</transaction_id>"), std::string::npos);

  // The QVZ list: the result's text with its own escaping undone once, nothing else changed.
  const std::string raw = qvz.replies[0].text;
  const std::size_t open = raw.find("<TransactionAPIResult>") + 22;
  const std::string escaped = raw.substr(open, raw.find("</TransactionAPIResult>") - open);
  EXPECT_EQ(writer_.calls[2].text, XmlUnescape(escaped));
  const std::string& list = writer_.calls[2].text;
  for (const char* want : {"<id>4100000002</id><transactiontype>void</transactiontype>",
                           "<transactiontype>refund</transactiontype>",
                           "<lastname>O'Neil</lastname>",
                           "<company>Smith &amp; Sons &lt;Ltd&gt;</company>"}) {
    EXPECT_NE(list.find(want), std::string::npos) << want;
  }
  for (const char* number : kCardNumbers) EXPECT_EQ(list.find(number), std::string::npos);
}

// Each way the gateway fails is reported under the fetch's name, and nothing is handed on.
TEST_F(HistorySimulatorTest, GatewayFailuresAreReportedAndHandNothingOn) {
  const struct {
    const char* spec;
  } cases[] = {
      {"query:status=500"},
      {"query:error=Invalid Username/Password"},
      {"query:truncate"},
      {"query:drop"},
      {"query:hang=10000"},
      {"TransactionAPI:status=500"},
      {"TransactionAPI:error=Authentication Failed"},
      {"TransactionAPI:truncate"},
      {"TransactionAPI:drop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    sim::gateway::Rules rules = sim_.rules();
    rules.faults.clear();
    const auto [operation, fault] = sim::gateway::ParseFaultSpec(c.spec);
    rules.faults[operation] = fault;
    sim_.SetRules(rules);
    writer_.calls.clear();
    const bool qvz = operation == "TransactionAPI";
    Recorder env(env_, qvz ? kj::GatewayKind::kQvz : kj::GatewayKind::kOl);
    const bool handed = qvz ? BuildSyncArrayQVZ(env, services_, writer_, kCompany, "12/1/2026")
                            : BuildSyncArray(env, services_, writer_, kCompany, "12/1/2026");
    EXPECT_FALSE(handed);
    EXPECT_TRUE(writer_.calls.empty());
    ASSERT_EQ(env.reported.size(), 1u);
    EXPECT_EQ(env.reported[0].rfind(std::string("a_PaymentFunctions - Encountered error on ") +
                                        (qvz ? "BuildSyncArrayQVZ: " : "BuildSyncArray: "),
                                    0),
              0u)
        << env.reported[0];
  }
  // With the faults gone the same fetch works again.
  sim::gateway::Rules rules = sim_.rules();
  rules.faults.clear();
  sim_.SetRules(rules);
  EXPECT_TRUE(BuildSyncArray(env_, services_, writer_, kCompany, "12/1/2026"));
  ExpectNoCardNumberInFiles();
}

TEST_F(HistorySimulatorTest, CardFetchThenStoredRecordsForBothKinds) {
  const CardFetchResult card = ReturnDecryptedCardNumber(env_, services_, kCompany, "4100000004");
  ASSERT_TRUE(card.ok);
  EXPECT_EQ(card.card_number.reveal(), "4111111111111111");
  const auto fetch = sim_.Requests().back();
  EXPECT_EQ(fetch.operation, "fetch_full");
  EXPECT_NE(fetch.body.find("key=********&"), std::string::npos) << fetch.body;

  // A check sale has no card number: an error for that record.
  const CardFetchResult none = ReturnDecryptedCardNumber(env_, services_, kCompany, "4100000005");
  EXPECT_FALSE(none.ok);

  for (const kj::GatewayKind kind : {kj::GatewayKind::kQvz, kj::GatewayKind::kOl}) {
    SCOPED_TRACE(kj::GatewayProfileOf(kind).code);
    Recorder env(env_, kind);
    VaultEntryRequest add;
    add.card_number = &card.card_number;
    add.card_expiry = "12/30";
    add.first_name = "Ann & Bo";
    add.last_name = "Bo";
    add.email = "ann@bo.test";
    const VaultEntryResult added = CreateUpdateVaultEntry(env, kCompany, add);
    ASSERT_TRUE(added.ok) << added.status_msg;
    const auto record = sim_.FindStoredRecord(added.id);
    ASSERT_TRUE(record.has_value()) << added.id;
    EXPECT_EQ(record->cc_number, "4111111111111111");
    EXPECT_EQ(record->cc_exp, "1230");

    VaultEntryRequest update = add;
    update.vault_id = added.id;
    update.email = "new@bo.test";
    const VaultEntryResult updated = CreateUpdateVaultEntry(env, kCompany, update);
    ASSERT_TRUE(updated.ok) << updated.status_msg;
    EXPECT_EQ(updated.id, added.id);

    // An unknown record is refused, and the refusal is not an id.
    update.vault_id = "999";
    const VaultEntryResult refused = CreateUpdateVaultEntry(env, kCompany, update);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.id, "");
    EXPECT_EQ(refused.DisplayText().rfind("FAILURE: ", 0), 0u);
  }
  ExpectNoCardNumberInFiles();
}

}  // namespace
}  // namespace a_PaymentFunctions
