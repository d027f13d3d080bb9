// The OPOS device key of the MICR service object and its record in memory.
//
// The key: HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<name> (for this device
// MICR\DERODE). Its default value is the service object's ProgID, which the control object
// creates; the other values are the device's settings. The record holds the texts in fields of a
// fixed size (20 bytes for ports and settings, 100 for Description and Version, a closing zero
// included): a registry text longer than its field is refused, never cut or copied past it.
//
// Thread safety: a record belongs to one service object; the registry calls may run on any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/win/registry.h"

namespace KVXSO {

inline constexpr std::string_view kOposRoot = "SOFTWARE\\OLEforRetail\\ServiceOPOS";
inline constexpr std::string_view kDeviceClass = "MICR";
inline constexpr std::string_view kDeviceName = "DERODE";
inline constexpr std::string_view kServiceProgId = "KVXSO.DAZIDUZ";
// Characters a field holds before its closing zero.
inline constexpr std::size_t kShortFieldChars = 19;
inline constexpr std::size_t kLongFieldChars = 99;
// The largest read buffer a driver takes; a smaller registry value is used as it stands.
inline constexpr std::uint32_t kMaxReadBuffer = 253;

struct OposDeviceConfig {
  bool usb_driver_present = false;
  bool agent_driver_present = false;
  bool serial_chosen = false;
  std::string port_name;
  std::string comm_settings;
  std::string device_control;
  std::string PCCommPort = "COM1";
  std::string PCCommStr = "57600,N,8,1";
  std::string PrinterCommStr = "9600,E,7,1";
  std::string USBSerialComm = "\\Device\\KvxSu0";
  std::string Description = "[Error]";
  std::string Version = "[Error]";
  std::uint32_t ReadTimeOut = 750;
  std::uint32_t CmdRetries = 3;
  std::uint32_t MsgThrottle = 0;
  std::uint32_t DataThrottle = 10;
  std::uint32_t ComMsgRetryInterval = 10;
  std::uint32_t MaxReadBufferSz = kMaxReadBuffer;
  std::int32_t device_index = -1;
  std::uint32_t DefaultConnectionType = 0;  // 1: USB, anything else serial
  // Firmware download: how long the operator has for each half of the power cycle, and how long
  // the boot loader has to answer "***" (ms; 0 waits without limit; an abort ends every wait).
  std::uint32_t PowerCycleTimeOut = 120000;
  std::uint32_t BootLoaderTimeOut = 30000;
};

// "SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<name>".
std::string DeviceKeyPath(std::string_view device_class, std::string_view device_name);

// Reads the device key into `config`: the required values in their order (the first missing
// or oversized one ends the read with its failure; what was read before it stays), then the
// optional ones. Fails with ERROR_FILE_NOT_FOUND when the key or a required value is missing
// and ERROR_MORE_DATA when a text does not fit its field.
kj::base::Status ReadDeviceConfig(std::string_view device_class, std::string_view device_name,
                                  OposDeviceConfig& config);

// One value of the key by name, read into a buffer of `capacity` bytes (ERROR_MORE_DATA when it
// does not fit), as RegKey::QueryValue answers.
using DeviceValueReader = std::function<platform::win::RegResult<platform::win::RegValue>(
    std::string_view name, std::size_t capacity)>;
// The reading of ReadDeviceConfig once the key is open.
kj::base::Status ReadDeviceValues(const DeviceValueReader& read, OposDeviceConfig& config);

// Writes the OPOS key at registration: the ProgID, Description, Version and Service rewritten
// when different, the settings only when missing. The first failed write ends it (what was
// written stays).
kj::base::Status WriteDeviceKey(std::string_view version, std::string_view module_path);
// Deletes the device key (the class key stays).
kj::base::Status DeleteDeviceKey();

// The connection choices.
bool DetectUsbDriver(OposDeviceConfig& config);
void UseSerialSettings(OposDeviceConfig& config);
std::uint32_t CountDriverDevices(std::string_view service_name);

}  // namespace KVXSO
