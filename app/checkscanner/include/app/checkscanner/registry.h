// The check-scan side's registry toolkit: `Registry`, one open key and its values, and the
// scanner maker's update settings that the check-scan window reads when it loads.
//
// Errors follow the program's scanner convention: number = the system's error code, source =
// the labels of the operations the error crossed, outermost first, each followed by ": ", and
// "Registry" last; description = the failing operation's text. A failed key creation inside
// RegOpen reaches the caller as
//   source "Registry.RegOpen(-2147483646, SOFTWARE\Maker, True): Registry.CreateKey(-2147483646,
//           SOFTWARE\Maker): Registry", description "Error creating key.".
//
// Keys are opened for reading only (query, enumerate, notify) unless the caller asks to write;
// opening or creating on an object that holds a key closes the old key first, so a failed
// reopen never leaves the earlier key in use.
//
// One object per thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/win/registry.h"

namespace kj::checkscanner {

// The predefined root keys as the labels print them (their 32-bit handle values).
enum class RootKey : std::int32_t {
  kClassesRoot = static_cast<std::int32_t>(0x80000000u),
  kCurrentUser = static_cast<std::int32_t>(0x80000001u),
  kLocalMachine = static_cast<std::int32_t>(0x80000002u),
};

enum class KeyAccess {
  kRead,   // query value, enumerate subkeys, notify
  kWrite,  // the same and set value
};

class Registry {
 public:
  // Opens the key; when that fails and `create` is true, creates it (with write access).
  kj::base::Status RegOpen(RootKey root, std::string_view path, bool create,
                           KeyAccess access = KeyAccess::kRead);
  // Creates the key, or opens an existing one, for writing.
  kj::base::Status CreateKey(RootKey root, std::string_view path);
  kj::base::Status RegClose();
  kj::base::Status DeleteKey(std::string_view subkey);

  // The first value whose name matches without case, or the default when none does.
  kj::base::StatusOr<std::string> GetValueString(std::string_view name,
                                                 const std::string& default_value);
  kj::base::StatusOr<std::int32_t> GetValueNumber(std::string_view name,
                                                  std::int32_t default_value);
  // An empty text is written as one NUL; otherwise the text's bytes without a closing NUL.
  kj::base::Status SetValueString(std::string_view name, std::string_view value);
  kj::base::Status SetValueNumber(std::string_view name, std::int32_t value);

  // The subkey or value name at a 0-based index; nothing past the last one. EnumValue also gives
  // nothing for a value whose data exceed 2000 bytes, which ends a search there.
  kj::base::StatusOr<std::optional<std::string>> EnumKey(std::uint32_t index) const;
  std::optional<std::string> EnumValue(std::uint32_t index) const;

  bool is_open() const { return key_.is_open(); }
  std::uint32_t access() const { return key_.access(); }

 private:
  kj::base::StatusOr<std::string> ReqQueryString(const std::string& name,
                                                 const std::string& current);
  kj::base::StatusOr<std::int32_t> ReqQueryNumber(const std::string& name, std::int32_t current);

  platform::win::RegKey key_;  // m_hKey
};

// The second scanner maker's update settings (module h_Brenlo). Nothing else of the program
// reads them.
struct UpdateSettings {
  std::string terminal_model = "KVX-DS4100";
  std::string terminal_id = "EVERYONE";
  std::string application_id = "RCP";
  std::string phone_number = "8005550199";
};

// What ReadUsrOptions found: the settings, defaults where the registry had none, and the failure
// to report when the key could not be read. A missing key is no failure; the settings are usable
// either way.
struct UsrOptions {
  UpdateSettings settings;
  kj::base::Status status;
};

// The key "SOFTWARE\KVX Corporation\KJ_ZiraviRirov" under the local machine, read-only; the key
// is never created.
UsrOptions ReadUsrOptions();

// The program's folder followed by one separator (none added when it ends with one already).
std::string AppPathWithSlash();

// The label convention: `label`, ": " and the inner source in front of a failure's source.
kj::base::Status WithLabel(const kj::base::Status& inner, std::string_view label);

}  // namespace kj::checkscanner
