#include "posfc/core/tags.h"

#include <algorithm>

namespace posfc::core {

std::optional<std::string_view> TagNameTable::Name(std::int32_t id) {
  if (id < 0 || id >= kTagCount) return std::nullopt;
  return kTagNames[static_cast<std::size_t>(id)];
}

bool TagNameTable::GetName(std::int32_t id, std::string& text) {
  auto name = Name(id);
  if (!name) return false;
  text.append(*name);
  return true;
}

std::int32_t TagNameTable::Lookup(std::string_view name) {
  if (name.empty()) return -1;
  // std::string_view compares as unsigned bytes, the order the index was sorted in.
  auto it = std::lower_bound(kTagIdsByName.begin(), kTagIdsByName.end(), name,
                             [](std::int16_t id, std::string_view n) {
                               return kTagNames[static_cast<std::size_t>(id)] < n;
                             });
  if (it == kTagIdsByName.end() || kTagNames[static_cast<std::size_t>(*it)] != name) return -1;
  return *it;
}

}  // namespace posfc::core
