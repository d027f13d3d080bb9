// File helpers of the program's tests: whole files and hive bytes read back, and the sqlite3
// shell as an independent reader of the databases the program writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kj::testing {

// The file's bytes ("" when it cannot be read).
std::string ReadFileBytes(const std::filesystem::path& p);

// Upper-case hex digits, two per byte.
std::string Hex(std::string_view bytes);

// An independent program's exit status on one of the test's own files (`command 'file'`), and
// what it printed, standard error included; -1 when it could not run or did not exit.
int OnFile(const std::string& command, const std::filesystem::path& file,
           std::string* out = nullptr);

// Runs the sqlite3 shell on a database and returns its output (without the last line end);
// nullopt when the shell is not installed.
std::optional<std::string> Sqlite3(const std::filesystem::path& db, const std::string& sql);

// The tables of a database made with `create_statements`, as the sqlite3 shell answers
// kSchemaQuery: sqlite_master keeps each statement's text as given apart from the leading
// keywords, which it upper-cases.
inline constexpr char kSchemaQuery[] =
    "select sql || ';' from sqlite_master where type='table' and name<>'sqlite_sequence' "
    "order by rowid";
template <typename Statements>
std::string SchemaAsSqliteKeepsIt(const Statements& create_statements) {
  std::string expected;
  for (std::string_view s : create_statements) {
    if (!expected.empty()) expected += "\n";
    expected +=
        "CREATE TABLE" + std::string(s.substr(std::string_view("create table").size())) + ";";
  }
  return expected;
}

}  // namespace kj::testing
