/*
 * Drives a serial port: finds the device for a port name, opens it without blocking, sets the line
 * through termios and modem ioctls, and moves raw bytes. Reads are layered: ReadOneByte waits with
 * poll, CommReadFile gathers bytes across gaps, and the public readers judge its outcome. They
 * share fd_, which is -1 while no port is open, the port time-outs, and count_read_ and
 * timed_out_, which describe the latest CommReadFile. SetConnectionHandle must succeed before line
 * settings or transfers can work.
 */
#include "TarnScannerInterface/ScannerComm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"
#include "platform/win/wait.h"

namespace tarn {

namespace R = KVXScannerLib::KVXResult;

namespace {
constexpr const char* kUnit = "ScannerComm";
constexpr std::size_t kRawBlockArea = 4096;
constexpr std::size_t kOpenEndedLimit = 1025;
// Counts time-outs in a row within one message; an arriving byte starts the count again.
constexpr int kGapRetries = 3;

void Pause(std::int32_t ms) {
  if (ms > 0) platform::win::Sleep(static_cast<std::uint32_t>(ms));
}

Status LinkError(std::int32_t code, const char* what) {
  return KVXScannerLib::KvxFailure(code, kUnit, what);
}

// Holds no state of its own, so one shared instance can serve several ports; the descriptor comes
// with each call.
class IoctlModemLines final : public ModemLines {
 public:
  bool SetRts(int fd, bool on) override { return Bit(fd, TIOCM_RTS, on); }
  bool SetDtr(int fd, bool on) override { return Bit(fd, TIOCM_DTR, on); }
  bool GetStatus(int fd, std::uint32_t* bits) override {
    int m = 0;
    if (::ioctl(fd, TIOCMGET, &m) != 0) return false;
    *bits = ((m & TIOCM_CTS) ? kModemCts : 0) | ((m & TIOCM_DSR) ? kModemDsr : 0) |
            ((m & TIOCM_RI) ? kModemRing : 0) | ((m & TIOCM_CD) ? kModemCarrier : 0);
    return true;
  }

 private:
  static bool Bit(int fd, int bit, bool on) {
    // These two requests set or clear just the bits in the mask, so changing RTS leaves DTR as it
    // was, and the other way round.
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
  }
};

struct SpeedEntry {
  std::uint32_t baud;
  speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
};

bool SpeedCode(std::uint32_t baud, speed_t* code) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.baud == baud) {
      *code = e.code;
      return true;
    }
  }
  return false;
}

// Zero means the device runs at a speed outside the table; SetBasicLineState replaces it with
// 9600.
std::uint32_t SpeedBaud(speed_t code) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.code == code) return e.baud;
  }
  return 0;
}
}  // namespace

ModemLines& SystemModemLines() {
  static IoctlModemLines lines;
  return lines;
}

// Windows-style port names count from 1 and ttyS devices from 0, so "COM3" and the same name
// behind the device prefix both give /dev/ttyS2.
StatusOr<std::string> PortDevicePath(std::string_view name) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) name.remove_prefix(kDevicePrefix.size());
  if (name.size() > 3 && (name.substr(0, 3) == "COM" || name.substr(0, 3) == "com")) {
    unsigned number = 0;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, number);
    // Requiring the number to reach the end of the name refuses "COM1x". The lower bound also
    // keeps `number - 1` from wrapping for "COM0".
    if (ec == std::errc() && end == last && number >= 1 && number <= 256) {
      return "/dev/ttyS" + std::to_string(number - 1);
    }
    return LinkError(ScannerComm::kOpenFailed, "no such port number");
  }
  // A device path as it stands: under /dev/, without any step up.
  if (name.substr(0, 5) == "/dev/" && name.find("/..") == std::string_view::npos &&
      name.find('\0') == std::string_view::npos) {
    return std::string(name);
  }
  return LinkError(ScannerComm::kOpenFailed, "the port name names no serial device");
}

ScannerComm::ScannerComm(ModemLines* lines)
    : lines_(lines != nullptr ? lines : &SystemModemLines()), exchange_(this) {}

ScannerComm::~ScannerComm() { CloseConnection(); }

// The delay is kept twice: CommReadFile pauses for it between gap retries, and the exchange has
// its own copy, so both must change together.
void ScannerComm::set_read_retry_delay(std::int32_t ms) {
  read_retry_delay_ms_ = ms;
  exchange_.failure_pause_ms = ms;
}

