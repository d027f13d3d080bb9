// The agent's command pipe: its name, the frame assembly of what the client writes, and the
// interpreter that answers some requests itself and forwards the others to the scanner.
//
// The pipe is a Unix-domain socket in a folder only the user can enter; the Windows-style pipe
// name that KVXSORLAGENT_GetPipeID hands out ("\\.\pipe\Command_Pipe" + device path) maps to the
// socket path in PipeSocketPath alone, which the driver's side uses too.
//
// Thread safety: a FrameAssembler and a CommandInterpreter belong to the pipe thread; the status
// word they read has its own lock (shared with the status thread and the exports).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KVXSorl_AgentDll/UsbLink.h"

namespace kvxsorl {

inline constexpr const char* kPipePrefix = "\\\\.\\pipe\\Command_Pipe";

std::string PipeNameFor(const std::string& device_path);
// The folder of the agent's sockets ($XDG_RUNTIME_DIR/kj-pipes, else /tmp/kj-pipes-<uid>),
// created with mode 0700 and refused when another user owns it or others may enter it.
std::optional<std::filesystem::path> PipeFolder();
// The socket of a pipe name: the folder, then the name's letters and digits (others as '_'),
// cut with a hash of the whole name so that the path fits a socket address.
std::optional<std::filesystem::path> PipeSocketPath(const std::string& pipe_name);

// The agent's reply codes, by the family's names (TarnFrame/Frame.h).
inline constexpr std::uint8_t kDone = tarnx::kReplySuccess;
inline constexpr std::uint8_t kRejected = tarnx::kReplyRejected;
inline constexpr std::uint8_t kRefusedNow = tarnx::kReplyRefusedNow;
inline constexpr std::uint8_t kWriteFault = tarnx::kReplyWriteFault;
inline constexpr std::uint8_t kBadValue = tarnx::kReplyBadValue;
inline constexpr std::uint8_t kNotFromPipe = tarnx::kReplyNotFromPipe;

// Room of the prepared reply that the data items fill for read-back.
inline constexpr std::size_t kPreparedSize = 8192;

// Largest frame the length byte can announce (header, 255 data bytes, checksum); the assembler
// takes that much so that the byte stream stays in step.
inline constexpr std::size_t kLongestAnnouncedFrame = 261;
// Largest frame the agent takes: 249 data bytes. A longer one is refused as a bad frame (0xD1)
// and never reaches the request area of the exchange.
inline constexpr std::size_t kMaxRequestFrame = tarnx::kMaxCommandFrame;

// Collects request frames from the bytes read: bytes before a 0x02 are dropped; a frame ends at
// its announced length.
class FrameAssembler {
 public:
  // Feeds bytes; every frame completed is handed to `on_frame` in order.
  void Feed(const std::uint8_t* bytes, std::size_t n,
            const std::function<void(const std::uint8_t*, std::size_t)>& on_frame);
  bool incomplete() const { return count_ > 0; }
  void Reset() { count_ = 0; }

 private:
  std::uint8_t request_[270] = {};
  std::size_t count_ = 0;
};

// The 6-byte reply to an incomplete frame that timed out.
std::vector<std::uint8_t> TimedOutFrameReply();

// Status word of an open device: bits 0-3 context state (9 not running, 2 running), 4-7 the
// scanner module's state, 8-11 the printer module's.
class StatusWord {
 public:
  std::uint32_t Get() const { std::lock_guard l(mu_); return word_; }
  void Set(std::uint32_t w) { std::lock_guard l(mu_); word_ = w; }
  // Bits shift..shift+3 become `v`.
  void SetNibble(int shift, std::uint32_t v) {
    std::lock_guard l(mu_);
    word_ = (word_ & ~(0xFu << shift)) | (v & 0xFu) << shift;
  }
  // A document in progress or a print job (bit 0 of any nibble).
  static bool Busy(std::uint32_t w) { return (w & 0x11111111u) != 0; }

 private:
  mutable std::mutex mu_;
  std::uint32_t word_ = 9;
};

class ScannerModule;
class PrinterModule;

// What the interpreter reaches of an open device beyond its link; without them the image
// streams, exercises and the franker are answered as absent.
struct DeviceModules {
  ScannerModule* scanner = nullptr;
  PrinterModule* printer = nullptr;
  // Run after every forwarded exchange: wakes the status thread and waits for its poll.
  std::function<void()> after_forward;
};

struct DeviceFacts {
  std::uint8_t model = 0;
  std::uint16_t vendor_id = 0, product_id = 0, release = 0;
};

class CommandInterpreter {
 public:
  CommandInterpreter(UsbLink* link, StatusWord* status, const DeviceFacts& facts)
      : link_(link), status_(status), facts_(facts) {}

  void AttachModules(DeviceModules modules) { modules_ = std::move(modules); }

  // One request frame in, one reply frame out; empty when a forwarded exchange failed.
  std::vector<std::uint8_t> Interpret(const std::uint8_t* frame, std::size_t length);

  // Event-flag word ANDed into the status reply (bytes 3-6).
  std::atomic<std::uint32_t> event_flags{0xFFFFFE7Fu};

 private:
  std::vector<std::uint8_t> Forward(const std::uint8_t* frame, std::size_t length);
  std::vector<std::uint8_t> DataItem(std::uint8_t cmd, std::uint8_t id,
                                     const std::vector<std::uint8_t>& d);
  std::vector<std::uint8_t> ReadBack(std::uint8_t cmd, std::uint8_t id,
                                     const std::vector<std::uint8_t>& d);
  std::vector<std::uint8_t> MemoryItem(const std::uint8_t* frame, std::size_t length,
                                       const std::vector<std::uint8_t>& d);
  std::vector<std::uint8_t> ComponentQuery(std::uint8_t cmd, std::uint8_t id,
                                           const std::vector<std::uint8_t>& d);
  std::vector<std::uint8_t> ModuleAction(std::uint8_t cmd, std::uint8_t id, std::uint16_t key,
                                         const std::vector<std::uint8_t>& d);
  std::vector<std::uint8_t> ModuleData(std::uint8_t cmd, std::uint8_t id, std::uint16_t key);
  std::vector<std::uint8_t> Prepared(std::uint8_t cmd, std::uint8_t id, std::uint16_t key,
                                     std::int32_t kind);
  // Waits for the franker's job (`wait`: up to 50 polls); true when none is left.
  bool SettlePrinter(bool wait);
  void UpdatePrinterNibble();

  UsbLink* link_;
  StatusWord* status_;
  DeviceFacts facts_;
  DeviceModules modules_;
  // Prepared reply of the data items (0x30) for read-back (0x31), at most 8192 bytes.
  std::vector<std::uint8_t> prepared_;
  std::int32_t prepared_key_ = -1;
  std::int32_t prepared_kind_ = -1;
};

}  // namespace kvxsorl
