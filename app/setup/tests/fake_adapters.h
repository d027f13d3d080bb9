// An adapter list for tests: a fixed list, the size it reports, and whether reading fails.
#pragma once

#include <stdexcept>
#include <vector>

#include "platform/devices/network_adapters.h"

namespace kj::testing {

class FakeAdapters : public platform::devices::AdapterSource {
 public:
  std::vector<platform::devices::AdapterRecord> records;
  // Reported size; by default a whole record per entry.
  std::optional<std::uint32_t> size;
  bool read_fails = false;
  bool throws = false;
  int reads = 0;

  std::uint32_t RequiredSize() override {
    if (throws) throw std::runtime_error("adapter list broke");
    return size
               ? *size
               : static_cast<std::uint32_t>(records.size()) * platform::devices::kAdapterRecordSize;
  }
  std::optional<std::vector<platform::devices::AdapterRecord>> Read(std::uint32_t) override {
    ++reads;
    if (read_fails) return std::nullopt;
    return records;
  }
};

}  // namespace kj::testing
