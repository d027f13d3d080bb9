// Shared test fixture of the shell: a private data root (registry and profile folders), a fixed
// log time, and helpers that read files and hive bytes back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/shell/log_format.h"
#include "platform/win/known_folders.h"

namespace kj::testing {

inline std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

// Runs the sqlite3 shell on a database and returns its output (without the last line end);
// nullopt when the shell is not installed.
inline std::optional<std::string> Sqlite3(const std::filesystem::path& db, const std::string& sql) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string cmd = "sqlite3 -readonly '" + db.string() + "' \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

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
    expected += "CREATE TABLE" + std::string(s.substr(std::string_view("create table").size())) + ";";
  }
  return expected;
}

class ShellFixture : public ::testing::Test {
 protected:
  ShellFixture()
      : time_([] { return LogDateTime{2026, 12, 13, 14, 2, 3}; }) {}

  const std::filesystem::path& root() const { return root_.path(); }

  // The default log folder of this build, created as the set-up form would create it.
  std::filesystem::path MakeDefaultLogFolder() const {
    const auto dir = platform::win::KnownFolderPath(platform::win::KnownFolder::kAllUsersProfile) /
                     "Application Data" / "Plenar" / "Plenar KJ" / "Logs";
    std::filesystem::create_directories(dir);
    return dir;
  }

  platform::win::ScopedTempDataRoot root_;
  ScopedLogTimeOverride time_;
};

}  // namespace kj::testing
