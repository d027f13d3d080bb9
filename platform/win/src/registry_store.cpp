#include "platform/win/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <filesystem>

#include "platform/win/known_folders.h"

namespace platform::win {

std::int32_t RegistryStore::SetString(Hive hive, std::string_view path, std::string_view name,
                                      std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\0');  // as the Windows text calls store it
  return SetValue(hive, path, name, RegType::kString, bytes);
}

RegResult<std::string> RegistryStore::GetString(Hive hive, std::string_view path,
                                                 std::string_view name) const {
  RegResult<RegValue> v = QueryValue(hive, path, name);
  if (!v.ok()) return {v.code, {}};
  if (v.value.type != RegType::kString && v.value.type != RegType::kExpandString) {
    return {ERROR_UNSUPPORTED_TYPE, {}};
  }
  std::string text = std::move(v.value.data);
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return {ERROR_SUCCESS, std::move(text)};
}

std::int32_t HiveRegistryStore::CreateKey(Hive hive, std::string_view path) {
  return RegKey::Create(hive, path, KEY_WRITE).code;
}

std::int32_t HiveRegistryStore::SetValue(Hive hive, std::string_view path, std::string_view name,
                                         RegType type, std::string_view bytes) {
  RegResult<RegKey> key = RegKey::Create(hive, path, KEY_ALL_ACCESS);
  if (!key.ok()) return key.code;
  return key.value.SetValue(name, type, bytes);
}

RegResult<RegValue> HiveRegistryStore::QueryValue(Hive hive, std::string_view path,
                                                  std::string_view name) const {
  return RegKey::ReadValue(hive, path, name);
}

bool HiveRegistryStore::KeyExists(Hive hive, std::string_view path) const {
  return RegKey::Open(hive, path, KEY_READ).ok();
}

std::int32_t HiveRegistryStore::DeleteTree(Hive hive, std::string_view path) {
  RegResult<RegKey> root = RegKey::Open(hive, "", KEY_ALL_ACCESS);
  if (!root.ok()) return root.code;
  if (!root.value.OpenSubKey(path).ok()) return ERROR_FILE_NOT_FOUND;
  return root.value.DeleteTree(path);
}

RegResult<std::vector<std::string>> HiveRegistryStore::SubKeys(Hive hive, std::string_view path,
                                                               std::size_t limit) const {
  RegResult<RegKey> key = RegKey::Open(hive, path, KEY_READ);
  if (!key.ok()) return {key.code, {}};
  std::vector<std::string> names;
  for (std::uint32_t index = 0;; ++index) {
    RegResult<std::string> name = key.value.EnumKey(index);
    if (name.code == ERROR_NO_MORE_ITEMS) break;
    if (!name.ok()) return {name.code, {}};
    if (names.size() == limit) return {ERROR_MORE_DATA, {}};
    names.push_back(std::move(name.value));
  }
  return {ERROR_SUCCESS, std::move(names)};
}

std::int32_t HiveRegistryStore::DeleteValue(Hive hive, std::string_view path,
                                            std::string_view name) {
  RegResult<RegKey> key = RegKey::Open(hive, path, KEY_ALL_ACCESS);
  if (!key.ok()) return key.code;
  return key.value.DeleteValue(name);
}

namespace {

const char* LockFileName(Hive hive) {
  switch (hive) {
    case Hive::kClassesRoot:
      return "classes_root.db.lock";
    case Hive::kCurrentUser:
      return "current_user.db.lock";
    case Hive::kLocalMachine:
      return "local_machine.db.lock";
  }
  return "current_user.db.lock";
}

// How deep this thread is in RunLocked: a body that calls RunLocked again runs at once (a second
// flock on a new descriptor would wait for the thread's own lock).
thread_local int t_lock_depth = 0;

}  // namespace

std::int32_t HiveRegistryStore::RunLocked(Hive hive, const std::function<std::int32_t()>& body) {
  if (t_lock_depth > 0) return body();
  int fd = -1;
  try {
    const std::filesystem::path folder = DataRoot() / "registry";
    EnsurePrivateFolder(folder);
    fd = ::open((folder / LockFileName(hive)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } catch (const std::exception&) {
    return ERROR_REGISTRY_IO_FAILED;
  }
  if (fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
  // A holder that died has let go; one that hangs is waited for no longer than five minutes
  // (a registration of the largest library under load takes well under one), then the caller
  // is told ERROR_TIMEOUT rather than blocked for good. Real time: the holder is a process.
  const auto deadline = std::chrono::steady_clock::now() + lock_wait_;
  int pause_ms = 1;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int e = errno;
    if (e != EWOULDBLOCK && e != EINTR) {
      ::close(fd);
      return ERROR_REGISTRY_IO_FAILED;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return ERROR_TIMEOUT;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    pause_ms = std::min(pause_ms * 2, 20);
  }
  struct Release {
    int fd;
    ~Release() {
      --t_lock_depth;
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  };
  ++t_lock_depth;
  const Release release{fd};
  return body();
}

bool HiveRegistryStore::FileExists(std::string_view path) const {
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

RegistryStore& DefaultRegistryStore() {
  static HiveRegistryStore store;
  return store;
}

}  // namespace platform::win
