#include "app/shell/mod_registry.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/shell/ansi.h"
#include "app/shell/text_util.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"

namespace modRegistry {

namespace win = platform::win;

namespace {

constexpr std::uint32_t kHKeyClassesRoot = 0x80000000u;
constexpr std::uint32_t kHKeyCurrentUser = 0x80000001u;
constexpr std::uint32_t kHKeyLocalMachine = 0x80000002u;
constexpr std::uint32_t kHKeyUsers = 0x80000003u;
constexpr std::uint32_t kHKeyCurrentConfig = 0x80000005u;
constexpr std::uint32_t kHKeyDynData = 0x80000006u;
constexpr std::uint32_t kIniMode = 1;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

enum class Kind { kString, kBoolean, kNumber, kOther };

Kind KindOf(std::string_view type) {
  const std::string t = Upper(type);
  if (t == "S") return Kind::kString;
  if (t == "B") return Kind::kBoolean;
  if (t == "D") return Kind::kNumber;
  return Kind::kOther;
}

// The stand-in keeps the three hives the program and its servers use; the other predefined
// roots are recognised but hold nothing.
std::optional<win::Hive> HiveOf(std::uint32_t hkey) {
  switch (hkey) {
    case kHKeyClassesRoot: return win::Hive::kClassesRoot;
    case kHKeyCurrentUser: return win::Hive::kCurrentUser;
    case kHKeyLocalMachine: return win::Hive::kLocalMachine;
    default: return std::nullopt;
  }
}

// --- INI mode: a small reader and writer of "[section]" / "entry=value" files, names compared
// without case, as the profile-string calls do.

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::optional<std::string> SectionName(const std::string& line) {
  const std::string t = kj::TrimBlanks(line);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return t.substr(1, t.size() - 2);
  return std::nullopt;
}

bool EntryMatches(const std::string& line, std::string_view entry, std::string* value) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  if (Upper(kj::TrimBlanks(line.substr(0, eq))) != Upper(kj::TrimBlanks(entry))) return false;
  if (value) *value = kj::TrimBlanks(line.substr(eq + 1));
  return true;
}

std::string IniRead(const std::filesystem::path& path, std::string_view section,
                    std::string_view entry, const std::string& fallback) {
  bool in_section = false;
  for (const std::string& line : ReadLines(path)) {
    if (auto name = SectionName(line)) {
      in_section = Upper(*name) == Upper(section);
      continue;
    }
    std::string value;
    if (in_section && EntryMatches(line, entry, &value)) {
      // The profile call reads into a 255-byte buffer: at most 254 characters.
      return kj::FromAnsi(value.substr(0, 254));
    }
  }
  return fallback.substr(0, 254);
}

bool IniWrite(const std::filesystem::path& path, std::string_view section, std::string_view entry,
              std::string_view text) {
  std::vector<std::string> lines = ReadLines(path);
  const std::string new_line = std::string(entry) + "=" + kj::ToAnsi(text);
  std::size_t section_end = lines.size();
  bool found_section = false, done = false;
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    if (auto name = SectionName(lines[i])) {
      if (found_section) {
        section_end = i;
        break;
      }
      found_section = Upper(*name) == Upper(section);
      continue;
    }
    if (found_section && EntryMatches(lines[i], entry, nullptr)) {
      lines[i] = new_line;
      done = true;
    }
  }
  if (!done) {
    if (found_section) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(section_end), new_line);
    } else {
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(new_line);
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& l : lines) out << l << "\r\n";
  return static_cast<bool>(out);
}

}  // namespace

std::uint32_t RootNameToHKey(std::string_view root) {
  const std::string name = Upper(root);
  if (name == "HKCU") return kHKeyCurrentUser;
  if (name == "HKLM") return kHKeyLocalMachine;
  if (name == "HKU") return kHKeyUsers;
  if (name == "HKDD") return kHKeyDynData;
  if (name == "HKCC") return kHKeyCurrentConfig;
  if (name == "HKCR") return kHKeyClassesRoot;
  if (!root.empty()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(win::ToNativePath(root), ec)) return kIniMode;
  }
  return 0;
}

