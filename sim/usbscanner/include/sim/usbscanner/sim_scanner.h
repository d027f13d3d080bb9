// A simulated newer-family scanner at the USB level, and a simulated bus that carries it behind
// the USB seam (platform/devices/usb.h).
//
// The scanner has the two bulk command endpoints 0x01/0x81, and in application mode with
// alternate setting 1 the four isochronous data endpoints 0x82..0x88. It reads command frames as
// the real one does (start byte, length, checksum; a broken frame gets no reply), answers the
// agent's local sub-commands (command 0x0A), the memory read (0x35) and whatever scanner commands
// a test scripts. It starts in boot-loader mode (0xBB) or application mode (0xFF); releasing the
// front end's CPU after a code load makes it leave the bus and come back in the mode the code
// selects (re-enumeration).
//
// Faults are counted: each armed fault applies to the next replies, one per reply.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/usb.h"

namespace sim::usbscanner {

inline constexpr std::uint8_t kModeBootLoader = 0xBB;
inline constexpr std::uint8_t kModeApplication = 0xFF;
inline constexpr std::uint8_t kLocalCommand = 0x0A;
inline constexpr std::uint8_t kMemoryReadCommand = 0x35;
inline constexpr std::uint32_t kMemorySize = 0x8000;
inline constexpr std::uint32_t kWritableStart = 0x3000;
// A local reply travels in one 64-byte packet: a frame of at most 58 data bytes.
inline constexpr std::size_t kMaxLocalReplyData = 58;
// Reply code of a refused or unknown request.
inline constexpr std::uint8_t kRefused = 0xDC;

struct Identity {
  std::string path = "usb:sim-1";
  std::uint16_t vendor_id = 0x0E1A;
  std::uint16_t product_id = 0x0005;
  std::uint16_t release = 0x0100;
  std::uint8_t model = 1;
  std::string serial = "KX0000000001";  // at most 13 characters (record bytes 22-34)
  std::uint32_t firmware_version = 0x07021300;
  std::uint8_t fpga_version = 0x66;
  std::uint8_t board = 0x05;
};

struct Faults {
  int drop_replies = 0;       // reply never sent
  int late_replies = 0;       // reply sent after late_by
  std::chrono::milliseconds late_by{600};
  int wrong_id_echo = 0;      // id echo off by one
  int bad_checksum = 0;       // checksum's low byte flipped
  int error_replies = 0;      // reply code error_code, no data
  std::uint8_t error_code = 0xD3;
  bool remove_on_next_command = false;  // leaves the bus instead of answering
};

class SimUsbBus;

class SimScanner {
 public:
  using CommandHandler =
      std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& data,
                                              std::uint8_t* reply_code)>;

  explicit SimScanner(Identity identity, std::uint8_t mode = kModeApplication);

  const Identity& identity() const { return identity_; }
  std::uint8_t mode() const;
  bool fpga_configured() const;
  bool removed() const;

  void set_faults(const Faults& f);
  // A scanner command's answer (reply data; `reply_code` starts at 0x10).
  void Script(std::uint8_t command, CommandHandler handler);

  // Device memory and registers as the firmware sees them.
  std::vector<std::uint8_t> Memory(std::uint32_t address, std::uint32_t count) const;
  void SetMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  std::uint8_t Register(std::uint8_t r) const;
  void SetRegister(std::uint8_t r, std::uint8_t value);
  // The hardware configuration record's byte `n` (component n of the component list).
  void SetHardwareByte(std::size_t n, std::uint8_t value);

  // Bytes offered on data endpoint index 0..3 (isochronous packets of 512 bytes).
  void QueueStream(int index, const std::vector<std::uint8_t>& bytes);

  // Every frame the scanner received, in order (command frames as sent).
  std::vector<std::vector<std::uint8_t>> received() const;
  // Bytes of the FPGA image received since the last start (sub-commands 1 and 2).
  std::vector<std::uint8_t> fpga_image() const;
  // Code bytes written through the control endpoint while the CPU was held, by address.
  std::map<std::uint16_t, std::vector<std::uint8_t>> loaded_code() const;
  // What the next code load into the boot loader starts: the mode and the firmware version it
  // reports. (A code load into the application always brings the boot loader back.)
  void set_after_load(std::uint8_t mode, std::uint32_t firmware_version);

 private:
  friend class SimUsbBus;
  friend class SimUsbDevice;

  // Bus side.
  void HandleOut(const std::vector<std::uint8_t>& frame);
  platform::devices::usb::UsbResult ReadIn(std::span<std::uint8_t> buffer,
                                           std::uint32_t timeout_ms, std::size_t* got);
  platform::devices::usb::UsbResult ReadStream(int index, std::span<std::uint8_t> buffer,
                                               std::uint32_t timeout_ms,
                                               std::vector<platform::devices::usb::IsoPacket>* p);
  platform::devices::usb::UsbResult Control(const platform::devices::usb::ControlRequest& r,
                                            std::span<const std::uint8_t> data, bool* reenumerate);
  void Abort(std::uint8_t endpoint);
  void MarkRemoved(bool removed);
  bool alt_setting_one() const;
  void set_alt_setting(int s);

  std::vector<std::uint8_t> LocalReply(const std::vector<std::uint8_t>& data,
                                       std::uint8_t* code);
  std::vector<std::uint8_t> InfoRecord() const;
  std::vector<std::uint8_t> HardwareRecord() const;

  Identity identity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint8_t mode_;
  int alt_ = 0;
  bool removed_ = false;
  std::uint64_t generation_ = 0;  // bumped when it leaves the bus: old handles go dead
  std::uint64_t aborts_[5] = {};  // per data endpoint index 0..3, and 4 for 0x81
  bool fpga_configured_ = false;
  bool cpu_held_ = false;
  std::uint8_t after_load_mode_ = kModeApplication;
  std::uint32_t after_load_version_ = 0;
  Faults faults_;
  std::vector<std::uint8_t> memory_;
  std::uint8_t registers_[256] = {};
  std::uint8_t hardware_[64] = {};
  std::map<std::uint8_t, CommandHandler> handlers_;
  struct Pending {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point ready_at;
  };
  std::deque<Pending> in_;
  std::deque<std::uint8_t> streams_[4];
  std::vector<std::vector<std::uint8_t>> received_;
  std::vector<std::uint8_t> fpga_;
  std::map<std::uint16_t, std::vector<std::uint8_t>> code_;
};

// The simulated bus: scanners plugged in by the test, found by their identity's path.
class SimUsbBus : public platform::devices::usb::UsbBus {
 public:
  void Plug(std::shared_ptr<SimScanner> scanner);
  void Unplug(const std::string& path);

  platform::devices::usb::UsbResult Enumerate(
      std::vector<platform::devices::usb::UsbDeviceInfo>* devices) override;
  std::unique_ptr<platform::devices::usb::UsbDevice> Open(const std::string& path) override;
  void SetHotplugHandler(HotplugHandler handler) override;

  // Leave and come back (called by a scanner's device after its CPU is released).
  void Reenumerate(const std::shared_ptr<SimScanner>& scanner);

 private:
  void Notify(bool arrived, const platform::devices::usb::UsbDeviceInfo& info);
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<SimScanner>> scanners_;
  std::mutex handler_mu_;
  HotplugHandler handler_;
};

}  // namespace sim::usbscanner
