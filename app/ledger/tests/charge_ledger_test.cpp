// The charge ledger's file: what it commits, read back by sqlite3; the hold on a payer with an
// open charge; and failing closed when the file is locked or is not a database.
#include "app/ledger/charge_ledger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/shell/settings.h"
#include "app/testing/files.h"
#include "app/testing/shell_fixture.h"
#include "platform/db/database.h"
#include "platform/win/clock.h"
#include "platform/win/known_folders.h"
#include "platform/win/testing/wait_for.h"

namespace kj::ledger {
namespace {

// A ledger of the first layout, as another program or an older version leaves it: no mark.
constexpr char kSchemaOfNoMark[] =
    "create table charges(id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT NOT NULL, payer "
    "TEXT NOT NULL, cents INTEGER NOT NULL, pays TEXT NOT NULL, path TEXT NOT NULL, "
    "match_element TEXT NOT NULL, match_value TEXT NOT NULL, time TEXT NOT NULL, state TEXT NOT "
    "NULL, trans_id TEXT NOT NULL DEFAULT '', reference TEXT NOT NULL DEFAULT '', reason TEXT NOT "
    "NULL DEFAULT '', updated TEXT NOT NULL)";

class ChargeLedgerTest : public kj::testing::ShellFixture {
 protected:
  static ChargeIntent Intent(const std::string& payer, std::int64_t cents) {
    return {"DemoCo", payer, cents, "balance", std::string(kPathBatch), "customerid", "880101"};
  }
  std::string Sql(const std::string& sql) {
    return kj::testing::Sqlite3(file_, sql).value_or("<no sqlite3>");
  }
  std::filesystem::path file_ = root() / "charges.db";
};

TEST_F(ChargeLedgerTest, AnIntentIsOnDiskBeforeItsOutcomeAndEachOutcomeUpdatesIt) {
  ChargeLedger ledger(file_);
  const std::int64_t id = ledger.Begin(Intent("Acme Tools", 15100));
  ASSERT_GT(id, 0);
  // Another reader sees the committed intent at once.
  EXPECT_EQ(Sql("select company,payer,cents,pays,path,time,state from charges"),
            "DemoCo|Acme Tools|15100|balance|batch|20261213140203|intent");
  ledger.Record(id, ChargeState::kApproved, "4000000001", "");
  EXPECT_EQ(Sql("select state,trans_id from charges"), "approved|4000000001");
  // An update without a transaction id keeps the one recorded.
  ledger.Record(id, ChargeState::kNotPosted, "", "the posting failed");
  ledger.Posted(id, "TXN-9");
  EXPECT_EQ(Sql("select state,trans_id,reference,reason from charges"),
            "posted|4000000001|TXN-9|the posting failed");
}

// One open charge on a card holds the card for every payer, not only its own: the same card
// and amount for another customer is not charged while the first charge is unresolved.
TEST_F(ChargeLedgerTest, AnInstrumentWithAnOpenChargeIsHeldForEveryPayer) {
  ChargeLedger ledger(file_);
  ChargeIntent first = Intent("Acme Tools", 15100);
  first.instrument = "card 1111 1229";
  const std::int64_t id = ledger.Begin(first);
  ASSERT_GT(id, 0);
  ledger.Record(id, ChargeState::kUnknown, "", "no answer");
  ChargeIntent same_card = Intent("Corner Cafe", 15100);
  same_card.instrument = "card 1111 1229";
  EXPECT_EQ(ledger.Begin(same_card), 0);
  ASSERT_EQ(ledger.OpenChargesOf("DemoCo", "Corner Cafe", same_card.instrument).size(), 1u);
  EXPECT_TRUE(ledger.OpenChargesOf("DemoCo", "Corner Cafe", "card 4444 1229").empty());
  ChargeIntent other_card = same_card;
  other_card.instrument = "card 4444 1229";
  EXPECT_GT(ledger.Begin(other_card), 0);
  // An intent without an instrument is held by its payer alone.
  ChargeIntent none = Intent("Lee Chan", 100);
  EXPECT_GT(ledger.Begin(none), 0);
  EXPECT_EQ(Sql("select payer, instrument from charges order by id"),
            "Acme Tools|card 1111 1229\nCorner Cafe|card 4444 1229\nLee Chan|");
}

// An instrument is the card or account itself, in whatever form and company file: a stored
// record whose card the company file knows holds that card typed, and the reverse; two company
// files that share the ledger hold each other's instruments (not their payers: a payer is a name
// within one company file).
TEST_F(ChargeLedgerTest, OneCardInAnyFormOrCompanyFileIsHeldOnce) {
  struct Case {
    const char* open;
    const char* next;
    bool same;
  };
  for (const Case c : {Case{"card 1111 1229", "record 777001 card 1111 1229", true},
                       Case{"record 777001 card 1111 1229", "card 1111 1229", true},
                       Case{"record 777001 card 1111", "card 1111 1229", true},
                       Case{"record 777001", "record 777001 card 1111 1229", true},
                       Case{"record 777001 card 1111 1229", "card 1111 0130", false},
                       Case{"record 777001 card 1111 1229", "card 4444 1229", false},
                       Case{"record 777001 card 1111", "check 021000021 1111", false},
                       Case{"record 12345 check 6789", "check 021000021 6789", true},
                       Case{"check 011000015 6789", "check 021000021 6789", false},
                       Case{"record 777001", "record 777002", false},
                       Case{"record 777001 card 1111", "record 777010 card 1111", false}}) {
    SCOPED_TRACE(std::string(c.open) + " / " + c.next);
    EXPECT_EQ(SameInstrument(c.open, c.next), c.same);
    EXPECT_EQ(SameInstrument(c.next, c.open), c.same);
  }

  ChargeLedger ledger(file_);
  ChargeIntent typed = Intent("Corner Cafe", 10000);
  typed.instrument = "card 1111 1229";
  const std::int64_t id = ledger.Begin(typed);
  ledger.Record(id, ChargeState::kUnknown, "", "time-out");
  ChargeIntent stored = Intent("Acme Tools", 10000);
  stored.instrument = "record 777001 card 1111 1229";
  EXPECT_EQ(ledger.Begin(stored), 0);
  ChargeIntent other_file = stored;
  other_file.company = "OtherCo";
  EXPECT_EQ(ledger.Begin(other_file), 0);
  ASSERT_EQ(ledger.OpenChargesOf("OtherCo", "Acme Tools", other_file.instrument).size(), 1u);
  // The same payer name in another company file is another payer.
  ChargeIntent same_name = Intent("Corner Cafe", 10000);
  same_name.company = "OtherCo";
  EXPECT_GT(ledger.Begin(same_name), 0);
  ledger.Record(id, ChargeState::kNotCharged, "", "");
  EXPECT_GT(ledger.Begin(other_file), 0);
}

TEST_F(ChargeLedgerTest, APayerWithAnOpenChargeIsRefusedUntilItIsClosed) {
  ChargeLedger ledger(file_);
  struct Case {
    ChargeState state;
    bool holds;
  };
  for (const Case c : {Case{ChargeState::kIntent, true}, Case{ChargeState::kUnknown, true},
                       Case{ChargeState::kApproved, true}, Case{ChargeState::kNotPosted, true},
                       Case{ChargeState::kDeclined, false}, Case{ChargeState::kNotSent, false},
                       Case{ChargeState::kPosted, false}, Case{ChargeState::kNotCharged, false},
                       Case{ChargeState::kReleased, false}}) {
    SCOPED_TRACE(std::string(StateName(c.state)));
    const std::int64_t id = ledger.Begin(Intent("Acme Tools", 100));
    ASSERT_GT(id, 0);
    ledger.Record(id, c.state, "", "");
    EXPECT_EQ(ledger.Begin(Intent("Acme Tools", 100)) == 0, c.holds);
    // Another payer, or the same name in another company, is not held.
    const std::int64_t other = ledger.Begin(Intent("Corner Cafe", 100));
    EXPECT_GT(other, 0);
    ChargeIntent elsewhere = Intent("Acme Tools", 100);
    elsewhere.company = "OtherCo";
    const std::int64_t other_company = ledger.Begin(elsewhere);
    EXPECT_GT(other_company, 0);
    for (std::int64_t open : {id, other, other_company}) {
      ledger.Record(open, ChargeState::kDeclined, "", "");
    }
    // What Begin may have added for a payer that was not held.
    for (const ChargeEntry& e : ledger.OpenCharges("DemoCo")) {
      ledger.Record(e.id, ChargeState::kDeclined, "", "");
    }
  }
  // A second process sees the same hold.
  const std::int64_t id = ledger.Begin(Intent("Acme Tools", 100));
  ASSERT_GT(id, 0);
  ChargeLedger second(file_);
  EXPECT_EQ(second.Begin(Intent("Acme Tools", 100)), 0);
  EXPECT_EQ(second.OpenCharges("DemoCo", "Acme Tools").size(), 1u);
}

// Who writes a charged line's entry is decided once: the sender takes its own approved line, a
// resolver (a reconciliation) takes a line given up, or one whose sender ended; a line another
// running process sent or took is nobody else's, and of two claims on one line only the first
// wins.
TEST_F(ChargeLedgerTest, OneProcessTakesTheWritingOfACharge) {
  ChargeLedger ledger(file_);
  // A line as another process left it: its state and owner written by hand.
  const auto line = [&](ChargeState state, const std::string& owner) {
    const std::int64_t id = ledger.Begin(Intent("Payer " + std::to_string(owner.size()) +
                                                    std::string(StateName(state)) + owner,
                                                100));
    platform::db::Database::Open(file_).Execute(
        "update charges set state=?, owner=?, trans_id='4000' where id=?",
        {std::string(StateName(state)), owner, id});
    return id;
  };
  // The test's parent runs as long as the test; a pid with another start time is a process
  // that ended (its id taken by another since).
  const std::string alive = ProcessOwner(static_cast<int>(::getppid()));
  ASSERT_FALSE(alive.empty());
  const std::string ended = std::to_string(::getppid()) + ":1";
  struct Case {
    ChargeState state;
    bool alive_owner;
    bool resolver_takes;
  };
  for (const Case c : {Case{ChargeState::kApproved, true, false},
                       Case{ChargeState::kPosting, true, false},
                       Case{ChargeState::kIntent, true, false},
                       Case{ChargeState::kApproved, false, true},
                       Case{ChargeState::kPosting, false, true},
                       Case{ChargeState::kNotPosted, true, true},
                       Case{ChargeState::kUnknown, true, true},
                       Case{ChargeState::kPosted, false, false},
                       Case{ChargeState::kNotCharged, false, false},
                       Case{ChargeState::kDeclined, false, false}}) {
    SCOPED_TRACE(std::string(StateName(c.state)) + (c.alive_owner ? " alive" : " ended"));
    const std::int64_t id = line(c.state, c.alive_owner ? alive : ended);
    // Another process's line is never the sender's.
    EXPECT_FALSE(ledger.ClaimPosting(id, Claimant::kSender));
    EXPECT_EQ(ledger.ClaimPosting(id, Claimant::kResolver), c.resolver_takes);
    const auto e = ledger.Find(id);
    ASSERT_TRUE(e.has_value());
    if (c.resolver_takes) {
      EXPECT_EQ(e->state, ChargeState::kPosting);
      EXPECT_EQ(e->owner, ThisProcessOwner());
      // Taken: a second resolver, in another process, does not take it again, and a late
      // approval does not take it back.
      EXPECT_FALSE(ChargeLedger(file_).ClaimPosting(id, Claimant::kResolver));
      ledger.Record(id, ChargeState::kApproved, "4000", "");
      EXPECT_EQ(ledger.Find(id)->state, ChargeState::kPosting);
    } else {
      EXPECT_EQ(e->state, c.state);
    }
    ledger.Record(id, ChargeState::kDeclined, "", "");
  }

  // The sender's own approved line: the sender takes it, a resolver then cannot, and the line
  // stays this process's until its posting is made.
  const std::int64_t own = ledger.Begin(Intent("Acme Tools", 15100));
  ledger.Record(own, ChargeState::kApproved, "4001", "");
  EXPECT_TRUE(ledger.OwnerRuns(*ledger.Find(own)));
  EXPECT_FALSE(ledger.ClaimPosting(own, Claimant::kResolver));
  EXPECT_TRUE(ledger.ClaimPosting(own, Claimant::kSender));
  EXPECT_FALSE(ledger.ClaimPosting(own, Claimant::kSender));
  EXPECT_FALSE(ledger.ClaimPosting(own, Claimant::kResolver));
  EXPECT_EQ(Sql("select state from charges where id=" + std::to_string(own)), "posting");
  ledger.Posted(own, "received payment G4001");
  EXPECT_FALSE(ledger.OwnerRuns(*ledger.Find(own)));
  EXPECT_FALSE(ledger.ClaimPosting(own, Claimant::kResolver));
  // A posting holds its payer as any open line does.
  const std::int64_t taken = ledger.Begin(Intent("Corner Cafe", 100));
  ledger.Record(taken, ChargeState::kNotPosted, "4002", "");
  ASSERT_TRUE(ledger.ClaimPosting(taken, Claimant::kResolver));
  EXPECT_EQ(ledger.Begin(Intent("Corner Cafe", 100)), 0);
}

// A clock whose wall time can be stepped apart from its monotonic time, as summer time or a
// corrected clock steps the wall clock of a machine; the log's local time follows its wall time
// in the time zone `tz`.
class SteppedClock final : public platform::win::Clock {
 public:
  explicit SteppedClock(platform::win::WallTime wall) : wall_(wall) {}
  platform::win::TimePoint Now() const override { return mono_; }
  platform::win::WallTime WallNow() const override { return wall_; }
  void WaitUntil(std::condition_variable&, std::unique_lock<std::mutex>&,
                 platform::win::TimePoint deadline) override {
    if (deadline > mono_) Pass(deadline - mono_);
  }
  // Time passes: both clocks move.
  void Pass(platform::win::Duration d) {
    mono_ += d;
    wall_ += std::chrono::duration_cast<platform::win::WallTime::duration>(d);
  }
  // The wall clock alone is stepped.
  void Step(std::chrono::seconds d) { wall_ += d; }

