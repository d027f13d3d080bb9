// The registry: current-user, local-machine and classes-root hives of keys and typed values.
//
// Each hive is one SQLite file under <data root>/registry (known_folders.h), so a test that puts
// a ScopedTempDataRoot in place gets an empty registry. Key and value names compare without case
// and keep the case they were created with; key paths use "\" between names (empty parts, as
// from a closing backslash, are skipped). Values keep their type and their exact bytes: a text
// value may hold any byte 0x00-0xFF, the store never converts or cuts it.
//
// Every call is one SQLite transaction, so a write is whole or absent, and two processes (or
// threads) may read and write the same hive at once. Results are the Windows codes of
// win_error.h: ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_ACCESS_DENIED for a right
// the key was not opened with (or a hive file that cannot be written, or deleting a key that
// still has subkeys), ERROR_MORE_DATA when data exceed the caller's capacity, ERROR_NO_MORE_ITEMS
// past the last item of an enumeration, ERROR_KEY_DELETED on a key deleted while open.
//
// Thread safety: a RegKey may be used from any thread, one call at a time per object. A process
// that forks gets fresh connections in the child on its first call there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/win_error.h"

namespace platform::win {

enum class Hive { kClassesRoot, kCurrentUser, kLocalMachine };

// Value types with their Windows numbers.
enum class RegType : std::uint32_t {
  kNone = 0,
  kString = 1,        // REG_SZ
  kExpandString = 2,  // REG_EXPAND_SZ
  kBinary = 3,        // REG_BINARY
  kDword = 4,         // REG_DWORD, 4 bytes little-endian
  kMultiString = 7,   // REG_MULTI_SZ
  kQword = 11,        // REG_QWORD
};

// Access rights of an open key, with their Windows numbers.
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr std::uint32_t KEY_NOTIFY = 0x0010;
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_WRITE = 0x20006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// A registry call's Windows code with what it returned. The registry keeps the Windows call
// shape rather than StatusOr: its callers compare the codes, and ERROR_MORE_DATA comes back with
// part of the value (the type, the name).
template <class T>
struct [[nodiscard]] RegResult {
  std::int32_t code = ERROR_SUCCESS;
  T value{};
  bool ok() const { return code == ERROR_SUCCESS; }
};

struct RegValue {
  RegType type = RegType::kNone;
  std::string data;  // exact bytes
};

struct RegValueEntry {
  std::string name;
  RegType type = RegType::kNone;
  std::string data;
};

struct RegKeyInfo {
  std::uint32_t subkeys = 0;
  std::uint32_t values = 0;
};

namespace registry_internal {
class HiveFile;
}

// One open key. Movable; closing (or destroying) it never changes the registry.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegKey&&) noexcept = default;
  RegKey& operator=(RegKey&&) noexcept = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() = default;

  // Opens an existing key of a hive of the current data root; "" is the hive's own root.
  static RegResult<RegKey> Open(Hive hive, std::string_view path, std::uint32_t access = KEY_READ);
  // Opens the key, creating it and every missing parent; created() tells which happened.
  static RegResult<RegKey> Create(Hive hive, std::string_view path,
                                  std::uint32_t access = KEY_ALL_ACCESS);

  // Open followed by QueryValue, in one read of the hive: what the two answer together (the
  // open's failure, else the value's).
  static RegResult<RegValue> ReadValue(Hive hive, std::string_view path, std::string_view name,
                                       std::size_t capacity = kUnlimited);

  bool is_open() const { return hive_ != nullptr; }
  bool created() const { return created_; }
  std::uint32_t access() const { return access_; }
  void Close();

  RegResult<RegKey> OpenSubKey(std::string_view path, std::uint32_t access = KEY_READ) const;
  RegResult<RegKey> CreateSubKey(std::string_view path,
                                 std::uint32_t access = KEY_ALL_ACCESS) const;
  // Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has), with its values.
  std::int32_t DeleteSubKey(std::string_view path) const;
  // Deletes a key with everything below it.
  std::int32_t DeleteTree(std::string_view path) const;

  // The value's type and bytes. With a capacity, data longer than it give ERROR_MORE_DATA,
  // with the type and no data.
  RegResult<RegValue> QueryValue(std::string_view name, std::size_t capacity = kUnlimited) const;
  std::int32_t SetValue(std::string_view name, RegType type, std::string_view bytes) const;
  std::int32_t DeleteValue(std::string_view name) const;

  // Text values as the Windows text calls write them: the bytes and one closing NUL. GetString
  // takes a string or expandable string and drops one closing NUL when there is one (other
  // types: ERROR_UNSUPPORTED_TYPE).
  std::int32_t SetString(std::string_view name, std::string_view text) const;
  RegResult<std::string> GetString(std::string_view name) const;
  // A 32-bit number; GetDword wants exactly a REG_DWORD value.
  std::int32_t SetDword(std::string_view name, std::uint32_t number) const;
  RegResult<std::uint32_t> GetDword(std::string_view name) const;

  // The subkey at a 0-based index, in name order without case; ERROR_NO_MORE_ITEMS past the end.
  RegResult<std::string> EnumKey(std::uint32_t index) const;
  // The value at a 0-based index, in the order the values were created. Data longer than the
  // capacity give ERROR_MORE_DATA (with the name and type).
  RegResult<RegValueEntry> EnumValue(std::uint32_t index,
                                     std::size_t data_capacity = kUnlimited) const;
  RegResult<RegKeyInfo> QueryInfo() const;

 private:
  RegKey(std::shared_ptr<registry_internal::HiveFile> hive, std::int64_t id, std::uint32_t access,
         bool created)
      : hive_(std::move(hive)), id_(id), access_(access), created_(created) {}
  static RegResult<RegKey> OpenFrom(std::shared_ptr<registry_internal::HiveFile> hive,
                                    std::int64_t base, std::string_view path,
                                    std::uint32_t access, bool create);
  std::int32_t Check(std::uint32_t right) const;

  std::shared_ptr<registry_internal::HiveFile> hive_;
  std::int64_t id_ = 0;
  std::uint32_t access_ = 0;
  bool created_ = false;
};

// The short root names of the ported code ("HKCU", "HKLM", "HKCR", also the long
// "HKEY_CURRENT_USER" forms), compared without case. Nothing for any other text.
std::optional<Hive> HiveFromName(std::string_view name);

}  // namespace platform::win
