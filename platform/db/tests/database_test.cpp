/*
 * Exercises Database, RecordSet, Value and Error against real SQLite files, each test in a
 * temporary directory of its own. Data passes both ways between this library and the sqlite3
 * command-line program, so a mistake that writing and reading share cannot hide itself. Other
 * tests open two connections on one file, to show what is visible across them and that no lock
 * stays behind. The sqlite3 program must be on the path for the tests that call RunSqlite3.
 */
#include "platform/db/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace platform::db {
namespace {

static_assert(kj::base::kReportsThroughBase<Error>);

namespace fs = std::filesystem;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kj-db-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Runs the sqlite3 command-line program (an independent reader of the file) and returns what it
// printed.
std::string RunSqlite3(const fs::path& file, const std::string& sql) {
  // The shell sees this text: `sql` stands in double quotes, so it may hold single quotes but no
  // double quote, dollar sign or backtick.
  const std::string cmd = "sqlite3 -batch -separator '|' '" + file.string() + "' \"" + sql + "\"";
  // When popen fails the pointer is null, the loop reads nothing, pclose is not called and the
  // result is empty. Only standard output is caught, so an error of the program also shows up as
  // missing text.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[512];
  while (pipe && fgets(buf, sizeof buf, pipe.get()) != nullptr) out += buf;
  return out;
}

// Texts that would break a statement put together by joining strings: quotes, a comment mark, a
// semicolon, and also an empty text and UTF-8 bytes beyond ASCII.
const std::vector<std::string> kAwkwardTexts = {
    "O'Neil",
    "'); drop table transactions; --",
    "say \"hi\"",
    "semi;colon",
    "",
    "caf\xC3\xA9 & co",
};

TEST_F(DatabaseTest, RecordSetWalksRowsInsertedWithBoundValuesHoldingQuotes) {
  const fs::path file = dir_ / "side.db";
  Database db = Database::Create(file);
  db.Execute(
      "create table transactions(id INTEGER PRIMARY KEY AUTOINCREMENT, refnum, transid, amount)");
  for (std::size_t i = 0; i < kAwkwardTexts.size(); ++i) {
    // The transid is 1000 plus the index, so the row holding kAwkwardTexts[2] carries 1002 and the
    // walk below can match each row to its text.
    db.Execute("insert into transactions(refnum, transid, amount) values(?, ?, ?)",
               {kAwkwardTexts[i], static_cast<std::int64_t>(1000 + i), 12.5});
  }

  RecordSet rs = db.OpenRecordset("select * from transactions order by id");
  ASSERT_FALSE(rs.Eof());
  // Asked before any move, so the count has to cover the whole set and not just the rows passed so
  // far.
  EXPECT_EQ(rs.RecordCount(), static_cast<std::int32_t>(kAwkwardTexts.size()));
  rs.MoveFirst();
  std::size_t n = 0;
  while (!rs.Eof()) {
    // Ends the test if the set gives too many rows, before kAwkwardTexts is indexed past its end.
    ASSERT_LT(n, kAwkwardTexts.size());
    // The column was created as refnum: looking up a field must ignore letter case.
    EXPECT_EQ(rs.Text("RefNum"), kAwkwardTexts[n]) << "row " << n;
    EXPECT_EQ(rs.Field("TRANSID"), Value(static_cast<std::int64_t>(1000 + n)));
    EXPECT_EQ(rs.Text("amount"), "12.5");
    rs.MoveNext();
    ++n;
  }
  EXPECT_EQ(n, kAwkwardTexts.size());
  // The would-be injection stayed a value: the table is still there and holds every row.
  EXPECT_EQ(RunSqlite3(file, "select count(*) from transactions"),
            std::to_string(kAwkwardTexts.size()) + "\n");
  EXPECT_EQ(RunSqlite3(file, "select refnum from transactions where id=1"), "O'Neil\n");
}

TEST_F(DatabaseTest, FileWrittenByTheSqliteProgramIsReadBack) {
  const fs::path file = dir_ / "made-by-cli.db";
  RunSqlite3(file,
             "create table kjcustomers(customername, phonenumber); insert into kjcustomers "
             "values('Smith & Sons', NULL); insert into kjcustomers values('Jones', 5551234);");
  Database db = Database::Open(file);
  // The wildcards travel inside the bound value. "%Sons%" matches 'Smith & Sons' but not 'Jones',
  // hence one row.
  RecordSet rs = db.OpenRecordset("select * from kjcustomers where customername like ?",
                                  {"%Sons%"});
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(rs.Text("CustomerName"), "Smith & Sons");
  // A column with no value reads as empty text, and is still seen as NULL by a caller that asks.
  EXPECT_EQ(rs.Text("phonenumber"), "");
  EXPECT_TRUE(rs.Field("phonenumber").IsNull());
}

TEST_F(DatabaseTest, EmptySetIsAtItsEndAtOnce) {
  Database db = Database::Create(dir_ / "e.db");
  db.Execute("create table t(a)");
  RecordSet rs = db.OpenRecordset("select a from t");
  EXPECT_TRUE(rs.Eof());
  EXPECT_EQ(rs.RecordCount(), 0);
  // Moving within an empty set must neither throw nor leave the end; reading a field is what
  // throws.
  rs.MoveFirst();
  rs.MoveNext();
  EXPECT_TRUE(rs.Eof());
  EXPECT_THROW(rs.Field("a"), Error);
}

// A double with no fraction loses its decimal point, and 0.1 + 0.2, stored as roughly
// 0.30000000000000004, must read "0.3". Text such as "00123" keeps its leading zeros because it is
// not turned into a number.
TEST_F(DatabaseTest, ValuesReadAsTextTheWayABoxShowsThem) {
  struct Case {
    Value value;
    std::string text;
  } cases[] = {
      {Value(), ""},
      {Value(25), "25"},
      {Value(-7), "-7"},
      {Value(25.0), "25"},
      {Value(12.5), "12.5"},
      {Value(0.1 + 0.2), "0.3"},
      {Value("00123"), "00123"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.AsText(), c.text);
}

TEST_F(DatabaseTest, SqliteFunctionsOfTheSideDatabasesWork) {
  Database db = Database::Create(dir_ / "f.db");
  db.Execute("create table synclog(id INTEGER PRIMARY KEY AUTOINCREMENT, syncdate, batchid)");
  db.Execute("insert into synclog(syncdate, batchid) values(datetime('now'), ?)", {7});
  db.Execute("insert into synclog(syncdate, batchid) values(datetime('now'), ?)", {9});
  // The table is new, so its AUTOINCREMENT ids start at 1 and the second insert gets 2.
  EXPECT_EQ(db.LastInsertRowId(), 2);
  RecordSet rs = db.OpenRecordset("select DISTINCT batchid from synclog order by batchid desc");
  EXPECT_EQ(rs.Text("batchid"), "9");
  rs.MoveNext();
  EXPECT_EQ(rs.Text("batchid"), "7");
  rs.MoveNext();
  EXPECT_TRUE(rs.Eof());
}

TEST_F(DatabaseTest, TwoObjectsHoldTheSameFileAtOnce) {
  const fs::path file = dir_ / "shared.db";
  Database a = Database::Create(file);
  a.Execute("create table t(v)");
  Database b = Database::Open(file);
  a.Execute("insert into t values(?)", {"from a"});
  b.Execute("insert into t values(?)", {"from b"});
  // Connection a counts the row b wrote as well as its own, so both inserts were committed when
  // their Execute returned.
  EXPECT_EQ(a.OpenRecordset("select count(*) as n from t").Text("n"), "2");
}

TEST_F(DatabaseTest, CreateOnAnExistingFileKeepsItsContents) {
  const fs::path file = dir_ / "keep.db";
  {
    Database db = Database::Create(file);
    db.Execute("create table t(v)");
    db.Execute("insert into t values('kept')");
  }
  // The first connection has gone out of scope, so the row can only come from the file.
  Database again = Database::Create(file);
  EXPECT_EQ(again.OpenRecordset("select v from t").Text("v"), "kept");
}

TEST_F(DatabaseTest, CreateMakesTheFileAtOnce) {
  const fs::path file = dir_ / "new.db";
  Database db = Database::Create(file);
  // No statement has run yet: the file must exist through Create alone.
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(DatabaseTest, FailuresCarrySqlitesMessage) {
  {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the "not a database" case opens it.
    std::ofstream(dir_ / "not-a-db.db") << "this is plain text, not a database file at all....";
  }
  Database db = Database::Create(dir_ / "err.db");
  db.Execute("create table t(a, b)");

  // Each call must throw an Error whose text contains message_part; a part is enough, so the
  // wording around it may change. The calls share db and its table t, so a case that changed t
  // would upset the count at the end.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message_part;
  } cases[] = {
      {"missing table", [&] { db.Execute("insert into nowhere values(1)"); }, "no such table: nowhere"},
      {"syntax", [&] { db.OpenRecordset("selec * from t"); }, "syntax error"},
      {"two statements", [&] { db.Execute("insert into t values(1,2); drop table t"); },
       "more than one statement"},
      {"too few parameters", [&] { db.Execute("insert into t values(?, ?)", {1}); },
       "2 parameters, 1 given"},
      {"unknown column", [&] { db.OpenRecordset("select a from t").Field("zzz"); }, "zzz"},
      {"open missing file", [&] { Database::Open(dir_ / "absent.db"); }, "unable to open"},
      {"not a database", [&] { Database::Open(dir_ / "not-a-db.db"); }, "not a database"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.name << ": " << e.what();
      EXPECT_NE(e.number(), SQLITE_OK) << c.name;
      EXPECT_FALSE(e.source().empty()) << c.name;
    }
  }
  // The refused double statement left the table alone.
  EXPECT_EQ(db.OpenRecordset("select count(*) as n from t").Text("n"), "0");
}

TEST_F(DatabaseTest, ScriptRunsFixedStatementsInOrder) {
  Database db = Database::Create(dir_ / "s.db");
  db.ExecuteScript("create table a(x); create table b(y); insert into a values(1);");
  // sqlite_master has one row for each table here, a and b, which makes 2.
  EXPECT_EQ(db.OpenRecordset("select count(*) as n from sqlite_master").Text("n"), "2");
  // Table a exists by now, so creating it again fails: errors inside a script must reach the
  // caller.
  EXPECT_THROW(db.ExecuteScript("create table a(x)"), Error);
}

// A statement text used again runs the kept statement: new values, a changed table, and no lock
// left behind for another connection.
TEST_F(DatabaseTest, StatementUsedAgainSeesNewValuesTablesAndHoldsNoLock) {
  const fs::path file = dir_ / "again.db";
  Database a = Database::Create(file);
  a.Execute("create table t(k, v)");
  for (int i = 0; i < 3; ++i) {
    a.Execute("insert into t(k, v) values(?, ?)", {i, "v" + std::to_string(i)});
  }
  EXPECT_EQ(a.OpenRecordset("select v from t where k=?", {1}).Text("v"), "v1");
  EXPECT_EQ(a.OpenRecordset("select v from t where k=?", {2}).Text("v"), "v2");
  // No row has k = 7. The set must be empty and not show the row left from the run before.
  EXPECT_TRUE(a.OpenRecordset("select v from t where k=?", {7}).Eof());

  // Another connection writes and changes the schema between two runs of the same text.
  Database b = Database::Open(file);
  b.Execute("drop table t");
  // The columns change places: v is now first and k second. A kept statement that still went by
  // the old positions would compare or return the wrong column.
  b.Execute("create table t(v, k)");
  b.Execute("insert into t(v, k) values('new', 1)");
  EXPECT_EQ(a.OpenRecordset("select v from t where k=?", {1}).Text("v"), "new");
  b.Execute("insert into t(v, k) values('more', 2)");  // a's kept select holds no read lock
  // More texts than are kept: the oldest is made again and still answers.
  for (int i = 0; i < 12; ++i) a.OpenRecordset("select " + std::to_string(i));
  EXPECT_EQ(a.OpenRecordset("select v from t where k=?", {2}).Text("v"), "more");

  // The connection must go on working from its new owner, here with a statement text that was
  // already used before the move.
  Database moved = std::move(a);
  EXPECT_EQ(moved.OpenRecordset("select v from t where k=?", {1}).Text("v"), "new");
}


}  // namespace
}  // namespace platform::db
