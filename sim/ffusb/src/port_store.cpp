// The one-port settings store for tests and tools.
#include "sim/ffusb/port_store.h"

#include <cstddef>
#include <cstring>

namespace sim::ffusb {

namespace {

using Instance = FixedPortStore::Instance;
std::int32_t Refuse(Instance*) { return -1; }

}  // namespace

// The caller holds only the pointer to base_ that as() handed out, so the owning store is found by
// stepping back by that member's offset.
std::int32_t FixedPortStore::PortName(Instance* self, char* buffer, std::int32_t size) {
  auto* store = reinterpret_cast<FixedPortStore*>(reinterpret_cast<char*>(self) -
                                                  offsetof(FixedPortStore, base_));
  if (store->fail_ != 0) return store->fail_;
  // The closing zero needs a byte too: a five-character name is refused at size 5 and fits at size
  // 6.
  if (buffer == nullptr || size <= 0 || store->name_.size() >= static_cast<std::size_t>(size)) {
    return -1;
  }
  std::memcpy(buffer, store->name_.c_str(), store->name_.size() + 1);
  return 0;
}

FixedPortStore::FixedPortStore(std::string port_name) : name_(std::move(port_name)) {
  // All stores share this table, so per-store data is reached through self. Entry order is the
  // interface.
  static const Table kOperations = {
      [](Instance*, const char*) -> std::int32_t { return -1; },
      [](Instance*, const char*) -> std::int32_t { return -1; },
      Refuse,
      Refuse,
      PortName,
      Refuse,
      [](Instance*, const char*, std::int32_t) -> std::int32_t { return -1; },
      Refuse,
      [](Instance*, const char*, void*) -> std::int32_t { return -1; },
      Refuse,
      [](Instance*, void*) -> std::int32_t { return -1; },
      [](Instance*, void*) -> std::int32_t { return -1; },
      [](Instance*, std::int32_t) {},
  };
  // Catches an added or dropped entry, but not two swapped ones.
  static_assert(sizeof(Table) == 13 * sizeof(void (*)()));
  base_.table = &kOperations;
}

}  // namespace sim::ffusb
