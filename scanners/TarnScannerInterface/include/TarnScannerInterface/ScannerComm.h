// The serial link of the older scanners: the port (a tty through termios, modem lines through
// ioctl), its time-outs and line state, the byte reader with its small retry rule for gaps in
// the stream, the raw reads, and the command exchange of the scanner protocol run over the port.
//
// The exchange itself (frames, checksum, write id, retries, command mutex) is the newer driver's
// (tarnx::ScannerComm): the older family speaks the same protocol. This class is its carrier
// (a tarnx::ScannerTransport) and owns one exchange over itself.
//
// Port names: "COM<n>" (with or without the "\\.\" prefix) maps to /dev/ttyS<n-1>; an absolute
// path under /dev/ is taken as it is. Whatever opens must be a terminal (isatty), else the open
// is refused.
//
// Time: the port's own read time-out is the kernel's wait on the descriptor (a real serial port
// time-out); every pause of the link (throttle, read-retry delay) runs on the process clock.
//
// Thread safety: one object per scanner object, used from that object's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TarnXScannerInterface/ScannerComm.h"
#include "platform/base/status.h"

namespace tarn {

using kj::base::Status;
using kj::base::StatusOr;

// Modem status bits as the system reports them.
inline constexpr std::uint32_t kModemCts = 0x10;
inline constexpr std::uint32_t kModemDsr = 0x20;
inline constexpr std::uint32_t kModemRing = 0x40;
inline constexpr std::uint32_t kModemCarrier = 0x80;

// The control and status lines of a port. The real one is ioctl on the descriptor; a port that
// has no lines of its own (a pseudo-terminal) can be given one that emulates them.
class ModemLines {
 public:
  virtual ~ModemLines() = default;
  // Raises (`on`) or drops RTS / DTR.
  virtual bool SetRts(int fd, bool on) = 0;
  virtual bool SetDtr(int fd, bool on) = 0;
  // The status bits above.
  virtual bool GetStatus(int fd, std::uint32_t* bits) = 0;
};
ModemLines& SystemModemLines();

enum class Parity : std::uint8_t { kNone, kOdd, kEven };
enum class StopBits : std::uint8_t { kOne, kTwo };

// The port's settings record: speed, framing, flow control and the two output lines' control.
struct LineState {
  std::uint32_t baud_rate = 0;
  std::uint8_t byte_size = 0;
  Parity parity = Parity::kNone;
  StopBits stop_bits = StopBits::kOne;
  bool binary = false;
  bool cts_output_flow = false;
  bool dsr_output_flow = false;
  bool dtr_enabled = false;
  bool rts_enabled = false;
};

// The tty device a port name stands for; refused (20005) for anything else.
StatusOr<std::string> PortDevicePath(std::string_view port_name);

class ScannerComm final : public tarnx::ScannerTransport {
 public:
  // Codes of the link (driver result codes).
  static constexpr std::int32_t kOpenFailed = 20005;

  explicit ScannerComm(ModemLines* lines = nullptr);
  ~ScannerComm() override;
  ScannerComm(const ScannerComm&) = delete;
  ScannerComm& operator=(const ScannerComm&) = delete;

  // The exchange over this port (IssueCommand, PingScanner, retry count, throttle).
  tarnx::ScannerComm& exchange() { return exchange_; }

  // SI_RETRYCOUNT, SI_MSG_THROTTLE, SI_READFILE_RETRY_DELAY: taken as given.
  void set_retry_count(std::int32_t n) { exchange_.retry_count = n; }
  void set_throttle(std::int32_t ms) { exchange_.throttle_ms = ms; }
  void set_read_retry_delay(std::int32_t ms);
  std::int32_t read_retry_delay() const { return read_retry_delay_ms_; }
  std::uint32_t read_timeout() const { return read_timeout_ms_; }
  void set_modem_lines(ModemLines* lines) { lines_ = lines != nullptr ? lines : &SystemModemLines(); }

  bool is_open() const { return fd_ >= 0; }
  // Opens the port (closing an earlier one first).
  Status SetConnectionHandle(std::string_view port_name);
  void CloseConnection();

  // Stores `constant` as the read time-out (also without a port), then sets the port's.
  Status ConfigureTimeouts(std::uint32_t multiplier, std::uint32_t constant);
  // Binary mode, DTR on, no CTS output flow control, RTS on. Fails only on an exception; the
  // port refusing the settings is no failure.
  Status SetBasicLineState();
  StatusOr<LineState> GetLineState();
  Status SetLineState(const LineState& state);
  // 1 raises RTS then DTR; anything else drops them; a failed DTR step puts RTS back.
  Status SetControlLines(std::int32_t state);
  StatusOr<std::uint32_t> GetModemStatus();
  Status PurgeAll();

  // Reads `count` bytes one at a time with up to three retries per gap. Ok with the count read
  // (short when the gap did not close); fails when the first byte never came or a read failed.
  // `count_read()` holds the count either way.
  Status CommReadFile(std::uint8_t* buffer, std::size_t count);
  std::size_t count_read() const { return count_read_; }

  // Raw reads outside the exchange (SI_GET_BYTES, SI_GET_BYTESEX): 16 or 20001 in the Status.
  Status ReadRawBytes(std::uint8_t* buffer, std::size_t count);
  // `length` 0: open-ended (at most 1025 bytes, ends on a time-out once a byte has come);
  // otherwise exactly `length` (at most 4096) or fewer when a read brings nothing more.
  StatusOr<std::vector<std::uint8_t>> ReadRawBlock(std::size_t length);
  // Unframed bytes out.
  Status WriteRawBytes(std::span<const std::uint8_t> bytes);

  // tarnx::ScannerTransport
  bool connected() const override { return fd_ >= 0; }
  bool PurgeInput() override;
  bool PurgeOutput() override;
  long Write(std::span<const std::uint8_t> bytes, int* error) override;
  bool ReadBytes(std::uint8_t* buffer, std::size_t count, std::size_t* got) override;
  void set_read_timeout(std::uint32_t milliseconds) override;

 private:
  // One read of at most one byte within the port's time-out: 1, 0 (time-out) or -1 (error).
  int ReadOneByte(std::uint8_t* byte);

  int fd_ = -1;
  ModemLines* lines_;
  tarnx::ScannerComm exchange_;
  std::int32_t read_retry_delay_ms_ = 10;
  std::uint32_t read_timeout_ms_ = 2000;
  // The port's time-outs (multiplier, constant) as last set.
  std::uint32_t port_multiplier_ = 0;
  std::uint32_t port_constant_ = 0;
  bool dsr_output_flow_ = false;
  bool dtr_state_ = false;
  bool rts_state_ = false;
  LineState basic_state_;
  std::size_t count_read_ = 0;
  bool timed_out_ = false;  // the last CommReadFile failed on the time-out alone
};

}  // namespace tarn