ReadResult ReadRegValue(std::string_view root, std::string_view key_path,
                        std::string_view value_name, std::string_view type,
                        const RegData& default_value) {
  ReadResult result{kNotRecognised, default_value};
  try {
    const std::uint32_t hkey = RootNameToHKey(root);
    if (hkey == 0) return result;
    const Kind kind = KindOf(type);
    if (hkey == kIniMode) {
      if (kind == Kind::kString) {
        const std::string* fallback = std::get_if<std::string>(&default_value);
        result.value = IniRead(win::ToNativePath(root), key_path, value_name,
                               fallback ? *fallback : std::string());
      }
      result.code = 0;
      return result;
    }
    const auto hive = HiveOf(hkey);
    if (!hive) {
      result.code = win::ERROR_FILE_NOT_FOUND;
      return result;
    }
    // Each kind reads the key and its value in one step.
    auto read = [&](std::size_t capacity = win::kUnlimited) {
      return win::RegKey::ReadValue(*hive, key_path, value_name, capacity);
    };
    switch (kind) {
      case Kind::kString: {
        auto v = read();
        if (!v.ok()) {
          result.code = v.code;
          return result;
        }
        std::string data = std::move(v.value.data);
        // The text is the data less its terminating zero; a zero inside stays.
        if (!data.empty() && data.back() == '\0') data.pop_back();
        result.value = kj::FromAnsi(data);
        break;
      }
      case Kind::kBoolean: {
        auto v = read(2);
        if (!v.ok()) {
          result.code = v.code;
          return result;
        }
        bool on = false;
        for (char c : v.value.data) on = on || c != '\0';
        result.value = on;
        break;
      }
      case Kind::kNumber: {
        auto v = read(4);
        if (!v.ok()) {
          result.code = v.code;
          return result;
        }
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < v.value.data.size() && i < 4; ++i) {
          n |= static_cast<std::uint32_t>(static_cast<unsigned char>(v.value.data[i])) << (8 * i);
        }
        result.value = static_cast<std::int32_t>(n);
        break;
      }
      case Kind::kOther: {
        // Nothing is read; the key is opened and closed and the read counts as done.
        auto key = win::RegKey::Open(*hive, key_path, win::KEY_QUERY_VALUE);
        if (!key.ok()) {
          result.code = key.code;
          return result;
        }
        break;
      }
    }
    result.code = 0;
  } catch (...) {
    // The module never raises: a failure of the platform ends the read with the default.
    result.value = default_value;
  }
  return result;
}

std::int32_t WriteRegValue(std::string_view root, std::string_view key_path,
                           std::string_view value_name, std::string_view type,
                           const RegData& value) {
  try {
    const std::uint32_t hkey = RootNameToHKey(root);
    if (hkey == 0) return kNotRecognised;
    const Kind kind = KindOf(type);
    if (hkey == kIniMode) {
      const std::string* text = std::get_if<std::string>(&value);
      if (kind != Kind::kString || text == nullptr) return kNotRecognised;
      return IniWrite(win::ToNativePath(root), key_path, value_name, *text)
                 ? 0
                 : win::ERROR_ACCESS_DENIED;
    }
    const auto hive = HiveOf(hkey);
    if (!hive) return win::ERROR_ACCESS_DENIED;
    auto key = win::RegKey::Create(*hive, key_path, win::KEY_CREATE_SUB_KEY | win::KEY_SET_VALUE);
    if (!key.ok()) return key.code;
    switch (kind) {
      case Kind::kString: {
        const std::string* text = std::get_if<std::string>(&value);
        if (text == nullptr) return win::ERROR_INVALID_PARAMETER;
        return key.value.SetString(value_name, kj::ToAnsi(*text));
      }
      case Kind::kBoolean: {
        const bool* on = std::get_if<bool>(&value);
        if (on == nullptr) return win::ERROR_INVALID_PARAMETER;
        const std::string bytes = *on ? std::string("\xff\xff", 2) : std::string(2, '\0');
        return key.value.SetValue(value_name, win::RegType::kBinary, bytes);
      }
      case Kind::kNumber: {
        const std::int32_t* n = std::get_if<std::int32_t>(&value);
        if (n == nullptr || *n < -32768 || *n > 32767) return win::ERROR_INVALID_PARAMETER;
        return key.value.SetDword(value_name, static_cast<std::uint32_t>(*n));
      }
      case Kind::kOther:
        return 0;  // nothing written; the key was created and closed
    }
  } catch (...) {
  }
  return win::ERROR_REGISTRY_IO_FAILED;
}

}  // namespace modRegistry
