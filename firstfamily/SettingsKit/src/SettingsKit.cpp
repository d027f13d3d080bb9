// COposRegistry over the registry stand-in, the INF import, and COposMisc.
#include "settingskit/settingskit.h"

#include <grp.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/win/known_folders.h"
#include "platform/win/registry.h"

namespace {

using platform::win::Hive;
using platform::win::RegKey;
using platform::win::RegType;

// The key names of the driver's settings layout, below its root.
constexpr const char* kLayout[] = {
    "\\UnitFacts",
    "\\UnitFacts\\InstalledOption",
    "\\UnitFacts\\InstalledOption\\Version0.00",
    "\\UnitFacts\\InstalledOption\\Version0.00\\Assorted",
    "\\UnitFacts\\InstalledOption\\Version0.00\\BatchSetup",
    "\\UnitFacts\\InstalledOption\\Version0.00\\HookDrv",
    "\\UnitFacts\\InstalledOption\\Version1.00",
    "\\UnitFacts\\InstalledOption\\Version1.00\\Assorted",
    "\\UnitFacts\\InstalledOption\\Version1.00\\BatchSetup",
    "\\UnitFacts\\InstalledOption\\Version1.00\\HookDrv",
    "\\UnitFacts\\InstalledOption\\Version1.00\\SetupPOS",
    "\\DriverInfo",
    "\\DriverInfo\\BumpBar", "\\DriverInfo\\CashChanger", "\\DriverInfo\\CashDrawer",
    "\\DriverInfo\\CAT", "\\DriverInfo\\CheckScanner", "\\DriverInfo\\CoinDispenser",
    "\\DriverInfo\\FiscalPrinter", "\\DriverInfo\\HardTotals", "\\DriverInfo\\KeyLock",
    "\\DriverInfo\\LineDisplay", "\\DriverInfo\\MICR", "\\DriverInfo\\MSR", "\\DriverInfo\\PINPad",
    "\\DriverInfo\\POSKeyboard", "\\DriverInfo\\POSPrinter", "\\DriverInfo\\RemoteOrderDisplay",
    "\\DriverInfo\\Scale", "\\DriverInfo\\Scanner", "\\DriverInfo\\SignatureCapture",
    "\\DriverInfo\\ToneIndicator",
};

// The INF import reads at most this much of a file.
constexpr std::uintmax_t kMaxInfBytes = 4u * 1024 * 1024;
// Starting value of the lookup in ImportRegistry, where finding it unchanged means the key has no
// entry. A file value with exactly this text is therefore refused too.
constexpr const char* kEmptyValue = "[Empty Value]";

// The casts to unsigned char matter because tolower is undefined for a negative char, which bytes
// above 127 would give where char is signed.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Text made of nothing but blanks gives an empty string. The early return is needed because the
// length computed below relies on a first non-blank position.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// OpenPath turns an empty result into kSystemFailed, so a root without a hive fails there and not
// in RootAllowed.
std::optional<Hive> HiveOf(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return Hive::kClassesRoot;
  if (root == HKEY_CURRENT_USER) return Hive::kCurrentUser;
  if (root == HKEY_LOCAL_MACHINE) return Hive::kLocalMachine;
  return std::nullopt;  // HKEY_USERS has no hive in the stand-in
}

// Creating, which also means write access, is limited to the local machine root. HKEY_USERS passes
// for reading, but HiveOf then finds no hive, so Open ends with kSystemFailed and the object
// closed.
bool RootAllowed(HKEY root, int create) {
  if (create != 0) return root == HKEY_LOCAL_MACHINE;
  return root == HKEY_CLASSES_ROOT || root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE ||
         root == HKEY_USERS;
}

// A standard signed conversion held to the 32-bit range.
std::int32_t ToLong32(const std::string& text, int base) {
  errno = 0;
  // Text without leading digits gives 0, and anything after the number is ignored. For example
  // "3000000000" in base 10 is clamped to 2147483647, while "-1" stays -1 and becomes 4294967295
  // once WriteKeyValue casts it to unsigned.
  const long long v = std::strtoll(text.c_str(), nullptr, base);
  return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// The next line of `in` without its end, counting what it takes against `left`. False at the end
// of the file and when the budget runs out first: a line cut short by the budget is not taken,
// and nothing of it is held beyond the budget.
bool ReadLine(std::istream& in, std::string& line, std::uintmax_t& left) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  bool any = false;
  for (;;) {
    // The budget is checked before each byte, and the line end counts too. With 3 left, "ab" and
    // its newline are taken and the line is returned; with 2 left, both letters are read, the
    // budget is 0 and the line is dropped.
    if (left == 0) return false;
    const int c = buffer->sbumpc();
    // A last line without a newline still counts if at least one byte was read, so the end of the
    // file is reported only on the call after it.
    if (c == std::char_traits<char>::eof()) return any;
    --left;
    any = true;
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
}

// A private-profile file: its sections in file order, each with its keys in order.
struct Profile {
  struct Entry {
    std::string key, value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  // Sections of the same name stay separate entries here, and Find returns the first, so entries
  // of a later duplicate are never reached by name.
  std::vector<Section> sections;

  static Profile Read(const char* file) {
    Profile p;
    std::error_code ec;
    // A null name, a missing file or anything other than a regular file gives a profile without
    // sections, which callers can't tell from an empty file.
    if (file == nullptr || !std::filesystem::is_regular_file(file, ec)) return p;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // One budget covers the whole file, not each line, so reading stops after 4 MiB and the
    // sections read until then are kept.
    std::uintmax_t left = kMaxInfBytes;
    while (ReadLine(in, line, left)) {
      const std::string t = Trim(line);
      // Only a line that begins with a semicolon is dropped here. A comment after a value stays in
      // it until ImportRegistry calls DeleteINFComment.
      if (t.empty() || t[0] == ';') continue;
      if (t[0] == '[') {
        const auto close = t.find(']');
        // For "[MICR]" the bracket is at 5, so four characters from position 1 give "MICR".
        // Without a closing bracket, the rest of the line is the name.
        p.sections.push_back({Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
        continue;
      }
      const auto eq = t.find('=');
      // The first equals sign splits the line, so "a=b=c" has the key "a" and the value "b=c".
      // Entries before the first section have no owner and are skipped.
      if (eq == std::string::npos || p.sections.empty()) continue;
      std::string value = Trim(t.substr(eq + 1));
      // The profile reader drops one pair of quotes around a whole value.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        // Just one pair goes, which affects the type found later: "5" in quotes arrives at
        // GetINFType as a bare 5 and becomes a number, while ""5"" keeps one pair and becomes
        // text.
        value = value.substr(1, value.size() - 2);
      }
      p.sections.back().entries.push_back({Trim(t.substr(0, eq)), value});
    }
    return p;
  }
  const Section* Find(const std::string& name) const {
    for (const Section& s : sections) {
      if (SameNoCase(s.name, name)) return &s;
    }
    return nullptr;
  }
};

// Names as the profile functions list them into a fixed buffer: each with its terminator, as
// many as fit.
std::vector<std::string> Fitting(const std::vector<std::string>& names, std::size_t buffer) {
  std::vector<std::string> out;
  std::size_t used = 0;
  for (const std::string& n : names) {
    // The 2 covers the name's own terminator and the one that ends the list. With a buffer of 10,
    // "abc" uses 4 and "defg" just fits, as 4 + 4 + 2 is 10. The first name that doesn't fit ends
    // the list, even if a shorter one follows.
    if (used + n.size() + 2 > buffer) break;
    out.push_back(n);
    used += n.size() + 1;
  }
  return out;
}

}  // namespace

COposRegistry::COposRegistry() = default;

COposRegistry::COposRegistry(const char* key, const char* subkey, int create) {
  // The result is dropped because a constructor can't return it, so callers check is_open() before
  // using the object.
  Open(key, subkey, create);
}

COposRegistry::COposRegistry(HKEY root, const char* key, const char* subkey, int create) {
  Open(root, key, subkey, create);
}

// The member initialisers have already put this object in the closed state, so the Close inside
// the assignment finds no key to delete.
COposRegistry::COposRegistry(const COposRegistry& other) { *this = other; }

COposRegistry& COposRegistry::operator=(const COposRegistry& other) {
  if (this == &other) return *this;
  // The old key is released first. If reopening fails, the copy stays closed, though it still
  // takes over the root and the key texts of the other object.
  Close();
  keyText_ = other.keyText_;
  subkeyText_ = other.subkeyText_;
  root_ = other.root_;
  if (other.open_) {
    const std::string path = other.path_;
    if (OpenPath(other.root_, path, other.writable_ ? 1 : 0) == kSuccess) {
      path_ = path;
      writable_ = other.writable_;
      open_ = true;
    }
  }
  return *this;
}

COposRegistry::~COposRegistry() { Close(); }

// Deletes as an array of char, so each buffer handed out must be allocated as new char[],
// including the binary ones that are then cast to unsigned char.
void COposRegistry::FreeBuffer(void* buffer) { delete[] static_cast<char*>(buffer); }

// Sets key_ and nothing else, leaving open_, writable_ and path_ to the caller. It overwrites key_
// without deleting it, so the old key must be released before the call.
long COposRegistry::OpenPath(HKEY root, const std::string& path, int create) {
  const std::optional<Hive> hive = HiveOf(root);
  if (!hive) return kSystemFailed;
  auto opened = create != 0 ? RegKey::Create(*hive, path, platform::win::KEY_ALL_ACCESS)
                            : RegKey::Open(*hive, path, platform::win::KEY_READ);
  if (!opened.ok()) return kSystemFailed;
  key_ = new RegKey(std::move(opened.value));
  return kSuccess;
}

long COposRegistry::Open(HKEY root, const char* key, const char* subkey, int create) {
  // Root and path are checked before Close, so a refused request leaves the current key open. Once
  // Close has run, a failing OpenPath leaves the object closed.
  if (!RootAllowed(root, create)) return kRefused;
  std::string path;
  if (GetSubKey(key, subkey, path, create) != kSuccess) return kRefused;
  if (const long rc = Close(); rc != kSuccess) return rc;
  if (OpenPath(root, path, create) != kSuccess) return kSystemFailed;
  writable_ = create != 0;
  keyText_ = key != nullptr ? key : "";
  subkeyText_ = subkey != nullptr ? subkey : "";
  path_ = path;
  root_ = root;
  open_ = true;
  return kSuccess;
}

long COposRegistry::Open(const char* key, const char* subkey, int create) {
  return Open(HKEY_LOCAL_MACHINE, key, subkey, create);
}

// Returns kSuccess also when nothing is open. The root is deliberately not among the fields reset,
// since OpenEx uses root_ after calling this.
long COposRegistry::Close() {
  writable_ = false;
  keyText_.clear();
  subkeyText_.clear();
  path_.clear();
  if (!open_) return kSuccess;
  delete key_;
  key_ = nullptr;
  open_ = false;
  return kSuccess;
}

// Builds the full path from a layout name. The key "\DriverInfo\MICR" without a subkey becomes the
// settings root followed by that name, with the joining backslash removed at the end. A key
// outside the layout is used as given for reading and refused when create is set.
long COposRegistry::GetSubKey(const char* key, const char* subkey, std::string& path, int create) {
  const std::string k = key != nullptr ? key : "";
  const bool in_layout = std::any_of(std::begin(kLayout), std::end(kLayout),
                                     [&](const char* name) { return SameNoCase(k, name); });
  if (in_layout) {
    path = std::string(kSettingsRoot) + k + "\\";
  } else if (SameNoCase(k, kSettingsRoot)) {
    path = k + "\\";
  } else if (create != 0) {
    path.clear();  // nothing outside the settings layout is created
    return kRefused;
  } else {
    path = k + "\\";
  }
  if (subkey != nullptr) path += subkey;
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return kSuccess;
}

// Takes a full path and skips the layout lookup of GetSubKey. DeleteKey uses it to move this
// object to a child key and back.
long COposRegistry::OpenEx(const char* path, int create) {
  if (path == nullptr || !RootAllowed(root_, create)) return kRefused;
  // Copied before Close, which clears path_ and the other texts that the caller's pointer might
  // refer to.
  const std::string p = path;
  if (const long rc = Close(); rc != kSuccess) return rc;
  if (OpenPath(root_, p, create) != kSuccess) return kSystemFailed;
  writable_ = create != 0;
  keyText_ = p;
  subkeyText_.clear();
  path_ = p;
  open_ = true;
  return kSuccess;
}

long COposRegistry::GetValue(const char* name, unsigned long& value) {
  value = 0;
  if (!open_) return kNotOpen;
  auto v = key_->QueryValue(name != nullptr ? name : "");
  if (!v.ok()) return kSystemFailed;
  // A value of another type or size is refused, with the output left at 0, so the four-byte copy
  // below can't read past the data.
  if (v.value.type != RegType::kDword || v.value.data.size() != 4) return kRefused;
  std::uint32_t n = 0;
  std::memcpy(&n, v.value.data.data(), 4);
  value = n;
  return kSuccess;
}

long COposRegistry::GetValue(const char* name, char*& text) {
  // The pointer is read on entry, so the caller must pass null or a buffer from an earlier call,
  // never an uninitialised one. On failure, that old buffer is emptied but still belongs to the
  // caller; on success it is freed and replaced.
  if (text != nullptr) text[0] = '\0';
  if (!open_) return kNotOpen;
  auto v = key_->QueryValue(name != nullptr ? name : "");
  if (!v.ok()) return kSystemFailed;
  if (v.value.type != RegType::kString) return kRefused;
  FreeBuffer(text);
  // The extra byte guarantees a terminator whether or not the stored data brings its own.
  text = new char[v.value.data.size() + 1];
  std::memcpy(text, v.value.data.data(), v.value.data.size());
  text[v.value.data.size()] = '\0';
  return kSuccess;
}

long COposRegistry::GetValue(const char* name, unsigned char*& data, long& length) {
  length = 0;
  if (data != nullptr) data[0] = 0;
  if (!open_) return kNotOpen;
  auto v = key_->QueryValue(name != nullptr ? name : "");
  if (!v.ok()) return kSystemFailed;
  if (v.value.type != RegType::kBinary) return kRefused;
  FreeBuffer(data);
  // At least one byte is allocated even for an empty value, because a later call with the same
  // pointer writes data[0] before anything else.
  data = reinterpret_cast<unsigned char*>(new char[std::max<std::size_t>(v.value.data.size(), 1)]);
  std::memcpy(data, v.value.data.data(), v.value.data.size());
  length = static_cast<long>(v.value.data.size());
  return kSuccess;
}

long COposRegistry::SetValue(const char* name, const char* text) {
  if (!open_) return kNotOpen;
  if (!writable_) return kReadOnly;
  return key_->SetString(name != nullptr ? name : "", text != nullptr ? text : "") == 0 ? kSuccess
                                                                                         : kSystemFailed;
}

long COposRegistry::SetValue(const char* name, unsigned long value) {
  if (!open_) return kNotOpen;
  if (!writable_) return kReadOnly;
  // Keeps the low 32 bits only, so where long has 64 bits a larger number loses its upper half.
  return key_->SetDword(name != nullptr ? name : "", static_cast<std::uint32_t>(value)) == 0 ? kSuccess
                                                                                               : kSystemFailed;
}

long COposRegistry::SetValue(const char* name, unsigned char* data, long length) {
  if (!open_) return kNotOpen;
  if (!writable_) return kReadOnly;
  // Null data is accepted only with length 0. That is what ConvStrToBin yields for empty text, so
  // an empty hex entry is stored as an empty binary value.
  if (length < 0 || (data == nullptr && length != 0)) return kSystemFailed;
  const std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return key_->SetValue(name != nullptr ? name : "", RegType::kBinary, bytes) == 0 ? kSuccess : kSystemFailed;
}

long COposRegistry::EnumValue(long index, char* name, long size) {
  if (!open_) return kNotOpen;
  if (index < 0 || name == nullptr || size <= 0) return kSystemFailed;
  auto v = key_->EnumValue(static_cast<std::uint32_t>(index));
  if (v.code == platform::win::ERROR_NO_MORE_ITEMS) return kNoMoreItems;
  // The size must exceed the name's length to leave room for the terminator. A buffer that is too
  // small gets nothing written and gives kSystemFailed, so size it with GetMaxValueLen.
  if (!v.ok() || static_cast<long>(v.value.name.size()) >= size) return kSystemFailed;
  std::memcpy(name, v.value.name.c_str(), v.value.name.size() + 1);
  return kSuccess;
}

long COposRegistry::EnumKey(long index, char* name, long size) {
  if (!open_) return kNotOpen;
  if (index < 0 || name == nullptr || size <= 0) return kSystemFailed;
  auto k = key_->EnumKey(static_cast<std::uint32_t>(index));
  if (k.code == platform::win::ERROR_NO_MORE_ITEMS) return kNoMoreItems;
  // Same rule as in EnumValue, with GetMaxKeyLen giving a sufficient size.
  if (!k.ok() || static_cast<long>(k.value.size()) >= size) return kSystemFailed;
  std::memcpy(name, k.value.c_str(), k.value.size() + 1);
  return kSuccess;
}

long COposRegistry::DeleteValue(const char* name) {
  if (!open_) return kNotOpen;
  if (!writable_) return kReadOnly;
  if (name != nullptr) return key_->DeleteValue(name) == 0 ? kSuccess : kSystemFailed;
  long count = 0;
  if (const long rc = GetValueCount(count); rc != kSuccess) return rc;
  // A null name deletes every value. Going from the last index down keeps the remaining indexes
  // valid, while going up would skip values as they move down.
  for (long i = count - 1; i >= 0; --i) {
    auto v = key_->EnumValue(static_cast<std::uint32_t>(i));
    if (!v.ok()) return kSystemFailed;
    if (key_->DeleteValue(v.value.name) != 0) return kSystemFailed;
  }
  return kSuccess;
}

long COposRegistry::DeleteKey(const char* subkey, int self) {
  if (!open_) return kNotOpen;
  if (!writable_) return kReadOnly;
  if (subkey != nullptr) {
    if (*subkey == '\0') return kRefused;
    // The OpenEx calls below replace path_, so the way back to this key has to be saved first.
    const std::string previous = path_;
    const std::string name = subkey;
    long result = OpenEx((previous + "\\" + name).c_str(), 1);
    // Empties the child through this same object: a null subkey with self 0 removes the subkeys
    // but not the opened key. The parent is reopened even if this fails, and that error is
    // returned when the later steps succeed.
    if (result == kSuccess) result = DeleteKey(nullptr, 0);
    if (OpenEx(previous.c_str(), 1) != kSuccess) return kSystemFailed;
    if (key_->DeleteSubKey(name) != 0) return kSystemFailed;
    return result;
  }
  long count = 0;
  if (const long rc = GetKeyCount(count); rc != kSuccess) return rc;
  // Runs from the last index down for the same reason as in DeleteValue.
  for (long i = count - 1; i >= 0; --i) {
    auto k = key_->EnumKey(static_cast<std::uint32_t>(i));
    if (!k.ok() || key_->DeleteTree(k.value) != 0) return kSystemFailed;
  }
  if (self == 0) return kSuccess;
  // A key is deleted through its parent, so the path is split at the last backslash: "A\B\C" gives
  // the parent "A\B" and the name "C". A path without a backslash has no parent to open and is
  // refused.
  const std::size_t cut = path_.rfind('\\');
  if (cut == std::string::npos) return kRefused;
  const std::string parent = path_.substr(0, cut), last = path_.substr(cut + 1);
  const std::optional<Hive> hive = HiveOf(root_);
  if (!hive) return kSystemFailed;
  auto p = RegKey::Open(*hive, parent, platform::win::KEY_ALL_ACCESS);
  if (!p.ok()) return kSystemFailed;
  delete key_;  // our own handle goes before its key does
  key_ = nullptr;
  open_ = false;
  if (p.value.DeleteSubKey(last) != 0) {
    // The key is still there, so it is opened again to keep the object usable. path_ and writable_
    // were not touched, and open_ follows whether the reopening worked.
    OpenPath(root_, path_, 1);
    open_ = key_ != nullptr;
    return kSystemFailed;
  }
  Close();
  return kSuccess;
}

long COposRegistry::GetMaxValueLen(long& length) {
  length = 0;
  if (!open_) return kNotOpen;
  for (std::uint32_t i = 0;; ++i) {
    auto v = key_->EnumValue(i);
    if (v.code == platform::win::ERROR_NO_MORE_ITEMS) break;
    if (!v.ok()) return kSystemFailed;
    length = std::max(length, static_cast<long>(v.value.name.size()));
  }
  // Adds room for the terminator, so the result can be passed as the size to EnumValue. A key
  // without values gives 1.
  ++length;
  return kSuccess;
}

long COposRegistry::GetMaxKeyLen(long& length) {
  length = 0;
  if (!open_) return kNotOpen;
  for (std::uint32_t i = 0;; ++i) {
    auto k = key_->EnumKey(i);
    if (k.code == platform::win::ERROR_NO_MORE_ITEMS) break;
    if (!k.ok()) return kSystemFailed;
    length = std::max(length, static_cast<long>(k.value.size()));
  }
  ++length;
  return kSuccess;
}

long COposRegistry::GetValueCount(long& count) {
  count = 0;
  if (!open_) return kNotOpen;
  auto info = key_->QueryInfo();
  if (!info.ok()) return kSystemFailed;
  count = static_cast<long>(info.value.values);
  return kSuccess;
}

long COposRegistry::GetKeyCount(long& count) {
  count = 0;
  if (!open_) return kNotOpen;
  auto info = key_->QueryInfo();
  if (!info.ok()) return kSystemFailed;
  count = static_cast<long>(info.value.subkeys);
  return kSuccess;
}

// Takes the first word off a list separated by zero bytes: "ab", zero, "cd" gives the word "ab"
// and leaves "cd". An empty word marks the end and clears whatever remains.
void COposRegistry::GetFirstWord(std::string& list, std::string& word) {
  const std::size_t zero = list.find('\0');
  word = list.substr(0, zero);
  if (word.empty()) {
    list.clear();
    return;
  }
  list.erase(0, zero == std::string::npos ? list.size() : zero + 1);
}

// Writes each value as soon as it is read, so an error part way leaves the earlier ones in the
// registry. A null section means all listed sections and a null key means all keys of a section;
// everything goes into the one open key, whatever section it came from.
long COposRegistry::ImportRegistry(const char* file, const char* section, const char* key) {
  if (!open_) return kNotOpen;
  if (!writable_) return kReadOnly;
  const Profile profile = Profile::Read(file);
  std::vector<std::string> names;
  for (const auto& s : profile.sections) names.push_back(s.name);
  names = Fitting(names, 2048);
  std::size_t listed = 0;
  for (const std::string& n : names) listed += n.size() + 1;
  // The sum is 1 only for a single section with an empty name. With no sections at all it is 0,
  // and if the caller named none either, the loops have nothing to do and the result is kSuccess.
  if (listed == 1) return kRefused;
  std::vector<std::string> wanted;
  if (section != nullptr) {
    wanted.push_back(section);
  } else {
    wanted = names;
  }
  for (const std::string& name : wanted) {
    const Profile::Section* s = profile.Find(name);
    std::vector<std::string> keys;
    if (key != nullptr) {
      keys.push_back(key);
    } else {
      if (s == nullptr || s->entries.empty()) return kRefused;
      for (const auto& e : s->entries) keys.push_back(e.key);
      keys = Fitting(keys, 5120);
    }
    for (const std::string& k : keys) {
      std::string value = kEmptyValue;
      if (s != nullptr) {
        for (const auto& e : s->entries) {
          if (SameNoCase(e.key, k)) {
            // The first entry with the name wins, and a value is cut to 1023 characters. A key
            // listed twice is written twice with that same first value.
            value = e.value.substr(0, 1023);
            break;
          }
        }
      }
      if (value == kEmptyValue) return kRefused;
      COposMisc::DeleteINFComment(value);
      if (const long rc = WriteKeyValue(k.c_str(), value.c_str()); rc != kSuccess) return rc;
    }
  }
  return kSuccess;
}

long COposRegistry::WriteKeyValue(const char* name, const char* text) {
  if (!open_) return kNotOpen;
  if (!writable_) return kReadOnly;
  std::string value;
  // The type number picks the conversion: 0 is decimal, 1 hexadecimal, 2 a byte list, and the rest
  // is stored as text.
  switch (COposMisc::GetINFType(text != nullptr ? text : "", value)) {
    case 0:
      return SetValue(name, static_cast<unsigned long>(static_cast<std::uint32_t>(ToLong32(value, 10))));
    case 1:
      return SetValue(name, static_cast<unsigned long>(static_cast<std::uint32_t>(ToLong32(value, 16))));
    case 2: {
      unsigned char* data = nullptr;
      long length = 0;
      const long rc = ConvStrToBin(value, data, length);
      const long written = rc == kSuccess ? SetValue(name, data, length) : rc;
      // Freed on both outcomes, since ConvStrToBin can refuse after it has allocated the buffer.
      FreeBuffer(data);
      return written;
    }
    default:
      return SetValue(name, value.c_str());
  }
}

long COposRegistry::ConvStrToBin(std::string text, unsigned char*& data, long& length) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  length = 0;
  FreeBuffer(data);
  data = nullptr;
  if (text.empty()) return kSuccess;
  // One more than the number of commas is an upper bound for the bytes. "1,FF" has one comma, so
  // two bytes are reserved and filled with 0x01 and 0xff.
  const std::size_t items = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
  data = reinterpret_cast<unsigned char*>(new char[items]);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t comma = text.find(',', pos);
    const std::string item = Trim(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    // An empty item is allowed only at the very end, so "01,ff," gives two bytes while "01,,02" is
    // refused. On refusal, length holds the count converted so far and the caller must still free
    // data.
    if ((item.empty() && comma != std::string::npos) || item.size() > 2) return kRefused;
    if (item.empty()) break;
    for (char c : item) {
      if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return kRefused;
    }
    data[length++] = static_cast<unsigned char>(std::strtoul(item.c_str(), nullptr, 16));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return kSuccess;
}

// ---- COposMisc ----

namespace {

// The highest number after `prefix` in the text values of a key of the local machine.
long HighestInValues(const char* key_path, const char* prefix, bool at_start) {
  auto key = RegKey::Open(Hive::kLocalMachine, key_path, platform::win::KEY_READ);
  if (!key.ok()) return 0;
  long highest = 0;
  for (std::uint32_t i = 0;; ++i) {
    auto v = key.value.EnumValue(i);
    if (!v.ok()) break;
    if (v.value.type != RegType::kString) continue;
    std::string text = v.value.data;
    // Stored text can include its terminator, which is dropped before the search.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    const std::size_t at = text.find(prefix);
    // With at_start the prefix must open the text, as in "COM3"; otherwise it may follow other
    // text, as in "\DosDevices\LPT1", which gives 1.
    if (at == std::string::npos || (at_start && at != 0)) continue;
    highest = std::max(highest, std::strtol(text.c_str() + at + std::strlen(prefix), nullptr, 10));
  }
  return highest;
}

}  // namespace

long COposMisc::GetComMax() { return HighestInValues("Hardware\\DeviceMap\\SerialComm", "COM", true); }

long COposMisc::GetLptMax() {
  long highest = HighestInValues("Hardware\\DeviceMap\\PARALLEL PORTS", "LPT", false);
  auto root = RegKey::Open(Hive::kLocalMachine, "Enum\\Root", platform::win::KEY_READ);
  if (!root.ok()) return highest;
  // Looks two levels down, at the children of each key under Enum\Root. A key that can't be opened
  // ends the walk with the highest number found so far.
  for (std::uint32_t i = 0;; ++i) {
    auto name = root.value.EnumKey(i);
    if (!name.ok()) break;
    auto sub = root.value.OpenSubKey(name.value, platform::win::KEY_READ);
    if (!sub.ok()) break;
    for (std::uint32_t j = 0;; ++j) {
      auto device = sub.value.EnumKey(j);
      if (!device.ok()) break;
      const std::string& d = device.value;
      // A name such as "LPTX" passes this test but converts to 0, which can't raise the maximum.
      if (d.size() > 3 && d.compare(0, 3, "LPT") == 0) {
        highest = std::max(highest, std::strtol(d.c_str() + 3, nullptr, 10));
      }
    }
  }
  return highest;
}

namespace settingskit {
bool AdminFor(unsigned effective_uid, const std::vector<unsigned>& groups, bool group_configured,
              unsigned configured_gid) {
  if (effective_uid == 0) return true;
  // The flag is needed because 0 is a real group id: without it, an unset group would match any
  // process in group 0.
  return group_configured && std::find(groups.begin(), groups.end(), configured_gid) != groups.end();
}
}  // namespace settingskit

int COposMisc::IsAdmin() {
  // The effective group is added by hand, since getgroups need not include it.
  std::vector<unsigned> groups{static_cast<unsigned>(::getegid())};
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> more(static_cast<std::size_t>(n));
    // The group list can change between the two calls. If the counts differ, only the effective
    // group is used.
    if (::getgroups(n, more.data()) == n) groups.insert(groups.end(), more.begin(), more.end());
  }
  bool configured = false;
  unsigned gid = 0;
  if (const char* name = std::getenv("KJ_ADMIN_GROUP"); name != nullptr && *name != '\0') {
    // A variable that is unset, empty or names an unknown group leaves configured false, so only
    // user id 0 then counts.
    if (const struct group* g = ::getgrnam(name)) {
      configured = true;
      gid = static_cast<unsigned>(g->gr_gid);
    }
  }
  return settingskit::AdminFor(static_cast<unsigned>(::geteuid()), groups, configured, gid) ? 1 : 0;
}

int COposMisc::IsValidPath(const char* path) {
  if (path == nullptr) return 0;
  const std::string p = path;
  // Demands a letter, a colon and a backslash, so relative and network paths give 0.
  if (p.size() < 3 || p[1] != ':' || p[2] != '\\' || !std::isalpha(static_cast<unsigned char>(p[0]))) return 0;
  std::error_code ec;
  // Only the drive root has to exist. The remainder is checked for its form alone, so "C:\new\dir"
  // can pass before it is created.
  if (!std::filesystem::is_directory(platform::win::ToNativePath(p.substr(0, 3)), ec)) return 0;
  const std::string rest = p.substr(3);
  if (rest.empty()) return 1;
  // A closing backslash is accepted just for the bare drive root, handled above; "C:\a\" gives 0.
  if (rest.front() == '\\' || rest.back() == '\\') return 0;
  if (rest.find_first_of("*?<>|/;:,\"") != std::string::npos) return 0;
  if (rest.find("\\\\") != std::string::npos) return 0;
  return 1;
}

int COposMisc::GetOSBuildStamp(OSBuildStamp& record) {
  std::memset(&record, 0, sizeof record);
  record.size = sizeof record;
  struct utsname u{};
  if (::uname(&u) != 0) return 0;
  unsigned major = 0, minor = 0, build = 0;
  // Fields that can't be read keep their 0. A release such as "6.1.0-13-amd64" gives 6, 1 and 0,
  // and the rest is ignored.
  std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
  record.major = major;
  record.minor = minor;
  record.build = build;
  record.platformId = 2;  // the NT line: a multi-user system with access control
  const std::string csd = std::string(u.sysname) + " " + u.release;
  // Copies at most 127 characters; the last byte is still 0 from the memset, so longer text is cut
  // but terminated.
  std::strncpy(record.csdVersion, csd.c_str(), sizeof record.csdVersion - 1);
  return 1;
}

std::string COposMisc::ConvertConstName(long code) {
  static constexpr const char* kNames[] = {
      "OPOS_E_CLOSED", "OPOS_E_CLAIMED", "OPOS_E_NOTCLAIMED", "OPOS_E_NOSERVICE",
      "OPOS_E_DISABLED", "OPOS_E_ILLEGAL", "OPOS_E_NOHARDWARE", "OPOS_E_OFFLINE",
      "OPOS_E_NOEXIST", "OPOS_E_EXISTS", "OPOS_E_FAILURE", "OPOS_E_TIMEOUT",
      "OPOS_E_BUSY", "OPOS_E_EXTENDED"};
  if (code == 0) return "OPOS_SUCCESS";
  // The range must match the 14 names: 101 maps to index 0 and 114 to index 13. Other codes are
  // shown as numbers, so 115 gives "115 (0x00000073)".
  if (code >= 101 && code <= 114) return kNames[code - 101];
  char text[48];
  std::snprintf(text, sizeof text, "%ld (0x%.8lx)", code, static_cast<unsigned long>(code));
  return text;
}

void COposMisc::DeleteINFComment(std::string& line) {
  // Text wrapped in quotes as a whole is kept as it is, because GetINFType needs both quotes to
  // recognise it as text.
  if (line.empty() || (line.size() >= 2 && line.front() == '"' && line.back() == '"')) return;
  int quotes = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A semicolon between the first and second quote doesn't start a comment, so "a;b" ; note is
    // cut to "a;b". The search ends at the third quote, and later semicolons stay.
    if (line[i] == '"' && ++quotes == 3) break;
    if (line[i] == ';' && quotes != 1) {
      line.resize(i);
      break;
    }
  }
  line = Trim(line);
}

long COposMisc::GetINFType(std::string text, std::string& value) {
  // Tested before the colon, so a quoted "int:5" is stored as that text and not as a number.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    value = text.substr(1, text.size() - 2);
    return 3;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    value = text;
    // Without a type prefix, only unsigned digits count as a number, so "-5" is text while
    // "int:-5" is a number.
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    return digits ? 0 : 3;
  }
  std::string type = Trim(text.substr(0, colon));
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string rest = Trim(text.substr(colon + 1));
  // The comma operator stores the value first and then returns the type number after it.
  if (type == "int") return value = rest, 0;
  if (type == "dword") return value = rest, 1;
  if (type == "hex") return value = rest, 2;
  if (type == "string") return value = rest, 3;
  // An unknown word before the colon belongs to the value, so "C:\data" is kept whole as text.
  value = text;
  return 3;
}

// Writes the list form that ConvStrToBin reads, without the "hex:" prefix: the bytes 1 and 255
// give "01,ff", and no bytes give an empty string.
std::string COposMisc::ConvBinToStr(const std::vector<unsigned char>& bytes) {
  std::string out;
  char hex[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    if (i != 0) out += ',';
    out += hex;
  }
  return out;
}
