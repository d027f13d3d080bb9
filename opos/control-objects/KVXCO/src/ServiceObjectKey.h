// Which service object a logical device name stands for: the OPOS device key under the MICR
// class, its default value (the ProgID), and one level of alias (a default value that names
// another device key of the class: that key's name is what the service object is opened with,
// and its default value is the ProgID).
//
// The registry is reached through a small reader so that the look-up can be tried on any
// contents (the fuzz target).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace KVXCO {

// Longest logical device name, default value and key path the control object takes.
inline constexpr std::size_t kMaxDeviceName = 99;
inline constexpr std::size_t kMaxKeyPath = 255;
// The default value is read into a buffer of this many bytes, its closing NUL included.
inline constexpr std::size_t kValueBuffer = 100;

class DeviceKeyReader {
 public:
  virtual ~DeviceKeyReader() = default;
  // Whether the key exists (HKEY_LOCAL_MACHINE).
  virtual bool KeyExists(std::string_view path) const = 0;
  // The key's default value as stored (its bytes, the closing NUL included), at most `capacity`
  // bytes; nothing when the key or the value is missing, or the value is not text, or longer.
  virtual std::optional<std::string> DefaultValue(std::string_view path,
                                                  std::size_t capacity) const = 0;
};

// The reader of the process's registry.
const DeviceKeyReader& RegistryDeviceKeyReader();

struct ServiceObjectName {
  std::string device_name;  // handed to OpenService
  std::string prog_id;
};

// The failure's code is the open result: 302 (no such device key, or a name or key path too
// long) or 303 (no usable default value). `device_name` is in the ANSI code page.
kj::base::StatusOr<ServiceObjectName> FindServiceObject(std::string_view device_name,
                                                        const DeviceKeyReader& reader);

}  // namespace KVXCO