 private:
  platform::win::TimePoint mono_ = platform::win::TimePoint{} + std::chrono::hours(5);
  platform::win::WallTime wall_;
};

// A charge whose outcome is unknown may still land for the in-flight window, whatever the wall
// clock does meanwhile: the night summer time begins (01:59:30 in New York, 35 s later the local
// clock reads 03:00:05), a clock set an hour ahead and back by time synchronisation. Only time
// that passed ends the window. A line of the earlier layout, which has only its local stamp, is
// held an hour longer than its stamp says.
TEST_F(ChargeLedgerTest, AnUnknownChargesAgeIsTheTimeThatPassedNotTheWallClocks) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved_tz = old_tz != nullptr ? old_tz : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  struct RestoreTz {
    bool had;
    std::string tz;
    ~RestoreTz() {
      if (had) {
        ::setenv("TZ", tz.c_str(), 1);
      } else {
        ::unsetenv("TZ");
      }
      ::tzset();
    }
  } restore{old_tz != nullptr, saved_tz};
  // 2027-03-14 06:59:30 UTC: 01:59:30 in New York, 30 s before summer time begins.
  const auto spring = platform::win::WallTime{} + std::chrono::seconds(1805007570);
  SteppedClock clock(spring);
  const platform::win::ScopedClockOverride use_clock(clock);
  const ScopedLogTimeOverride local_time([&clock] {
    const std::time_t t = std::chrono::system_clock::to_time_t(clock.WallNow());
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return LogDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec};
  });
  ASSERT_EQ(LedgerStamp(), "20270314015930");
  const std::chrono::seconds window(90);
  ChargeLedger ledger(file_);
  auto unknown = [&] {
    const std::int64_t id = ledger.Begin(Intent("Acme Tools", 10000));
    ledger.Record(id, ChargeState::kUnknown, "", "time-out");
    return *ledger.Find(id);
  };

