// The agent's link to one scanner: command frames on the bulk pair 0x01/0x81, register and
// device-memory access built on them, the three-copy counters, and the data streams on the
// isochronous endpoints 0x82, 0x84, 0x86, 0x88.
//
// The frame layout is the family's (TarnFrame/Frame.h); locally built frames
// take their ids from one 8-bit counter for the whole agent (1, 2, ... 255, 0, ...), apart from
// the driver's own ids 0..127 that pass through the pipe unchanged.
//
// Results are the agent's small negative codes (see LinkError); local commands return the
// scanner's reply code (0x10 success) unchanged.
//
// Thread safety: the pipe thread, the status thread and the stream readers share one link. The
// link mutex orders every command exchange (waited for at most 5 s); the link lock guards open,
// close and stop requests; each data endpoint admits one reader at a time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "TarnFrame/Frame.h"
#include "platform/devices/usb.h"
#include "platform/win/clock.h"

namespace kvxsorl {

namespace usb = platform::devices::usb;

enum LinkError : int {
  kLinkOk = 0,
  kBadArgument = -4,      // bad argument; device path not found
  kNotOpen = -5,          // link not open; endpoint missing
  kWriteFailed = -9,
  kReadFailed = -10,
  kBusy = -11,            // link mutex not obtained in 5 s; endpoint already being read
  kUnsuitable = -19,      // endpoint unsuitable; reply echo mismatch; local command failed
  kNotReady = -20,        // information byte 10 lacks bit 7
  kAltSetting = -21,
};

inline constexpr std::uint8_t kCommandOut = 0x01;
inline constexpr std::uint8_t kCommandIn = 0x81;
inline constexpr std::uint8_t kLocal = tarnx::kCommandLocal;
inline constexpr std::uint8_t kMemoryRead = tarnx::kCommandMemoryRead;
inline constexpr std::uint32_t kWindowStart = 0x3000;
inline constexpr std::uint32_t kWindowEnd = 0x8000;
inline constexpr std::size_t kStreamTransfer = 65536;

// Open modes.
inline constexpr int kOpenCommandOnly = 1;
inline constexpr int kOpenWithData = 2;

// Counter bases in the device memory.
inline constexpr std::uint32_t kDocumentCounter = 0x4008;
inline constexpr std::uint32_t kSecondCounter = 0x4014;
inline constexpr std::uint32_t kFeedCounter = 0x4032;

constexpr std::uint8_t DataEndpoint(int index) {
  return static_cast<std::uint8_t>(0x80 | (2 * index + 2));
}

// One request and its reply, as the pipe server and the link pass them.
struct ExchangeBuffer {
  std::uint8_t request[tarnx::kMaxCommandFrame] = {};
  std::uint8_t reply[tarnx::kReceiveBufferSize] = {};
  int request_length = 0;
  int reply_length = 0;  // in: expected (0 or less: header first); out: bytes received
  int error = 0;
};

// Whether the reply in `b` answers the frame with `command` and `id`: a whole frame (header,
// the data its length byte announces, checksum), its echoes equal to the command and id sent and
// its checksum right. kLinkOk, or kUnsuitable.
int CheckReply(const ExchangeBuffer& b, std::uint8_t command, std::uint8_t id);

// Why a stream read ended.
enum class StreamEnd { kStopped, kFull, kDeviceGone };

struct StreamRequest {
  int index = 0;
  std::uint8_t* destination = nullptr;
  std::size_t capacity = 0;
  std::size_t count = 0;  // out
  StreamEnd ended = StreamEnd::kStopped;  // out
};

// A mutex with a timed lock, built on a plain mutex and a condition variable: the library's
// timed mutex locks through pthread_mutex_clocklock, which ThreadSanitizer does not see, so it
// would miss every ordering the link mutex gives.
class TimedMutex {
 public:
  void lock() {
    std::unique_lock l(mu_);
    cv_.wait(l, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard l(mu_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& d) {
    std::unique_lock l(mu_);
    // The holder is another thread at its real pace: a real-time wait.
    if (!cv_.wait_for(l, d, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard l(mu_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

class UsbLink {
 public:
  explicit UsbLink(usb::UsbBus* bus) : bus_(bus) {}
  ~UsbLink() { Close(); }
  UsbLink(const UsbLink&) = delete;
  UsbLink& operator=(const UsbLink&) = delete;

  int Open(const char* device_path, int mode);
  void Close();
  bool is_open() const;

  void Exchange(ExchangeBuffer& buffer);

  // Local (c = 0x0A) or other command built here. `reply_max` in: room at `reply`; out: bytes
  // copied.
  int LocalCommand(std::uint8_t command, const std::uint8_t* data, std::size_t length,
                   std::uint8_t* reply, std::size_t* reply_max);

  int RegisterRead(std::uint8_t reg, std::uint8_t* value);
  int RegisterWrite(std::uint8_t reg, std::uint8_t value);
  int MemoryWrite(std::uint32_t address, std::uint32_t count, const std::uint8_t* bytes);
  int MemoryRead(std::uint32_t address, std::uint32_t count, std::uint8_t* destination);
  int CounterWrite(std::uint32_t base, std::uint32_t value);
  std::optional<std::uint32_t> CounterRead(std::uint32_t base);

  // A vendor request on the control endpoint (code loading).
  usb::UsbResult ControlWrite(const usb::ControlRequest& request,
                              std::span<const std::uint8_t> data);
  // Identity of the open device (empty when closed).
  usb::UsbDeviceInfo device_info() const;

  int StreamRead(StreamRequest& request);
  int StreamStop(int index);

  // The agent-wide frame id counter (tests set it to check the wrap).
  static std::uint8_t NextFrameId();
  static void SetFrameIdForTest(std::uint8_t last);

  // Time-outs of the exchange (milliseconds).
  static constexpr std::uint32_t kMutexWaitMs = 5000;
  static constexpr std::uint32_t kWriteTimeoutMs = 200;
  static constexpr std::uint32_t kReadTimeoutMs = 400;
  // A stream read's transfers: one spans this much of the endpoint's frames, and the read
  // looks for a stop between them.
  static constexpr std::uint32_t kStreamSliceMs = 16;

 private:
  enum StreamState : int { kIdle = 2, kRunning = 3, kStopRequested = 4 };

  bool ReadAll(std::uint8_t* out, std::size_t count, std::uint32_t timeout_ms, std::size_t* got);
  void Drain(std::uint32_t timeout_ms);

  usb::UsbBus* bus_;
  std::unique_ptr<usb::UsbDevice> device_;  // guarded by link_lock_ (and link_mutex_ for use)
  TimedMutex link_mutex_;
  mutable std::recursive_mutex link_lock_;
  std::atomic<bool> command_endpoints_{false};
  std::array<TimedMutex, 4> endpoint_locks_;
  std::array<std::atomic<bool>, 4> data_endpoint_{};
  std::array<std::atomic<int>, 4> stream_state_{};
  std::array<std::uint16_t, 4> max_packet_{};
};

}  // namespace kvxsorl
