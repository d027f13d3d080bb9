// For tests and fuzz targets of registration code: a registry store in memory, with no data
// root and no files. Keys are compared without case; a value is created with its key's parents.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/registry_store.h"
#include "platform/win/win_error.h"

namespace platform::com::testing {

// A registry in memory: keys by their path without case, each with its values.
class MemoryStore : public platform::win::RegistryStore {
 public:
  std::int32_t CreateKey(platform::win::Hive, std::string_view path) override {
    std::string key = Lower(path);
    for (std::size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1)) {
      keys_[key.substr(0, at)];
    }
    keys_[key];
    return platform::win::ERROR_SUCCESS;
  }
  std::int32_t SetValue(platform::win::Hive hive, std::string_view path, std::string_view name,
                        platform::win::RegType type, std::string_view bytes) override {
    (void)CreateKey(hive, path);
    keys_[Lower(path)][Lower(name)] = platform::win::RegValue{type, std::string(bytes)};
    return platform::win::ERROR_SUCCESS;
  }
  platform::win::RegResult<platform::win::RegValue> QueryValue(platform::win::Hive, std::string_view path,
                                           std::string_view name) const override {
    auto key = keys_.find(Lower(path));
    if (key == keys_.end()) return {platform::win::ERROR_FILE_NOT_FOUND, {}};
    auto value = key->second.find(Lower(name));
    if (value == key->second.end()) return {platform::win::ERROR_FILE_NOT_FOUND, {}};
    return {platform::win::ERROR_SUCCESS, value->second};
  }
  bool KeyExists(platform::win::Hive, std::string_view path) const override {
    return keys_.contains(Lower(path));
  }
  std::int32_t DeleteTree(platform::win::Hive, std::string_view path) override {
    const std::string key = Lower(path);
    if (!keys_.contains(key)) return platform::win::ERROR_FILE_NOT_FOUND;
    std::erase_if(keys_, [&](const auto& k) { return k.first == key || k.first.starts_with(key + "\\"); });
    return platform::win::ERROR_SUCCESS;
  }
  std::int32_t DeleteValue(platform::win::Hive, std::string_view path, std::string_view name) override {
    auto key = keys_.find(Lower(path));
    if (key == keys_.end() || key->second.erase(Lower(name)) == 0) return platform::win::ERROR_FILE_NOT_FOUND;
    return platform::win::ERROR_SUCCESS;
  }
  platform::win::RegResult<std::vector<std::string>> SubKeys(platform::win::Hive,
                                                             std::string_view path,
                                                             std::size_t limit) const override {
    if (!keys_.contains(Lower(path))) return {platform::win::ERROR_FILE_NOT_FOUND, {}};
    std::vector<std::string> names;
    for (const std::string& key : Below(path)) {
      if (names.size() == limit) return {platform::win::ERROR_MORE_DATA, {}};
      names.push_back(key.substr(key.rfind('\\') + 1));
    }
    return {platform::win::ERROR_SUCCESS, std::move(names)};
  }
  // The keys below `parent`, one level down.
  std::vector<std::string> Below(std::string_view parent) const {
    std::vector<std::string> out;
    const std::string prefix = Lower(parent) + "\\";
    for (const auto& [key, values] : keys_) {
      if (key.starts_with(prefix) && key.find('\\', prefix.size()) == std::string::npos) out.push_back(key);
    }
    return out;
  }

 private:
  static std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  std::map<std::string, std::map<std::string, platform::win::RegValue>> keys_;
};

}  // namespace platform::com::testing