  const ChargeEntry spring_line = unknown();
  clock.Pass(std::chrono::seconds(35));
  ASSERT_EQ(LedgerStamp(), "20270314030005");
  EXPECT_TRUE(ledger.MayStillLand(spring_line, window));
  clock.Pass(std::chrono::seconds(60));
  EXPECT_FALSE(ledger.MayStillLand(spring_line, window));
  ledger.Record(spring_line.id, ChargeState::kNotCharged, "", "");

  const ChargeEntry synced = unknown();
  clock.Pass(std::chrono::seconds(20));
  clock.Step(std::chrono::hours(1));
  EXPECT_TRUE(ledger.MayStillLand(synced, window));
  clock.Step(-std::chrono::hours(1));
  EXPECT_TRUE(ledger.MayStillLand(synced, window));
  clock.Step(-std::chrono::hours(1));
  EXPECT_TRUE(ledger.MayStillLand(synced, window));
  clock.Step(std::chrono::hours(1));
  clock.Pass(std::chrono::seconds(71));
  EXPECT_FALSE(ledger.MayStillLand(synced, window));
  ledger.Record(synced.id, ChargeState::kNotCharged, "", "");

  // A line stamped on a monotonic clock this one cannot compare with (another boot) is measured
  // on UTC seconds, which summer time does not move; the earlier layout's by its local stamp.
  ChargeEntry elsewhere = unknown();
  platform::db::Database::Open(file_).Execute("update charges set mono='boot 0 1' where id=?",
                                              {elsewhere.id});
  elsewhere = *ledger.Find(elsewhere.id);
  clock.Pass(std::chrono::seconds(30));
  EXPECT_TRUE(ledger.MayStillLand(elsewhere, window));
  clock.Step(-std::chrono::hours(1));
  EXPECT_TRUE(ledger.MayStillLand(elsewhere, window));
  clock.Step(std::chrono::hours(1));
  clock.Pass(std::chrono::seconds(61));
  EXPECT_FALSE(ledger.MayStillLand(elsewhere, window));
  ledger.Record(elsewhere.id, ChargeState::kNotCharged, "", "");

  ChargeEntry older = unknown();
  platform::db::Database::Open(file_).Execute("update charges set mono='', utc=-1 where id=?",
                                              {older.id});
  older = *ledger.Find(older.id);
  clock.Pass(std::chrono::seconds(3600 + 60));
  EXPECT_TRUE(ledger.MayStillLand(older, window));
  clock.Pass(std::chrono::seconds(31));
  EXPECT_FALSE(ledger.MayStillLand(older, window));
}

// A vendor payment's line keeps the bill it pays by TxnID and payable account. A file of the
// first layout (no owner, clocks or bill) gains the columns when it is opened: its open line
// still holds its payer and names its bill by reference alone.
TEST_F(ChargeLedgerTest, AVendorPaymentKeepsItsBillAndOlderFilesStayReadable) {
  platform::db::Database::Create(file_).ExecuteScript(
      "create table charges(id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT NOT NULL, payer "
      "TEXT NOT NULL, cents INTEGER NOT NULL, pays TEXT NOT NULL, path TEXT NOT NULL, "
      "match_element TEXT NOT NULL, match_value TEXT NOT NULL, time TEXT NOT NULL, state TEXT "
      "NOT NULL, trans_id TEXT NOT NULL DEFAULT '', reference TEXT NOT NULL DEFAULT '', reason "
      "TEXT NOT NULL DEFAULT '', updated TEXT NOT NULL);"
      "insert into charges(company,payer,cents,pays,path,match_element,match_value,time,state,"
      "trans_id,updated) values('DemoCo','Paper Supply Co',2500,'bill B-32','vendor-batch',"
      "'customerid','12345','20261212090000','charged-not-posted','4000000007',"
      "'20261212090000')");
  ChargeLedger ledger(file_);
  const std::vector<ChargeEntry> open = ledger.OpenCharges("DemoCo");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(BillPaid(open[0]), "B-32");
  EXPECT_EQ(open[0].bill_txn_id, "");
  EXPECT_EQ(open[0].bill_ap_account, "");
  ChargeIntent other = Intent("Paper Supply Co", 3000);
  other.pays = "bill B-32";
  EXPECT_EQ(ledger.Begin(other), 0);

  ChargeIntent paid = Intent("Office Depot", 3000);
  paid.pays = "bill B-32";
  paid.path = kPathVendorBatch;
  paid.bill_txn_id = "1A-1734048000";
  paid.bill_ap_account = "Payables:Trade";
  const std::int64_t id = ledger.Begin(paid);
  ASSERT_GT(id, 0);
  EXPECT_EQ(Sql("select pays,bill_txn_id,bill_ap_account from charges where id=" +
                std::to_string(id)),
            "bill B-32|1A-1734048000|Payables:Trade");
  const std::optional<ChargeEntry> read = ledger.Find(id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->bill_txn_id, "1A-1734048000");
  EXPECT_EQ(read->bill_ap_account, "Payables:Trade");
  // A second program opening the file finds the columns in place.
  ChargeLedger again(file_);
  EXPECT_EQ(again.Find(id)->bill_txn_id, "1A-1734048000");
}

TEST_F(ChargeLedgerTest, ALockedOrUnreadableLedgerFailsClosed) {
  {
    ChargeLedger ledger(file_);
    ASSERT_GT(ledger.Begin(Intent("Acme Tools", 100)), 0);
  }
  // Another process holds the file locked.
  platform::db::Database other = platform::db::Database::Open(file_);
  other.Execute("begin exclusive");
  ChargeLedger ledger(file_, std::chrono::milliseconds(20));
  EXPECT_THROW(ledger.Begin(Intent("Corner Cafe", 100)), LedgerError);
  EXPECT_THROW(ledger.OpenCharges("DemoCo"), LedgerError);
  other.Execute("rollback");
  EXPECT_GT(ledger.Begin(Intent("Corner Cafe", 100)), 0);

  // Not a database at all.
  const auto bad = root() / "bad.db";
  std::ofstream(bad) << "this is not a database file, it is text long enough to be read";
  ChargeLedger broken(bad);
  try {
    broken.Begin(Intent("Acme Tools", 100));
    FAIL() << "a ledger that is not a database took an intent";
  } catch (const LedgerError& e) {
    EXPECT_NE(e.description().find("nothing was charged"), std::string::npos);
  }
}

