#include "KVXSorl_AgentDll/UsbLink.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/win/clock.h"

namespace kvxsorl {

namespace {

std::atomic<std::uint8_t> g_frame_id{0};

constexpr std::size_t kDrainBytes = 512;
// Room a local command's reply is read into.
constexpr int kLocalReplyLength = 64;

}  // namespace

int CheckReply(const ExchangeBuffer& b, std::uint8_t command, std::uint8_t id) {
  if (b.reply_length < 6 || b.reply_length > static_cast<int>(sizeof b.reply)) return kUnsuitable;
  if (b.reply[0] != command || b.reply[1] != id) return kUnsuitable;
  const auto decoded = tarnx::DecodeReplyFrame(std::span(b.reply, b.reply_length));
  return decoded && decoded->checksum_ok ? kLinkOk : kUnsuitable;
}

std::uint8_t UsbLink::NextFrameId() {
  return static_cast<std::uint8_t>(g_frame_id.fetch_add(1) + 1);
}

void UsbLink::SetFrameIdForTest(std::uint8_t last) { g_frame_id.store(last); }

bool UsbLink::is_open() const {
  std::lock_guard l(link_lock_);
  return device_ != nullptr;
}

void UsbLink::Drain(std::uint32_t timeout_ms) {
  std::uint8_t scratch[kDrainBytes];
  std::size_t got = 0;
  // Nothing stale ends in a time-out, which is the usual outcome; a device that has gone is
  // reported by the write that follows every drain, so the result is not needed here.
  static_cast<void>(device_->BulkRead(kCommandIn, scratch, timeout_ms, &got));
}

int UsbLink::Open(const char* device_path, int mode) {
  if (device_path == nullptr) return kBadArgument;
  std::lock_guard lock(link_lock_);
  if (device_) return kLinkOk;
  device_ = bus_->Open(device_path);
  if (!device_) return kBadArgument;

  int rc = kLinkOk;
  {
    std::lock_guard m(link_mutex_);
    const auto out = device_->Endpoint(kCommandOut);
    const auto in = device_->Endpoint(kCommandIn);
    if (!out || !in) {
      rc = kUnsuitable;
    } else {
      command_endpoints_ = true;
      Drain(10);
    }
  }
  if (rc == kLinkOk && mode != kOpenCommandOnly) {
    std::uint8_t info[32] = {};
    std::size_t max = sizeof info;
    const std::uint8_t sub = 20;
    const int code = LocalCommand(kLocal, &sub, 1, info, &max);
    if (code != tarnx::kReplySuccess) {
      rc = kUnsuitable;
    } else if (max <= 10 || (info[10] & 0x80) == 0) {
      rc = kNotReady;
    } else if (info[5] == 0xFF) {
      // Application firmware: the data endpoints are isochronous in setting 1.
      // The setting takes effect with the port reset: a failure of either fails the open.
      if (device_->SetAlternateSetting(1) != usb::UsbResult::kOk ||
          device_->ResetPort() != usb::UsbResult::kOk) {
        rc = kAltSetting;
      }
    }
    for (int i = 0; rc == kLinkOk && i < 4; ++i) {
      std::lock_guard e(endpoint_locks_[i]);
      const auto ep = device_->Endpoint(DataEndpoint(i));
      if (!ep || ep->transfer_type != usb::kTransferIsochronous || ep->max_packet_size == 0) {
        rc = kUnsuitable;
        break;
      }
      max_packet_[i] = ep->max_packet_size;
      data_endpoint_[i] = true;
      stream_state_[i] = kIdle;
    }
  }
  if (rc != kLinkOk) Close();
  return rc;
}

void UsbLink::Close() {
  std::lock_guard lock(link_lock_);
  if (!device_) return;
  std::lock_guard m(link_mutex_);
  command_endpoints_ = false;
  bool had_data = false;
  for (int i = 0; i < 4; ++i) {
    if (!data_endpoint_[i]) continue;
    had_data = true;
    stream_state_[i] = kStopRequested;
    // Wait for the reader to let go, waking it each time.
    while (!endpoint_locks_[i].try_lock()) {
      device_->Abort(DataEndpoint(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    data_endpoint_[i] = false;
    stream_state_[i] = kIdle;
    endpoint_locks_[i].unlock();
  }
  if (had_data && device_->SetAlternateSetting(0) == usb::UsbResult::kOk) {
    // The device is let go next whatever the reset gives; nothing would use its outcome.
    static_cast<void>(device_->ResetPort());
  }
  device_.reset();
}

bool UsbLink::ReadAll(std::uint8_t* out, std::size_t count, std::uint32_t timeout_ms,
                      std::size_t* got) {
  *got = 0;
  platform::win::Clock& clock = platform::win::CurrentClock();
  const auto deadline = clock.Now() + std::chrono::milliseconds(timeout_ms);
  while (*got < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.Now());
    if (left.count() <= 0) return false;
    std::size_t n = 0;
    const usb::UsbResult r = device_->BulkRead(
        kCommandIn, std::span(out + *got, count - *got), static_cast<std::uint32_t>(left.count()),
        &n);
    if (r != usb::UsbResult::kOk) return false;
    *got += n;
  }
  return true;
}

void UsbLink::Exchange(ExchangeBuffer& b) {
  b.error = 0;
  std::unique_lock m(link_mutex_, std::defer_lock);
  if (!m.try_lock_for(std::chrono::milliseconds(kMutexWaitMs))) {
    b.error = kBusy;
    return;
  }
  if (!command_endpoints_ || !device_) {
    b.error = kNotOpen;
    return;
  }
  if (b.request_length <= 0 || b.request_length > static_cast<int>(sizeof b.request)) {
    b.error = kBadArgument;
    return;
  }
  // A reply that came after its exchange gave up would otherwise answer this request.
  Drain(0);
  std::size_t written = 0;
  if (device_->BulkWrite(kCommandOut, std::span(b.request, b.request_length), kWriteTimeoutMs,
                         &written) != usb::UsbResult::kOk ||
      written != static_cast<std::size_t>(b.request_length)) {
    b.error = kWriteFailed;
    return;
  }
  if (b.reply_length > 0) {
    const std::size_t want = std::min<std::size_t>(b.reply_length, sizeof b.reply);
    std::memset(b.reply, 0, want);
    std::size_t got = 0;
    if (device_->BulkRead(kCommandIn, std::span(b.reply, want), kReadTimeoutMs, &got) !=
            usb::UsbResult::kOk ||
        got == 0) {
      b.error = kReadFailed;
      return;
    }
    // A frame longer than the length read is read to its end, so that it is taken only with
    // its checksum.
    if (got >= tarnx::kReplyHeaderSize) {
      const std::size_t whole = std::size_t{b.reply[3]} + 6;  // at most 261: fits the 262
      std::size_t more = 0;
      if (whole > got && !ReadAll(b.reply + got, whole - got, kReadTimeoutMs, &more)) {
        b.reply_length = static_cast<int>(got + more);
        b.error = kReadFailed;
        return;
      }
      got += more;
    }
    b.reply_length = static_cast<int>(got);
    if (got < 3 || b.reply[2] != tarnx::kReplySuccess) Drain(10);
    return;
  }
  std::size_t got = 0;
  if (!ReadAll(b.reply, tarnx::kReplyHeaderSize, kReadTimeoutMs, &got)) {
    b.error = kReadFailed;
    return;
  }
  const std::size_t m_len = b.reply[3];  // at most 255: header + data + checksum fit in 262
  b.reply_length = static_cast<int>(m_len + 6);
  if (!ReadAll(b.reply + 4, m_len + 2, kReadTimeoutMs, &got)) b.error = kReadFailed;
}

int UsbLink::LocalCommand(std::uint8_t command, const std::uint8_t* data, std::size_t n,
                          std::uint8_t* reply, std::size_t* reply_max) {
  if (n > tarnx::kMaxCommandData || (n > 0 && data == nullptr)) return kBadArgument;
  ExchangeBuffer b;
  const std::uint8_t id = NextFrameId();
  std::uint8_t frame[tarnx::kMaxCommandFrame];
  const std::size_t len =
      tarnx::EncodeCommandFrame(command, id, std::span(data, n), frame);
  std::memcpy(b.request, frame, len);
  b.request_length = static_cast<int>(len);
  b.reply_length = command == kLocal ? kLocalReplyLength : 0;
  Exchange(b);
  if (b.error != 0) return b.error;
  // A corrupted reply, or one to another frame, is refused rather than its data trusted.
  if (CheckReply(b, command, id) != kLinkOk) return kUnsuitable;
  const std::uint8_t code = b.reply[2];
  if (code == tarnx::kReplySuccess && reply != nullptr && reply_max != nullptr && *reply_max) {
    const std::size_t k = std::min<std::size_t>(*reply_max, b.reply[3]);
    std::memcpy(reply, b.reply + 4, k);
    *reply_max = k;
  }
  return code;
}

int UsbLink::RegisterRead(std::uint8_t reg, std::uint8_t* value) {
  *value = 0;
  if (!is_open()) return kNotOpen;
  const std::uint8_t d[2] = {5, reg};
  std::uint8_t r[5] = {};
  std::size_t max = sizeof r;
  const int code = LocalCommand(kLocal, d, 2, r, &max);
  if (code != tarnx::kReplySuccess || max < 2) return kUnsuitable;
  *value = r[1];
  return kLinkOk;
}

int UsbLink::RegisterWrite(std::uint8_t reg, std::uint8_t value) {
  if (!is_open()) return kNotOpen;
  const std::uint8_t d[3] = {4, reg, value};
  return LocalCommand(kLocal, d, 3, nullptr, nullptr) == tarnx::kReplySuccess ? kLinkOk
                                                                              : kUnsuitable;
}

int UsbLink::MemoryWrite(std::uint32_t a, std::uint32_t n, const std::uint8_t* bytes) {
  if (bytes == nullptr || a < kWindowStart || a > kWindowEnd || n > kWindowEnd - a) {
    return kBadArgument;
  }
  if (!is_open()) return kNotOpen;
  std::uint32_t done = 0;
  while (done < n) {
    const std::uint32_t at = a + done;
    // The first frame reaches the next 32-byte boundary; the others start on one.
    const std::uint32_t k = std::min<std::uint32_t>(n - done, 32 - (at % 32));
    std::uint8_t d[35] = {10, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at)};
    std::memcpy(d + 3, bytes + done, k);
    if (LocalCommand(kLocal, d, k + 3, nullptr, nullptr) != tarnx::kReplySuccess) break;
    done += k;
  }
  return static_cast<int>(done);
}

int UsbLink::MemoryRead(std::uint32_t a, std::uint32_t n, std::uint8_t* destination) {
  if (destination == nullptr || a > kWindowEnd) return kBadArgument;
  if (!is_open()) return kNotOpen;
  n = std::min(n, kWindowEnd - a);
  std::uint32_t done = 0;
  while (done < n) {
    const std::uint32_t at = a + done;
    const std::uint32_t ask = std::min<std::uint32_t>(n - done, 247);
    const std::uint8_t d[3] = {static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8),
                               static_cast<std::uint8_t>(ask)};
    std::uint8_t r[255];
    std::size_t max = sizeof r;
    if (LocalCommand(kMemoryRead, d, 3, r, &max) != tarnx::kReplySuccess || max < 3) break;
    const std::uint32_t got = r[2];
    // A count over the request, or more than the reply holds, ends the read.
    if (got > ask || got > max - 3) break;
    std::memcpy(destination + done, r + 3, got);
    done += got;
    if (got == 0) break;
  }
  return static_cast<int>(done);
}

int UsbLink::CounterWrite(std::uint32_t base, std::uint32_t value) {
  if (!is_open()) return kNotOpen;
  auto word = [](std::uint32_t v, std::uint8_t* out) { std::memcpy(out, &v, 4); };
  std::uint8_t v[4], c[4];
  word(value, v);
  word(~value, c);
  MemoryWrite(base, 4, v);
  MemoryWrite(base + 8, 4, v);
  MemoryWrite(base + 4, 4, c);
  return kLinkOk;
}

std::optional<std::uint32_t> UsbLink::CounterRead(std::uint32_t base) {
  std::uint32_t w[3] = {};
  int good = 0;
  for (int i = 0; i < 3; ++i) {
    std::uint8_t b[4];
    if (MemoryRead(base + 4 * i, 4, b) == 4) {
      std::memcpy(&w[i], b, 4);
      ++good;
    }
  }
  if (good < 2) return std::nullopt;
  const std::uint32_t a = w[0], b = ~w[1], c = w[2];
  if (a == b || a == c) return a;
  if (b == c) return b;
  return std::nullopt;
}

usb::UsbResult UsbLink::ControlWrite(const usb::ControlRequest& request,
                                     std::span<const std::uint8_t> data) {
  std::lock_guard lock(link_lock_);
  if (!device_) return usb::UsbResult::kNoDevice;
  return device_->ControlWrite(request, data, 1000);
}

usb::UsbDeviceInfo UsbLink::device_info() const {
  std::lock_guard lock(link_lock_);
  return device_ ? device_->info() : usb::UsbDeviceInfo{};
}

int UsbLink::StreamRead(StreamRequest& req) {
  req.count = 0;
  req.ended = StreamEnd::kStopped;
  if (req.index < 0 || req.index > 3) return kBadArgument;
  const int i = req.index;
  std::unique_lock e(endpoint_locks_[i], std::try_to_lock);
  if (!e.owns_lock()) return kBusy;
  if (!data_endpoint_[i] || !device_) return kNotOpen;
  int expected = kIdle;
  if (!stream_state_[i].compare_exchange_strong(expected, kRunning)) {
    return kLinkOk;  // a stop came first
  }
  std::vector<std::uint8_t> buffer(kStreamTransfer);
  std::vector<usb::IsoPacket> packets;
  const std::uint16_t packet_size = max_packet_[i];
  // One transfer: what arrived within `wait_ms` appended. Whether the read goes on (not full,
  // the device there) and whether bytes came.
  enum class Took { kEnded, kNothing, kBytes };
  auto transfer = [&](std::uint32_t wait_ms) {
    std::fill(buffer.begin(), buffer.end(), 0);
    const usb::UsbResult r = device_->IsoRead(DataEndpoint(i), buffer, wait_ms, &packets);
    if (r != usb::UsbResult::kOk && r != usb::UsbResult::kTimeout) {
      if (r == usb::UsbResult::kNoDevice) req.ended = StreamEnd::kDeviceGone;
      return Took::kEnded;
    }
    Took took = Took::kNothing;
    for (std::size_t p = 0; p < packets.size(); ++p) {
      const std::uint32_t len = packets[p].length;
      if (len < 1 || len > packet_size) continue;
      if (req.count + len > req.capacity) {
        req.ended = StreamEnd::kFull;
        return Took::kEnded;
      }
      std::memcpy(req.destination + req.count, buffer.data() + p * packet_size, len);
      req.count += len;
      took = Took::kBytes;
    }
    return took;
  };
  Took last = Took::kNothing;
  while (last != Took::kEnded && stream_state_[i] == kRunning) last = transfer(kStreamSliceMs);
  // Stopped: the bytes the endpoint delivered before the stop was seen belong to this read,
  // however late its thread came to them. Then the stream ends at the device.
  if (last != Took::kEnded) {
    while (transfer(0) == Took::kBytes) {
    }
  }
  if (req.ended != StreamEnd::kDeviceGone) device_->Abort(DataEndpoint(i));
  stream_state_[i] = kIdle;
  return kLinkOk;
}

int UsbLink::StreamStop(int index) {
  if (index < 0 || index > 3) return kBadArgument;
  std::lock_guard lock(link_lock_);
  if (!data_endpoint_[index] || !device_) return kNotOpen;
  // The read sees the stop when the transfer in hand completes, and ends the stream itself:
  // aborting here would drop bytes the endpoint delivered that the reader has not taken yet. A
  // stop before the read began stops nothing (a read starts afresh).
  int running = kRunning;
  stream_state_[index].compare_exchange_strong(running, kStopRequested);
  return kLinkOk;
}

}  // namespace kvxsorl