Status ScannerComm::SetConnectionHandle(std::string_view port_name) {
  // The old port is closed before the new name is even checked, so after a failure no port is
  // open.
  CloseConnection();
  StatusOr<std::string> path = PortDevicePath(port_name);
  if (!path.ok()) {
    ErrorUtils::Trace("%s: Assertion failed at line %d of %s, rc=0x%x\n",
                      "SetConnectionHandle() - CreateFile failed", __LINE__, kUnit, ENOENT);
    return path.status();
  }
  // O_NONBLOCK keeps the open from waiting for a carrier and makes full or empty queues show up as
  // EAGAIN, which the poll loops here rely on. O_NOCTTY keeps the line from becoming the process's
  // controlling terminal.
  const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  int error = fd < 0 ? errno : 0;
  // A path under /dev/ can name something other than a serial line: /dev/null opens but is refused
  // here with ENOTTY.
  if (fd >= 0 && !::isatty(fd)) error = ENOTTY;
  if (error != 0) {
    if (fd >= 0) ::close(fd);
    char first[300];
    std::snprintf(first, sizeof first, "SetConnectionHandle() - CreateFile(%s) failed",
                  path->c_str());
    ErrorUtils::Trace("%s: Assertion failed at line %d of %s, rc=0x%x\n", first, __LINE__,
                      kUnit, static_cast<unsigned>(error));
    return LinkError(kOpenFailed, "the port could not be opened");
  }
  fd_ = fd;
  return Status::Ok();
}

void ScannerComm::CloseConnection() {
  if (fd_ >= 0) ::close(fd_);
  // The reset makes a second call harmless; both the destructor and SetConnectionHandle call this
  // whether or not a port is open.
  fd_ = -1;
}

Status ScannerComm::ConfigureTimeouts(std::uint32_t multiplier, std::uint32_t constant) {
  // These two are stored even without a port, so the exchange's time-out changes although the call
  // then fails. The values ReadOneByte waits by change only when a port is open.
  read_timeout_ms_ = constant;
  exchange_.read_timeout_ms = constant;
  if (fd_ < 0) return LinkError(R::kNoReply, "no port");
  // The queues are the kernel's (4096 bytes each on a tty); only the time-outs are ours.
  port_multiplier_ = multiplier;
  port_constant_ = constant;
  return Status::Ok();
}

// Speed, framing and CTS flow come from the device. DSR flow, DTR and RTS come from the fields, so
// they show what was last set through this object, not the level on the wire.
StatusOr<LineState> ScannerComm::GetLineState() {
  if (fd_ < 0) return LinkError(R::kNoReply, "no port");
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return LinkError(R::kNoReply, "the port settings cannot be read");
  LineState s;
  s.baud_rate = SpeedBaud(::cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: s.byte_size = 5; break;
    case CS6: s.byte_size = 6; break;
    case CS7: s.byte_size = 7; break;
    default: s.byte_size = 8; break;
  }
  s.parity = !(t.c_cflag & PARENB) ? Parity::kNone
             : (t.c_cflag & PARODD) ? Parity::kOdd
                                    : Parity::kEven;
  s.stop_bits = (t.c_cflag & CSTOPB) ? StopBits::kTwo : StopBits::kOne;
  s.binary = !(t.c_lflag & ICANON) && !(t.c_iflag & (ICRNL | INLCR | ISTRIP)) &&
             !(t.c_oflag & OPOST);
  s.cts_output_flow = (t.c_cflag & CRTSCTS) != 0;
  s.dsr_output_flow = dsr_output_flow_;
  s.dtr_enabled = dtr_state_;
  s.rts_enabled = rts_state_;
  return s;
}

Status ScannerComm::SetLineState(const LineState& s) {
  if (fd_ < 0) return LinkError(R::kNoReply, "no port");
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return LinkError(R::kNoReply, "the port settings cannot be read");
  speed_t speed{};
  if (!SpeedCode(s.baud_rate, &speed)) return LinkError(R::kNoReply, "speed not offered");
  // Must come before the framing below, since cfmakeraw itself selects eight bits without parity
  // and would undo a later choice.
  if (s.binary) ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  // The size is a field of several bits, so the old value has to be cleared first: CS7 set on top
  // of CS8 would still read as CS8.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= s.byte_size == 7 ? CS7 : s.byte_size == 6 ? CS6 : s.byte_size == 5 ? CS5 : CS8;
  if (s.parity != Parity::kNone) t.c_cflag |= PARENB;
  if (s.parity == Parity::kOdd) t.c_cflag |= PARODD;
  if (s.stop_bits == StopBits::kTwo) t.c_cflag |= CSTOPB;
  if (s.cts_output_flow) t.c_cflag |= CRTSCTS;
  // With both at zero a read does not wait inside the driver; the waiting is done by poll in
  // ReadOneByte.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 ||
      ::tcsetattr(fd_, TCSANOW, &t) != 0) {
    return LinkError(R::kNoReply, "the port refused the settings");
  }
  // DSR handshaking has no termios flag: the port keeps the setting; DTR control "enable" holds
  // the line raised.
  dsr_output_flow_ = s.dsr_output_flow;
  // The line is touched only when the wanted state differs from the remembered one, and that is
  // updated only on success, so a refused change is tried again at the next call.
  if (s.dtr_enabled != dtr_state_ && lines_->SetDtr(fd_, s.dtr_enabled)) dtr_state_ = s.dtr_enabled;
  if (s.rts_enabled != rts_state_ && lines_->SetRts(fd_, s.rts_enabled)) rts_state_ = s.rts_enabled;
  return Status::Ok();
}

