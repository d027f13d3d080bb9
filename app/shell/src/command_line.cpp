#include "app/shell/command_line.h"

#include "app/shell/app_error.h"
#include "app/shell/company_key.h"
#include "app/shell/text_util.h"

namespace UnattendedBatch {

std::string GetCommandLineValue(std::string_view command_line, std::string_view key) {
  if (kj::TrimBlanks(key).empty()) {
    throw kj::AppError(static_cast<std::int32_t>(0x80040000u), "Invalid key", "");
  }
  const std::size_t at = kj::FindIgnoringCase(command_line, key);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = command_line.find('/', start);
  return std::string(command_line.substr(start, end == std::string_view::npos ? end : end - start));
}

}  // namespace UnattendedBatch

namespace MainMod {

StartCommand ParseStartCommand(std::string_view command_line) {
  using UnattendedBatch::GetCommandLineValue;
  StartCommand cmd;
  // The company value names a registry key and a file stem: it loses the characters a company
  // key never holds, so "/kjfn=..\x" cannot point outside its key or folder.
  cmd.company = kj::StripCompanyKeyCharacters(
      kj::TrimBlanks(GetCommandLineValue(command_line, "/kjfn=")));
  // The account is written between quotes; a value too short to hold both quotes and a name
  // gives an empty account, which leaves the batch on its default deposit account.
  const std::string account = kj::TrimBlanks(GetCommandLineValue(command_line, "/acct="));
  cmd.account = kj::DropLastCharacters(kj::DropFirstCharacters(account, 1), 1);
  cmd.preference = kj::TrimBlanks(GetCommandLineValue(command_line, "/pref="));
  cmd.action = kj::TrimBlanks(GetCommandLineValue(command_line, "/action="));
  return cmd;
}

}  // namespace MainMod