// An outcome that comes while another program holds the file's write lock past the wait is not
// lost and is never told as "nothing was charged": it is kept, the sender still takes its
// posting, and the first use of the file that can write it, here by another program, does.
TEST_F(ChargeLedgerTest, AnApprovalTheLockedFileCannotTakeIsWrittenWhenItCan) {
  ChargeLedger ledger(file_, std::chrono::milliseconds(20));
  const std::int64_t id = ledger.Begin(Intent("Acme Tools", 15100));
  ASSERT_GT(id, 0);
  platform::db::Database other = platform::db::Database::Open(file_);
  other.Execute("begin immediate");
  EXPECT_TRUE(ledger.Record(id, ChargeState::kApproved, "9001", ""));
  EXPECT_EQ(Sql("select state from charges where id=" + std::to_string(id)), "intent");
  const auto pending = root() / "charges.db.pending" / std::to_string(id);
  ASSERT_TRUE(std::filesystem::exists(pending));
  EXPECT_TRUE(ledger.ClaimPosting(id, Claimant::kSender));
  EXPECT_TRUE(ledger.Posted(id, "TXN-9"));
  EXPECT_EQ(ledger.WritePending(), 1u);
  other.Execute("rollback");

  // Another program's first use of the file writes it.
  ChargeLedger later(file_);
  const auto e = later.Find(id);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->state, ChargeState::kPosted);
  EXPECT_EQ(e->trans_id, "9001");
  EXPECT_EQ(e->reference, "TXN-9");
  EXPECT_FALSE(std::filesystem::exists(pending));
  EXPECT_EQ(ledger.WritePending(), 0u);
  EXPECT_EQ(ledger.Find(id)->state, ChargeState::kPosted);

  // The approval written while the sender takes its posting: one step.
  const std::int64_t second = ledger.Begin(Intent("Corner Cafe", 2500));
  other.Execute("begin immediate");
  ledger.Record(second, ChargeState::kApproved, "9002", "");
  other.Execute("rollback");
  EXPECT_TRUE(ledger.ClaimPosting(second, Claimant::kSender));
  EXPECT_EQ(ledger.Find(second)->state, ChargeState::kPosting);
  EXPECT_EQ(ledger.Find(second)->trans_id, "9002");
}

// A ledger file that was emptied is not taken for a new ledger: every charge stops with a clear
// message, and the empty file stays as it was found.
TEST_F(ChargeLedgerTest, AnEmptiedLedgerFileStopsEveryCharge) {
  {
    ChargeLedger ledger(file_);
    ASSERT_GT(ledger.Begin(Intent("Acme Tools", 15100)), 0);
  }
  std::filesystem::resize_file(file_, 0);
  ChargeLedger ledger(file_);
  try {
    ledger.Begin(Intent("Acme Tools", 15100));
    FAIL() << "an emptied ledger took an intent";
  } catch (const LedgerError& e) {
    EXPECT_NE(e.description().find("is empty"), std::string::npos) << e.description();
    EXPECT_NE(e.description().find("nothing was charged"), std::string::npos);
  }
  EXPECT_THROW(ledger.OpenCharges("DemoCo"), LedgerError);
  EXPECT_EQ(std::filesystem::file_size(file_), 0u);
  // A ledger that never existed is made whole, with no file of its making left beside it.
  ChargeLedger fresh(root() / "fresh.db");
  EXPECT_GT(fresh.Begin(Intent("Acme Tools", 15100)), 0);
  for (const auto& entry : std::filesystem::directory_iterator(root())) {
    EXPECT_EQ(entry.path().filename().string().find("fresh.db.new"), std::string::npos);
  }
}

// The ledger knows its installation: a ledger file that is missing while the folder shows it
// was used, or that is another machine's, stops every charge and names the way back; a pending
// write is never taken as done by a ledger that has no line for it.
TEST_F(ChargeLedgerTest, ALedgerThatIsNotThisMachinesOwnStopsEveryCharge) {
  const auto pending = root() / "charges.db.pending";
  const auto other_root = root() / "other";
  std::filesystem::create_directories(other_root);
  struct Case {
    const char* what;
    const char* says;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"removed", "is missing while the ledger's mark", [&] { std::filesystem::remove(file_); }},
      {"removed with its mark, a write still pending", "is missing while the folder",
       [&] {
         std::filesystem::remove(file_);
         std::filesystem::remove(root() / "charges.db.installation");
       }},
      {"replaced by another machine's", "is not this machine's ledger",
       [&] {
         {
           ChargeLedger other(other_root / "charges.db");
           ASSERT_GT(other.Begin(Intent("Corner Cafe", 100)), 0);
         }
         std::filesystem::copy_file(other_root / "charges.db", file_,
                                    std::filesystem::copy_options::overwrite_existing);
       }},
      {"replaced by a ledger of no mark", "it carries no mark",
       [&] {
         std::filesystem::remove(file_);
         platform::db::Database::Create(file_).Execute(kSchemaOfNoMark);
       }},
      {"replaced, its mark removed too", "has no line for the pending write of line 1",
       [&] {
         std::filesystem::remove(file_);
         std::filesystem::remove(root() / "charges.db.installation");
         platform::db::Database::Create(file_).Execute(kSchemaOfNoMark);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root());
    std::filesystem::create_directories(other_root);
    std::int64_t id = 0;
    {
      // An approval kept as a pending write (the file was locked when it came), then the end.
      ChargeLedger ledger(file_, std::chrono::milliseconds(20));
      id = ledger.Begin(Intent("Acme Tools", 15100));
      ASSERT_EQ(id, 1);
      platform::db::Database other = platform::db::Database::Open(file_);
      other.Execute("begin immediate");
      ledger.Record(id, ChargeState::kApproved, "9001", "");
      ASSERT_TRUE(std::filesystem::exists(pending / "1"));
      c.change();
      other.Execute("rollback");
    }
    ChargeLedger ledger(file_);
    try {
      ledger.Begin(Intent("Acme Tools", 15100));
      FAIL() << "a charge was committed";
    } catch (const LedgerError& e) {
      EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
      EXPECT_NE(e.description().find("restore the ledger file from a backup"), std::string::npos);
    }
    EXPECT_THROW(ledger.OpenCharges("DemoCo"), LedgerError);
    // The approval is kept, never counted as written.
    EXPECT_TRUE(std::filesystem::exists(pending / "1"));
  }

  // The person's word starts a new ledger once: the pending write is set aside, still readable.
  // The new ledger cannot vouch for the days before it: nobody is charged until the gateway's
  // list of them is read, where the approval set aside is looked for.
  std::ofstream(root() / "charges.db.afresh").close();
  ChargeLedger ledger(file_);
  // (The replacement adopted here was also behind the count of commits: a copy of its own.)
  const std::vector<LedgerGap> gaps = ledger.GapsToRead("DemoCo");
  ASSERT_FALSE(gaps.empty());
  EXPECT_EQ(gaps.back().trans_ids, std::vector<std::string>{"9001"});
  EXPECT_NE(gaps.back().why.find("started afresh"), std::string::npos) << gaps.back().why;
  // The ledger's log names the approval that was set aside.
  std::ifstream log(root() / "ledger_log.txt");
  const std::string logged{std::istreambuf_iterator<char>(log), {}};
  EXPECT_NE(logged.find("approved Transaction ID(s) 9001"), std::string::npos) << logged;
  EXPECT_THROW(ledger.Begin(Intent("Acme Tools", 15100)), LedgerError);
  for (const LedgerGap& g : gaps) ledger.GapRead(g.id, "DemoCo", 0);
  EXPECT_GT(ledger.Begin(Intent("Acme Tools", 15100)), 0);
  EXPECT_FALSE(std::filesystem::exists(root() / "charges.db.afresh"));
  EXPECT_FALSE(std::filesystem::exists(pending));
  bool set_aside = false;
  for (const auto& entry : std::filesystem::directory_iterator(root())) {
    set_aside = set_aside || (entry.path().filename().string().starts_with(
                                  "charges.db.pending.set-aside-") &&
                              std::filesystem::exists(entry.path() / "1"));
  }
  EXPECT_TRUE(set_aside);
  std::filesystem::remove(file_);
  EXPECT_THROW(ChargeLedger(file_).Begin(Intent("Acme Tools", 15100)), LedgerError);

  // A machine that never charged makes its first ledger, and its mark with it.
  std::filesystem::remove_all(root());
  std::filesystem::create_directories(root());
  ChargeLedger first(file_);
  EXPECT_GT(first.Begin(Intent("Acme Tools", 15100)), 0);
  EXPECT_EQ(Sql("select id from installation") + "\n",
            std::string(std::istreambuf_iterator<char>(
                             *std::make_unique<std::ifstream>(root() / "charges.db.installation")),
                         {}));
}

