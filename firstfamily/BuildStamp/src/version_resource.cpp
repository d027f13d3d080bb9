#include "version_resource.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace buildstamp {

namespace {

constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;

std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return U16(b, at) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}
std::size_t Align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

// A block: its key, its value bytes and where its children lie, all inside [begin, end).
struct Block {
  std::u16string key;
  std::span<const std::uint8_t> value;
  std::uint16_t type = 0;
  std::size_t children = 0, end = 0;
};

// Offsets are relative to the tree's start, which is where alignment counts from.
std::optional<Block> ReadBlock(std::span<const std::uint8_t> tree, std::size_t at,
                               std::size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  const std::uint16_t length = U16(tree, at);
  const std::uint16_t value_length = U16(tree, at + 2);
  Block b;
  b.type = U16(tree, at + 4);
  if (length < 6 || at + length > limit) return std::nullopt;
  b.end = at + length;
  std::size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > b.end) return std::nullopt;
    const std::uint16_t c = U16(tree, p);
    if (c == 0) break;
    b.key.push_back(static_cast<char16_t>(c));
  }
  p = Align4(p + 2);
  const std::size_t value_bytes = b.type == 1 ? std::size_t{value_length} * 2 : value_length;
  if (p > b.end || value_bytes > b.end - p) return std::nullopt;
  b.value = tree.subspan(p, value_bytes);
  b.children = std::min(Align4(p + value_bytes), b.end);
  return b;
}

std::vector<Block> Children(std::span<const std::uint8_t> tree, const Block& parent) {
  std::vector<Block> out;
  for (std::size_t at = parent.children; at + 6 <= parent.end;) {
    auto child = ReadBlock(tree, at, parent.end);
    if (!child) break;
    at = Align4(child->end);
    out.push_back(std::move(*child));
  }
  return out;
}

std::u16string Key(const char* text) {
  std::u16string out;
  for (; *text != '\0'; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

bool SameKey(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string Narrow(std::span<const std::uint8_t> utf16) {
  std::string out;
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    const std::uint16_t c = U16(utf16, i);
    if (c == 0) break;
    out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  }
  return out;
}

}  // namespace

std::optional<VersionResource> ParseVersionResource(std::span<const std::uint8_t> bytes) {
  const std::u16string root_key = Key("VS_VERSION_INFO");
  // The tree begins six bytes before its key, at a 32-bit boundary of the file.
  for (std::size_t at = 0; at + 6 + root_key.size() * 2 <= bytes.size(); at += 4) {
    bool match = true;
    for (std::size_t i = 0; i < root_key.size() && match; ++i) {
      match = U16(bytes, at + 6 + 2 * i) == root_key[i];
    }
    if (!match) continue;
    const std::span<const std::uint8_t> tree = bytes.subspan(at);
    auto root = ReadBlock(tree, 0, tree.size());
    if (!root || root->key != root_key || root->value.size() < 52 ||
        U32(root->value, 0) != kFixedSignature) {
      continue;
    }
    VersionResource r;
    const std::uint32_t ms = U32(root->value, 8), ls = U32(root->value, 12);
    r.fileVersion = {static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms),
                     static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls)};
    const std::vector<Block> infos = Children(tree, *root);
    std::optional<std::u16string> table;
    for (const Block& info : infos) {
      if (info.key != Key("VarFileInfo")) continue;
      for (const Block& var : Children(tree, info)) {
        if (var.key == Key("Translation") && var.value.size() >= 4) {
          char name[9];
          std::snprintf(name, sizeof name, "%04x%04x", U16(var.value, 0), U16(var.value, 2));
          table = Key(name);
          break;
        }
      }
    }
    for (const Block& info : infos) {
      if (!table || info.key != Key("StringFileInfo")) continue;
      for (const Block& t : Children(tree, info)) {
        if (!SameKey(t.key, *table)) continue;
        for (const Block& s : Children(tree, t)) {
          if (s.key == Key("FileDescription")) r.description = Narrow(s.value);
        }
      }
    }
    return r;
  }
  return std::nullopt;
}

}  // namespace buildstamp
