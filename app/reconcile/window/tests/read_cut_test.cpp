// A gateway read that fails midway through a settlement: the list broken off (the connection
// closed half-way through the reply) or a gateway that stops answering half-way (silent until
// the program's time-out). The run posts what it read but deposits nothing it may have read only
// in part, and the next run from the window's default date, reading the list whole, makes the
// deposit an uninterrupted run makes: one deposit of 427.12 for the three sales the processor
// settled together, not one of the first sales and another of the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/reconcile/gateway_sync_form.h"
#include "app/shell/forms/message_form.h"
#include "platform/sdk/schema.h"
#include "sim/gateway/simulator.h"
#include "sync_window_fixture.h"

namespace {

namespace sdk = platform::sdk;

struct ReadCase {
  const char* name;
  const char* fault;  // the gateway's fault on the first run; empty: none
  bool this_builds_kind;  // the transaction list read as it arrives; else the query endpoint's
  // How the first run's box begins after its routine's name; empty: no box.
  const char* box;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadCutTest : public kj::testing::SyncWindowFixture,
                    public ::testing::WithParamInterface<ReadCase> {
 protected:
  ReadCutTest() : SyncWindowFixture(KJ_SYNC_TESTDATA "/one_settlement.txt") {}

  // `silent`: the run meets a gateway that stops answering, and gives up at the short time-out.
  GatewaySyncForm& Open(bool silent = false) {
    a_PaymentFunctions::GatewayEnvironment* env = silent ? &silent_ol_ : &ol_;
    if (GetParam().this_builds_kind) env = silent ? &silent_env_ : &env_;
    return OpenFromMenu(env);
  }

  std::vector<std::string> EntryRefs() {
    std::vector<std::string> out;
    for (const auto& e : Query(sdk::RequestKind::kJournalEntryQuery, [](sdk::Record&) {})) {
      out.push_back(e.Get("RefNumber").value_or(""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string Messages() { return runtime_.Get<MessageForm>().MessageArea.Text(); }
};

TEST_P(ReadCutTest, TheNextRunMakesTheUninterruptedRunsDeposit) {
  const ReadCase& c = GetParam();
  // A finished run on 2 December: the window's default start date.
  ASSERT_NO_FATAL_FAILURE(EarlierRun("12/20/2026", "2026-12-02 12:00:00"));
  const std::string default_date = OpenFromMenu().SyncStartDate.Text();

  sim::gateway::Rules healthy = gateway_.sim().rules();
  if (*c.fault != '\0') {
    sim::gateway::Rules spoiled = healthy;
    const auto [operation, fault] = sim::gateway::ParseFaultSpec(c.fault);
    spoiled.faults[operation] = fault;
    gateway_.sim().SetRules(spoiled);
  }
  host_.ClearShown();
  GatewaySyncForm& first = Open(std::string_view(c.fault).ends_with(":stall"));
  StartAutomaticSync(first, default_date);
  if (*c.box == '\0') {
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
    EXPECT_TRUE(first.LastRun().gateway_read);
    EXPECT_EQ(DepositTotals(), (std::vector<std::string>{"427.12"}));
  } else {
    EXPECT_FALSE(first.LastRun().gateway_read);
    // The box says what happened and what to do.
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_EQ(ErrorBoxes()[0].rfind(c.box, 0), 0u) << ErrorBoxes()[0];
    EXPECT_NE(ErrorBoxes()[0].find("no settlement is deposited until a run reads the whole "
                                   "list, and this run does not count as a sync: the window "
                                   "keeps its start date.  Start Sync again with that date when "
                                   "the gateway answers; that run reads the list whole and "
                                   "deposits each settlement once."),
              std::string::npos)
        << ErrorBoxes()[0];
    // What was read is posted; nothing is deposited.
    EXPECT_TRUE(DepositTotals().empty());
    EXPECT_EQ(Sql("select count(*) from transactions where settled='X'"), "0");
    if (c.this_builds_kind) {
      // The list read as it arrives: the first half of it was posted.
      EXPECT_FALSE(EntryRefs().empty());
      EXPECT_NE(Messages().find("SYNC:  No settlement is deposited by this run: the gateway's "
                                "list was not read to its end"),
                std::string::npos)
          << Messages();
    }
  }

  // The gateway answers again; the next run goes from the default date (a run that failed to
  // read did not move it).
  gateway_.sim().SetRules(healthy);
  host_.ClearShown();
  GatewaySyncForm& next = Open();
  if (*c.box != '\0') {
    EXPECT_EQ(next.SyncStartDate.Text(), default_date);
  }
  StartAutomaticSync(next, next.SyncStartDate.Text());
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  EXPECT_TRUE(next.LastRun().gateway_read);
  EXPECT_TRUE(next.LastRun().finished);
  // As the uninterrupted run leaves it: each sale once, one deposit of the whole settlement.
  EXPECT_EQ(EntryRefs(), (std::vector<std::string>{"G5300000001", "G5300000002", "G5300000003"}));
  EXPECT_EQ(DepositTotals(), (std::vector<std::string>{"427.12"}));
  EXPECT_EQ(Sql("select transid, ifnull(settled,'') from transactions where reftype='Journal' "
                "order by transid"),
            "5300000001|X\n5300000002|X\n5300000003|X");
  EXPECT_EQ(Sql("select count(*) from heldrecords"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadCutTest,
    ::testing::Values(
        ReadCase{"Uninterrupted", "", true, ""},
        ReadCase{"ListCut", "TransactionAPI:truncate", true,
                 "a_PaymentFunctions - Encountered error on BuildSyncArrayQVZ: the gateway's "
                 "transaction list broke off before its end ("},
        ReadCase{"ListHung", "TransactionAPI:stall", true,
                 "a_PaymentFunctions - Encountered error on BuildSyncArrayQVZ: the gateway "
                 "stopped answering before its transaction list was complete ("},
        ReadCase{"QueryReplyCut", "query:truncate", false,
                 "a_PaymentFunctions - Encountered error on BuildSyncArray: the gateway's "
                 "transaction list broke off before its end ("},
        ReadCase{"QueryReplyHung", "query:stall", false,
                 "a_PaymentFunctions - Encountered error on BuildSyncArray: the gateway stopped "
                 "answering before its transaction list was complete ("}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
