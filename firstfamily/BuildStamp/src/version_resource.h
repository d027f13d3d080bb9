// The version resource of an executable file, as Windows keeps it: a tree of blocks
// (VS_VERSIONINFO) with the fixed file version and string tables per language and code page.
// The reader finds the tree in the file's bytes and walks it, bounded by each block's length.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace buildstamp {

struct VersionResource {
  std::array<std::uint16_t, 4> fileVersion{};  // major, minor, build, revision
  std::optional<std::string> description;      // FileDescription of the first translation
};

// Nothing when the bytes hold no well-formed version tree.
std::optional<VersionResource> ParseVersionResource(std::span<const std::uint8_t> bytes);

}  // namespace buildstamp
