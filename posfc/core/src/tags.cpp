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
// multiplications per character costs more than the probe it leads to. The same function of a
// name's units whether they come as the table's ASCII bytes (at compile time) or as the
// parser's UTF-16.
template <typename Unit>
constexpr std::uint64_t Hash(const Unit* p, std::size_t n) {
  auto unit = [p](std::size_t i) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(p[i]));
  };
  std::uint64_t h = n * 0x9E3779B97F4A7C15ull;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::uint64_t chunk =
        unit(i) | unit(i + 1) << 16 | unit(i + 2) << 32 | unit(i + 3) << 48;
    h = (h ^ chunk) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  for (std::size_t k = 0; i + k < n; ++k) tail |= unit(i + k) << (16 * k);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 32);
}

// The index is built by the compiler: a process's first lookup used to build it at run time,
// 1,084 wide copies of the names on the heap, which cost a small reply's first read more than
// reading the reply itself.
constexpr std::array<std::int16_t, kSlots> kNameSlots = [] {
  std::array<std::int16_t, kSlots> slots{};
  slots.fill(-1);
  for (std::int32_t id = 0; id < kTagCount; ++id) {
    const std::string_view name = kTagNames[static_cast<std::size_t>(id)];
    std::size_t i = Hash(name.data(), name.size()) & (kSlots - 1);
    while (slots[i] >= 0) i = (i + 1) & (kSlots - 1);
    slots[i] = static_cast<std::int16_t>(id);
  }
  return slots;
}();

// The parser's UTF-16 name against a table name (ASCII), unit by unit.
bool SameName(std::u16string_view wide, std::string_view name) {
  if (wide.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (wide[i] != static_cast<unsigned char>(name[i])) return false;
  }
  return true;
}

}  // namespace

std::int32_t TagNameTable::Lookup(std::u16string_view name) {
  if (name.empty()) return -1;
  for (std::size_t i = Hash(name.data(), name.size()) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
    const std::int16_t id = kNameSlots[i];
    if (id < 0) return -1;
    if (SameName(name, kTagNames[static_cast<std::size_t>(id)])) return id;
  }
}

}  // namespace posfc::core
