#include "app/sidedb/side_database.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "app/shell/text_helpers.h"
#include "platform/base/text.h"
#include "platform/db/database.h"
#include "platform/db/transaction.h"
#include "platform/db/whole_file.h"
#include "platform/win/known_folders.h"
#include "app/sidedb/kept_review.h"
#include "app/sidedb/side_connection.h"

namespace kj::sidedb {
namespace internal {

using platform::db::Database;

// The number of the failure of a use of the side database that CreateSQLiteDB could not give
// (it has reported why, once): logged, never shown again.
constexpr std::int32_t kNoSideFile = 3054;

// The component's failures carry SQLite's code and message; report them like the program's own.
void Report(std::string_view procedure, const std::string& company) {
  const std::exception_ptr failure = std::current_exception();
  try {
    std::rethrow_exception(failure);
  } catch (const kj::AppError& e) {
    if (e.number() == kNoSideFile) {
      a_GlobalFunctions::LogError(e.description(), company, e.number(),
                                  std::string(kObject) + "." + std::string(procedure));
      return;
    }
    kj::ReportHandledError(kObject, procedure, company, failure);
  } catch (const platform::db::Error& e) {
    kj::ReportHandledError(kObject, procedure, company,
                           std::make_exception_ptr(kj::AppError(e.number(), e.source(),
                                                                e.description())));
  } catch (...) {
    kj::ReportHandledError(kObject, procedure, company, failure);
  }
}

Database OpenSide(const std::string& path) {
  if (path.empty()) {
    throw kj::AppError(kNoSideFile, std::string(kObject),
                       "the side database cannot be used (reported when it was opened)");
  }
  return Database::Open(platform::win::ToNativePath(path));
}

std::string_view TransExistsQuery(std::string_view action_type) {
  if (action_type == "settle") {
    return "select id from transactions where transid=? AND settled='X' limit 1";
  }
  if (action_type == "void") {
    return "select id from transactions where transid=? AND voided='X' limit 1";
  }
  // The gateway reports a late check return as "check_late_return" (the word the voids step
  // selects): it needs the return mark too, or a recorded check's late return would be skipped
  // at import and never undone.
  if (action_type == "check_return" || action_type == "late_return" ||
      action_type == "check_late_return") {
    return "select id from transactions where transid=? AND return='X' limit 1";
  }
  // Processed only once the accounting entry is made: a row that names none (a payment window
  // writes its row the moment the gateway approves and adds the entry's reference once the
  // entry is made; a batch notes the charge sent, or approved and not posted, with "0"; an
  // unknown outcome's row) says the sale was charged, not that it is in the books. Its sale is
  // the run's to post, or to find posted under its reference, once the ledger lets it go.
  return "select id from transactions where transid=? and ((ifnull(refnum,'')<>'' and "
         "refnum<>'0' and ifnull(reftype,'')<>'Unknown') or reftype='SalesOrder') limit 1";
}

std::string_view TableOf(std::string_view create_statement) {
  std::string_view rest = create_statement;
  for (std::string_view word : {std::string_view("create table "), std::string_view("if not exists ")}) {
    if (rest.substr(0, word.size()) == word) rest.remove_prefix(word.size());
  }
  return rest.substr(0, rest.find_first_of("( "));
}

namespace {
std::function<void(std::string_view)>& MakingWatch() {
  static std::function<void(std::string_view)> watch;
  return watch;
}
void Tell(std::string_view step) {
  if (MakingWatch()) MakingWatch()(step);
}
}  // namespace

void WatchMaking(std::function<void(std::string_view)> watch) { MakingWatch() = std::move(watch); }

bool TransExists(Database& db, const std::string& transid, std::string_view action_type) {
  return !db.OpenRecordset(TransExistsQuery(action_type), {transid}).Eof();
}

void EnsureLookupIndexes(Database& db) {
  // Only for speed: the importers look up every gateway action here, the matcher every
  // transaction. A file whose table is missing keeps failing where the statements need it.
  static constexpr std::string_view kIndexes[] = {
      "create index if not exists transactions_transid on transactions(transid)",
      "create index if not exists gatewaydata_action on gatewaydata(transaction_id,action_type)",
      "create index if not exists kjcustomers_companyname on kjcustomers(companyname)",
      "create index if not exists kjcustomers_contact on kjcustomers(firstname,lastname)",
      "create index if not exists kjcustomers_email on kjcustomers(emailaddress)",
      "create index if not exists kjcustomers_phone on kjcustomers(phonenumber)",
      "create index if not exists kjcustomers_customername on kjcustomers(customername)",
  };
  for (std::string_view sql : kIndexes) {
    try {
      db.Execute(sql);
    } catch (const platform::db::Error&) {
    }
  }
}

}  // namespace internal

namespace {

using kj::base::LowerAscii;

using internal::OpenSide;
using internal::Report;
using platform::db::Database;
using platform::db::RecordSet;
using platform::db::Value;

std::string Ymd(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

// A date as the reconciliation window takes it ("M/D/YY", "M/D/YYYY", "-" for "/", or
// "YYYY-MM-DD", leading zeros optional, a time after a blank ignored; a two-digit year is of
// 2000 on, as the window reads it) as "YYYY-MM-DD"; nothing when it is not one.
std::optional<std::string> TypedDateYmd(const std::string& typed) {
  std::string_view t = typed;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  if (const std::size_t blank = t.find(' '); blank != std::string_view::npos) t = t.substr(0, blank);
  // The digit runs and their separators.
  std::vector<std::string_view> parts;
  std::string seps;
  std::size_t at = 0;
  while (at < t.size()) {
    std::size_t end = at;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
    if (end == at || end - at > 4) return std::nullopt;
    parts.push_back(t.substr(at, end - at));
    if (end == t.size()) break;
    if (t[end] != '/' && t[end] != '-') return std::nullopt;
    seps += t[end];
    at = end + 1;
    if (at == t.size()) return std::nullopt;
  }
  if (parts.size() != 3 || seps[0] != seps[1]) return std::nullopt;
  const auto num = [](std::string_view p) { return std::atoi(std::string(p).c_str()); };
  int y = 0, m = 0, d = 0;
  if (parts[0].size() == 4) {
    if (seps[0] != '-' || parts[1].size() > 2 || parts[2].size() > 2) return std::nullopt;
    y = num(parts[0]), m = num(parts[1]), d = num(parts[2]);
  } else {
    if (parts[0].size() > 2 || parts[1].size() > 2) return std::nullopt;
    if (parts[2].size() != 2 && parts[2].size() != 4) return std::nullopt;
    m = num(parts[0]), d = num(parts[1]), y = num(parts[2]);
    if (parts[2].size() == 2) y += 2000;
  }
  const std::chrono::year_month_day date{std::chrono::year{y},
                                         std::chrono::month{static_cast<unsigned>(m)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  if (!date.ok() || y < 1000) return std::nullopt;
  return Ymd(date);
}

std::string ThirtyDaysAgo() {
  return Ymd(std::chrono::year_month_day{std::chrono::sys_days{kj::LocalToday()} -
                                         std::chrono::days{30}});
}

}  // namespace

std::string SideDatabase::ReturnSQLiteDBPath(const std::string& company) {
  return a_GlobalFunctions::LookupLogDir(company) + "\\" + LowerAscii(company) + "_kj.db";
}

namespace {

// A table the program keeps in the file: the schema's (made with the file, and made again when
// missing) and those their owners make when first needed (kLaterTables, left to their owners
// when missing).
struct KeptTable {
  std::string_view name;
  std::string_view statement;
};

const std::vector<KeptTable>& KeptTables() {
  static const std::vector<KeptTable> tables = [] {
    std::vector<KeptTable> out;
    for (std::string_view s : kCreateStatements) out.push_back({internal::TableOf(s), s});
    for (std::string_view s : kLaterTables) out.push_back({internal::TableOf(s), s});
    return out;
  }();
  return tables;
}

// A name from the file as an SQL identifier.
std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The tables of the schema that the open file `db` lacks.
std::vector<std::string_view> MissingTables(Database& db) {
  std::set<std::string, std::less<>> present;
  for (RecordSet rs = db.OpenRecordset("select name from sqlite_master where type='table'");
       !rs.Eof(); rs.MoveNext()) {
    present.insert(LowerAscii(rs.Text("name")));
  }
  std::vector<std::string_view> missing;
  for (std::string_view statement : kCreateStatements) {
    const std::string_view table = internal::TableOf(statement);
    if (!present.contains(LowerAscii(std::string(table)))) missing.push_back(table);
  }
  return missing;
}

// Makes the tables of the schema that the open file `db` lacks, in one transaction (looked for
// again under its lock: another program repairing it at the same moment makes each once); their
// names. A whole file is only read (no write lock is asked for).
std::vector<std::string_view> MakeMissingTables(Database& db) {
  std::vector<std::string_view> made;
  if (MissingTables(db).empty()) return made;
  platform::db::InImmediateTransaction(db, [&] {
    made = MissingTables(db);
    for (std::string_view table : made) {
      for (std::string_view statement : kCreateStatements) {
        if (internal::TableOf(statement) == table) db.Execute(statement);
      }
      internal::Tell("table " + std::string(table));
    }
  });
  return made;
}

// A column of a create statement: its name, and what it is declared with beyond its name (the
// row id "id INTEGER PRIMARY KEY AUTOINCREMENT", a "transid primary key"): its type and whether
// it is the key. Such a column cannot be added to a table, which is made again instead.
struct DeclaredColumn {
  std::string name;
  bool keyed = false;
  std::string type;  // upper case; empty for a column declared by its name alone
};

// The columns a create statement makes, in its order.
std::vector<DeclaredColumn> ColumnsOf(std::string_view create_statement) {
  std::vector<DeclaredColumn> columns;
  std::string_view rest = create_statement.substr(create_statement.find('(') + 1);
  rest = rest.substr(0, rest.rfind(')'));
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    const std::size_t blank = part.find(' ');
    DeclaredColumn column{std::string(part.substr(0, blank)), false, {}};
    if (blank != std::string_view::npos) {
      std::string declared(part.substr(blank + 1));
      for (char& c : declared) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      const std::size_t key = declared.find("PRIMARY KEY");
      column.keyed = key != std::string::npos;
      column.type = declared.substr(0, key);
      while (!column.type.empty() && column.type.back() == ' ') column.type.pop_back();
    }
    columns.push_back(std::move(column));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return columns;
}

// The columns of table `table` in the open file `db` as the file names them, in its order.
std::vector<std::string> ColumnsIn(Database& db, std::string_view table) {
  std::vector<std::string> present;
  for (RecordSet rs = db.OpenRecordset("select name from pragma_table_info(?)", {std::string(table)});
       !rs.Eof(); rs.MoveNext()) {
    present.push_back(rs.Text("name"));
  }
  return present;
}

bool HasObject(Database& db, const std::string& type, const std::string& name) {
  return !db.OpenRecordset("select 1 from sqlite_master where type=? and name=?", {type, name})
              .Eof();
}

bool HasTable(Database& db, std::string_view table) {
  return !db.OpenRecordset("select 1 from sqlite_master where type='table' and lower(name)=lower(?)",
                           {std::string(table)})
              .Eof();
}

// Text from the file for the log, on one line and bounded.
std::string ForTheLog(const std::string& text) {
  constexpr std::size_t kShown = 400;
  std::string out = text.substr(0, kShown);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out + (text.size() > kShown ? "..." : "");
}

// What stands in the open file `db` where a table the program keeps belongs but is no table (a
// view, or an index, of that name), and what is attached to a kept table that changes what its
// statements do (a trigger, which may delete, change or refuse the program's rows, or a unique
// index, which refuses rows the program writes more than once): kind, name, the table it is on
// and definition. None of them holds rows of its own.
struct InPlace {
  std::string type;
  std::string name;
  std::string table;
  std::string sql;
  bool in_place = false;  // it stands where a kept table belongs
};
std::vector<InPlace> ObjectsInTablesPlaces(Database& db) {
  std::set<std::string, std::less<>> ours;
  for (const KeptTable& t : KeptTables()) ours.insert(LowerAscii(std::string(t.name)));
  std::vector<InPlace> found;
  for (RecordSet rs = db.OpenRecordset(
           "select m.type, m.name, m.tbl_name, ifnull(m.sql,'') as sql, "
           "ifnull((select l.\"unique\" from pragma_index_list(m.tbl_name) l "
           "where l.name=m.name and l.origin='c'),0) as uniq from sqlite_master m "
           "where m.type in ('view','index','trigger')");
       !rs.Eof(); rs.MoveNext()) {
    InPlace object{rs.Text("type"), rs.Text("name"), rs.Text("tbl_name"), rs.Text("sql"), false};
    object.in_place = object.type != "trigger" && ours.contains(LowerAscii(object.name));
    const bool on_ours = ours.contains(LowerAscii(object.table));
    const bool attached = on_ours && (object.type == "trigger" ||
                                      (object.type == "index" && rs.Field("uniq").Integer() != 0));
    if (object.in_place || attached) found.push_back(std::move(object));
  }
  return found;
}

// The kept tables of the open file `db` that are not as the program keeps them (a file of
// another build, a copy made by another tool, or one changed by hand): the columns missing, and
// the columns and properties declared otherwise than the program's.
struct ShortTable {
  const KeptTable* table;
  std::vector<std::string> lacking;
  std::vector<std::string> otherwise;  // what is declared otherwise, for the log
  bool rebuild = false;  // a keyed column is missing, or the table is declared otherwise
};

// A column of the file's table as SQLite reports it (pragma table_xinfo).
struct FileColumn {
  std::string type;  // upper case, blanks trimmed
  bool keyed = false;
  bool not_null = false;
  bool has_default = false;
  bool hidden = false;  // generated, or a virtual table's hidden column
};

std::string DescribeDeclared(const FileColumn& c) {
  std::string d = c.type;
  const auto add = [&](std::string_view what) { d += (d.empty() ? "" : " ") + std::string(what); };
  if (c.keyed) add("PRIMARY KEY");
  if (c.not_null) add("NOT NULL");
  if (c.has_default) add("with a default");
  if (c.hidden) add("generated");
  return d.empty() ? "no type" : d;
}

std::vector<ShortTable> TablesShort(Database& db) {
  std::vector<ShortTable> out;
  for (const KeptTable& t : KeptTables()) {
    if (!HasTable(db, t.name)) continue;  // missing: MakeMissingTables, or its owner
    std::map<std::string, FileColumn, std::less<>> present;
    for (RecordSet rs = db.OpenRecordset(
             "select name, upper(trim(ifnull(type,''))) as type, pk, \"notnull\" as nn, "
             "dflt_value is not null as dflt, hidden from pragma_table_xinfo(?)",
             {std::string(t.name)});
         !rs.Eof(); rs.MoveNext()) {
      present[LowerAscii(rs.Text("name"))] =
          FileColumn{rs.Text("type"), rs.Field("pk").Integer() != 0, rs.Field("nn").Integer() != 0,
                     rs.Field("dflt").Integer() != 0, rs.Field("hidden").Integer() != 0};
    }
    ShortTable s{&t, {}, {}, false};
    std::set<std::string, std::less<>> declared;
    for (const DeclaredColumn& column : ColumnsOf(t.statement)) {
      declared.insert(LowerAscii(column.name));
      const auto found = present.find(LowerAscii(column.name));
      if (found == present.end()) {
        s.lacking.push_back(column.name);
        if (column.keyed) s.rebuild = true;
        continue;
      }
      // The same name is not the same column: a row id that is not the key (a copy made by
      // another tool) is empty in every row the program adds, a type turns the program's texts
      // into numbers, a default fills what the program leaves empty.
      const FileColumn& c = found->second;
      if (c.type != column.type || c.keyed != column.keyed || c.not_null || c.has_default ||
          c.hidden) {
        FileColumn want{column.type, column.keyed, false, false, false};
        s.otherwise.push_back(column.name + " as " + DescribeDeclared(c) + " where this program " +
                              "keeps " + DescribeDeclared(want));
        s.rebuild = true;
      }
    }
    // A column of the file's own that refuses the program's rows (part of the key, or one that
    // may not be empty) or is no stored column.
    for (const auto& [name, c] : present) {
      if (declared.contains(name)) continue;
      if (c.keyed || (c.not_null && !c.has_default) || c.hidden) {
        s.otherwise.push_back("its own column " + name + " as " + DescribeDeclared(c));
        s.rebuild = true;
      }
    }
    // The table as a whole: without row ids, or with a unique constraint of its own.
    RecordSet kind = db.OpenRecordset(
        "select wr, strict from pragma_table_list where lower(name)=lower(?) and schema='main'",
        {std::string(t.name)});
    if (!kind.Eof() && kind.Field("wr").Integer() != 0) {
      s.otherwise.push_back("a table without row ids");
      s.rebuild = true;
    }
    if (!kind.Eof() && kind.Field("strict").Integer() != 0) {
      s.otherwise.push_back("a strict table");
      s.rebuild = true;
    }
    if (!db.OpenRecordset("select 1 from pragma_index_list(?) where origin='u'",
                          {std::string(t.name)})
             .Eof()) {
      s.otherwise.push_back("a unique constraint");
      s.rebuild = true;
    }
    if (!s.lacking.empty() || !s.otherwise.empty()) out.push_back(std::move(s));
  }
  return out;
}

std::int64_t RowCount(Database& db, const std::string& quoted_table) {
  return db.OpenRecordset("select count(*) as n from " + quoted_table).Field("n").Integer();
}

std::string Plural(std::int64_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

// Makes table `s` again from the program's statement with its rows moved over: the columns the
// program declares and, after them, every other column the file's table had, so that no value
// is lost. Throws when the rows cannot all be moved (nothing is changed then: the caller's
// transaction is undone). What was done, for the log.
std::string Rebuild(Database& db, const ShortTable& s) {
  const std::string name(s.table->name);
  const std::vector<std::string> before = ColumnsIn(db, name);
  std::set<std::string> declared;
  for (const DeclaredColumn& c : ColumnsOf(s.table->statement)) declared.insert(LowerAscii(c.name));
  std::string moved;   // the file's columns, by its own names
  std::string extras;  // those the program does not declare, added to the new table
  int shared = 0;
  for (const std::string& column : before) {
    moved += (moved.empty() ? "" : ",") + Quoted(column);
    if (declared.contains(LowerAscii(column))) {
      ++shared;
    } else {
      extras += ", " + Quoted(column);
    }
  }
  std::string aside = name + "_before";
  while (!db.OpenRecordset("select 1 from sqlite_master where lower(name)=lower(?)", {aside})
              .Eof()) {
    aside += "_";
  }
  const std::int64_t rows = RowCount(db, Quoted(name));
  // The file's views and triggers of other tables that name the table keep naming it (the one
  // made now), not the one set aside and dropped.
  db.Execute("pragma legacy_alter_table=ON");
  struct Restore {
    Database& db;
    ~Restore() {
      try {
        db.Execute("pragma legacy_alter_table=OFF");
      } catch (...) {
      }
    }
  } restore{db};
  db.Execute("alter table " + Quoted(name) + " rename to " + Quoted(aside));
  std::string statement(s.table->statement);
  statement.insert(statement.rfind(')'), extras);
  db.Execute(statement);
  if (!moved.empty()) {
    // Rows that bring their own key first, so that those without one (a copy's rows added
    // later) are numbered after them rather than taking a number a later row brings.
    std::string keyed_column;
    for (const DeclaredColumn& c : ColumnsOf(s.table->statement)) {
      if (!c.keyed) continue;
      for (const std::string& column : before) {
        if (LowerAscii(column) == LowerAscii(c.name)) keyed_column = Quoted(column);
      }
    }
    const std::string copy = "insert into " + Quoted(name) + "(" + moved + ") select " + moved +
                             " from " + Quoted(aside);
    if (keyed_column.empty()) {
      db.Execute(copy);
    } else {
      db.Execute(copy + " where " + keyed_column + " is not null");
      db.Execute(copy + " where " + keyed_column + " is null");
    }
  }
  if (RowCount(db, Quoted(name)) != rows) {
    throw kj::AppError(kj::kErrInternal, std::string(internal::kObject),
                       "the rows of " + name + " could not all be moved");
  }
  db.Execute("drop table " + Quoted(aside));
  std::string done = "made again, " + (rows == 0 ? std::string("it held no rows")
                                                 : "its " + Plural(rows, "row") + " kept");
  if (rows > 0 && shared == 0) {
    done += ", none of them in a column this program reads (their own columns kept beside the "
            "program's)";
  } else if (!extras.empty()) {
    done += " with the columns this program does not read";
  }
  return done;
}

// Makes every kept table of the open file `db` whole, in one transaction (looked for again under
// its lock): a view or index in a table's place is dropped (it keeps no rows; its definition goes
// to the log) and the table made; a missing column is added, empty; a table that lacks a keyed
// column is made again with its rows and all their columns (Rebuild). Answers what was done, for
// the log; empty when the file was whole. Throws when it cannot be done (nothing changed).
std::string MakeTablesWhole(Database& db) {
  if (ObjectsInTablesPlaces(db).empty() && TablesShort(db).empty()) return {};
  std::string done;
  const auto note = [&](const std::string& what) { done += (done.empty() ? "" : "; ") + what; };
  platform::db::InImmediateTransaction(db, [&] {
    done.clear();
    std::size_t found_told = 0;
    // Bounded in the log: a file may hold any number of them.
    constexpr std::size_t kObjectsTold = 20;
    std::size_t untold = 0;
    for (const InPlace& object : ObjectsInTablesPlaces(db)) {
      // Dropping a table's place-taker drops what is attached to it too.
      if (!HasObject(db, object.type, object.name)) continue;
      db.Execute("drop " + object.type + " " + Quoted(object.name));
      std::string what;
      if (object.in_place) {
        what = "the " + object.type + " " + object.name + " stood in the place of a table (" +
               (object.type == "index" ? "an index" : "a view") +
               " keeps no rows of its own); it was taken out";
      } else {
        what = "the " + object.type + " " + object.name + " on " + object.table + " (" +
               (object.type == "trigger"
                    ? "it changes what the program's statements do to the table"
                    : "it refuses rows the program may write more than once") +
               ") was taken out";
      }
      if (!object.sql.empty()) what += " (it was made by: " + ForTheLog(object.sql) + ")";
      if (object.in_place) {
        for (const KeptTable& t : KeptTables()) {
          if (LowerAscii(std::string(t.name)) == LowerAscii(object.name)) {
            db.Execute(t.statement);
            what += " and the table made, empty";
          }
        }
      }
      if (found_told < kObjectsTold) {
        note(what);
        ++found_told;
      } else {
        ++untold;
      }
      internal::Tell("object " + object.name);
    }
    if (untold > 0) note(std::to_string(untold) + " more of them taken out alike");
    for (const ShortTable& s : TablesShort(db)) {
      const std::string name(s.table->name);
      std::string columns;
      for (const std::string& column : s.lacking) columns += (columns.empty() ? "" : ", ") + column;
      std::string how = columns.empty() ? "" : "lacking " + columns;
      for (const std::string& said : s.otherwise) how += (how.empty() ? "" : "; ") + ForTheLog(said);
      if (s.rebuild) {
        note(name + " (" + how + "): " + Rebuild(db, s));
      } else {
        for (const std::string& column : s.lacking) {
          db.Execute("alter table " + Quoted(name) + " add column " + column);
        }
        note(name + " (lacking " + columns + "): the columns added, its rows kept");
      }
      internal::Tell("columns " + name);
    }
  });
  return done;
}

// Whether the file at `file` starts as a SQLite database does (an empty file is one not yet
// written).
bool LooksLikeDatabase(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return true;  // cannot tell: opening it says what is wrong
  char head[16] = {};
  in.read(head, sizeof head);
  const std::streamsize n = in.gcount();
  return n == 0 || (n == 16 && std::string_view(head, 16) == std::string_view("SQLite format 3\0", 16));
}

// A repair of the file, written to the company's error log whether or not error logging is on:
// the file was changed, and a person looking into it later must find why.
void LogRepair(const std::string& message, const std::string& company) {
  try {
    kj::AppendLogLine(platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(company) + "\\" +
                                                  std::string(kj::kErrorLogFile)),
                      kj::kErrorLogHeader,
                      kj::ErrorLogLine(kj::LogNow(), 0, "CreateSQLiteDB", message));
  } catch (...) {
    // A line that cannot be written is dropped, as every log line is.
  }
}

// The side database files this process has told a person it cannot use: told once, and every
// later use of the file in the process passes over it in silence until the file can be used
// (renamed away and made anew, restored, or no longer locked).
std::set<std::string>& Refused() {
  static std::set<std::string> told;
  return told;
}

// The side database files this process made, or found whole, or made whole: looked at once.
std::set<std::string>& WholeFiles() {
  static std::set<std::string> whole;
  return whole;
}

}  // namespace

std::string SideDatabase::OpenWhole(const std::string& company) const {
  if (!sync_available_) return {};
  const std::string path = ReturnSQLiteDBPath(company);
  const std::filesystem::path file = platform::win::ToNativePath(path);
  a_GlobalFunctions::WriteVerboseLog(path, company, 0, "Create / Open Database Begin");
  if (!a_GlobalFunctions::FileExists(path)) {
    // Whole or not at all: a program stopped while it makes the file leaves no file (the next
    // one makes it again), never one with some of its tables.
    const bool made = platform::db::MakeWhole(
        file,
        [&](Database& db) {
          a_GlobalFunctions::WriteVerboseLog(path, company, 0, "Create / Open Database Mid");
          for (std::string_view statement : kCreateStatements) {
            db.Execute(statement);
            internal::Tell("table " + std::string(internal::TableOf(statement)));
          }
        },
        std::nullopt, internal::Tell);
    a_GlobalFunctions::WriteVerboseLog(path, company, 0, "Create / Open Database End");
    // Another program's file, put in place meanwhile, is kept and looked at as any other.
    if (made) {
      WholeFiles().insert(path);
      return path;
    }
  }
  if (!LooksLikeDatabase(file)) {
    throw UnusableSideFile(
        kj::kErrInternal, std::string(internal::kObject) + ".CreateSQLiteDB",
        "The side database " + path + " is not a database file (another program's file, or "
        "one damaged or replaced): nothing can be read from it or recorded in it.  Restore it "
        "from a backup; or, to start a new one, rename it (keep it for its records) and try "
        "again.");
  }
  Database db = OpenSide(path);
  // The tables of another build (or changed by hand), or something else in a table's place,
  // would fail every statement that names them, one box each: made whole here, nothing of what
  // they hold lost. Looked at once a process: every use of the file opens it, and a file this
  // process found whole (or made) stays so.
  std::set<std::string>& whole = WholeFiles();
  if (!whole.contains(path)) {
    std::string done;
    try {
      done = MakeTablesWhole(db);
    } catch (...) {
      throw UnusableSideFile(
          kj::kErrInternal, std::string(internal::kObject) + ".CreateSQLiteDB",
          "The side database " + path + " has tables of other columns than this program's, "
          "and they could not be made whole (" +
              kj::AppErrorFrom(std::current_exception()).description() +
              "): nothing can be read from it or recorded in it.  Close every program that "
              "uses it and try again; if this comes again, restore the file from a backup.");
    }
    if (!done.empty()) {
      LogRepair("The side database " + path + " was found with tables not as this program "
                "keeps them: " + done + ".  Nothing it held was lost.",
                company);
      internal::Tell("repaired");
    }
  }
  // A file made by an earlier version of the program stopped midway may lack tables; every run
  // would fail on them for good ("no such table: synclog").
  if (const std::vector<std::string_view> made = MakeMissingTables(db); !made.empty()) {
    std::string names;
    for (std::string_view table : made) names += (names.empty() ? "" : ", ") + std::string(table);
    LogRepair("The side database " + path + " was found without the tables " + names +
                  "; they were made, empty.",
              company);
    internal::Tell("repaired");
  }
  whole.insert(path);
  return path;
}

std::string SideDatabase::CreateSQLiteDB(const std::string& company) const {
  if (!sync_available_) return {};
  try {
    std::string path = OpenWhole(company);
    Refused().erase(path);
    return path;
  } catch (const UnusableSideFile& e) {
    // Told once a process; every later use passes over it until the file can be used.
    const std::string path = ReturnSQLiteDBPath(company);
    if (Refused().insert(path).second) {
      a_GlobalFunctions::ReportError(e.description(), company, e.number32(), e.source());
    }
    return {};
  } catch (...) {
    Report("CreateSQLiteDB", company);
    return {};
  }
}

std::int64_t SideDatabase::ReturnLastBatchID(const std::string& company) const {
  if (!sync_available_) return 0;
  try {
    Database db = OpenSide(CreateSQLiteDB(company));
    RecordSet rs = db.OpenRecordset("select * from synclog order by batchid DESC");
    if (rs.Eof()) return 0;
    rs.MoveFirst();
    const Value& v = rs.Field("batchid");
    if (v.IsInteger()) return v.Integer();
    if (v.IsReal()) return std::llround(v.Real());
    if (v.IsText() && kj::IsNumericText(v.Text())) {
      return std::llround(std::strtod(v.Text().c_str(), nullptr));
    }
    return 0;
  } catch (...) {
    Report("ReturnLastBatchID", company);
    return 0;
  }
}

std::int64_t SideDatabase::WriteSyncLogToSQLite(const std::string& start_date,
                                                const std::string& end_date,
                                                const std::string& sync_type,
                                                const std::string& company) const {
  if (!sync_available_) return 0;
  try {
    Database db = OpenSide(CreateSQLiteDB(company));
    const std::int64_t batch_id = ReturnLastBatchID(company) + 1;
    db.Execute(
        "insert into synclog(syncdate,startdate,enddate,synctype,batchid) "
        "values(datetime('now'),?,?,?,?)",
        {start_date, end_date, sync_type, batch_id});
    return batch_id;
  } catch (...) {
    Report("WriteSyncLogToSQLite", company);
    return 0;
  }
}

void SideDatabase::WriteSyncDetailLogToSQLite(std::int64_t batch_id, const std::string& action,
                                              const std::string& record,
                                              const std::string& identifier,
                                              const std::string& company) const {
  if (!sync_available_) return;
  // Runs with errors passed over: the run goes on whether or not the row was written.
  try {
    Database db = OpenSide(CreateSQLiteDB(company));
    db.Execute(
        "insert into syncdetaillog(batchid,action,record,identifier) values(?,?,?,?)",
        {batch_id, action, record, identifier});
  } catch (...) {
  }
}

void SideDatabase::WriteTransactionToSQLite(std::string refnum, std::string reftype,
                                            std::string transid, const std::string& company,
                                            std::string batch_id, std::string amount) const {
  RecordTransaction(std::move(refnum), std::move(reftype), std::move(transid), company,
                    std::move(batch_id), std::move(amount));
}

std::int64_t InsertTransactionRow(Database& side, std::string refnum, std::string reftype,
                                  std::string transid, std::string batch_id,
                                  std::string amount) {
  using a_GlobalFunctions::CleanAmount;
  CleanAmount(refnum);
  CleanAmount(reftype);
  CleanAmount(transid);
  CleanAmount(batch_id);
  CleanAmount(amount);
  side.Execute("insert into transactions(refnum,reftype,transid,batchid,amount) values(?,?,?,?,?)",
               {refnum, reftype, transid, batch_id, amount});
  return side.LastInsertRowId();
}

bool GatewayReadFailed(Database& side, std::int64_t batch_id) {
  // The table is made when the first read fails.
  if (side.OpenRecordset("select 1 from sqlite_master where type='table' and name='failedreads'")
          .Eof()) {
    return false;
  }
  return !side.OpenRecordset("select 1 from failedreads where batchid=? limit 1", {batch_id})
              .Eof();
}

void DeleteUnfinishedNote(Database& side, std::int64_t batch_id) {
  side.Execute(LaterTableStatement("unfinishedruns"));
  side.Execute("delete from unfinishedruns where batchid=?", {batch_id});
}

std::int64_t SideDatabase::RecordTransaction(std::string refnum, std::string reftype,
                                             std::string transid, const std::string& company,
                                             std::string batch_id, std::string amount) const {
  if (!sync_available_) return 0;
  // Errors are passed over: the payment is already taken and posted; a missing row only means a
  // later void finds nothing to undo.
  std::int64_t id = 0;
  try {
    Use(company, [&](Database& db) {
      id = InsertTransactionRow(db, std::move(refnum), std::move(reftype), std::move(transid),
                                std::move(batch_id), std::move(amount));
    });
  } catch (...) {
  }
  return id;
}

void SideDatabase::CompleteTransaction(std::int64_t row_id, std::string refnum,
                                       const std::string& company) const {
  if (!sync_available_ || row_id <= 0) return;
  a_GlobalFunctions::CleanAmount(refnum);
  try {
    Use(company, [&](Database& db) {
      db.Execute("update transactions set refnum=? where id=?", {refnum, row_id});
    });
  } catch (...) {
  }
}

bool SideDatabase::DoesTransExist(const std::string& transid, const std::string& action_type,
                                  const std::string& company) const {
  if (!sync_available_) return false;
  try {
    Database db = OpenSide(CreateSQLiteDB(company));
    return internal::TransExists(db, transid, action_type);
  } catch (...) {
    Report("DoesTransExist", company);
    return false;
  }
}

void SideDatabase::Mark(std::string_view procedure, std::string_view flag_column,
                        std::string_view date_column, const std::string& transid,
                        const std::string& company) const {
  try {
    // No guard test here: marks run only inside voids and settlements, which test it first.
    Database db = OpenSide(sync_available_ ? CreateSQLiteDB(company)
                                           : ReturnSQLiteDBPath(company));
    const std::string sql = "UPDATE transactions SET " + std::string(flag_column) + "='X' , " +
                            std::string(date_column) + "=?  WHERE transid=?";
    db.Execute(sql, {kj::FormatGeneralDate(kj::LogNow()), transid});
  } catch (...) {
    Report(procedure, company);
  }
}

void SideDatabase::MarkSettled(const std::string& transid, const std::string& company) const {
  Mark("MarkSettled", "settled", "settleddate", transid, company);
}
void SideDatabase::MarkVoided(const std::string& transid, const std::string& company) const {
  Mark("MarkVoided", "voided", "voideddate", transid, company);
}
void SideDatabase::MarkReturned(const std::string& transid, const std::string& company) const {
  Mark("MarkReturned", "return", "returndate", transid, company);
}

std::string SideDatabase::ReturnSQLLiteLastSyncDate(const std::string& company,
                                                    bool held_back_for_kept_review) const {
  std::string result = ThirtyDaysAgo();
  if (!sync_available_) return result;
  try {
    Database db = OpenSide(CreateSQLiteDB(company));
    // A run whose gateway read failed, or that never finished, is no sync: starting the next
    // one from its date would leave out what it could not read or post.
    // A row the program did not write (a table of other columns made whole keeps its rows)
    // has no date of a run: it is no sync.
    std::string sql =
        "select syncdate from synclog where syncdate glob "
        "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'";
    const char* joiner = " and ";
    for (const char* table : {"failedreads", "unfinishedruns"}) {
      if (db.OpenRecordset("select 1 from sqlite_master where type='table' and name=?", {std::string(table)})
              .Eof()) {
        continue;
      }
      sql += joiner + std::string("not exists (select 1 from ") + table + " where " + table +
             ".batchid=synclog.batchid)";
      joiner = " and ";
    }
    RecordSet rs = db.OpenRecordset(sql + " ORDER BY syncdate DESC");
    if (!rs.Eof()) {
      rs.MoveFirst();
      result = rs.Text("syncdate");
    }
    // A manual review not yet posted holds records from its own start date on: the runs that
    // leave them out must not move the next start past them, or discarding the review would
    // read the gateway again from a date after them and they would never be posted.
    if (!held_back_for_kept_review) return result;
    if (db.OpenRecordset("select 1 from sqlite_master where type='table' and name=?",
                         {std::string(kReviewRun)})
            .Eof()) {
      return result;
    }
    if (const auto kept = ReadKeptReview(db)) {
      const std::optional<std::string> from = TypedDateYmd(kept->start_date);
      if (from && result.compare(0, from->size(), *from) > 0) result = *from;
    }
  } catch (...) {
    Report("ReturnSQLLiteLastSyncDate", company);
  }
  return result;
}

void SideDatabase::NoteRun(std::string_view procedure, std::string_view table,
                           std::string_view date_column, std::int64_t batch_id,
                           const std::string& company) const {
  if (!sync_available_) return;
  try {
    Database db = OpenSide(CreateSQLiteDB(company));
    // Tables of their own: synclog keeps the shape other readers of the file know.
    const std::string name(table);
    const std::string columns = "(batchid, " + std::string(date_column) + ")";
    db.Execute("create table if not exists " + name + columns);
    db.Execute("insert into " + name + columns + " values(?,?)",
               {batch_id, kj::FormatGeneralDate(kj::LogNow())});
  } catch (...) {
    Report(procedure, company);
  }
}

void SideDatabase::MarkGatewayReadFailed(std::int64_t batch_id,
                                         const std::string& company) const {
  NoteRun("MarkGatewayReadFailed", "failedreads", "faileddate", batch_id, company);
}


std::int64_t SideDatabase::BeginRun(const std::string& start_date, const std::string& end_date,
                                    const std::string& sync_type,
                                    const std::string& company) const {
  if (!sync_available_) return 0;
  try {
    Database db = OpenSide(CreateSQLiteDB(company));
    db.Execute(LaterTableStatement("unfinishedruns"));
    // Numbered inside the transaction: another run's row cannot take the same number.
    std::int64_t batch_id = 1;
    platform::db::InImmediateTransaction(db, [&] {
      RecordSet rs = db.OpenRecordset("select batchid from synclog order by batchid DESC");
      if (!rs.Eof()) {
        rs.MoveFirst();
        const Value& v = rs.Field("batchid");
        if (v.IsInteger()) {
          batch_id = v.Integer() + 1;
        } else if (v.IsReal()) {
          batch_id = std::llround(v.Real()) + 1;
        } else if (v.IsText() && kj::IsNumericText(v.Text())) {
          batch_id = std::llround(std::strtod(v.Text().c_str(), nullptr)) + 1;
        }
      }
      db.Execute(
          "insert into synclog(syncdate,startdate,enddate,synctype,batchid) "
          "values(datetime('now'),?,?,?,?)",
          {start_date, end_date, sync_type, batch_id});
      db.Execute("insert into unfinishedruns(batchid, starteddate) values(?,?)",
                 {batch_id, kj::FormatGeneralDate(kj::LogNow())});
    });
    return batch_id;
  } catch (...) {
    Report("WriteSyncLogToSQLite", company);
    return 0;
  }
}

void SideDatabase::MarkRunFinished(std::int64_t batch_id, const std::string& company) const {
  if (!sync_available_) return;
  try {
    Database db = OpenSide(CreateSQLiteDB(company));
    DeleteUnfinishedNote(db, batch_id);
  } catch (...) {
    Report("MarkRunFinished", company);
  }
}

std::string LocalSyncDate(std::string_view stored) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char tail = 0;
  const std::string text(stored);
  if (text.size() != 19 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail) !=
          6 ||
      text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':' || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || se < 0 || se > 59 || y < 1) {
    return text;
  }
  std::tm utc{};
  utc.tm_year = y - 1900;
  utc.tm_mon = mo - 1;
  utc.tm_mday = d;
  utc.tm_hour = h;
  utc.tm_min = mi;
  utc.tm_sec = se;
  const std::time_t t = timegm(&utc);
  std::tm local{};
  if (t == static_cast<std::time_t>(-1) || localtime_r(&t, &local) == nullptr ||
      local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999) {
    return text;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

SideDatabase ProgramSideDatabase() { return SideDatabase(a_GlobalFunctions::IsSyncAvailable()); }

}  // namespace kj::sidedb
