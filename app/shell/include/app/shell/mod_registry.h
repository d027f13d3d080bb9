// modRegistry: the program's registry access by root name, key path, value name and type text.
//
// Root names ("HKCU", "HKLM", "HKU", "HKDD", "HKCC", "HKCR", without regard to case) name the
// registry (platform/win/registry.h); a root text that is the path of an existing file names an
// INI file instead (key path = section, value name = entry; only "S"). Type texts, without
// regard to case: "S" string (program text, stored as its ANSI bytes and a closing zero), "B"
// two-byte Boolean (0 or -1), "D" 32-bit number (written from -32768..32767, sign-extended).
//
// Nothing here raises: every failure comes back as its Windows result code (99 for a root or type
// that is not recognised), and a read keeps the default. Thread-safe as the registry is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace modRegistry {

// A value as the program holds it: text, Boolean or whole number.
using RegData = std::variant<std::string, bool, std::int32_t>;

inline constexpr std::int32_t kNotRecognised = 99;

// The predefined root handle of a root name (0x80000000 + n as Windows numbers them), 1 for the
// path of an existing file (INI mode), 0 for anything else.
std::uint32_t RootNameToHKey(std::string_view root);

struct ReadResult {
  std::int32_t code = kNotRecognised;  // 0 on success
  RegData value;                       // the default unless the read succeeded
};

ReadResult ReadRegValue(std::string_view root, std::string_view key_path,
                        std::string_view value_name, std::string_view type,
                        const RegData& default_value);

std::int32_t WriteRegValue(std::string_view root, std::string_view key_path,
                           std::string_view value_name, std::string_view type,
                           const RegData& value);

}  // namespace modRegistry
