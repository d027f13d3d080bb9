// SettingsKit: registry and system helpers for the maker's settings module.
//
// COposRegistry wraps one open key of the registry stand-in and knows the first family's
// settings layout under HKEY_LOCAL_MACHINE\SOFTWARE\VORLA\QK-LEDG2\R4200; it creates keys only
// inside that layout and can import values from an INF-style text file (read here, never run).
// COposMisc holds static helpers: highest serial and parallel port numbers, the administrator
// check, Windows path check, OS version, OPOS result names, INF line parsing, byte-array text.
//
// Texts are std::string (the original's CString); text and binary buffers handed out by
// GetValue are new[] arrays the caller frees with COposRegistry::FreeBuffer.
//
// Thread safety: one COposRegistry per thread; COposMisc from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define SETTINGSKIT_EXPORT __attribute__((visibility("default")))

struct HKEY__;
using HKEY = HKEY__*;
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003});

namespace platform::win {
class RegKey;
}

class SETTINGSKIT_EXPORT COposRegistry {
 public:
  enum Result : long {
    kSuccess = 0,
    kSystemFailed = 1,  // a registry call failed
    kRefused = 2,       // root or path not allowed, text that cannot be converted, nothing found
    kNotOpen = 3,
    kReadOnly = 4,
    kNoMoreItems = 5,
  };
  static constexpr const char* kSettingsRoot = "SOFTWARE\\VORLA\\QK-LEDG2\\R4200";

  COposRegistry();
  COposRegistry(const char* key, const char* subkey, int create);
  COposRegistry(HKEY root, const char* key, const char* subkey, int create);
  // A copy reopens the same path with the same rights (each object owns its own key).
  COposRegistry(const COposRegistry& other);
  COposRegistry& operator=(const COposRegistry& other);
  virtual ~COposRegistry();

  long Open(HKEY root, const char* key, const char* subkey, int create);
  long Open(const char* key, const char* subkey, int create);
  long Close();

  long GetValue(const char* name, unsigned long& value);
  long GetValue(const char* name, char*& text);
  long GetValue(const char* name, unsigned char*& data, long& length);
  long SetValue(const char* name, const char* text);
  long SetValue(const char* name, unsigned long value);
  long SetValue(const char* name, unsigned char* data, long length);
  long EnumValue(long index, char* name, long size);
  long EnumKey(long index, char* name, long size);
  long DeleteValue(const char* name);
  long DeleteKey(const char* subkey, int self);
  long GetMaxValueLen(long& length);
  long GetMaxKeyLen(long& length);
  long ImportRegistry(const char* file, const char* section, const char* key);

  static void FreeBuffer(void* buffer);
  bool is_open() const { return open_; }
  const std::string& path() const { return path_; }

 protected:
  long GetSubKey(const char* key, const char* subkey, std::string& path, int create);
  long OpenEx(const char* path, int create);
  long GetValueCount(long& count);
  long GetKeyCount(long& count);
  static void GetFirstWord(std::string& list, std::string& word);
  long WriteKeyValue(const char* name, const char* text);
  static long ConvStrToBin(std::string text, unsigned char*& data, long& length);

 private:
  long OpenPath(HKEY root, const std::string& path, int create);

  bool open_ = false;
  bool writable_ = false;
  platform::win::RegKey* key_ = nullptr;
  std::string keyText_, subkeyText_, path_;
  HKEY root_ = HKEY_LOCAL_MACHINE;
};

// The system's OS version record (148 bytes).
struct OSBuildStamp {
  std::uint32_t size;
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t build;
  std::uint32_t platformId;
  char csdVersion[128];
};
static_assert(sizeof(OSBuildStamp) == 148);

class SETTINGSKIT_EXPORT COposMisc {
 public:
  COposMisc() = default;
  COposMisc(const COposMisc&) = default;
  COposMisc& operator=(const COposMisc&) = default;
  virtual ~COposMisc() = default;

  static long GetComMax();
  static long GetLptMax();
  // 1 when the process runs with administrator rights: effective user id 0, or membership of
  // the group named by KJ_ADMIN_GROUP; 0 otherwise and on any failure.
  static int IsAdmin();
  static int IsValidPath(const char* path);
  static int GetOSBuildStamp(OSBuildStamp& record);
  static std::string ConvertConstName(long code);
  static void DeleteINFComment(std::string& line);
  static long GetINFType(std::string text, std::string& value);
  static std::string ConvBinToStr(const std::vector<unsigned char>& bytes);
};

namespace settingskit {
// The administrator decision, apart from where its facts come from.
SETTINGSKIT_EXPORT bool AdminFor(unsigned effective_uid, const std::vector<unsigned>& groups,
                                 bool group_configured, unsigned configured_gid);
}  // namespace settingskit
