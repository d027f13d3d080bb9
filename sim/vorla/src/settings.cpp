#include "sim/vorla/settings.h"

#include <string>

#include "platform/win/registry.h"

namespace sim::vorla {

using platform::win::Hive;
using platform::win::RegKey;

namespace {
std::string DeviceKey(std::string_view device_name) {
  return std::string(kDriverRoot) + "\\" + std::string(kDevicesKey) + "\\" +
         std::string(device_name);
}
}  // namespace

std::int32_t InstallDevice(std::string_view device_name, std::string_view port_name) {
  auto key = RegKey::Create(Hive::kLocalMachine, DeviceKey(device_name));
  if (!key.ok()) return key.code;
  return key.value.SetString(kPortNameValue, port_name);
}

std::int32_t SetDeviceNumber(std::string_view device_name, std::string_view subkey,
                             std::string_view value_name, std::uint32_t number) {
  auto key = RegKey::Create(Hive::kLocalMachine,
                            DeviceKey(device_name) + "\\" + std::string(subkey));
  if (!key.ok()) return key.code;
  return key.value.SetDword(value_name, number);
}

namespace {
platform::win::RegResult<RegKey> VersionKey() {
  return RegKey::Create(Hive::kLocalMachine,
                        std::string(kDriverRoot) + "\\UnitFacts\\InstalledOption\\Version1.00");
}
}  // namespace

std::int32_t SetDriverVersion(std::uint32_t number) {
  auto key = VersionKey();
  if (!key.ok()) return key.code;
  return key.value.SetDword("DriverVersion", number);
}

std::int32_t SetDriverVersionText(std::string_view text) {
  auto key = VersionKey();
  if (!key.ok()) return key.code;
  return key.value.SetString("DriverVersion", text);
}

std::int32_t SetLogInfo(std::uint32_t enabled, std::string_view file_name, std::uint32_t size_mb,
                        std::string_view version) {
  auto key = RegKey::Create(Hive::kLocalMachine, std::string(kDriverRoot) + "\\LogInfo");
  if (!key.ok()) return key.code;
  std::int32_t rc = key.value.SetDword("LogEnabled", enabled);
  if (rc == 0) rc = key.value.SetString("LogFileName", file_name);
  if (rc == 0) rc = key.value.SetDword("LogFileSize", size_mb);
  if (rc == 0) rc = key.value.SetString("Version", version);
  return rc;
}

}  // namespace sim::vorla
