// A settings store (the maker's HiveAccess instance) that knows one port name: what WireDesk
// reads at Open. For tests and the contender tool; every other operation answers -1. The store's
// side of the instance is declared here on its own: a table of thirteen operations, the port
// name fifth.
#pragma once

#include <cstdint>
#include <string>

namespace sim::ffusb {

class FixedPortStore {
 public:
  explicit FixedPortStore(std::string port_name);
  // The instance as the store's callers take it (their own declaration of the store).
  template <class Store>
  Store* as() {
    return reinterpret_cast<Store*>(&base_);
  }
  // PortName answers this code instead (0: the name).
  void FailWith(std::int32_t code) { fail_ = code; }

  struct Instance;
  struct Table {
    std::int32_t (*openByDeviceName)(Instance*, const char*);      // 1
    std::int32_t (*openByPort)(Instance*, const char*);            // 2
    std::int32_t (*close)(Instance*);                              // 3
    std::int32_t (*reserved4)(Instance*);                          // 4
    std::int32_t (*portName)(Instance*, char*, std::int32_t);      // 5
    std::int32_t (*openRoot)(Instance*);                           // 6
    std::int32_t (*openSubKey)(Instance*, const char*, std::int32_t);  // 7
    std::int32_t (*closeSubKey)(Instance*);                        // 8
    std::int32_t (*readValue)(Instance*, const char*, void*);      // 9
    std::int32_t (*reserved10)(Instance*);                         // 10
    std::int32_t (*resetValue)(Instance*, void*);                  // 11
    std::int32_t (*freeValue)(Instance*, void*);                   // 12
    void (*destroy)(Instance*, std::int32_t);                      // 13
  };
  struct Instance {
    const Table* table;
  };

 private:
  static std::int32_t PortName(Instance* self, char* buffer, std::int32_t size);
  Instance base_;  // first: the store's callers reach the table through it
  std::string name_;
  std::int32_t fail_ = 0;
};

}  // namespace sim::ffusb
