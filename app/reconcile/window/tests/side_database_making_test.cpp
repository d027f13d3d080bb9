// The side database's first making stopped at each of its steps (a real SIGKILL of a child
// process that opens the reconciliation window, or records an approved payment, for a company
// that has no side database yet),
// and side databases left by earlier programs holding only some of their tables: the next
// reconciliation runs and ends as on a whole file, and a file found without tables gets them
// with a line in the error log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/reconcile/gateway_sync_form.h"
#include "app/shell/settings.h"
#include "app/sidedb/side_connection.h"
#include "app/sidedb/side_database.h"
#include "platform/db/database.h"
#include "platform/sdk/schema.h"
#include "sync_window_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace sdk = platform::sdk;

// The steps of a first making: the file made under its own name, each table, its transaction
// committed, the file linked into place.
std::vector<std::string> MakingSteps() {
  std::vector<std::string> steps = {"made"};
  for (std::string_view statement : kj::sidedb::kCreateStatements) {
    steps.push_back("table " + std::string(kj::sidedb::internal::TableOf(statement)));
  }
  steps.push_back("filled");
  steps.push_back("linked");
  return steps;
}

class SideDatabaseMakingTest : public kj::testing::SyncWindowFixture {
 protected:
  fs::path File() const { return logs_ / "democo_kj.db"; }

  // Every table of the schema, as the sqlite3 shell lists them.
  static std::string AllTables() {
    std::vector<std::string> names;
    for (std::string_view statement : kj::sidedb::kCreateStatements) {
      names.emplace_back(kj::sidedb::internal::TableOf(statement));
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : "\n") + n;
    return out;
  }
  std::string SchemaTables() const {
    std::string in;
    for (std::string_view statement : kj::sidedb::kCreateStatements) {
      in += std::string(in.empty() ? "" : ",") + "'" +
            std::string(kj::sidedb::internal::TableOf(statement)) + "'";
    }
    return Sql("select name from sqlite_master where type='table' and name in (" + in +
               ") order by name");
  }

  std::string ErrorLog() const {
    std::ifstream in(logs_ / "error_log.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A reconciliation over the week from the window: it runs to its end and posts the week as
  // a run on a whole file does.
  void ExpectAReconciliationRuns() {
    host_.ClearShown();
    GatewaySyncForm& f = OpenFromMenu();
    StartAutomaticSync(f, "12/01/2026");
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
    EXPECT_TRUE(f.LastRun().gateway_read);
    EXPECT_TRUE(f.LastRun().finished);
    EXPECT_EQ(Query(sdk::RequestKind::kJournalEntryQuery, [](sdk::Record&) {}).size(), 7u);
    EXPECT_EQ(DepositTotals(), (std::vector<std::string>{"120.00", "60.00"}));
    EXPECT_EQ(SchemaTables(), AllTables());
  }
};

// Who makes the side database first: the reconciliation window's first opening (it reads the
// last sync date), or the first approved payment of the company file (the payment windows record
// it the moment the gateway approved it, before the postings).
enum class FirstMaker { kWindowOpening, kApprovedPayment };

struct KillPoint {
  FirstMaker maker;
  std::string step;
};

void PrintTo(const KillPoint& p, std::ostream* os) {
  *os << (p.maker == FirstMaker::kWindowOpening ? "window opening, " : "approved payment, ")
      << p.step;
}

std::vector<KillPoint> KillPoints() {
  std::vector<KillPoint> out;
  for (FirstMaker maker : {FirstMaker::kWindowOpening, FirstMaker::kApprovedPayment}) {
    for (const std::string& step : MakingSteps()) out.push_back({maker, step});
  }
  return out;
}

class KilledWhileMakingTest : public SideDatabaseMakingTest,
                              public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KilledWhileMakingTest, TheNextReconciliationRuns) {
  ASSERT_FALSE(fs::exists(File()));
  const KillPoint point = GetParam();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    kj::sidedb::internal::WatchMaking([step = point.step](std::string_view at) {
      if (at == step) ::raise(SIGKILL);
    });
    if (point.maker == FirstMaker::kWindowOpening) {
      OpenFromMenu();
    } else {
      // What the payment windows write at an approval (a received payment of 15.00).
      side_.RecordTransaction("", "Manual-RP", "4000000001", kCompany, "0", "15.00");
    }
    ::_exit(3);  // not killed: the step was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // No file, or the whole one.
  if (fs::exists(File())) {
    EXPECT_EQ(SchemaTables(), AllTables());
  }

  ExpectAReconciliationRuns();
  // Nothing of the stopped maker is left beside the file.
  for (const auto& entry : fs::directory_iterator(logs_)) {
    EXPECT_EQ(entry.path().filename().string().find("democo_kj.db.new-"), std::string::npos)
        << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledWhileMakingTest, ::testing::ValuesIn(KillPoints()),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                           std::string name =
                               std::string(info.param.maker == FirstMaker::kWindowOpening
                                               ? "WindowOpening_"
                                               : "ApprovedPayment_") +
                               info.param.step;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

// Files left by programs stopped while they made them, before the file was made whole: the first
// tables of the schema (how many: the parameter), or none (the file created, not one table yet).
class PartFileTest : public SideDatabaseMakingTest,
                     public ::testing::WithParamInterface<std::size_t> {};

TEST_P(PartFileTest, GetsTheRestWithALineInTheLogAndTheReconciliationRuns) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "LogErrors", "1");
  const std::size_t kept = GetParam();
  std::string missing;
  {
    auto db = platform::db::Database::Create(File());
    for (std::size_t i = 0; i < std::size(kj::sidedb::kCreateStatements); ++i) {
      if (i < kept) {
        db.Execute(kj::sidedb::kCreateStatements[i]);
      } else {
        missing += std::string(missing.empty() ? "" : ", ") +
                   std::string(kj::sidedb::internal::TableOf(kj::sidedb::kCreateStatements[i]));
      }
    }
  }
  ExpectAReconciliationRuns();
  EXPECT_NE(ErrorLog().find("The side database " + logs_.string() +
                            "\\democo_kj.db was found without the tables " + missing +
                            "; they were made, empty."),
            std::string::npos)
      << ErrorLog();
}

INSTANTIATE_TEST_SUITE_P(TablesKept, PartFileTest,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{2},
                                           std::size(kj::sidedb::kCreateStatements) - 1));

}  // namespace
