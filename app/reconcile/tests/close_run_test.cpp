// A run's end: the run counts as finished and the list of records a stopped manual run left
// unreviewed is emptied together, or neither happens.
#include <gtest/gtest.h>

#include <string>

#include "app/reconcile/held_records.h"
#include "app/testing/reconcile_fixture.h"

namespace kj::reconcile {
namespace {

class CloseRunTest : public kj::testing::ReconcileFixture {
 protected:
  // A side database with run 7 begun and unfinished, and one record left unreviewed.
  platform::db::Database Begun() {
    side_.CreateSQLiteDB(kCompany);
    platform::db::Database db = platform::db::Database::Open(DbFile());
    db.Execute("create table if not exists unfinishedruns(batchid, starteddate)");
    db.Execute("insert into unfinishedruns values(7, '2026-12-16 10:00:00')");
    HeldRecords unreviewed(db, kUnreviewedRecords);
    db.Execute("insert into " + std::string(kUnreviewedRecords) +
               "(transaction_id) values('5200000001')");
    return db;
  }
};

TEST_F(CloseRunTest, TheRunIsFinishedAndItsUnreviewedListEmptiedTogether) {
  platform::db::Database db = Begun();
  CloseRun(db, 7, kCompany);
  EXPECT_EQ(Sql("select count(*) from unfinishedruns"), "0");
  EXPECT_EQ(Sql("select count(*) from unreviewedrecords"), "0");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(CloseRunTest, AFailureLeavesTheRunUnfinishedWithItsListAndIsReported) {
  platform::db::Database db = Begun();
  // The list cannot be emptied (a full disk, a lock, ...): the note stays with it.
  db.Execute("create trigger refuse before delete on unreviewedrecords "
             "begin select raise(abort, 'disk full'); end");
  CloseRun(db, 7, kCompany);
  EXPECT_EQ(Sql("select batchid from unfinishedruns"), "7");
  EXPECT_EQ(Sql("select transaction_id from unreviewedrecords"), "5200000001");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("Encountered error on MarkRunFinished"), std::string::npos)
      << Errors()[0];
  EXPECT_FALSE(db.InTransaction());
}

}  // namespace
}  // namespace kj::reconcile
