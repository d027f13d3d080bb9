/*
 * Moves the device's settings between the registry and an OposDeviceConfig, then decides which
 * connection they describe. Reading goes from ReadDeviceConfig, which opens the key, to
 * ReadDeviceValues, which sees only a reader callback and so does not depend on where the values
 * come from. WriteDeviceKey creates the same key with every value the reading requires, and
 * DeleteDeviceKey removes it. DetectUsbDriver and UseSerialSettings work on the filled config:
 * either one clears the three connection flags first and leaves at most one set.
 */
#include "KVXSO/OposDeviceConfig.h"

#include <cstring>

#include "platform/win/registry.h"
#include "platform/win/win_error.h"

namespace KVXSO {
namespace {

namespace win = platform::win;
using kj::base::Status;

constexpr char kSource[] = "KVXSO.OposDeviceConfig";
// Each value is read into a buffer of this many bytes first, as the original did.
constexpr std::size_t kReadBuffer = 100;
// WriteDeviceKey stores this text and ReadDeviceValues reads it back as a required value, so it
// has to fit both kReadBuffer and kLongFieldChars.
constexpr char kDescription[] = "OPOS MICR/Image Scanner Service Object, (C) KVX";

Status Failed(std::int32_t code, std::string what) {
  return Status(code, kSource, std::move(what));
}

// A text value read into the 100-byte buffer, then into a field of `field_chars` characters and
// its closing zero: a value that fits neither is refused.
Status ReadText(const DeviceValueReader& read, std::string_view name, std::size_t field_chars,
                std::string& out) {
  auto value = read(name, kReadBuffer);
  // Tested ahead of the general failure, which would otherwise report an overlong value as
  // missing.
  if (value.code == win::ERROR_MORE_DATA) {
    return Failed(win::ERROR_MORE_DATA, std::string(name) + " is longer than its buffer");
  }
  if (!value.ok()) return Failed(value.code, std::string(name) + " is missing");
  if (value.value.type != win::RegType::kString && value.value.type != win::RegType::kExpandString) {
    return Failed(win::ERROR_UNSUPPORTED_TYPE, std::string(name) + " is not a text");
  }
  // The data may include its terminator: the five bytes of "COM1" and its zero give four
  // characters. Without a zero, find returns npos and the data is taken whole.
  const std::string& data = value.value.data;
  const std::string text = data.substr(0, data.find('\0'));  // a C string ends at its zero
  if (text.size() > field_chars) {
    return Failed(win::ERROR_MORE_DATA, std::string(name) + " is longer than its field");
  }
  out = text;
  return Status();
}

// A 32-bit registry number: its first four bytes.
Status ReadNumber(const DeviceValueReader& read, std::string_view name, std::uint32_t& out) {
  // Every failure path returns before out is assigned. The optional settings rely on this to keep
  // their defaults.
  auto value = read(name, kReadBuffer);
  if (!value.ok()) return Failed(value.code, std::string(name) + " is missing");
  if (value.value.data.size() < 4) {
    return Failed(win::ERROR_INVALID_DATA, std::string(name) + " is not a number");
  }
  std::uint32_t n = 0;
  // Lowest byte first in the data, so the loop starts at the highest: EE 02 00 00 gives 0, 0, 2,
  // then 0x2EE = 750. The cast to an unsigned byte keeps a byte of 0x80 or more from
  // sign-extending over the upper bits.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<std::uint8_t>(value.value.data[i]);
  out = n;
  return Status();
}

}  // namespace

std::string DeviceKeyPath(std::string_view device_class, std::string_view device_name) {
  return std::string(kOposRoot) + "\\" + std::string(device_class) + "\\" +
         std::string(device_name);
}

Status ReadDeviceConfig(std::string_view device_class, std::string_view device_name,
                        OposDeviceConfig& config) {
  auto key = win::RegKey::Open(win::Hive::kLocalMachine, DeviceKeyPath(device_class, device_name),
                               win::KEY_READ);
  if (!key.ok()) return Failed(key.code, "no device key");
  const win::RegKey& opened = key.value;
  return ReadDeviceValues(
      [&opened](std::string_view name, std::size_t capacity) {
        return opened.QueryValue(name, capacity);
      },
      config);
}

// Texts, CmdRetries and ReadTimeOut are required, and the first that fails ends the read with its
// status. Fields read before it keep their new values, so after a failure config may be partly
// filled.
Status ReadDeviceValues(const DeviceValueReader& k, OposDeviceConfig& config) {
  const struct {
    const char* name;
    std::string* field;
    std::size_t chars;
  } kTexts[] = {
      {"PCCommPort", &config.PCCommPort, kShortFieldChars},
      {"USBSerialComm", &config.USBSerialComm, kShortFieldChars},
      {"PCCommStr", &config.PCCommStr, kShortFieldChars},
      {"Description", &config.Description, kLongFieldChars},
      {"Version", &config.Version, kLongFieldChars},
      {"PrinterCommStr", &config.PrinterCommStr, kShortFieldChars},
  };
  for (const auto& t : kTexts) {
    if (Status s = ReadText(k, t.name, t.chars, *t.field); !s.ok()) return s;
  }
  if (Status s = ReadNumber(k, "CmdRetries", config.CmdRetries); !s.ok()) return s;
  if (Status s = ReadNumber(k, "ReadTimeOut", config.ReadTimeOut); !s.ok()) return s;
  // Optional: a missing one keeps its default.
  ReadNumber(k, "DefaultConnectionType", config.DefaultConnectionType).IgnoreError();
  ReadNumber(k, "MsgThrottle", config.MsgThrottle).IgnoreError();
  ReadNumber(k, "DataThrottle", config.DataThrottle).IgnoreError();
  ReadNumber(k, "ComMsgRetryInterval", config.ComMsgRetryInterval).IgnoreError();
  ReadNumber(k, "PowerCycleTimeOut", config.PowerCycleTimeOut).IgnoreError();
  ReadNumber(k, "BootLoaderTimeOut", config.BootLoaderTimeOut).IgnoreError();
  // Read into a local first, so that a value at or above kMaxReadBuffer leaves the field as it
  // was. The number WriteDeviceKey stores equals that limit and therefore changes nothing here.
  std::uint32_t max_read = 0;
  if (ReadNumber(k, "MaxReadBufferSz", max_read).ok() && max_read < kMaxReadBuffer) {
    config.MaxReadBufferSz = max_read;
  }
  return Status();
}

Status WriteDeviceKey(std::string_view version, std::string_view module_path) {
  auto key = win::RegKey::Create(win::Hive::kLocalMachine,
                                 DeviceKeyPath(kDeviceClass, kDeviceName), win::KEY_ALL_ACCESS);
  if (!key.ok()) return Failed(key.code, "cannot create the device key");
  const win::RegKey& k = key.value;
  // kDifferent values belong to the installed service and are brought up to date on each call;
  // kMissing ones are settings that survive it. A PCCommPort changed to COM3 stays, while an older
  // Version is replaced.
  enum class When { kDifferent, kMissing };
  const struct {
    const char* name;
    std::string text;
    When when;
  } kTexts[] = {
      {"", std::string(kServiceProgId), When::kDifferent},
      {"Description", kDescription, When::kDifferent},
      {"Version", std::string(version), When::kDifferent},
      {"PCCommPort", "COM1", When::kMissing},
      {"USBSerialComm", "\\Device\\KvxSu0", When::kMissing},
      {"PCCommStr", "57600,N,8,1", When::kMissing},
      {"PrinterCommStr", "9600,E,7,1", When::kMissing},
      {"Service", std::string(module_path), When::kDifferent},
  };
  for (const auto& t : kTexts) {
    auto now = k.GetString(t.name);
    const bool write = t.when == When::kDifferent ? !now.ok() || now.value != t.text : !now.ok();
    // A failed write stops here with the values before it already stored. Calling again is
    // harmless, as values already in place are skipped.
    if (write && k.SetString(t.name, t.text) != win::ERROR_SUCCESS) {
      return Failed(win::ERROR_ACCESS_DENIED, std::string("cannot write ") + t.name);
    }
  }
  const struct {
    const char* name;
    std::uint32_t number;
  } kNumbers[] = {{"CmdRetries", 3}, {"ReadTimeOut", 750}, {"DefaultConnectionType", 0},
                  {"MaxReadBufferSz", kMaxReadBuffer}};
  for (const auto& n : kNumbers) {
    // Numbers follow the kMissing rule: one that can be read is kept, whatever it holds.
    if (k.QueryValue(n.name).ok()) continue;
    if (k.SetDword(n.name, n.number) != win::ERROR_SUCCESS) {
      return Failed(win::ERROR_ACCESS_DENIED, std::string("cannot write ") + n.name);
    }
  }
  return Status();
}

// Opens the class key because a subkey is deleted through its parent. A device key already gone
// counts as success, but a missing class key is an error.
Status DeleteDeviceKey() {
  auto key = win::RegKey::Open(win::Hive::kLocalMachine,
                               std::string(kOposRoot) + "\\" + std::string(kDeviceClass),
                               win::KEY_ALL_ACCESS);
  if (!key.ok()) return Failed(key.code, "no class key");
  const std::int32_t code = key.value.DeleteSubKey(kDeviceName);
  if (code != win::ERROR_SUCCESS && code != win::ERROR_FILE_NOT_FOUND) {
    return Failed(code, "cannot delete the device key");
  }
  return Status();
}

// Windows keeps the number of devices a driver currently serves in this key. A missing key or
// unreadable count gives 0, so a driver that is not installed looks the same as one with no
// device.
std::uint32_t CountDriverDevices(std::string_view service_name) {
  const std::string path = "system\\currentcontrolset\\services\\" + std::string(service_name) +
                           "\\enum";
  auto key = win::RegKey::Open(win::Hive::kLocalMachine, path, win::KEY_READ);
  if (!key.ok()) return 0;
  std::uint32_t count = 0;
  const win::RegKey& opened = key.value;
  const DeviceValueReader read = [&opened](std::string_view name, std::size_t capacity) {
    return opened.QueryValue(name, capacity);
  };
  if (!ReadNumber(read, "count", count).ok()) return 0;
  return count;
}

bool DetectUsbDriver(OposDeviceConfig& config) {
  config.usb_driver_present = config.agent_driver_present = config.serial_chosen = false;
  // Checked before the agent driver, so this one wins when both have devices.
  if (CountDriverDevices("uszk7") > 0 || CountDriverDevices("uszk7x64") > 0) {
    config.usb_driver_present = true;
    config.port_name = "KVX0";
    config.comm_settings = "115200,N,8,1";
    // Drops the serial settings read from the registry. UseSerialSettings copies this field, so
    // the config must be read again before switching to serial.
    config.PCCommStr.clear();
    config.device_control.clear();
    config.device_index = 0;
    return true;
  }
  // Only the flag and index are set on this path; port_name and comm_settings keep what they held.
  if (CountDriverDevices("REVOZERAZAD") > 0) {
    config.agent_driver_present = true;
    config.device_index = 0;
    return true;
  }
  return false;
}

// Needs PCCommPort and PCCommStr already read: with COM1 and 57600,N,8,1 these become the port
// name and its settings.
void UseSerialSettings(OposDeviceConfig& config) {
  config.usb_driver_present = config.agent_driver_present = config.serial_chosen = false;
  config.port_name = config.PCCommPort;
  config.comm_settings = config.PCCommStr;
  config.serial_chosen = true;
}

}  // namespace KVXSO
