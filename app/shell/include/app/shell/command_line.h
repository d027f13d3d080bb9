// The start procedure's command line: switches "/kjfn=", "/acct=", "/pref=" and "/action=".
// A switch's value runs from the end of its key (found in any letter case) to the next "/" or
// the end of the line. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace UnattendedBatch {

// The value of one switch as it stands (blanks kept); the empty text when the key is absent.
// Raises kj::AppError -2147221504 (source "Invalid key") for a key that is empty or blank.
std::string GetCommandLineValue(std::string_view command_line, std::string_view key);

}  // namespace UnattendedBatch

namespace MainMod {

// What the start procedure reads from its command line, cleaned as it uses it.
struct StartCommand {
  std::string company;     // "/kjfn=": blanks trimmed, company-key characters removed
  std::string account;     // "/acct=": blanks trimmed, first and last character (quotes) removed
  std::string preference;  // "/pref="
  std::string action;      // "/action="
};

StartCommand ParseStartCommand(std::string_view command_line);

}  // namespace MainMod