// The card key belongs to the installation as the ledger does: removed, or replaced by another
// installation's key, it is neither made anew nor taken while the ledger names swiped cards by
// it; the swipe is refused with the way back. The person's word (the afresh file) is used once.
TEST_F(ChargeLedgerTest, TheCardKeyIsPartOfTheInstallation) {
  constexpr char kNumber[] = "4012888888881881";
  const std::filesystem::path key = file_.string() + ".cardkey";
  std::string digest;
  {
    ChargeLedger ledger(file_);
    digest = ledger.SwipedCardInstrument(kNumber);
    ChargeIntent swiped = Intent("Corner Cafe", 4200);
    swiped.instrument = digest;
    ASSERT_GT(ledger.Begin(swiped), 0);
  }
  const std::string original = kj::testing::ReadFileBytes(key);
  std::filesystem::create_directories(root() / "elsewhere");
  ChargeLedger(root() / "elsewhere" / "charges.db").SwipedCardInstrument(kNumber);
  struct Case {
    const char* what;
    const char* says;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"removed", "is missing while the ledger names swiped cards",
       [&] { std::filesystem::remove(key); }},
      {"another installation's", "is not this installation's key",
       [&] {
         std::filesystem::copy_file(root() / "elsewhere" / "charges.db.cardkey", key,
                                    std::filesystem::copy_options::overwrite_existing);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const bool existed = std::filesystem::exists(key);
    const std::string before = existed ? kj::testing::ReadFileBytes(key) : std::string();
    ChargeLedger ledger(file_);
    try {
      const std::string made = ledger.SwipedCardInstrument(kNumber);
      ADD_FAILURE() << "the swipe was named by a key that is not the installation's: " << made;
    } catch (const LedgerError& e) {
      EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
      EXPECT_NE(e.description().find("restore it from a backup"), std::string::npos);
      EXPECT_NE(e.description().find("nothing was charged"), std::string::npos);
    }
    // Left as it was found: not made, not replaced.
    EXPECT_EQ(std::filesystem::exists(key), existed);
    if (existed) {
      EXPECT_EQ(kj::testing::ReadFileBytes(key), before);
    }
    // Restored, the same card is the same card again.
    { std::ofstream(key, std::ios::binary | std::ios::trunc) << original; }
    EXPECT_EQ(ChargeLedger(file_).SwipedCardInstrument(kNumber), digest);
  }

  // The person's word: a new key is made and kept, once.
  std::filesystem::remove(key);
  std::ofstream(file_.string() + ".cardkey.afresh").close();
  const std::string fresh = ChargeLedger(file_).SwipedCardInstrument(kNumber);
  EXPECT_NE(fresh, digest);
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".cardkey.afresh"));
  EXPECT_EQ(ChargeLedger(file_).SwipedCardInstrument(kNumber), fresh);
  const std::string fresh_key = kj::testing::ReadFileBytes(key);
  std::filesystem::remove(key);
  EXPECT_THROW(ChargeLedger(file_).SwipedCardInstrument(kNumber), LedgerError);
  // The ledger keeps a check of the key, never the key.
  EXPECT_EQ(Sql("select count(*) from card_key"), "1");
  ASSERT_GE(fresh_key.size(), 64u);
  const std::string check = Sql("select value from card_key");
  EXPECT_EQ(check.size(), 16u) << check;
  for (std::size_t at = 0; at + 8 <= 64; at += 8) {
    EXPECT_EQ(check.find(fresh_key.substr(at, 8)), std::string::npos);
  }
}

