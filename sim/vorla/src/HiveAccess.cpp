// Simulated HiveAccess: the scanner maker's settings module, on the registry stand-in.
//
// As strict as the real store: an operation out of its sequence (a read before anything is
// opened, a read into a record that still holds a value, a port name that does not fit the
// caller's buffer) is refused with a Windows error code, never served half.
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/win/global_memory.h"
#include "platform/win/registry.h"
#include "sim/vorla/settings.h"
#include "core_side.h"

namespace {

using platform::win::ERROR_FILE_NOT_FOUND;
using platform::win::ERROR_INVALID_PARAMETER;
using platform::win::ERROR_MORE_DATA;
using platform::win::ERROR_UNSUPPORTED_TYPE;
using platform::win::Hive;
using platform::win::RegKey;
using platform::win::RegType;

constexpr std::size_t kMaxName = 255;

struct SimStore {
  explicit SimStore(const sim::vorla::StoreTable* ops) : base{ops} {}
  sim::vorla::Store base;
  std::mutex mu;
  RegKey device;  // what operation 1 or 2 opened
  std::string port;
  RegKey root;  // what operation 6 opened
  bool root_last = false;
  RegKey sub;
  std::set<platform::win::HGLOBAL> texts;  // handed out, not yet freed
};

SimStore* Self(sim::vorla::Store* s) { return reinterpret_cast<SimStore*>(s); }

bool NameOk(const char* text) {
  return text != nullptr && text[0] != '\0' && ::strnlen(text, kMaxName + 1) <= kMaxName;
}

std::string DevicesPath() {
  return std::string(sim::vorla::kDriverRoot) + "\\" + std::string(sim::vorla::kDevicesKey);
}

int32_t OpenDeviceKey(SimStore* s, const std::string& name) {
  auto key = RegKey::Open(Hive::kLocalMachine, DevicesPath() + "\\" + name);
  if (!key.ok()) return key.code;
  auto port = key.value.GetString(sim::vorla::kPortNameValue);
  if (!port.ok()) return port.code;
  if (port.value.empty() || port.value.size() > kMaxName) return ERROR_INVALID_PARAMETER;
  s->device = std::move(key.value);
  s->port = port.value;
  s->root_last = false;
  s->sub.Close();
  return 0;
}

void FreeTexts(SimStore* s) {
  for (platform::win::HGLOBAL h : s->texts) platform::win::GlobalFree(h);
  s->texts.clear();
}

const sim::vorla::StoreTable kOperations = {
    /* 1 */ [](sim::vorla::Store* store, const char* name) -> int32_t {
      SimStore* s = Self(store);
      if (!NameOk(name)) return ERROR_INVALID_PARAMETER;
      std::lock_guard guard(s->mu);
      return OpenDeviceKey(s, name);
    },
    /* 2 */ [](sim::vorla::Store* store, const char* port) -> int32_t {
      SimStore* s = Self(store);
      if (!NameOk(port)) return ERROR_INVALID_PARAMETER;
      std::lock_guard guard(s->mu);
      auto devices = RegKey::Open(Hive::kLocalMachine, DevicesPath());
      if (!devices.ok()) return devices.code;
      for (std::uint32_t i = 0;; ++i) {
        auto name = devices.value.EnumKey(i);
        if (!name.ok()) return ERROR_FILE_NOT_FOUND;
        auto key = devices.value.OpenSubKey(name.value);
        if (!key.ok()) continue;
        auto value = key.value.GetString(sim::vorla::kPortNameValue);
        if (value.ok() && value.value == port) return OpenDeviceKey(s, name.value);
      }
    },
    /* 3 */ [](sim::vorla::Store* store) -> int32_t {
      SimStore* s = Self(store);
      std::lock_guard guard(s->mu);
      s->sub.Close();
      s->device.Close();
      s->root.Close();
      s->port.clear();
      return 0;
    },
    /* 4 */ [](sim::vorla::Store*) -> int32_t { return ERROR_INVALID_PARAMETER; },
    /* 5 */ [](sim::vorla::Store* store, char* buffer, int32_t size) -> int32_t {
      SimStore* s = Self(store);
      if (buffer == nullptr || size <= 0) return ERROR_INVALID_PARAMETER;
      std::lock_guard guard(s->mu);
      if (!s->device.is_open()) return ERROR_FILE_NOT_FOUND;
      if (s->port.size() + 1 > static_cast<std::size_t>(size)) return ERROR_MORE_DATA;
      std::memcpy(buffer, s->port.c_str(), s->port.size() + 1);
      return 0;
    },
    /* 6 */ [](sim::vorla::Store* store) -> int32_t {
      SimStore* s = Self(store);
      std::lock_guard guard(s->mu);
      auto key = RegKey::Open(Hive::kLocalMachine, sim::vorla::kDriverRoot);
      if (!key.ok()) return key.code;
      s->root = std::move(key.value);
      s->root_last = true;
      s->sub.Close();
      return 0;
    },
    /* 7 */ [](sim::vorla::Store* store, const char* path, int32_t one) -> int32_t {
      SimStore* s = Self(store);
      if (!NameOk(path) || one != 1) return ERROR_INVALID_PARAMETER;
      std::lock_guard guard(s->mu);
      const RegKey& base = s->root_last ? s->root : s->device;
      if (!base.is_open()) return ERROR_FILE_NOT_FOUND;
      auto key = base.OpenSubKey(path);
      if (!key.ok()) return key.code;
      s->sub = std::move(key.value);
      return 0;
    },
    /* 8 */ [](sim::vorla::Store* store) -> int32_t {
      SimStore* s = Self(store);
      std::lock_guard guard(s->mu);
      s->sub.Close();
      return 0;
    },
    /* 9 */ [](sim::vorla::Store* store, const char* name, sim::vorla::HiveValueRecord* value) -> int32_t {
      SimStore* s = Self(store);
      if (!NameOk(name) || value == nullptr || value->kind != 0) return ERROR_INVALID_PARAMETER;
      std::lock_guard guard(s->mu);
      const RegKey& key = s->sub.is_open() ? s->sub : (s->root_last ? s->root : s->device);
      if (!key.is_open()) return ERROR_FILE_NOT_FOUND;
      auto read = key.QueryValue(name);
      if (!read.ok()) return read.code;
      if (read.value.type == RegType::kDword) {
        auto number = key.GetDword(name);
        if (!number.ok()) return number.code;
        *value = {number.value, sim::vorla::kHiveNumber};
        return 0;
      }
      if (read.value.type == RegType::kString) {
        auto text = key.GetString(name);
        if (!text.ok()) return text.code;
        const platform::win::HGLOBAL h = platform::win::GlobalAllocText(text.value);
        if (h == 0) return ERROR_INVALID_PARAMETER;
        s->texts.insert(h);
        *value = {h, sim::vorla::kHiveText};
        return 0;
      }
      return ERROR_UNSUPPORTED_TYPE;
    },
    /* 10 */ [](sim::vorla::Store*) -> int32_t { return ERROR_INVALID_PARAMETER; },
    /* 11 */ [](sim::vorla::Store*, sim::vorla::HiveValueRecord* value) -> int32_t {
      if (value == nullptr) return ERROR_INVALID_PARAMETER;
      *value = {0, 0};
      return 0;
    },
    /* 12 */ [](sim::vorla::Store* store, sim::vorla::HiveValueRecord* value) -> int32_t {
      SimStore* s = Self(store);
      if (value == nullptr) return ERROR_INVALID_PARAMETER;
      std::lock_guard guard(s->mu);
      if (value->kind == sim::vorla::kHiveText && s->texts.erase(value->value) != 0) {
        platform::win::GlobalFree(value->value);
      }
      *value = {0, 0};
      return 0;
    },
    /* 13 */ [](sim::vorla::Store* store, int32_t flags) {
      SimStore* s = Self(store);
      FreeTexts(s);
      s->~SimStore();
      if (flags & 1) ::operator delete(s);
    },
};

}  // namespace

extern "C" {

int32_t CreateModuleInstance(int32_t, sim::vorla::Instance** out) {
  if (out == nullptr) return 0;
  void* memory = ::operator new(sizeof(SimStore), std::nothrow);
  *out = memory == nullptr ? nullptr
                           : reinterpret_cast<sim::vorla::Instance*>(new (memory) SimStore(&kOperations));
  return 0;
}

int32_t DeleteModuleInstance(int32_t, sim::vorla::Instance* instance) {
  if (instance == nullptr) return 0;
  auto* store = reinterpret_cast<sim::vorla::Store*>(instance);
  store->table->destroy(store, 1);
  return 0;
}

}  // extern "C"