Status ScannerComm::SetBasicLineState() {
  // basic_state_ keeps the settings as they were read, or the defaults if they could not be; the
  // changes go into a copy.
  basic_state_ = LineState{};
  StatusOr<LineState> read = GetLineState();
  if (read.ok()) basic_state_ = *read;
  LineState copy = basic_state_;
  copy.binary = true;
  copy.dtr_enabled = true;
  copy.cts_output_flow = false;
  copy.rts_enabled = true;
  if (copy.baud_rate == 0) copy.baud_rate = 9600;
  if (copy.byte_size == 0) copy.byte_size = 8;
  // Whether the port took them or not is not this step's concern.
  SetLineState(copy).IgnoreError();
  return Status::Ok();
}

// State 1 raises both lines; any other value lowers both.
Status ScannerComm::SetControlLines(std::int32_t state) {
  if (fd_ < 0) return LinkError(R::kNoReply, "no port");
  const bool raise = state == 1;
  if (!lines_->SetRts(fd_, raise)) return LinkError(R::kNoReply, "RTS could not be changed");
  rts_state_ = raise;
  if (!lines_->SetDtr(fd_, raise)) {
    // If DTR fails, RTS is moved the opposite way again so that the two lines are not left apart.
    // The field follows only if that move succeeds.
    if (lines_->SetRts(fd_, !raise)) rts_state_ = !raise;
    return LinkError(R::kNoReply, "DTR could not be changed");
  }
  dtr_state_ = raise;
  return Status::Ok();
}

StatusOr<std::uint32_t> ScannerComm::GetModemStatus() {
  if (fd_ < 0) return LinkError(R::kNoReply, "no port");
  std::uint32_t bits = 0;
  if (!lines_->GetStatus(fd_, &bits)) return LinkError(R::kNoReply, "no modem status");
  return bits;
}

bool ScannerComm::PurgeInput() { return fd_ >= 0 && ::tcflush(fd_, TCIFLUSH) == 0; }
bool ScannerComm::PurgeOutput() { return fd_ >= 0 && ::tcflush(fd_, TCOFLUSH) == 0; }

Status ScannerComm::PurgeAll() {
  if (fd_ < 0 || ::tcflush(fd_, TCIOFLUSH) != 0) return LinkError(R::kNoReply, "purge failed");
  return Status::Ok();
}

// Returns the number of bytes the kernel accepted. A count below the size comes with ETIMEDOUT in
// `error`, and -1 means that a write failed.
long ScannerComm::Write(std::span<const std::uint8_t> bytes, int* error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The kernel's queue is full: wait for room within the write time-out.
      pollfd p{fd_, POLLOUT, 0};
      // Allows 100 ms plus one for every byte still to go: with 50 bytes left it waits up to 150
      // ms. The time starts afresh each time the queue fills.
      if (::poll(&p, 1, 100 + static_cast<int>(bytes.size() - done)) > 0) continue;
      if (error != nullptr) *error = ETIMEDOUT;
      return static_cast<long>(done);
    }
    if (n < 0) {
      if (error != nullptr) *error = errno;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

Status ScannerComm::WriteRawBytes(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return LinkError(R::kWriteFailed, "no port");
  int error = 0;
  const long n = Write(bytes, &error);
  // A partly written message is a failure too, though its first bytes may already be on the line.
  if (n < 0 || static_cast<std::size_t>(n) != bytes.size()) {
    return LinkError(R::kWriteFailed, "write failed");
  }
  return Status::Ok();
}

void ScannerComm::set_read_timeout(std::uint32_t milliseconds) { port_constant_ = milliseconds; }

// Returns 1 for a byte, 0 for a time-out and -1 for an error or no port; CommReadFile treats the
// three differently.
int ScannerComm::ReadOneByte(std::uint8_t* byte) {
  if (fd_ < 0) return -1;
  // Interval and multiplier at their largest: what is buffered comes at once, else the first
  // byte is awaited up to the constant. Other settings wait multiplier + constant per byte.
  const std::uint32_t wait =
      port_multiplier_ == 0xFFFFFFFFu ? port_constant_ : port_multiplier_ + port_constant_;
  // poll takes a signed int, so a wait too large for one becomes -1, which waits without limit.
  const int timeout = wait > 0x7FFFFFFFu ? -1 : static_cast<int>(wait);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    const ssize_t n = ::read(fd_, byte, 1);
    if (n == 1) return 1;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return -1;  // a hang-up (EIO on a tty whose other end went) or an error
  }
}

