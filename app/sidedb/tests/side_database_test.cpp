// The side database against a private data root: file and tables as the independent sqlite3
// shell reads them, the guard, the rows the payment forms write, the marks and the sync log.
#include "app/sidedb/side_database.h"
#include "app/sidedb/kept_review.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "app/sidedb/side_connection.h"
#include "app/testing/shell_fixture.h"
#include "platform/db/database.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"

namespace kj::sidedb {
namespace {

namespace fs = std::filesystem;
using kj::testing::Sqlite3;

class SideDatabaseTest : public kj::testing::ShellFixture {
 protected:
  SideDatabaseTest() {
    logs_ = root() / "logs";
    fs::create_directories(logs_);
    a_GlobalFunctions::SaveCompanySetting("AcmeBooks", "LogDir", logs_.string());
  }

  fs::path DbFile() const { return logs_ / "acmebooks_kj.db"; }
  std::string Sql(const std::string& sql) const {
    auto out = Sqlite3(DbFile(), sql);
    if (!out) ADD_FAILURE() << "sqlite3 shell missing";
    return out.value_or("");
  }

  fs::path logs_;
  platform::ui::ScriptedHost host_;
  platform::ui::Runtime runtime_{host_};
  kj::ScopedProgramUi program_ui_{runtime_};
  SideDatabase side_{true};
};

TEST_F(SideDatabaseTest, NewCompanyGetsTheFileWithEveryTableEmptyAsSqliteReadsThem) {
  EXPECT_EQ(SideDatabase::ReturnSQLiteDBPath("AcmeBooks"), logs_.string() + "\\acmebooks_kj.db");
  EXPECT_FALSE(fs::exists(DbFile()));  // the path alone touches nothing

  const std::string path = side_.CreateSQLiteDB("AcmeBooks");
  EXPECT_EQ(path, logs_.string() + "\\acmebooks_kj.db");
  ASSERT_TRUE(fs::exists(DbFile()));
  // The schema word for word as it was created, table by table, in creation order.
  EXPECT_EQ(Sql(kj::testing::kSchemaQuery), kj::testing::SchemaAsSqliteKeepsIt(kCreateStatements));
  EXPECT_EQ(Sql("select count(*) from transactions; select count(*) from synclog"), "0\n0");
  EXPECT_EQ(side_.ReturnLastBatchID("AcmeBooks"), 0);
  EXPECT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks"), "2026-11-13");  // fixture today 12/13
  EXPECT_TRUE(host_.Shown().empty());
}

// A file made before the kept review's tables gets them, from the file's own create
// statements, when a review is first read or noted; the note is one row, replaced by the next
// and gone with the review.
TEST_F(SideDatabaseTest, TheKeptReviewsTablesComeToAnOlderFileAndHoldOneReview) {
  {
    auto db = platform::db::Database::Create(DbFile());
    for (std::string_view statement : kCreateStatements) {
      if (statement.find(" reviewrun(") == std::string_view::npos &&
          statement.find(" reviewrecords(") == std::string_view::npos) {
        db.Execute(statement);
      }
    }
  }
  auto db = platform::db::Database::Open(DbFile());
  EXPECT_FALSE(kj::sidedb::ReadKeptReview(db).has_value());
  // The same columns as in a file made new.
  {
    auto fresh = platform::db::Database::Create(logs_ / "fresh.db");
    for (std::string_view statement : kCreateStatements) fresh.Execute(statement);
  }
  for (const char* table : {"reviewrun", "reviewrecords"}) {
    const std::string columns = std::string("select group_concat(name) from pragma_table_info('") +
                                table + "')";
    const std::string made = Sql(columns);
    EXPECT_NE(made, "") << table;
    EXPECT_EQ(made, Sqlite3(logs_ / "fresh.db", columns).value_or("")) << table;
  }
  kj::sidedb::NoteKeptReview(db, {4, "12/01/2026", "12/13/2026 10:00:00"});
  kj::sidedb::NoteKeptReview(db, {5, "12/02/2026", "12/13/2026 11:00:00"});
  db.Execute("insert into reviewrecords(transaction_id, action_type) values(1, 'sale')");
  const auto kept = kj::sidedb::ReadKeptReview(db);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->batch_id, 5);
  EXPECT_EQ(kept->start_date, "12/02/2026");
  EXPECT_EQ(kept->listed, "12/13/2026 11:00:00");
  EXPECT_EQ(Sql("select count(*) from reviewrun"), "1");
  kj::sidedb::EndKeptReview(db);
  EXPECT_FALSE(kj::sidedb::ReadKeptReview(db).has_value());
  EXPECT_EQ(Sql("select count(*) from reviewrecords"), "0");
}

// The file is made under a name of its own and linked into place only once every table is in
// it: until then there is no file at its place.
TEST_F(SideDatabaseTest, ANewFileIsMadeWholeUnderAnotherNameThenLinked) {
  std::vector<std::string> steps;
  internal::WatchMaking([&](std::string_view step) {
    steps.emplace_back(step);
    if (step != "linked") {
      EXPECT_FALSE(fs::exists(DbFile())) << step;
      bool fresh = false;
      for (const auto& entry : fs::directory_iterator(logs_)) {
        fresh = fresh || entry.path().filename().string().rfind("acmebooks_kj.db.new-", 0) == 0;
      }
      EXPECT_TRUE(fresh) << step;
    }
  });
  EXPECT_EQ(side_.CreateSQLiteDB("AcmeBooks"), logs_.string() + "\\acmebooks_kj.db");
  internal::WatchMaking(nullptr);
  std::vector<std::string> expected = {"made"};
  for (std::string_view statement : kCreateStatements) {
    expected.push_back("table " + std::string(internal::TableOf(statement)));
  }
  expected.push_back("filled");
  expected.push_back("linked");
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(Sql(kj::testing::kSchemaQuery), kj::testing::SchemaAsSqliteKeepsIt(kCreateStatements));
  // Nothing but the file is left in the folder.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(logs_)) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"acmebooks_kj.db"});
}

// A file found without some of the tables (made by a program stopped while it made it) gets
// them, its own tables and rows kept, with one line in the error log; a whole file is left as it
// is.
TEST_F(SideDatabaseTest, AFileWithoutSomeTablesGetsThemWithALineInTheLog) {
  a_GlobalFunctions::SaveCompanySetting("AcmeBooks", "LogErrors", "1");
  {
    auto db = platform::db::Database::Create(DbFile());
    db.Execute(kCreateStatements[0]);
    db.Execute("insert into transactions(refnum, transid) values('R1', 'T1')");
  }
  EXPECT_EQ(side_.CreateSQLiteDB("AcmeBooks"), logs_.string() + "\\acmebooks_kj.db");
  EXPECT_EQ(Sql(kj::testing::kSchemaQuery), kj::testing::SchemaAsSqliteKeepsIt(kCreateStatements));
  EXPECT_EQ(Sql("select refnum, transid from transactions"), "R1|T1");
  EXPECT_TRUE(side_.DoesTransExist("T1", "sale", "AcmeBooks"));
  EXPECT_EQ(side_.WriteSyncLogToSQLite("12/01/26", "12/13/2026", "Automatic", "AcmeBooks"), 1);
  EXPECT_TRUE(host_.Shown().empty());

  std::ifstream in(logs_ / "error_log.txt");
  const std::string log{std::istreambuf_iterator<char>(in), {}};
  std::string missing;
  for (std::size_t i = 1; i < std::size(kCreateStatements); ++i) {
    missing += std::string(missing.empty() ? "" : ", ") +
               std::string(internal::TableOf(kCreateStatements[i]));
  }
  const std::string line = "The side database " + logs_.string() +
                           "\\acmebooks_kj.db was found without the tables " + missing +
                           "; they were made, empty.";
  const std::size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;  // once: the file is whole now
}

// Every table the program keeps in the file, the schema's and those made when first needed, is
// checked by column at the file's first opening and made whole, whatever stands in its place: a
// column missing (added), its key missing (made again, every row and column kept), a view or an
// index of its name (taken out, the table made), or a table of wholly other columns (made again,
// its rows kept with their own columns). The sqlite3 shell reads the result; the log says what
// was done, and that nothing was lost.
TEST_F(SideDatabaseTest, EveryKeptTableIsMadeWholeWhateverStandsInItsPlace) {
  a_GlobalFunctions::SaveCompanySetting("Fresh", "LogDir", logs_.string());
  ASSERT_NE(side_.CreateSQLiteDB("Fresh"), "");
  std::vector<std::string_view> tables;
  for (std::string_view s : kCreateStatements) tables.push_back(s);
  for (std::string_view s : kLaterTables) tables.push_back(s);

  enum class Shape {
    kColumnShort,
    kKeyless,
    kView,
    kIndex,
    kOtherColumns,
    kCopied,   // every column by name, made by another tool's copy: no key, types of its own
    kTyped,    // every column, one of them declared with a type and a default
    kTrigger,  // the table as the program makes it, with a trigger that drops what is written
    kUnique,   // the table as the program makes it, with a unique index on a column
  };
  struct ShapeCase {
    Shape shape;
    const char* name;
  };
  const ShapeCase shapes[] = {{Shape::kColumnShort, "column-short"},
                              {Shape::kKeyless, "keyless"},
                              {Shape::kView, "view"},
                              {Shape::kIndex, "index"},
                              {Shape::kOtherColumns, "other-columns"},
                              {Shape::kCopied, "copied"},
                              {Shape::kTyped, "typed"},
                              {Shape::kTrigger, "trigger"},
                              {Shape::kUnique, "unique"}};
  int n = 0;
  for (std::string_view statement : tables) {
    const std::string table(internal::TableOf(statement));
    // The table's columns as the program makes it: name, and whether it is declared as more.
    const fs::path made = logs_ / ("made-" + table + ".db");
    {
      auto db = platform::db::Database::Create(made);
      db.Execute(statement);
    }
    const std::string want = Sqlite3(made, "select group_concat(name) from pragma_table_info('" +
                                               table + "')")
                                 .value_or("");
    ASSERT_NE(want, "") << table;
    std::vector<std::string> columns;
    std::string keyed;
    {
      std::string_view rest = statement.substr(statement.find('(') + 1);
      rest = rest.substr(0, rest.rfind(')'));
      for (std::size_t at = 0; at <= rest.size();) {
        std::size_t comma = rest.find(',', at);
        if (comma == std::string_view::npos) comma = rest.size();
        std::string part(rest.substr(at, comma - at));
        part.erase(0, part.find_first_not_of(' '));
        const std::size_t blank = part.find(' ');
        if (blank != std::string::npos && keyed.empty()) keyed = part.substr(0, blank);
        columns.push_back(part.substr(0, blank));
        at = comma + 1;
      }
    }
    for (const ShapeCase& c : shapes) {
      if ((c.shape == Shape::kKeyless || c.shape == Shape::kCopied) && keyed.empty()) continue;
      const std::string company = "Case" + std::to_string(++n);
      a_GlobalFunctions::SaveCompanySetting(company, "LogDir", logs_.string());
      const fs::path file = logs_ / ("case" + std::to_string(n) + "_kj.db");
      fs::copy_file(logs_ / "fresh_kj.db", file);
      // The case's own shape, with a row of values the file must keep.
      std::string plain;  // a column the program declares by name only, given a value
      for (const std::string& column : columns) {
        if (column != keyed) plain = column;
      }
      std::string sql = "drop table if exists " + table + "; ";
      std::string kept_value_sql;
      switch (c.shape) {
        case Shape::kColumnShort:
        case Shape::kKeyless: {
          std::string list;
          for (const std::string& column : columns) {
            if (column == keyed || (c.shape == Shape::kColumnShort && column == columns.back())) {
              if (c.shape == Shape::kColumnShort && column == keyed) {
                list += std::string(list.empty() ? "" : ",") + column;
              }
              continue;
            }
            list += std::string(list.empty() ? "" : ",") + column;
          }
          std::string value_column = plain;
          if (c.shape == Shape::kColumnShort && value_column == columns.back()) {
            value_column = columns.size() > 2 ? columns[columns.size() - 2] : columns.front();
          }
          sql += "create table " + table + "(" + list + "); insert into " + table + "(" +
                 value_column + ") values('kept-" + table + "');";
          kept_value_sql = "select " + value_column + " from " + table;
          break;
        }
        case Shape::kView:
          sql += "create view " + table + " as select 1 as " + columns.back() + ";";
          break;
        case Shape::kIndex:
          sql += "create table other_rows(x); create index " + table + " on other_rows(x);";
          break;
        case Shape::kOtherColumns:
          sql += "create table " + table + "(note, said); insert into " + table +
                 " values('kept-" + table + "', 'by hand');";
          kept_value_sql = "select note||' '||said from " + table;
          break;
        case Shape::kCopied:
        case Shape::kTyped:
        case Shape::kTrigger:
        case Shape::kUnique: {
          std::string made(statement);
          if (c.shape == Shape::kTyped) {
            // The plain column declared as a number with a default.
            std::size_t at = made.find(plain + ",");
            if (at == std::string::npos) at = made.rfind(plain + ")");
            made.insert(at + plain.size(), " INTEGER DEFAULT 0");
          }
          sql += made + "; ";
          if (c.shape == Shape::kCopied) {
            sql += "create table made_" + table + " as select * from " + table + "; drop table " +
                   table + "; alter table made_" + table + " rename to " + table + "; ";
          }
          sql += "insert into " + table + "(" + plain + ") values('kept-" + table + "'); ";
          if (c.shape == Shape::kTrigger) {
            sql += "create trigger forget_" + table + " after insert on " + table +
                   " begin delete from " + table + " where rowid=new.rowid; end; ";
          }
          if (c.shape == Shape::kUnique) {
            sql += "create unique index once_" + table + " on " + table + "(" + plain + "); ";
          }
          kept_value_sql = "select " + plain + " from " + table;
          break;
        }
      }
      {
        auto db = platform::db::Database::Open(file);
        db.ExecuteScript(sql);
      }
      EXPECT_NE(side_.CreateSQLiteDB(company), "") << table << " " << c.name;
      EXPECT_TRUE(host_.Shown().empty()) << table << " " << c.name << ": "
                                         << (host_.Shown().empty() ? "" : host_.Shown()[0].text);
      const std::string have = Sqlite3(file, "select m.type||' '||group_concat(p.name) from "
                                             "sqlite_master m, pragma_table_info(m.name) p "
                                             "where m.name='" + table + "'")
                                   .value_or("");
      EXPECT_EQ(have.substr(0, 6), "table ") << table << " " << c.name << ": " << have;
      // Every column of the program's, beside any the file's table had of its own.
      const std::string with = "," + have.substr(6) + ",";
      for (const std::string& column : columns) {
        EXPECT_NE(with.find("," + column + ","), std::string::npos)
            << table << " " << c.name << ": " << have;
      }
      if (!kept_value_sql.empty()) {
        EXPECT_EQ(Sqlite3(file, kept_value_sql).value_or(""),
                  c.shape == Shape::kOtherColumns ? "kept-" + table + " by hand"
                                                  : "kept-" + table)
            << table << " " << c.name;
      }
      // Declared as the program declares it, with nothing attached that changes its rows.
      const std::string declared =
          "select group_concat(name||':'||type||':'||pk||':'||[notnull]||':'||"
          "ifnull(dflt_value,'-')) from pragma_table_info('" + table + "')";
      const std::string as_made = Sqlite3(made, declared).value_or("");
      ASSERT_EQ(as_made.rfind(columns.front() + ":", 0), 0u) << as_made;
      const std::string as_file = "," + Sqlite3(file, declared).value_or("") + ",";
      for (std::size_t at = 0; at < as_made.size();) {
        std::size_t comma = as_made.find(',', at);
        if (comma == std::string::npos) comma = as_made.size();
        const std::string column = as_made.substr(at, comma - at);
        EXPECT_NE(as_file.find("," + column + ","), std::string::npos)
            << table << " " << c.name << ": " << column << " in " << as_file;
        at = comma + 1;
      }
      EXPECT_EQ(Sqlite3(file, "select count(*) from sqlite_master where tbl_name='" + table +
                                  "' and (type='trigger' or sql like 'create unique%')"),
                "0")
          << table << " " << c.name;
      // A second opening in the same process finds it whole: nothing more is done.
      EXPECT_NE(side_.CreateSQLiteDB(company), "");
    }
  }
  std::ifstream in(logs_ / "error_log.txt");
  const std::string log{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(log.find("the view transactions stood in the place of a table (a view keeps no rows "
                     "of its own); it was taken out (it was made by: CREATE VIEW transactions as "
                     "select 1 as settleddate) and the table made, empty"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("heldrecords (lacking id, customername,"), std::string::npos) << log;
  EXPECT_NE(log.find("made again, its 1 row kept, none of them in a column this program reads"),
            std::string::npos)
      << log;
  const auto count = [&](std::string_view text) {
    int found = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  // One repair line a file, each saying so; no row was lost anywhere.
  EXPECT_EQ(count("was found with tables not as this program keeps them"), n) << log;
  EXPECT_EQ(count("Nothing it held was lost."), n) << log;
  EXPECT_EQ(count("lost"), n) << log;
}

// The rows a table of other columns held are kept when it is made whole, but they are not the
// program's: a sync log row without a run's date is no sync (the window starts 30 days back, or
// from the runs that follow), and a review row without a run's batch id is no kept review.
// Neither is removed by what the program writes after it.
TEST_F(SideDatabaseTest, RowsKeptFromATableOfOtherColumnsAreNoSyncAndNoReview) {
  {
    // The file as this program makes it, but for those two tables.
    auto db = platform::db::Database::Create(DbFile());
    for (std::string_view statement : kCreateStatements) db.Execute(statement);
    db.ExecuteScript(
        "drop table synclog; create table synclog(note, said);"
        "insert into synclog values('moved here', 'by hand');"
        "drop table reviewrun; create table reviewrun(note, said);"
        "insert into reviewrun values('call Jane', 'by hand');");
  }
  EXPECT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks"), "2026-11-13");  // fixture today 12/13
  EXPECT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks", false), "2026-11-13");
  {
    auto db = platform::db::Database::Open(DbFile());
    EXPECT_FALSE(ReadKeptReview(db).has_value());
    NoteKeptReview(db, {4, "12/01/2026", "12/13/2026 10:00:00"});
    ASSERT_TRUE(ReadKeptReview(db).has_value());
    EXPECT_EQ(ReadKeptReview(db)->batch_id, 4);
    EndKeptReview(db);
    EXPECT_FALSE(ReadKeptReview(db).has_value());
  }
  EXPECT_EQ(side_.WriteSyncLogToSQLite("12/01/26", "x", "Automatic", "AcmeBooks"), 1);
  EXPECT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks"),
            Sql("select syncdate from synclog where batchid=1"));
  EXPECT_EQ(Sql("select note||' '||said from reviewrun"), "call Jane by hand");
  EXPECT_EQ(Sql("select note||' '||said from synclog where note is not null"), "moved here by hand");
  EXPECT_TRUE(host_.Shown().empty());
}

// A text file in the database's place is one box, whatever uses it, until the person puts the
// file right: once it is restored from a backup the next use (of the same long-running program)
// reads it.
TEST_F(SideDatabaseTest, ATextFileIsOneBoxUntilTheFileIsRestored) {
  std::ofstream(DbFile()) << "Notes of the week\nnot a database\n";
  EXPECT_EQ(side_.CreateSQLiteDB("AcmeBooks"), "");
  side_.WriteTransactionToSQLite("R1", "Manual-RP", "T1", "AcmeBooks", "0", "5.00");
  EXPECT_FALSE(side_.DoesTransExist("T1", "sale", "AcmeBooks"));
  EXPECT_EQ(side_.CreateSQLiteDB("AcmeBooks"), "");
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_NE(host_.Shown()[0].text.find("The side database " + logs_.string() +
                                        "\\acmebooks_kj.db is not a database file"),
            std::string::npos)
      << host_.Shown()[0].text;
  fs::remove(DbFile());
  {
    auto backup = platform::db::Database::Create(DbFile());
    backup.Execute(kCreateStatements[0]);
    backup.Execute("insert into transactions(refnum, transid) values('R0', 'T0')");
  }
  EXPECT_EQ(side_.CreateSQLiteDB("AcmeBooks"), logs_.string() + "\\acmebooks_kj.db");
  EXPECT_TRUE(side_.DoesTransExist("T0", "sale", "AcmeBooks"));
  EXPECT_EQ(host_.Shown().size(), 1u);
}

TEST_F(SideDatabaseTest, GuardOffCreatesReadsAndWritesNothing) {
  const SideDatabase off(false);
  EXPECT_EQ(off.CreateSQLiteDB("AcmeBooks"), "");
  off.WriteTransactionToSQLite("R1", "Manual-RP", "T1", "AcmeBooks", "0", "5.00");
  EXPECT_FALSE(off.DoesTransExist("T1", "sale", "AcmeBooks"));
  EXPECT_EQ(off.WriteSyncLogToSQLite("12/01/26", "12/13/2026", "Automatic", "AcmeBooks"), 0);
  EXPECT_EQ(off.ReturnSQLLiteLastSyncDate("AcmeBooks"), "2026-11-13");
  EXPECT_FALSE(fs::exists(DbFile()));
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(SideDatabaseTest, PaymentRowIsCleanedAndStoredAsTextWithValuesBound) {
  // A hostile value is stored as it stands (apostrophes, a statement) and changes nothing else.
  side_.WriteTransactionToSQLite("80-17'); drop table synclog; --", "Manual-RP", "#4711",
                                 "AcmeBooks", "0", "$1,234.50");
  EXPECT_EQ(Sql("select refnum, reftype, transid, batchid, typeof(batchid), amount, "
                "typeof(amount), quote(voided) from transactions"),
            "80-17'); drop table synclog; --|Manual-RP|4711|0|text|1234.50|text|NULL");
  EXPECT_EQ(Sql("select count(*) from synclog"), "0");
  // An empty reference (the posting returned none) is recorded as it is.
  side_.WriteTransactionToSQLite("", "Manual-SR", "4712", "AcmeBooks", "0", "9");
  EXPECT_EQ(Sql("select quote(refnum) from transactions where transid='4712'"), "''");
}

TEST_F(SideDatabaseTest, DoesTransExistByActionAndMarks) {
  side_.WriteTransactionToSQLite("R1", "Manual-RP", "T1", "AcmeBooks", "0", "5.00");
  side_.WriteTransactionToSQLite("R2", "Journal", "T1", "AcmeBooks", "3", "5.00");
  struct Case {
    const char* action;
    bool before;
  };
  const Case cases[] = {{"sale", true},         {"capture", true},      {"refund", true},
                        {"check_late_return", false}, {"void", false}, {"settle", false},
                        {"check_return", false}, {"late_return", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(side_.DoesTransExist("T1", c.action, "AcmeBooks"), c.before) << c.action;
  }
  EXPECT_FALSE(side_.DoesTransExist("T2", "sale", "AcmeBooks"));

  side_.MarkVoided("T1", "AcmeBooks");
  EXPECT_TRUE(side_.DoesTransExist("T1", "void", "AcmeBooks"));
  EXPECT_FALSE(side_.DoesTransExist("T1", "settle", "AcmeBooks"));
  // Both rows of the transaction, with the general local date form.
  EXPECT_EQ(Sql("select voided, voideddate from transactions order by id"),
            "X|12/13/2026 2:02:03 PM\nX|12/13/2026 2:02:03 PM");
  side_.MarkReturned("T1", "AcmeBooks");
  side_.MarkSettled("T1", "AcmeBooks");
  EXPECT_TRUE(side_.DoesTransExist("T1", "late_return", "AcmeBooks"));
  EXPECT_TRUE(side_.DoesTransExist("T1", "check_late_return", "AcmeBooks"));
  EXPECT_TRUE(side_.DoesTransExist("T1", "settle", "AcmeBooks"));
  EXPECT_EQ(Sql("select count(*) from transactions where return='X' and settled='X' and "
                "returndate is not null and settleddate is not null"),
            "2");
  // A transaction id that has no row: nothing changes, nothing is reported.
  side_.MarkVoided("nope' OR '1'='1", "AcmeBooks");
  EXPECT_EQ(Sql("select count(*) from transactions"), "2");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(SideDatabaseTest, MarkWithoutAFileIsReportedByName) {
  const SideDatabase off(false);  // marks do not test the guard
  off.MarkVoided("T1", "AcmeBooks");
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text.rfind("a_PaymentFunctions - Encountered error on MarkVoided: ",
                                        0),
            0u);
}

TEST_F(SideDatabaseTest, SyncLogNumbersRunsAndGivesTheNewestDate) {
  EXPECT_EQ(side_.WriteSyncLogToSQLite("12/01/26", "12/13/2026 2:02:03 PM", "Automatic",
                                       "AcmeBooks"),
            1);
  EXPECT_EQ(side_.WriteSyncLogToSQLite("12/02/26", "x", "Automatic", "AcmeBooks"), 2);
  EXPECT_EQ(Sql("select startdate, synctype, batchid, typeof(batchid), "
                "syncdate glob '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:*' "
                "from synclog order by id"),
            "12/01/26|Automatic|1|integer|1\n12/02/26|Automatic|2|integer|1");
  side_.WriteSyncDetailLogToSQLite(2, "Add", "Journal", "J-1", "AcmeBooks");
  EXPECT_EQ(Sql("select batchid, typeof(batchid), action, record, identifier from syncdetaillog"),
            "2|integer|Add|Journal|J-1");

  // The two runs above carry the database engine's clock: the newest row is a day after them
  // and the oldest a year before, whatever today's date is.
  const std::string newest = Sql("select datetime(max(syncdate), '+1 day') from synclog");
  {
    auto db = platform::db::Database::Open(DbFile());
    db.Execute("insert into synclog(syncdate, batchid) values(?, 7)", {newest});
    db.Execute("insert into synclog(syncdate, batchid) "
               "select datetime(min(syncdate), '-1 year'), 5 from synclog");
  }
  EXPECT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks"), newest);
  // A run counts once it finished: while its note stands the date before it is the last sync.
  const std::string before_it = Sql("select syncdate from synclog where batchid=2");
  platform::db::Database::Open(DbFile()).Execute(
      "create table if not exists unfinishedruns(batchid, starteddate)");
  platform::db::Database::Open(DbFile()).Execute(
      "insert into unfinishedruns values(7, '2026-12-13 14:02:03')");
  EXPECT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks"), before_it);
  side_.MarkGatewayReadFailed(2, "AcmeBooks");
  EXPECT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks"),
            Sql("select syncdate from synclog where batchid=1"));
  side_.MarkRunFinished(7, "AcmeBooks");
  EXPECT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks"), newest);
  EXPECT_EQ(side_.ReturnLastBatchID("AcmeBooks"), 7);
  // A text batch id sorts above every number and is not numeric: numbering starts again at 1.
  platform::db::Database::Open(DbFile()).Execute(
      "insert into synclog(syncdate, batchid) values('2020-01-01 00:00:00', 'run')");
  EXPECT_EQ(side_.ReturnLastBatchID("AcmeBooks"), 0);
  EXPECT_EQ(side_.WriteSyncLogToSQLite("a", "b", "Automatic", "AcmeBooks"), 1);
}

// A run's start is one write: its synclog row and its unfinished note stand together or not at
// all, so a stop between them cannot leave a row that counts as a finished run.
TEST_F(SideDatabaseTest, ARunStartsWithItsRowAndItsUnfinishedNoteTogether) {
  ASSERT_EQ(side_.WriteSyncLogToSQLite("12/01/26", "x", "Automatic", "AcmeBooks"), 1);
  const std::string finished = Sql("select syncdate from synclog where batchid=1");
  ASSERT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks"), finished);

  EXPECT_EQ(side_.BeginRun("12/02/26", "y", "Automatic", "AcmeBooks"), 2);
  EXPECT_EQ(Sql("select s.batchid, s.startdate, u.batchid from synclog s join unfinishedruns u "
                "on u.batchid=s.batchid"),
            "2|12/02/26|2");
  EXPECT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks"), finished);
  side_.MarkRunFinished(2, "AcmeBooks");
  EXPECT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks"),
            Sql("select syncdate from synclog where batchid=2"));

  // The note cannot be written (the program stopped, the disk refused): no row is left behind
  // either, and the last sync stays the finished run's.
  const std::string before = side_.ReturnSQLLiteLastSyncDate("AcmeBooks");
  platform::db::Database::Open(DbFile()).Execute(
      "create trigger refuse_note before insert on unfinishedruns begin "
      "select raise(abort, 'disk refused'); end");
  EXPECT_EQ(side_.BeginRun("12/03/26", "z", "Automatic", "AcmeBooks"), 0);
  ASSERT_FALSE(host_.Shown().empty());
  EXPECT_EQ(host_.Shown().back().text.rfind(
                "a_PaymentFunctions - Encountered error on WriteSyncLogToSQLite: ", 0),
            0u)
      << host_.Shown().back().text;
  EXPECT_EQ(Sql("select count(*) from synclog where startdate='12/03/26'"), "0");
  EXPECT_EQ(side_.ReturnSQLLiteLastSyncDate("AcmeBooks"), before);
  EXPECT_EQ(side_.ReturnLastBatchID("AcmeBooks"), 2);
}

// A long run's hold: the writes of a group appear together when it commits, and at release the
// file is one plain rollback-journal database again, as the other readers of it expect.
TEST_F(SideDatabaseTest, HeldGroupCommitsTogetherAndReleaseLeavesOnePlainFile) {
  {
    SideDatabase run = side_;
    const SideDatabase::Hold hold = run.HoldOpen("AcmeBooks");
    ASSERT_TRUE(hold.holding());
    {
      SideDatabase::WriteTogether together(run, "AcmeBooks");
      run.WriteTransactionToSQLite("0", "Batch", "T1", "AcmeBooks", "0", "5.00");
      run.RecordTransaction("0", "Batch", "T2", "AcmeBooks", "0", "6.00");
      EXPECT_EQ(Sql("select count(*) from transactions"), "0");  // not yet committed
    }
    EXPECT_EQ(Sql("select transid from transactions order by id"), "T1\nT2");
    // Outside a group every write commits at once; a copy made now writes through the hold too.
    const SideDatabase copy = run;
    const std::int64_t id = copy.RecordTransaction("0", "Batch", "T3", "AcmeBooks", "0", "7.00");
    copy.CompleteTransaction(id, "R-3", "AcmeBooks");
    EXPECT_EQ(Sql("select refnum from transactions where transid='T3'"), "R-3");
  }
  EXPECT_EQ(Sql("pragma journal_mode"), "delete");
  EXPECT_FALSE(fs::exists(logs_ / "acmebooks_kj.db-wal"));
  EXPECT_EQ(Sql("select count(*) from transactions"), "3");
  EXPECT_TRUE(host_.Shown().empty());
}

// The held connection is not trusted past what may change under it: a new log folder in the
// settings, or the file deleted, sends the next write to the file the settings name, made anew
// with its tables when missing.
TEST_F(SideDatabaseTest, HeldConnectionFollowsTheFolderSettingAndAFileDeleted) {
  SideDatabase run = side_;
  const SideDatabase::Hold hold = run.HoldOpen("AcmeBooks");
  run.WriteTransactionToSQLite("0", "Batch", "T1", "AcmeBooks", "0", "5.00");

  const fs::path moved = root() / "moved";
  fs::create_directories(moved);
  a_GlobalFunctions::SaveCompanySetting("AcmeBooks", "LogDir", moved.string());
  run.WriteTransactionToSQLite("0", "Batch", "T2", "AcmeBooks", "0", "6.00");
  EXPECT_EQ(kj::testing::Sqlite3(moved / "acmebooks_kj.db", "select transid from transactions"),
            "T2");

  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::remove(moved / (std::string("acmebooks_kj.db") + suffix));
  }
  run.WriteTransactionToSQLite("0", "Batch", "T3", "AcmeBooks", "0", "7.00");
  EXPECT_EQ(kj::testing::Sqlite3(moved / "acmebooks_kj.db",
                                 "select transid from transactions; select count(*) from "
                                 "sqlite_master where name='workarea'"),
            "T3\n1");
  EXPECT_EQ(Sql("select transid from transactions"), "T1");
}

}  // namespace
}  // namespace kj::sidedb
