#include "platform/win/registry_store.h"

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

std::int32_t HiveRegistryStore::DeleteValue(Hive hive, std::string_view path,
                                            std::string_view name) {
  RegResult<RegKey> key = RegKey::Open(hive, path, KEY_ALL_ACCESS);
  if (!key.ok()) return key.code;
  return key.value.DeleteValue(name);
}

RegistryStore& DefaultRegistryStore() {
  static HiveRegistryStore store;
  return store;
}

}  // namespace platform::win
