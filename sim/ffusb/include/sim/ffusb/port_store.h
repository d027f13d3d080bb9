// A settings store (the maker's HiveAccess instance) that knows one port name: what WireDesk
// reads at Open. For tests and the contender tool; every other operation answers -1.
#pragma once

#include <string>

#include "chequeapi/settings_store.h"

namespace sim::ffusb {

class FixedPortStore {
 public:
  explicit FixedPortStore(std::string port_name);
  HiveAccessStore* store() { return &base_; }
  // PortName answers this code instead (0: the name).
  void FailWith(int32_t code) { fail_ = code; }

 private:
  static int32_t PortName(HiveAccessStore* self, char* buffer, int32_t size);
  HiveAccessStore base_;  // first: the store's callers reach the table through it
  std::string name_;
  int32_t fail_ = 0;
};

}  // namespace sim::ffusb
