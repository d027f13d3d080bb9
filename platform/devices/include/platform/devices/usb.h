// The USB seam: what the scanner agent needs of a USB stack, and nothing more. Two back ends
// implement it: libusb for real devices (MakeLibusbBus) and the simulated scanner of
// sim/usbscanner for tests and demos.
//
// A device is named by its path, a text the back end makes (libusb: "usb:<bus>-<port>.<port>..."
// from the physical ports, stable while the device stays plugged in). Bulk IN endpoints read as a
// byte stream: a read returns what has arrived, up to the count asked for, after waiting at most
// the time-out for the first byte; bytes the caller did not take stay for the next read. A
// time-out of 0 means "do not wait" (a poll) in every back end.
//
// Thread safety: a UsbBus and its devices may be used from several threads; transfers on one
// endpoint must not overlap (the agent's endpoint locks see to it). A device whose hardware went
// away answers every call with kNoDevice, and a read blocked on it returns at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::devices::usb {

enum class [[nodiscard]] UsbResult {
  kOk,
  kTimeout,      // nothing (or not all) arrived in time
  kNoDevice,     // the device was removed or closed
  kNotFound,     // no such endpoint, setting or path
  kStall,        // the device refused the request
  kOverflow,     // the device sent more than the transfer could hold
  kIo,           // any other failure
};

const char* UsbResultName(UsbResult r);

// Endpoint transfer types (the low two bits of bmAttributes).
inline constexpr std::uint8_t kTransferControl = 0;
inline constexpr std::uint8_t kTransferIsochronous = 1;
inline constexpr std::uint8_t kTransferBulk = 2;
inline constexpr std::uint8_t kTransferInterrupt = 3;

struct UsbDeviceInfo {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t release = 0;  // bcdDevice
};

struct EndpointInfo {
  std::uint8_t address = 0;
  std::uint8_t transfer_type = 0;
  std::uint16_t max_packet_size = 0;
};

// One packet of an isochronous transfer: its status (0 good) and the bytes it carried, which
// sit in the transfer buffer at packet index * maximum packet size.
struct IsoPacket {
  int status = 0;
  std::uint32_t length = 0;
};

// A vendor request on the control endpoint (host to device, data stage optional).
struct ControlRequest {
  std::uint8_t request_type = 0x40;  // vendor, device, host to device
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
};

class UsbDevice {
 public:
  virtual ~UsbDevice() = default;
  virtual const UsbDeviceInfo& info() const = 0;
  // Endpoints of the current alternate setting.
  virtual std::optional<EndpointInfo> Endpoint(std::uint8_t address) const = 0;
  virtual UsbResult BulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                              std::uint32_t timeout_ms, std::size_t* written) = 0;
  virtual UsbResult BulkRead(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                             std::uint32_t timeout_ms, std::size_t* got) = 0;
  // One isochronous IN transfer into `buffer` (its size a multiple of the maximum packet size);
  // `packets` receives one entry per packet.
  virtual UsbResult IsoRead(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                            std::uint32_t timeout_ms, std::vector<IsoPacket>* packets) = 0;
  // Ends a transfer waiting on `endpoint` (it returns kTimeout).
  virtual void Abort(std::uint8_t endpoint) = 0;
  virtual UsbResult SetAlternateSetting(int setting) = 0;
  virtual UsbResult ResetPort() = 0;
  virtual UsbResult ControlWrite(const ControlRequest& request,
                                 std::span<const std::uint8_t> data,
                                 std::uint32_t timeout_ms) = 0;
};

class UsbBus {
 public:
  // arrived = true on arrival, false on removal.
  using HotplugHandler = std::function<void(bool arrived, const UsbDeviceInfo& device)>;

  virtual ~UsbBus() = default;
  virtual UsbResult Enumerate(std::vector<UsbDeviceInfo>* devices) = 0;
  // Opens the device whose path equals `path` exactly; nothing when there is none.
  virtual std::unique_ptr<UsbDevice> Open(const std::string& path) = 0;
  // One handler; an empty function removes it. Called on a thread of the back end.
  virtual void SetHotplugHandler(HotplugHandler handler) = 0;
};

// The libusb back end over the machine's buses; nothing when libusb cannot start.
std::unique_ptr<UsbBus> MakeLibusbBus();

}  // namespace platform::devices::usb
