// The first scanner family's USB kernel driver, as the port layer (LinkGate) sees it: the device
// interfaces of the driver's class, two pipes per device ("QK" commands and automatic replies,
// "DM" bulk data), and the driver's control codes on a pipe. Two back ends implement it: the
// simulated scanner of sim/ffusb (tests and demos) and MakeLibusbDriver for a real device.
//
// Results are Win32 error numbers, as the driver gave them: 0 success, 2 no such pipe or device
// (not ready yet), 87 a bad argument, 1 an unknown control code, 1167 the device is gone, 1460
// nothing arrived within the pipe's time-out.
//
// The process-wide driver (ProcessDriver) lives in this shared library, so that a port layer
// loaded by path and the test or simulator that installs a driver see the same one.
//
// Thread safety: a Driver and its pipes may be used from any thread. Close on a pipe ends a read
// that waits on it from another thread; the pipe object stays valid until destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::devices::ffdriver {

// The driver's device interface class.
inline constexpr std::string_view kInterfaceClass = "{5DD901C0-BCF4-11D1-9738-008029E6A5B3}";
inline constexpr std::string_view kCommandPipe = "QK";
inline constexpr std::string_view kDataPipe = "DM";

// Control codes the port layer and its callers send.
inline constexpr std::uint32_t kIoctlVersion = 0x222000;   // out 4 bytes: driver version
inline constexpr std::uint32_t kIoctlTimeouts = 0x222010;  // in 16 bytes: 4 x uint32 (ms)
inline constexpr std::uint32_t kIoctlStatus = 0x2220C0;    // out 2 bytes: bit 6 = ready
inline constexpr std::uint32_t kIoctlLink = 0x2220C4;      // out 2 bytes: link byte
inline constexpr std::uint32_t kIoctlRealTime = 0x2220C8;  // in 2 bytes: 02 00 on, 00 00 off
inline constexpr std::uint32_t kIoctlDevice = 0x2221FC;    // no data; the device core's own

inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kInvalidFunction = 1;
inline constexpr std::int32_t kNotFound = 2;
inline constexpr std::int32_t kInvalidParameter = 87;
inline constexpr std::int32_t kDeviceGone = 1167;
inline constexpr std::int32_t kTimeout = 1460;
// No back end could start (the Windows original: the device-installation library is missing).
inline constexpr std::int32_t kNoEnumerator = 0xFFFF;

class Pipe {
 public:
  virtual ~Pipe() = default;
  // Up to buffer.size() bytes of what has arrived, after waiting at most `timeout_ms` for the
  // first byte (kTimeout with *got = 0 when none came; 0 takes only what is there).
  virtual std::int32_t Read(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms,
                            std::size_t* got) = 0;
  virtual std::int32_t Write(std::span<const std::uint8_t> bytes, std::size_t* written) = 0;
  virtual std::int32_t IoControl(std::uint32_t code, std::span<const std::uint8_t> in,
                                 std::span<std::uint8_t> out, std::size_t* returned) = 0;
  // Ends waiting reads; every later call answers kDeviceGone.
  virtual void Close() = 0;
};

class Driver {
 public:
  // arrived = true on arrival, false on removal; called on a thread of the back end.
  using ChangeHandler = std::function<void(bool arrived, const std::string& path)>;

  virtual ~Driver() = default;
  // The present device interfaces of the class, in enumeration order.
  virtual std::int32_t Interfaces(std::vector<std::string>* paths) = 0;
  // Opens pipe `pipe` (kCommandPipe or kDataPipe) of the interface `path`.
  virtual std::int32_t OpenPipe(const std::string& path, std::string_view pipe,
                                std::unique_ptr<Pipe>* out) = 0;
  // One handler; an empty function removes it (and waits for a call in progress to end).
  virtual void SetChangeHandler(ChangeHandler handler) = 0;
};

// The driver of this process: the one installed last, else the libusb back end (made on first
// use; nullptr when libusb cannot start).
std::shared_ptr<Driver> ProcessDriver();
// Installs `driver` for the process; nullptr goes back to the default.
void SetProcessDriver(std::shared_ptr<Driver> driver);

// Real devices through libusb. A device counts as the scanner when its vendor and product ids
// are in KJ_FFUSB_IDS ("vvvv:pppp[,vvvv:pppp...]", hexadecimal); without that setting no device
// is taken. The command pipe is bulk OUT 0x01 / IN 0x81, the data pipe bulk IN 0x82; the
// driver's own codes (version, status, time-outs) are answered here, the link byte is bit 0 set
// while the device is present, and the real-time and device codes go to the device as vendor
// requests (request number: bits 2-9 of the code).
std::unique_ptr<Driver> MakeLibusbDriver();

}  // namespace platform::devices::ffdriver