// Success does not mean the buffer is full: a message that breaks off still returns Ok, and
// count_read_ holds what came. With 10 bytes wanted and 4 received, the fourth time-out in a row
// ends the read with a count of 4. A caller that needs the whole length has to compare.
Status ScannerComm::CommReadFile(std::uint8_t* buffer, std::size_t count) {
  count_read_ = 0;
  timed_out_ = false;
  std::size_t got = 0;
  int retries = 0;
  while (got < count) {
    const int r = ReadOneByte(buffer + got);
    if (r < 0) {
      ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(errno));
      count_read_ = got;
      return LinkError(R::kNoReply, "read failed");
    }
    if (r == 1) {
      retries = 0;
      ++got;
      continue;
    }
    // Silence before the first byte fails at once, without retries. timed_out_ sets this case
    // apart from a read error, which ReadRawBlock depends on.
    if (got == 0) {
      timed_out_ = true;
      ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(fd_));
      return LinkError(R::kNoReply, "nothing came");
    }
    if (retries < kGapRetries) {
      ErrorUtils::Trace(
          "CommReadFile() - Failed to get expected number of bytes (got %d of %d), retrying...",
          static_cast<int>(got), static_cast<int>(count));
      Pause(read_retry_delay_ms_);
      ++retries;
      continue;
    }
    ErrorUtils::Trace("CommReadFile() - error reading message (got %d bytes of %d)",
                      static_cast<int>(got), static_cast<int>(count));
    break;
  }
  count_read_ = got;
  return Status::Ok();
}

// True means at least one byte came; `got` tells whether the message is complete.
bool ScannerComm::ReadBytes(std::uint8_t* buffer, std::size_t count, std::size_t* got) {
  const Status s = CommReadFile(buffer, count);
  *got = count_read_;
  if (count > 1 && count_read_ != count) {
    ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(count_read_));
  }
  return s.ok() && count_read_ > 0;
}

Status ScannerComm::ReadRawBytes(std::uint8_t* buffer, std::size_t count) {
  if (fd_ < 0) return LinkError(R::kNoReply, "no port");
  if (!CommReadFile(buffer, count).ok()) return LinkError(R::kNoReply, "read failed");
  return Status::OkWithCode(R::kSuccess);
}

// A length of 0 asks for an open-ended block, which ends at a silence or at 1025 bytes. With a
// given length, a silence after the first byte also ends the block, so it may be shorter than
// asked.
StatusOr<std::vector<std::uint8_t>> ScannerComm::ReadRawBlock(std::size_t length) {
  if (fd_ < 0) return LinkError(R::kNoReply, "no port");
  if (length > kRawBlockArea) return LinkError(R::kNoReply, "length above the work area");
  std::vector<std::uint8_t> block;
  block.reserve(length != 0 ? length : kOpenEndedLimit);
  const std::size_t limit = length != 0 ? length : kOpenEndedLimit;
  while (block.size() < limit) {
    std::uint8_t byte = 0;
    // Reading one byte at a time makes each silence show as a time-out with nothing received, so
    // CommReadFile's gap retries never come into play and the bytes already gathered stay in the
    // block.
    const Status s = CommReadFile(&byte, 1);
    if (!s.ok() || count_read_ != 1) {
      // A time-out once bytes have come ends the block; before that it is the failure.
      if (!block.empty() && timed_out_) break;
      return LinkError(R::kNoReply, "raw read failed");
    }
    block.push_back(byte);
    // The first two bytes are awaited with the time-outs already set. From then on 100 ms of
    // silence marks the end, so an open-ended read does not sit through the full wait.
    if (length == 0 && block.size() == 2) ConfigureTimeouts(0xFFFFFFFFu, 100).IgnoreError();
  }
  if (block.empty()) return LinkError(R::kNoReply, "nothing came");
  return block;
}

}  // namespace tarn
