// Process-wide 32-bit handles for objects that byte-exact records keep in 32-bit fields.
//
// A record that the ported code shares with a device, a driver or another module keeps its size
// and offsets, so where it held a pointer or a Windows handle it now holds a number from this
// table, never a raw pointer. A handle names one object of one type until it is closed; handles
// are multiples of 4 (as Windows' are), never 0, and not handed out again while the table has
// room for new ones.
//
// Thread safety: every member from any thread. The table keeps its objects alive until Close.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace platform::win {

class HandleTable {
 public:
  static HandleTable& Process();

  template <class T>
  std::uint32_t Add(std::shared_ptr<T> object) {
    return AddErased(std::move(object), typeid(T));
  }

  // The object, or nullptr for a handle that is closed, unknown or of another type.
  template <class T>
  std::shared_ptr<T> Get(std::uint32_t handle) const {
    return std::static_pointer_cast<T>(GetErased(handle, typeid(T)));
  }

  // False for a handle that is not open.
  bool Close(std::uint32_t handle);

 private:
  struct Entry {
    std::shared_ptr<void> object;
    std::type_index type;
  };
  std::uint32_t AddErased(std::shared_ptr<void> object, std::type_index type);
  std::shared_ptr<void> GetErased(std::uint32_t handle, std::type_index type) const;

  mutable std::mutex mu_;
  std::unordered_map<std::uint32_t, Entry> entries_;
  std::uint32_t next_ = 4;
};

}  // namespace platform::win
