/*
 * Reads and writes Windows registry values through one open key at a time and reports failures as
 * a Status whose source names the call and its arguments. RegOpen or CreateKey fills key_, which
 * the other methods use until RegClose. Reads by name walk the key's values by index and compare
 * names without regard to case, so a missing value yields the caller's default and not an error.
 * ReadUsrOptions follows this path for the update settings. AppPathWithSlash stands apart and
 * returns the program folder.
 */
#include "app/checkscanner/registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "platform/win/known_folders.h"
#include "platform/win/win_error.h"

namespace kj::checkscanner {
namespace {

using kj::base::Status;
using kj::base::StatusOr;
namespace win = platform::win;

constexpr std::uint32_t kReadRights =
    win::KEY_QUERY_VALUE | win::KEY_ENUMERATE_SUB_KEYS | win::KEY_NOTIFY;
// Includes the read rights because finding a value by name needs enumeration and queries on the
// same key.
constexpr std::uint32_t kWriteRights = kReadRights | win::KEY_SET_VALUE;
// Size limits: a string value may fill up to 1000 bytes if a terminator is among them, and names
// must stay below 2000.
constexpr std::size_t kStringBuffer = 1000;
constexpr std::size_t kEnumBuffer = 2000;
// What a text taken from a buffer without its end raises.
constexpr std::int32_t kInvalidArgument = 5;

// The local machine case and any value outside the enum both end at the return after the switch.
win::Hive HiveOf(RootKey root) {
  switch (root) {
    case RootKey::kClassesRoot:
      return win::Hive::kClassesRoot;
    case RootKey::kCurrentUser:
      return win::Hive::kCurrentUser;
    case RootKey::kLocalMachine:
      break;
  }
  return win::Hive::kLocalMachine;
}

std::string RootText(RootKey root) { return std::to_string(static_cast<std::int32_t>(root)); }
const char* Flag(bool value) { return value ? "True" : "False"; }

// A Windows code from the registry, with its kind.
Status Failed(std::int32_t code, std::string description) {
  return win::WinFailure(code, "Registry", std::move(description));
}

// The size check comes first so that std::equal cannot run past the end of b. tolower needs the
// unsigned char cast, since negative values are not valid input for it.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Puts the label in front of the source, so nested calls read from the outermost inwards: label
// "B" over source "A" gives "B: A". An ok status passes through unchanged.
Status WithLabel(const Status& inner, std::string_view label) {
  if (inner.ok()) return inner;
  return inner.WithSource(std::string(label) + ": " + inner.source());
}

Status Registry::RegOpen(RootKey root, std::string_view path, bool create, KeyAccess access) {
  const std::string label =
      "Registry.RegOpen(" + RootText(root) + ", " + std::string(path) + ", " + Flag(create) + ")";
  // The previous key goes first, so after a failed open no key is open and later calls cannot act
  // on the old one.
  key_.Close();
  const std::uint32_t rights = access == KeyAccess::kWrite ? kWriteRights : kReadRights;
  win::RegResult<win::RegKey> opened = win::RegKey::Open(HiveOf(root), path, rights);
  if (opened.ok()) {
    key_ = std::move(opened.value);
    return Status::Ok();
  }
  if (!create) return WithLabel(Failed(opened.code, "Error opening Key"), label);
  // With create set, any failure to open leads here, not only a missing key. The key then has
  // write rights even if read access was requested.
  return WithLabel(CreateKey(root, path), label);
}

Status Registry::CreateKey(RootKey root, std::string_view path) {
  const std::string label = "Registry.CreateKey(" + RootText(root) + ", " + std::string(path) + ")";
  key_.Close();
  win::RegResult<win::RegKey> created = win::RegKey::Create(HiveOf(root), path, kWriteRights);
  if (!created.ok()) return WithLabel(Failed(created.code, "Error creating key."), label);
  key_ = std::move(created.value);
  return Status::Ok();
}

// Closing without an open key is an error, not a silent success.
Status Registry::RegClose() {
  if (!key_.is_open()) {
    return WithLabel(Failed(win::ERROR_INVALID_HANDLE, "Error closing Key"), "Registry.RegClose");
  }
  key_.Close();
  return Status::Ok();
}

Status Registry::DeleteKey(std::string_view subkey) {
  const std::string label = "Registry.DeleteKey(" + std::string(subkey) + ")";
  // The subkey is named relative to the open key. Without one, the invalid handle code is used and
  // the registry is not called.
  const std::int32_t code = key_.is_open() ? key_.DeleteSubKey(subkey) : win::ERROR_INVALID_HANDLE;
  if (code != win::ERROR_SUCCESS) {
    return WithLabel(Failed(code, "Error deleting Key [" + std::string(subkey) + "]"), label);
  }
  return Status::Ok();
}

// Returns nothing at the end of the list, and equally for a closed key, a failed read or an
// overlong name. The lookup loops rely on this to stop.
std::optional<std::string> Registry::EnumValue(std::uint32_t index) const {
  if (!key_.is_open()) return std::nullopt;
  win::RegResult<win::RegValueEntry> entry = key_.EnumValue(index, kEnumBuffer);
  if (!entry.ok() || entry.value.name.size() >= kEnumBuffer) return std::nullopt;
  return entry.value.name;
}

// Unlike EnumValue, separates the end from a failure: an ok result holding an empty optional means
// there are no more subkeys.
StatusOr<std::optional<std::string>> Registry::EnumKey(std::uint32_t index) const {
  if (!key_.is_open()) {
    // The offset equals 0x80040000, so ERROR_INVALID_HANDLE, which is 6, is reported as
    // 0x80040006.
    return Status(win::WinErrorKind(win::ERROR_INVALID_HANDLE),
                  -2147221504 + win::ERROR_INVALID_HANDLE, "RegEnumKeyEx", "Failed");
  }
  win::RegResult<std::string> name = key_.EnumKey(index);
  if (name.code == win::ERROR_NO_MORE_ITEMS) return std::optional<std::string>();
  if (!name.ok() || name.value.size() >= kEnumBuffer) {
    // A name that was read but is too long has no error code of its own, so it is reported as
    // ERROR_MORE_DATA.
    const std::int32_t code = name.ok() ? win::ERROR_MORE_DATA : name.code;
    return Status(win::WinErrorKind(code), -2147221504 + code, "RegEnumKeyEx", "Failed");
  }
  return std::optional<std::string>(std::move(name.value));
}

// The current value appears only in the error label; it is not a fallback.
StatusOr<std::string> Registry::ReqQueryString(const std::string& name,
                                               const std::string& current) {
  const std::string label = "ReqQueryString(" + name + ", " + current + ")";
  win::RegResult<win::RegValue> value = key_.QueryValue(name, kStringBuffer);
  if (!value.ok()) return WithLabel(Failed(value.code, "Error getting string"), label);
  const std::string& data = value.value.data;
  const std::size_t end = data.find('\0');
  // Only a full buffer without a terminator is an error. Shorter data without one is accepted
  // whole, because end is then npos and substr takes everything.
  if (end == std::string::npos && data.size() >= kStringBuffer) {
    // A value longer than the program's buffer.
    return WithLabel(Status(kj::base::StatusKind::kResourceExhausted, kInvalidArgument, "Registry",
                            "Invalid procedure call or argument"),
                     label);
  }
  return data.substr(0, end);
}

StatusOr<std::int32_t> Registry::ReqQueryNumber(const std::string& name, std::int32_t current) {
  const std::string label = "ReqQueryNumber(" + name + ", " + std::to_string(current) + ")";
  win::RegResult<win::RegValue> value = key_.QueryValue(name, sizeof(std::int32_t));
  if (!value.ok()) return WithLabel(Failed(value.code, "Error getting number"), label);
  // The value's bytes land on the number as the system writes them: the first bytes only.
  std::uint32_t number = static_cast<std::uint32_t>(current);
  // Lays the bytes over the current value, lowest first, and keeps the bytes the data does not
  // cover. With current 0x11223344 and the bytes 01 00 the result is 0x11220001. This relies on at
  // most four bytes coming back, the size asked for.
  for (std::size_t i = 0; i < value.value.data.size(); ++i) {
    number &= ~(0xFFu << (8 * i));
    number |= static_cast<std::uint32_t>(static_cast<unsigned char>(value.value.data[i]))
              << (8 * i);
  }
  return static_cast<std::int32_t>(number);
}

// The default covers only a value that the enumeration does not find. One that is found but cannot
// be read is an error.
StatusOr<std::string> Registry::GetValueString(std::string_view name,
                                               const std::string& default_value) {
  const std::string label =
      "Registry.GetValueString(" + std::string(name) + ", " + default_value + ")";
  for (std::uint32_t index = 0;; ++index) {
    std::optional<std::string> found = EnumValue(index);
    if (!found) return default_value;
    if (SameName(*found, name)) {
      StatusOr<std::string> value = ReqQueryString(*found, default_value);
      if (!value.ok()) return WithLabel(value.status(), label);
      return value;
    }
  }
}

StatusOr<std::int32_t> Registry::GetValueNumber(std::string_view name, std::int32_t default_value) {
  const std::string label =
      "Registry.GetValueNumber(" + std::string(name) + ", " + std::to_string(default_value) + ")";
  for (std::uint32_t index = 0;; ++index) {
    std::optional<std::string> found = EnumValue(index);
    if (!found) return default_value;
    if (SameName(*found, name)) {
      // The default also serves as the starting number, so a value shorter than four bytes keeps
      // the default's upper bytes.
      StatusOr<std::int32_t> value = ReqQueryNumber(*found, default_value);
      if (!value.ok()) return WithLabel(value.status(), label);
      return value;
    }
  }
}

Status Registry::SetValueString(std::string_view name, std::string_view value) {
  const std::string label =
      "Registry.SetValueString(" + std::string(name) + ", " + std::string(value) + ")";
  // An empty text is written as a single zero byte, which ReqQueryString reads back as "".
  const std::string_view bytes = value.empty() ? std::string_view("\0", 1) : value;
  const std::int32_t code = key_.is_open() ? key_.SetValue(name, win::RegType::kString, bytes)
                                           : win::ERROR_INVALID_HANDLE;
  if (code != win::ERROR_SUCCESS) return WithLabel(Failed(code, "Error setting String"), label);
  return Status::Ok();
}

Status Registry::SetValueNumber(std::string_view name, std::int32_t value) {
  const std::string label =
      "Registry.SetValueNumber(" + std::string(name) + ", " + std::to_string(value) + ")";
  // The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF and ReqQueryNumber turns it back
  // into -1.
  const std::int32_t code = key_.is_open() ? key_.SetDword(name, static_cast<std::uint32_t>(value))
                                           : win::ERROR_INVALID_HANDLE;
  if (code != win::ERROR_SUCCESS) return WithLabel(Failed(code, "Error setting Number"), label);
  return Status::Ok();
}

UsrOptions ReadUsrOptions() {
  static constexpr std::string_view kKey = "SOFTWARE\\KVX Corporation\\KJ_ZiraviRirov";
  UsrOptions out;
  Registry registry;
  // With create false, merely reading the options does not add the key to the registry.
  Status opened = registry.RegOpen(RootKey::kLocalMachine, kKey, /*create=*/false);
  if (!opened.ok()) {
    // A machine where the maker's settings were never written keeps the defaults quietly.
    if (!opened.Is(kj::base::StatusKind::kNotFound))
      out.status = WithLabel(opened, "ReadUsrOptions");
    return out;
  }
  // Works on a copy that replaces the settings only after all four values were read. A failure
  // halfway returns the defaults together with the status.
  UpdateSettings read = out.settings;
  struct Item {
    std::string_view value_name;
    std::string UpdateSettings::*field;
  };
  // " UpdatePhonenumber" is the name the maker's installer writes, leading blank included.
  static constexpr Item kItems[] = {
      {"UpdateTerminalModel", &UpdateSettings::terminal_model},
      {"UpdateTerminalID", &UpdateSettings::terminal_id},
      {"UpdateApplicationID", &UpdateSettings::application_id},
      {" UpdatePhonenumber", &UpdateSettings::phone_number},
  };
  for (const Item& item : kItems) {
    // The field's present content is passed as the default, so a value missing from the registry
    // leaves it unchanged.
    StatusOr<std::string> value = registry.GetValueString(item.value_name, read.*item.field);
    if (!value.ok()) {
      registry.RegClose().IgnoreError();
      out.status = WithLabel(value.status(), "ReadUsrOptions");
      return out;
    }
    read.*item.field = std::move(value).value();
  }
  registry.RegClose().IgnoreError();
  out.settings = std::move(read);
  return out;
}

std::string AppPathWithSlash() {
  std::string folder =
      platform::win::KnownFolderPath(platform::win::KnownFolder::kProgram).string();
  // The empty check protects back(), which needs at least one character. An empty folder therefore
  // becomes "/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace kj::checkscanner
