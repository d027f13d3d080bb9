#include "posfc/core/tags.h"

#include <algorithm>
#include <array>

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

template <typename Unit>
constexpr std::uint32_t Hash(const Unit* p, std::size_t n) {
  std::uint32_t h = 2166136261u;  // FNV-1a over the name's characters
  for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<std::uint32_t>(p[i])) * 16777619u;
  return h;
}

struct NameIndex {
  std::array<std::int16_t, kSlots> slots{};
  NameIndex() {
    slots.fill(-1);
    for (std::int32_t id = 0; id < kTagCount; ++id) {
      std::string_view name = kTagNames[static_cast<std::size_t>(id)];
      std::size_t i = Hash(name.data(), name.size()) & (kSlots - 1);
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
  for (char16_t c : name) {
    if (c >= 0x80) return -1;
  }
  const NameIndex& index = Index();
  for (std::size_t i = Hash(name.data(), name.size()) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
    const std::int16_t id = index.slots[i];
    if (id < 0) return -1;
    std::string_view candidate = kTagNames[static_cast<std::size_t>(id)];
    if (candidate.size() == name.size() &&
        std::equal(name.begin(), name.end(), candidate.begin(),
                   [](char16_t a, char b) { return a == static_cast<unsigned char>(b); })) {
      return id;
    }
  }
}

}  // namespace posfc::core
