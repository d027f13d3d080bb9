#include "posfc/core/tags.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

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

namespace {

// Open addressing over a power of two at least twice the tag count: a probe run stays short.
constexpr std::size_t kSlots = 4096;
static_assert(kSlots >= 2 * kTagCount);

// Mixes four UTF-16 units (eight bytes) at a time: the names are short, and a chain of
// multiplications per character costs more than the probe it leads to.
std::uint64_t Hash(const char16_t* p, std::size_t n) {
  std::uint64_t h = n * 0x9E3779B97F4A7C15ull;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p + i, sizeof chunk);
    h = (h ^ chunk) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p + i, (n - i) * sizeof(char16_t));
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 32);
}

struct NameIndex {
  std::array<std::int16_t, kSlots> slots{};
  std::array<std::u16string, kTagCount> wide;  // the names as the parser reports them
  NameIndex() {
    slots.fill(-1);
    for (std::int32_t id = 0; id < kTagCount; ++id) {
      std::string_view name = kTagNames[static_cast<std::size_t>(id)];
      auto& w = wide[static_cast<std::size_t>(id)];
      w.assign(name.begin(), name.end());  // the names are ASCII
      std::size_t i = Hash(w.data(), w.size()) & (kSlots - 1);
      while (slots[i] >= 0) i = (i + 1) & (kSlots - 1);
      slots[i] = static_cast<std::int16_t>(id);
    }
  }
};

const NameIndex& Index() {
  static const NameIndex index;
  return index;
}

}  // namespace

std::int32_t TagNameTable::Lookup(std::u16string_view name) {
  if (name.empty()) return -1;
  const NameIndex& index = Index();
  for (std::size_t i = Hash(name.data(), name.size()) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
    const std::int16_t id = index.slots[i];
    if (id < 0) return -1;
    if (index.wide[static_cast<std::size_t>(id)] == name) return id;
  }
}

}  // namespace posfc::core
