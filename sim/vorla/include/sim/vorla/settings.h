// Where the simulated settings module (HiveAccess) keeps the first family's driver settings in
// the registry stand-in, and a helper that installs a device the way the maker's set-up would.
//
//   HKLM\SOFTWARE\VORLA\QK-LEDG2\R4200                  the driver's settings root
//        LogInfo\ LogEnabled, LogFileName, LogFileSize, Version
//        UnitFacts\InstalledOption\Version1.00\ DriverVersion (number or text)
//        Devices\<device name>\ PortName (text)
//        Devices\<device name>\CheckScanner\ DefaultThickness, CheckThickness, ...
#pragma once

#include <cstdint>
#include <string_view>

namespace sim::vorla {

inline constexpr std::string_view kDriverRoot = "SOFTWARE\\VORLA\\QK-LEDG2\\R4200";
inline constexpr std::string_view kDevicesKey = "Devices";
inline constexpr std::string_view kPortNameValue = "PortName";

// Creates Devices\<name> with its port name; 0 or a registry error.
std::int32_t InstallDevice(std::string_view device_name, std::string_view port_name);
// Writes a number under Devices\<name>\<subkey> (created when missing).
std::int32_t SetDeviceNumber(std::string_view device_name, std::string_view subkey,
                             std::string_view value_name, std::uint32_t number);
// The installed driver version ("DriverVersion" under UnitFacts\InstalledOption\Version1.00 of
// the driver root), as a number or as a text.
std::int32_t SetDriverVersion(std::uint32_t number);
std::int32_t SetDriverVersionText(std::string_view text);
// The LogInfo values of the driver root.
std::int32_t SetLogInfo(std::uint32_t enabled, std::string_view file_name, std::uint32_t size_mb,
                        std::string_view version);

}  // namespace sim::vorla
