// The one-port settings store for tests and tools.
#include "sim/ffusb/port_store.h"

#include <cstddef>
#include <cstring>

namespace sim::ffusb {

namespace {

int32_t Refuse(HiveAccessStore*) { return -1; }

}  // namespace

int32_t FixedPortStore::PortName(HiveAccessStore* self, char* buffer, int32_t size) {
  auto* store = reinterpret_cast<FixedPortStore*>(reinterpret_cast<char*>(self) -
                                                  offsetof(FixedPortStore, base_));
  if (store->fail_ != 0) return store->fail_;
  if (buffer == nullptr || size <= 0 || store->name_.size() >= static_cast<std::size_t>(size)) {
    return -1;
  }
  std::memcpy(buffer, store->name_.c_str(), store->name_.size() + 1);
  return 0;
}

FixedPortStore::FixedPortStore(std::string port_name) : name_(std::move(port_name)) {
  static const HiveAccessStoreOperations kOperations = {
      [](HiveAccessStore*, const char*) -> int32_t { return -1; },
      [](HiveAccessStore*, const char*) -> int32_t { return -1; },
      Refuse,
      Refuse,
      PortName,
      Refuse,
      [](HiveAccessStore*, const char*, int32_t) -> int32_t { return -1; },
      Refuse,
      [](HiveAccessStore*, const char*, HiveValue*) -> int32_t { return -1; },
      Refuse,
      [](HiveAccessStore*, HiveValue*) -> int32_t { return -1; },
      [](HiveAccessStore*, HiveValue*) -> int32_t { return -1; },
      [](HiveAccessStore*, int32_t) {},
  };
  base_.operations = &kOperations;
}

}  // namespace sim::ffusb