// The program's ledger lost together with its mark, or with its whole folder, on a machine
// whose only charge so far is one of unknown outcome (its side-database row has no transaction
// id): that row shows earlier use, and no charge is committed to a new ledger.
TEST_F(ChargeLedgerTest, AnUnknownChargesSideRowShowsTheProgramsEarlierUse) {
  const std::filesystem::path program = ChargeLedger::ProgramFile();
  {
    auto side = platform::db::Database::Create(MakeDefaultLogFolder() / "democo_kj.db");
    side.Execute("create table transactions(id INTEGER PRIMARY KEY AUTOINCREMENT, reftxnid, "
                 "reftype, transid, company, voided, amount)");
    side.Execute("insert into transactions(reftxnid,reftype,transid,company,voided,amount) "
                 "values('','Unknown','','DemoCo','0','151.00')");
  }
  struct Case {
    const char* what;
    std::function<void()> lose;
  };
  const Case cases[] = {
      {"the ledger and its mark", [&] {
         std::filesystem::remove(program);
         std::filesystem::remove(program.string() + ".installation");
       }},
      {"the whole ledger folder", [&] { std::filesystem::remove_all(program.parent_path()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // A charge of unknown outcome, in a process of its own (the program's ledger is one per
      // process).
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int code = 1;
        try {
          std::filesystem::remove_all(program.parent_path());
          std::filesystem::create_directories(program.parent_path());
          // The side database already shows use: this machine's first ledger is made on the
          // person's word.
          std::ofstream(program.string() + ".afresh").close();
          ChargeLedger& ledger = ChargeLedger::Program();
          // The new ledger cannot vouch for the days before it: their gateway list is read
          // first (here: nothing found).
          for (const LedgerGap& g : ledger.GapsToRead("DemoCo")) ledger.GapRead(g.id, "DemoCo", 0);
          const std::int64_t id = ledger.Begin(Intent("Acme Tools", 15100));
          code = id > 0 && ledger.Record(id, ChargeState::kUnknown, "", "no reply") ? 0 : 2;
        } catch (...) {
          code = 3;
        }
        ::_exit(code);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    c.lose();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 1;
      try {
        ChargeLedger::Program().Begin(Intent("Acme Tools", 15100));
      } catch (const LedgerError& e) {
        code = e.description().find("democo_kj.db holds payments") != std::string::npos ? 0 : 4;
      } catch (...) {
        code = 5;
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
        << " (1: a charge was committed to a new ledger)";
  }
}

// A company whose log folder is set in the set-up window keeps its side database there: its
// rows show the program's earlier use as those of the default folder do.
TEST_F(ChargeLedgerTest, EarlierUseIsLookedForInEveryCompanysLogFolder) {
  a_GlobalFunctions::SaveCompanySetting("DemoCo", "LogDir", "D:\\KJ Logs\\DemoCo");
  const std::filesystem::path folder = platform::win::ToNativePath("D:\\KJ Logs\\DemoCo");
  std::filesystem::create_directories(folder);
  {
    auto side = platform::db::Database::Create(folder / "democo_kj.db");
    side.Execute("create table transactions(id INTEGER PRIMARY KEY AUTOINCREMENT, reftxnid, "
                 "reftype, transid, company, voided, amount)");
    side.Execute("insert into transactions(reftxnid,reftype,transid,company,voided,amount) "
                 "values('','Unknown','','DemoCo','0','151.00')");
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 1;
    try {
      ChargeLedger::Program().Begin(Intent("Acme Tools", 15100));
    } catch (const LedgerError& e) {
      code = e.description().find("KJ Logs/DemoCo/democo_kj.db holds payments") !=
                     std::string::npos
                 ? 0
                 : 4;
    } catch (...) {
      code = 5;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
      << " (1: a charge was committed to a new ledger)";
}

// The person's word to start afresh is read beside an emptied ledger as beside a missing one,
// and the empty file's box names it.
TEST_F(ChargeLedgerTest, AnEmptiedLedgerNamesItsWayOutAndTakesIt) {
  {
    ChargeLedger ledger(file_);
    ASSERT_GT(ledger.Begin(Intent("Acme Tools", 15100)), 0);
  }
  std::filesystem::resize_file(file_, 0);
  try {
    ChargeLedger(file_).Begin(Intent("Acme Tools", 15100));
    FAIL() << "an emptied ledger took an intent";
  } catch (const LedgerError& e) {
    EXPECT_NE(e.description().find("charges.db.afresh"), std::string::npos) << e.description();
  }
  std::ofstream(root() / "charges.db.afresh").close();
  {
    ChargeLedger ledger(file_);
    for (const LedgerGap& g : ledger.GapsToRead("DemoCo")) ledger.GapRead(g.id, "DemoCo", 0);
    EXPECT_GT(ledger.Begin(Intent("Acme Tools", 15100)), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(root() / "charges.db.afresh"));
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(root())) {
    kept = kept || entry.path().filename().string().starts_with("charges.db.emptied-");
  }
  EXPECT_TRUE(kept) << "the emptied file was not kept aside";
}

TEST_F(ChargeLedgerTest, AReadOnlyLedgerSaysWhatToChange) {
  {
    ChargeLedger ledger(file_);
    ASSERT_GT(ledger.Begin(Intent("Acme Tools", 15100)), 0);
  }
  std::filesystem::permissions(file_, std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace);
  // A file's mode does not bind the superuser (CI runs as root): there the file is made
  // immutable as well, which binds every user, where the file system keeps that flag; it is
  // taken off again however the test ends, so the folder can be removed.
  struct Immutable {
    int fd = -1;
    bool Set(const std::filesystem::path& file) {
      fd = ::open(file.c_str(), O_RDONLY);
      int flags = 0;
      if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
      flags |= FS_IMMUTABLE_FL;
      return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~Immutable() { Clear(); }
    void Clear() {
      if (fd < 0) return;
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      ::close(std::exchange(fd, -1));
    }
  } immutable;
  if (::geteuid() == 0 && !immutable.Set(file_)) {
    GTEST_SKIP() << "neither the file's mode nor an immutable flag binds this user here";
  }
  try {
    ChargeLedger(file_).Begin(Intent("Corner Cafe", 2500));
    FAIL() << "a read-only ledger took an intent";
  } catch (const LedgerError& e) {
    EXPECT_NE(e.description().find("cannot be written by this user"), std::string::npos)
        << e.description();
    EXPECT_NE(e.description().find("give this user the right to write"), std::string::npos);
  }
  immutable.Clear();
  std::filesystem::permissions(file_, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

// Only regular files of a pending write's size are read from the pending folder, opened without
// blocking; the rest is removed with a line in the ledger's log, and the real write is made.
TEST_F(ChargeLedgerTest, ThePendingFolderReadsOnlyWholeRegularFiles) {
  std::int64_t id = 0;
  const auto pending = root() / "charges.db.pending";
  {
    ChargeLedger ledger(file_, std::chrono::milliseconds(20));
    id = ledger.Begin(Intent("Acme Tools", 15100));
    platform::db::Database other = platform::db::Database::Open(file_);
    other.Execute("begin immediate");
    ledger.Record(id, ChargeState::kApproved, "9001", "");
    other.Execute("rollback");
    ASSERT_TRUE(std::filesystem::exists(pending / std::to_string(id)));
    // The write is read by the next program, not this one.
    std::filesystem::copy(pending / std::to_string(id), root() / "kept");
  }
  std::filesystem::create_directories(pending);
  std::filesystem::copy(root() / "kept", pending / std::to_string(id),
                        std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::mkfifo((pending / "7").c_str(), 0600), 0);
  std::filesystem::create_directories(pending / "8");
  std::ofstream(pending / "9") << std::string(10000, '9');
  std::ofstream(pending / "notes.txt") << "junk";
  std::filesystem::create_symlink(root() / "kept", pending / "10");

  ChargeLedger ledger(file_);
  EXPECT_EQ(ledger.Find(id)->state, ChargeState::kApproved);
  EXPECT_FALSE(std::filesystem::exists(pending)) << "what could not be read was left";
  std::ifstream log(root() / "ledger_log.txt");
  const std::string lines{std::istreambuf_iterator<char>(log), {}};
  for (const char* name : {"/7 ", "/8 ", "/9 ", "/notes.txt ", "/10 "}) {
    EXPECT_NE(lines.find(std::string(name) + "from the pending writes: it is not one"),
              std::string::npos)
        << name << " in " << lines;
  }
}

// A late outcome is listed once in Charged Twice however many programs write it: the store
// keeps one row per sale.
// The credit a found sale left is listed in its own words, also when the sale is listed already
// as a late outcome: its words join that row, which is shown again; once, however often found.
TEST_F(ChargeLedgerTest, ACreditIsListedInItsWordsBesideTheSalesLateOutcome) {
  ChargeLedger ledger(file_);
  const std::int64_t id = ledger.Begin(Intent("Acme Tools", 15100));
  ledger.Record(id, ChargeState::kNotCharged, "", "not in the list");
  EXPECT_FALSE(ledger.Record(id, ChargeState::kApproved, "9001", ""));
  ASSERT_EQ(ledger.ChargedTwice("DemoCo").size(), 1u);
  ledger.MarkSeen(ledger.ChargedTwice("DemoCo")[0].id);
  const std::string credit =
      "Acme Tools holds a credit of 49.00 from Transaction ID 9001: refund it or apply it";
  EXPECT_TRUE(ledger.NoteCreditOfSale("DemoCo", id, "", "9001", credit));
  EXPECT_FALSE(ledger.NoteCreditOfSale("DemoCo", id, "", "9001", credit));
  const auto items = ledger.ChargedTwice("DemoCo");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, LateOutcomeText(id, "approved", "9001") + "  " + credit);
  // The late outcome's row names both: a sale that may have charged twice, and its credit.
  EXPECT_TRUE(items[0].twice);
  EXPECT_TRUE(items[0].credit);
  // A sale not listed before is listed with the credit's words alone, and names no second
  // charge; a second sale names no credit.
  EXPECT_TRUE(ledger.NoteCreditOfSale("DemoCo", id, "", "9002", credit));
  EXPECT_EQ(ledger.ChargedTwice("DemoCo").back().text, credit);
  EXPECT_FALSE(ledger.ChargedTwice("DemoCo").back().twice);
  EXPECT_TRUE(ledger.ChargedTwice("DemoCo").back().credit);
  EXPECT_TRUE(ledger.NoteChargedTwice("DemoCo", id, "9001", "9003", "found again"));
  EXPECT_TRUE(ledger.ChargedTwice("DemoCo").back().twice);
  EXPECT_FALSE(ledger.ChargedTwice("DemoCo").back().credit);
}

TEST_F(ChargeLedgerTest, ChargedTwiceHoldsOneRowPerSaleWhoeverWritesIt) {
  ChargeLedger first(file_);
  const std::int64_t id = first.Begin(Intent("Acme Tools", 15100));
  first.Record(id, ChargeState::kNotCharged, "", "not in the list");
  ChargeLedger second(file_);
  EXPECT_FALSE(first.Record(id, ChargeState::kApproved, "9001", ""));
  EXPECT_FALSE(second.Record(id, ChargeState::kApproved, "9001", ""));
  EXPECT_FALSE(second.NoteChargedTwice("DemoCo", id, "", "9001", "found again"));
  EXPECT_EQ(Sql("select count(*), second_trans_id from charged_twice"), "1|9001");
  EXPECT_EQ(Sql("select count(*) from late_outcomes"), "1");

  // A file an earlier version listed twice keeps the first row.
  std::filesystem::remove_all(root());
  std::filesystem::create_directories(root());
  {
    platform::db::Database db = platform::db::Database::Create(file_);
    db.Execute(kSchemaOfNoMark);
    db.Execute(
        "create table charged_twice(id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT NOT NULL, "
        "charge_id INTEGER NOT NULL, first_trans_id TEXT NOT NULL, second_trans_id TEXT NOT "
        "NULL, text TEXT NOT NULL, time TEXT NOT NULL, seen INTEGER NOT NULL DEFAULT 0)");
    db.Execute(
        "insert into charged_twice(company,charge_id,first_trans_id,second_trans_id,text,time) "
        "values('DemoCo',1,'','9001','first','t'),('DemoCo',1,'','9001','again','t')");
    // The earlier version listed a found sale's credit as a row of the credit's words alone.
    db.Execute(
        "insert into charged_twice(company,charge_id,first_trans_id,second_trans_id,text,time) "
        "values('DemoCo',1,'','9004','Acme Tools holds a credit of 49.00 from Transaction ID "
        "9004: refund it or apply it','t')");
  }
  ChargeLedger upgraded(file_);
  const auto items = upgraded.ChargedTwice("DemoCo");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "first");
  EXPECT_TRUE(items[0].twice);
  EXPECT_FALSE(items[0].credit);
  EXPECT_FALSE(items[1].twice);
  EXPECT_TRUE(items[1].credit);
}

// A card a plain reader gives whole is named by a keyed digest of its number: the same card is
// the same text under this installation's key, kept beside the ledger for the user alone, and
// the number itself is in no file; the digest never stands for a last four.
TEST_F(ChargeLedgerTest, ASwipedCardsNumberIsKeptOnlyAsItsKeyedDigest) {
  constexpr char kNumber[] = "4012888888881881";
  ChargeLedger ledger(file_);
  const std::string digest = ledger.SwipedCardInstrument(kNumber);
  ASSERT_EQ(digest.size(), std::string("card h:").size() + 16) << digest;
  EXPECT_TRUE(digest.starts_with("card h:"));
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef", 7), std::string::npos) << digest;
  // The key is made once and read again by every later ledger of the file.
  EXPECT_EQ(ChargeLedger(file_).SwipedCardInstrument(kNumber), digest);
  const std::filesystem::path key = file_.string() + ".cardkey";
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another card of the same last four; the same card under another installation's key.
  EXPECT_NE(ledger.SwipedCardInstrument("4111000000001881"), digest);
  std::filesystem::create_directories(root() / "elsewhere");
  EXPECT_NE(ChargeLedger(root() / "elsewhere" / "charges.db").SwipedCardInstrument(kNumber),
            digest);

  // Held as an instrument: the same digest for another payer; neither a last four nor a
  // stored record's card is the same card.
  ChargeIntent first = Intent("Corner Cafe", 4200);
  first.instrument = digest;
  ASSERT_GT(ledger.Begin(first), 0);
  ChargeIntent again = Intent("Acme Tools", 4200);
  again.instrument = digest;
  EXPECT_EQ(ledger.Begin(again), 0);
  for (const char* other : {"card 1881 1128", "card 1881", "record 777002 card 1881 1128"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(SameInstrument(digest, other));
    EXPECT_FALSE(SameInstrument(other, digest));
  }
  again.instrument = "card 1881 1128";
  EXPECT_GT(ledger.Begin(again), 0);

  // The number is in no file of the folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(kNumber), std::string::npos) << entry.path();
  }

  // A key file that is not one is refused, never replaced: the digests made under it would no
  // longer be known.
  std::filesystem::create_directories(root() / "broken");
  const std::filesystem::path broken = root() / "broken" / "charges.db";
  { std::ofstream(broken.string() + ".cardkey") << "not a key\n"; }
  EXPECT_THROW(ChargeLedger(broken).SwipedCardInstrument(kNumber), LedgerError);
  std::ifstream kept(broken.string() + ".cardkey");
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "not a key");
}

TEST(PendingWriteTest, ReadsOnlyWholeWritesOfOutcomes) {
  const PendingWrite w{42, ChargeState::kPosted, "9001", "TXN-9", "the payment\nwas posted"};
  const std::optional<PendingWrite> back = ParsePendingWrite(PendingWriteText(w));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->id, 42);
  EXPECT_EQ(back->state, ChargeState::kPosted);
  EXPECT_EQ(back->trans_id, "9001");
  EXPECT_EQ(back->reference, "TXN-9");
  EXPECT_EQ(back->reason, "the payment was posted");
  // Only a line feed ends a line: a carriage return inside one reads back as it was.
  const PendingWrite cr{43, ChargeState::kApproved, "90\r01", "", "why"};
  const std::optional<PendingWrite> cr_back = ParsePendingWrite(PendingWriteText(cr));
  ASSERT_TRUE(cr_back.has_value());
  EXPECT_EQ(cr_back->trans_id, "90\r01");
  const char* refused[] = {
      "",                                           // nothing
      "42\napproved\n9001\n\n",                   // a line missing
      "42\napproved\n9001\n\nreason",             // cut short
      "x42\napproved\n9001\n\n\n",               // no line id
      "0\napproved\n9001\n\n\n",                 // no line 0
      "42\nreleased\n9001\n\n\n",                // a resolver's state, never pending
      "42\nintent\n\n\n\n",                      // nor an intent
      "42\nwhatever\n9001\n\n\n",                // no state at all
      "42\napproved\n9001\n\n\nmore\n",         // a line too many
  };
  for (const char* text : refused) EXPECT_FALSE(ParsePendingWrite(text).has_value()) << text;
  EXPECT_FALSE(ParsePendingWrite("42\napproved\n" + std::string(5000, '9') + "\n\n\n"));
}

TEST_F(ChargeLedgerTest, TheProgramsLedgerLivesInItsOwnFolderUnderTheDataRoot) {
  EXPECT_EQ(ChargeLedger::ProgramFile(), root() / "ledger" / "charges.db");
  ChargeLedger& program = ChargeLedger::Program();
  EXPECT_EQ(program.file(), ChargeLedger::ProgramFile());
  ASSERT_GT(program.Begin(Intent("Acme Tools", 100)), 0);
  EXPECT_TRUE(std::filesystem::exists(ChargeLedger::ProgramFile()));
}

// The count of commits kept outside the ledger, as other programs and people leave it.
class LedgerCountTest : public ChargeLedgerTest {
 protected:
  // The count file of a ledger that is not the program's: beside it.
  static std::filesystem::path CountOf(const std::filesystem::path& file) {
    return file.string() + ".commits";
  }
  // What the count file holds, without its padding; empty when it cannot be read.
  static std::string CountText(const std::filesystem::path& file) {
    std::ifstream in(CountOf(file));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  static std::string LogOf(const std::filesystem::path& file) {
    std::ifstream in(file.parent_path() / "ledger_log.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static std::string Why(ChargeLedger& ledger) {
    const std::vector<LedgerGap> gaps = ledger.GapsToRead("DemoCo");
    return gaps.size() == 1 ? gaps[0].why : std::to_string(gaps.size()) + " stretches";
  }
};

// A ledger put back from a copy while a program has it open is told at that program's next
// use, before anyone is charged: copied over the file, moved into its place, or with the count
// kept beside it put back too (the whole folder). The count never goes down.
TEST_F(LedgerCountTest, ALedgerPutBackWhileItsProgramRunsIsToldBeforeTheNextCharge) {
  enum class Way { kCopiedOver, kMovedIntoPlace, kWithItsCount };
  const struct {
    const char* what;
    Way way;
    const char* says;
  } cases[] = {
      {"copied over the file", Way::kCopiedOver, "put back from an older copy"},
      {"moved into its place", Way::kMovedIntoPlace, "put back from an older copy"},
      {"with its count", Way::kWithItsCount, "put back from an older copy while this program ran"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path file = root() / ("put-back-" + std::to_string(++n)) / "charges.db";
    const std::filesystem::path copy = file.parent_path() / "copy.db";
    std::filesystem::create_directories(file.parent_path());
    ChargeLedger ledger(file);
    const std::int64_t cafe = ledger.Begin(Intent("Corner Cafe", 4200));
    ASSERT_GT(cafe, 0);
    ledger.Record(cafe, ChargeState::kApproved, "6001", "");
    std::filesystem::copy_file(file, copy);
    std::filesystem::copy_file(CountOf(file), copy.string() + ".commits");
    const std::int64_t acme = ledger.Begin(Intent("Acme Tools", 15100));
    ASSERT_GT(acme, 0);
    ledger.Record(acme, ChargeState::kUnknown, "", "no answer");
    const std::int64_t counted = std::stoll(CountText(file));
    switch (c.way) {
      case Way::kCopiedOver:
        std::filesystem::copy_file(copy, file, std::filesystem::copy_options::overwrite_existing);
        break;
      case Way::kMovedIntoPlace:
        std::filesystem::rename(copy, file);
        break;
      case Way::kWithItsCount:
        std::filesystem::copy_file(copy, file, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(copy.string() + ".commits", CountOf(file),
                                   std::filesystem::copy_options::overwrite_existing);
        break;
    }
    // Nothing is begun before the gateway's list of the days since the copy is read.
    EXPECT_THROW(ledger.Begin(Intent("Blue Sky Bakery", 900)), LedgerError);
    EXPECT_TRUE(ledger.OpenCharges("DemoCo", "Acme Tools").empty());
    const std::string why = Why(ledger);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_GT(std::stoll(CountText(file)), counted);
  }
}

// A program ended between the count's write and its commit leaves the count one ahead of the
// ledger, marked as a commit being made: told in the ledger's log as what it is, and no copy put
// back is told. A copy one commit behind, whose count was settled, is told as a copy.
TEST_F(LedgerCountTest, ACountLeftOneAheadByAProgramEndedBeforeItsCommitIsNotACopyPutBack) {
  {
    ChargeLedger ledger(file_);
    ASSERT_GT(ledger.Begin(Intent("Corner Cafe", 4200)), 0);
  }
  const std::int64_t before = std::stoll(CountText(file_));
  {
    // A reader holds the file, so the other program's commit waits for it once its count is
    // written; that program is ended there.
    platform::db::Database reader = platform::db::Database::Create(file_);
    reader.Execute("begin");
    ASSERT_EQ(reader.OpenRecordset("select count(*) as n from charges").Field("n").Integer(), 1);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ChargeLedger other(file_, 2 * platform::win::testing::kHangGuard);
      other.Begin(Intent("Acme Tools", 15100));
      ::_exit(0);
    }
    struct EndIt {
      pid_t pid;
      ~EndIt() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    } end_it{pid};
    ASSERT_TRUE(platform::win::testing::WaitFor([&] {
      return CountText(file_) == std::to_string(before + 1) + " committing";
    })) << CountText(file_);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    end_it.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    reader.Execute("rollback");
  }
  ChargeLedger after(file_);
  EXPECT_TRUE(after.GapsToRead("DemoCo").empty()) << Why(after);
  EXPECT_TRUE(after.OpenCharges("DemoCo", "Acme Tools").empty());
  EXPECT_NE(LogOf(file_).find("a program ended before that commit, which was not made"),
            std::string::npos)
      << LogOf(file_);
  EXPECT_EQ(LogOf(file_).find("put back"), std::string::npos) << LogOf(file_);
  // The count goes on from the one the ended program wrote.
  EXPECT_GE(std::stoll(CountText(file_)), before + 1);
  const std::int64_t acme = after.Begin(Intent("Acme Tools", 15100));
  ASSERT_GT(acme, 0);

  const std::filesystem::path copy = root() / "copy.db";
  std::filesystem::copy_file(file_, copy);
  after.Record(acme, ChargeState::kApproved, "6002", "");
  std::filesystem::copy_file(copy, file_, std::filesystem::copy_options::overwrite_existing);
  ChargeLedger put_back(file_);
  EXPECT_NE(Why(put_back).find("put back from an older copy"), std::string::npos)
      << Why(put_back);
}

// Without its count the ledger cannot show it is not an older copy: a count deleted, spoiled
// or beyond any count a ledger reaches has the gateway's list read before anyone is charged.
// A count that grows from 18 digits to 19 still tells a copy put back.
TEST_F(LedgerCountTest, ALedgerWhoseCountIsLostOrSpoiledIsNotTakenAtItsWord) {
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> spoil;
    const char* says;
  } cases[] = {
      {"deleted", [](const std::filesystem::path& p) { std::filesystem::remove(p); },
       "is missing"},
      {"text", [](const std::filesystem::path& p) { std::ofstream(p) << "the count\n"; },
       "does not hold a count"},
      {"beyond any count",
       [](const std::filesystem::path& p) { std::ofstream(p) << "99999999999999999999\n"; },
       "does not hold a count"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path file = root() / ("lost-" + std::to_string(++n)) / "charges.db";
    std::filesystem::create_directories(file.parent_path());
    {
      ChargeLedger ledger(file);
      ASSERT_GT(ledger.Begin(Intent("Corner Cafe", 4200)), 0);
    }
    c.spoil(CountOf(file));
    ChargeLedger opened(file);
    const std::string why = Why(opened);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_THROW(opened.Begin(Intent("Acme Tools", 15100)), LedgerError);
    for (const LedgerGap& g : opened.GapsToRead("DemoCo")) opened.GapRead(g.id, "DemoCo", 0);
    EXPECT_GT(opened.Begin(Intent("Acme Tools", 15100)), 0);
    // The count outside is the ledger's own again.
    EXPECT_EQ(CountText(file), kj::testing::Sqlite3(file, "select n from commits").value_or("?"));
  }

  // Eighteen digits, then nineteen.
  {
    ChargeLedger ledger(file_);
    ASSERT_GT(ledger.Begin(Intent("Corner Cafe", 4200)), 0);
  }
  platform::db::Database::Create(file_).Execute("update commits set n=999999999999999998");
  std::ofstream(CountOf(file_)) << "999999999999999998\n";
  const std::filesystem::path copy = root() / "copy.db";
  {
    ChargeLedger ledger(file_);
    EXPECT_TRUE(ledger.GapsToRead("DemoCo").empty()) << Why(ledger);
    std::filesystem::copy_file(file_, copy);
    const std::int64_t acme = ledger.Begin(Intent("Acme Tools", 15100));
    ASSERT_GT(acme, 0);
    ledger.Record(acme, ChargeState::kUnknown, "", "no answer");
  }
  EXPECT_EQ(CountText(file_), "1000000000000000000");
  std::filesystem::copy_file(copy, file_, std::filesystem::copy_options::overwrite_existing);
  ChargeLedger put_back(file_);
  EXPECT_NE(Why(put_back).find("put back from an older copy"), std::string::npos)
      << Why(put_back);
}

// A folder where the count is kept stops every charge with words that say what it is and what
// to do, not the file system's own.
TEST_F(LedgerCountTest, ACountThatIsAFolderSaysWhatItIsAndWhatToDo) {
  ChargeLedger ledger(file_);
  ASSERT_GT(ledger.Begin(Intent("Corner Cafe", 4200)), 0);
  std::filesystem::remove(CountOf(file_));
  std::filesystem::create_directories(CountOf(file_));
  try {
    ledger.Begin(Intent("Acme Tools", 15100));
    ADD_FAILURE() << "charged while the count could not be kept";
  } catch (const LedgerError& e) {
    EXPECT_NE(e.description().find("count of commits " + CountOf(file_).string() + " is a folder"),
              std::string::npos)
        << e.description();
    EXPECT_NE(e.description().find("move it out of the way"), std::string::npos)
        << e.description();
  }
  std::filesystem::remove(CountOf(file_));
  EXPECT_GT(ledger.Begin(Intent("Acme Tools", 15100)), 0);
}

}  // namespace
}  // namespace kj::ledger
