// The registry as a seam: the few whole-path operations that registration code needs, behind an
// interface, so a test can put a store in place that fails one write.
//
// HiveRegistryStore (DefaultRegistryStore()) is the real back end over RegKey and the hives of
// the current data root. RegistryStoreWrapper forwards every call to another store; a test
// derives from it and overrides the one call it wants to fail.
//
// Paths are key paths below a hive's root, "\" between names, compared without case, as RegKey
// takes them. Results are the Windows codes of win_error.h.
//
// Thread safety: the hive store may be used from any thread; wrappers are as safe as their target.
// RunLocked serialises read-modify-write sequences across threads and processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/registry.h"
#include "platform/win/win_error.h"

namespace platform::win {

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;

  // Creates the key and every missing parent (an existing key is kept).
  virtual std::int32_t CreateKey(Hive hive, std::string_view path) = 0;
  // Creates the key when it is missing and sets one value of it.
  virtual std::int32_t SetValue(Hive hive, std::string_view path, std::string_view name,
                                RegType type, std::string_view bytes) = 0;
  virtual RegResult<RegValue> QueryValue(Hive hive, std::string_view path,
                                         std::string_view name) const = 0;
  virtual bool KeyExists(Hive hive, std::string_view path) const = 0;
  // Deletes the key with everything below it; ERROR_FILE_NOT_FOUND when there is no such key.
  virtual std::int32_t DeleteTree(Hive hive, std::string_view path) = 0;
  virtual std::int32_t DeleteValue(Hive hive, std::string_view path, std::string_view name) = 0;

  // Runs `body` while the caller alone holds the hive's lock, for a read-modify-write of values
  // that several writers keep (a list of holders): other threads and processes that ask for the
  // same lock wait until `body` returns. Answers what `body` answers. A body may call the store
  // (and RunLocked again, on the same thread) but must not wait for another thread that does.
  virtual std::int32_t RunLocked(Hive hive, const std::function<std::int32_t()>& body) {
    (void)hive;
    return body();
  }
  // The names of the key's subkeys, one level down, at most `limit` of them: ERROR_MORE_DATA
  // (and none) when it has more, ERROR_FILE_NOT_FOUND when there is no such key. A store that
  // cannot list keys answers ERROR_NOT_SUPPORTED.
  virtual RegResult<std::vector<std::string>> SubKeys(Hive hive, std::string_view path,
                                                      std::size_t limit) const {
    (void)hive;
    (void)path;
    (void)limit;
    return {ERROR_NOT_SUPPORTED, {}};
  }
  // Whether a file that a value names (a registered library's carrier) is there: an absolute
  // path to an existing file. A store in memory has no files and answers true.
  virtual bool FileExists(std::string_view path) const {
    (void)path;
    return true;
  }

  // Text values as RegKey::SetString / GetString write and read them.
  std::int32_t SetString(Hive hive, std::string_view path, std::string_view name,
                         std::string_view text);
  RegResult<std::string> GetString(Hive hive, std::string_view path,
                                   std::string_view name) const;
};

// The hives under the current data root.
class HiveRegistryStore : public RegistryStore {
 public:
  // `lock_wait`: how long RunLocked waits for another holder of the lock.
  explicit HiveRegistryStore(std::chrono::milliseconds lock_wait = std::chrono::minutes(5))
      : lock_wait_(lock_wait) {}
  std::int32_t CreateKey(Hive hive, std::string_view path) override;
  std::int32_t SetValue(Hive hive, std::string_view path, std::string_view name, RegType type,
                        std::string_view bytes) override;
  RegResult<RegValue> QueryValue(Hive hive, std::string_view path,
                                 std::string_view name) const override;
  bool KeyExists(Hive hive, std::string_view path) const override;
  std::int32_t DeleteTree(Hive hive, std::string_view path) override;
  std::int32_t DeleteValue(Hive hive, std::string_view path, std::string_view name) override;
  // An exclusive lock (flock) on "<hive file>.lock" beside the hive: it goes with its holder,
  // should the holder die; a holder that hangs is waited for at most `lock_wait` (five minutes
  // for the process's store), then ERROR_TIMEOUT.
  std::int32_t RunLocked(Hive hive, const std::function<std::int32_t()>& body) override;
  RegResult<std::vector<std::string>> SubKeys(Hive hive, std::string_view path,
                                              std::size_t limit) const override;
  bool FileExists(std::string_view path) const override;

 private:
  std::chrono::milliseconds lock_wait_;
};

// The process's hive store.
RegistryStore& DefaultRegistryStore();

// Forwards every call to `target`, which must outlive the wrapper.
class RegistryStoreWrapper : public RegistryStore {
 public:
  explicit RegistryStoreWrapper(RegistryStore& target) : target_(target) {}

  std::int32_t CreateKey(Hive hive, std::string_view path) override {
    return target_.CreateKey(hive, path);
  }
  std::int32_t SetValue(Hive hive, std::string_view path, std::string_view name, RegType type,
                        std::string_view bytes) override {
    return target_.SetValue(hive, path, name, type, bytes);
  }
  RegResult<RegValue> QueryValue(Hive hive, std::string_view path,
                                 std::string_view name) const override {
    return target_.QueryValue(hive, path, name);
  }
  bool KeyExists(Hive hive, std::string_view path) const override {
    return target_.KeyExists(hive, path);
  }
  std::int32_t DeleteTree(Hive hive, std::string_view path) override {
    return target_.DeleteTree(hive, path);
  }
  std::int32_t DeleteValue(Hive hive, std::string_view path, std::string_view name) override {
    return target_.DeleteValue(hive, path, name);
  }
  std::int32_t RunLocked(Hive hive, const std::function<std::int32_t()>& body) override {
    return target_.RunLocked(hive, body);
  }
  RegResult<std::vector<std::string>> SubKeys(Hive hive, std::string_view path,
                                              std::size_t limit) const override {
    return target_.SubKeys(hive, path, limit);
  }
  bool FileExists(std::string_view path) const override { return target_.FileExists(path); }

  RegistryStore& target() const { return target_; }

 private:
  RegistryStore& target_;
};

}  // namespace platform::win
