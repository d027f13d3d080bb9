#include "platform/win/handle_table.h"

#include <stdexcept>

namespace platform::win {

HandleTable& HandleTable::Process() {
  static HandleTable table;
  return table;
}

std::uint32_t HandleTable::AddErased(std::shared_ptr<void> object, std::type_index type) {
  std::lock_guard guard(mu_);
  if (entries_.size() >= 0x3FFFFFFF) throw std::length_error("HandleTable: no free handle");
  // Counting on from the last handle keeps a closed handle from naming a new object until the
  // numbers wrap; after that, numbers still in use are skipped.
  while (next_ == 0 || entries_.count(next_) != 0) next_ += 4;
  const std::uint32_t handle = next_;
  next_ += 4;
  entries_.emplace(handle, Entry{std::move(object), type});
  return handle;
}

std::shared_ptr<void> HandleTable::GetErased(std::uint32_t handle, std::type_index type) const {
  std::lock_guard guard(mu_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.type != type) return nullptr;
  return it->second.object;
}

bool HandleTable::Close(std::uint32_t handle) {
  std::shared_ptr<void> released;  // destroyed outside the lock: its destructor may call back
  std::lock_guard guard(mu_);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return false;
  released = std::move(it->second.object);
  entries_.erase(it);
  return true;
}

}  // namespace platform::win
