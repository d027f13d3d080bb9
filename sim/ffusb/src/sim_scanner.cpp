// The simulated first-family scanner: driver pipes, control codes and firmware answers.
#include "sim/ffusb/sim_scanner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

#include "unitfacts/device_check.h"

namespace sim::ffusb {

namespace {

constexpr std::uint8_t DLE = 0x10, DC4 = 0x14, ESC = 0x1B, GS = 0x1D;
// The firmware's input buffer; a host that floods it loses what does not fit.
constexpr std::size_t kMaxPending = 64 * 1024;
// What must follow DLE DC4 8 in the ten-byte clear command; AnswerLocked compares it from index 3.
constexpr std::uint8_t kClearTail[] = {0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};

// The first byte needs bit 4 set and bits 0, 1 and 7 clear; the other three need bits 4 and 7
// clear. So 14 00 00 0F passes, while a first byte of 16 fails because 0x16 & 0x93 is 0x12.
bool IsStatusBlock(const std::uint8_t b[4]) {
  return (b[0] & 0x93) == 0x10 && (b[1] & 0x90) == 0 && (b[2] & 0x90) == 0 && (b[3] & 0x90) == 0;
}

// Length of the command at the start of `p` (0: need more bytes; -1: not a command).
long CommandLength(const std::vector<std::uint8_t>& p) {
  const std::size_t n = p.size();
  if (n == 0) return 0;
  // An incomplete command gives 0, which leaves its bytes in pending_ until a later Write brings
  // the rest.
  auto need = [&](std::size_t k) -> long { return n >= k ? static_cast<long>(k) : 0; };
  switch (p[0]) {
    case DLE:
      // A wrong second byte is refused without waiting for a third; otherwise it would hold up
      // whatever follows it.
      if (n < 3) return n >= 2 && p[1] != DC4 ? -1 : 0;
      if (p[1] != DC4) return -1;
      switch (p[2]) {
        case 0x03: return need(8);
        case 0x07: return need(4);
        case 0x08: return need(10);
        default: return -1;
      }
    case GS:
      if (n < 2) return 0;
      if (p[1] == 0x28) {
        if (n < 3) return 0;
        if (p[2] != 'G' && p[2] != 'z' && p[2] != 'H') return -1;
        if (n < 5) return 0;
        // The length comes low byte first and counts what follows the five header bytes: 1D 28 47
        // 02 00 needs 5 + 2 = 7 bytes.
        return need(5 + (p[3] | (p[4] << 8)));
      }
      if (p[1] == 0x67) {
        if (n < 3) return 0;
        return p[2] == 0x32 || p[2] == 0x30 ? need(6) : -1;
      }
      if (p[1] == 0x49) return need(3);
      return -1;
    case ESC:
      if (n < 3) return n >= 2 && p[1] != 0x28 ? -1 : 0;
      if (p[1] != 0x28 || p[2] != 0x73) return -1;
      if (n < 5) return 0;
      return need(5 + (p[3] | (p[4] << 8)));
    default:
      return -1;
  }
}

}  // namespace

class SimScanner::SimPipe final : public drv::Pipe {
 public:
  SimPipe(std::shared_ptr<SimScanner> owner, std::uint64_t generation, bool data)
      : owner_(std::move(owner)), generation_(generation), data_(data) {}
  // The count drops here and not in Close, so a closed pipe still counts until it is destroyed.
  // The lock ends with the body, before owner_ lets go of what may be the last reference to the
  // scanner and its mutex.
  ~SimPipe() override {
    std::lock_guard lock(owner_->mu_);
    --owner_->open_pipes_;
  }
  std::int32_t Read(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms,
                    std::size_t* got) override {
    // The flag goes by address, because Close may come from another thread while this read is
    // waiting.
    return owner_->Read(generation_, &closed_, data_, timeout_ms, buffer.data(),
                        buffer.size(), got);
  }
  std::int32_t Write(std::span<const std::uint8_t> bytes, std::size_t* written) override {
    if (data_) {
      *written = 0;
      return drv::kInvalidFunction;
    }
    // Generations start at 1 and only rise, so 0 matches none and a closed pipe gets kDeviceGone
    // from the scanner's own check.
    return owner_->Write(closed_ ? 0 : generation_, bytes.data(), bytes.size(), written);
  }
  std::int32_t IoControl(std::uint32_t code, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::size_t* returned) override {
    return owner_->Control(closed_ ? 0 : generation_, code, in.data(),
                           in.size(), out.data(), out.size(), returned);
  }
  // The flag changes under the mutex so that a reader between its check and its wait cannot miss
  // the wake-up.
  void Close() override {
    std::lock_guard lock(owner_->mu_);
    closed_ = true;
    owner_->cv_.notify_all();
  }

 private:
  std::shared_ptr<SimScanner> owner_;
  const std::uint64_t generation_;
  const bool data_;
  std::atomic<bool> closed_{false};
};

std::shared_ptr<SimScanner> SimScanner::Create(std::string path) {
  // The constructor is private, which rules out make_shared. OpenPipe calls shared_from_this, so
  // the scanner must be owned by a shared_ptr.
  return std::shared_ptr<SimScanner>(new SimScanner(std::move(path)));
}

SimScanner::SimScanner(std::string path) : path_(std::move(path)) {
  identity_[1] = {0x01};
  identity_[2] = {0x00};
  identity_[3] = {0x00};
  identity_[0x20] = {'1', '0', '2'};
  identity_[0x21] = {'0', '1'};
  identity_[0x41] = {'S', 'I', 'M', 'F', 'F'};
  identity_[0x42] = {'Q', 'K', '-', 'R', '4', '2', '0', '0', 'U'};
  identity_[0x43] = {'S', 'N', '0', '0', '0', '1'};
  identity_[0x44] = {'1', '.', '0', '0'};
  identity_[0x70] = {0x02};
}

SimScanner::~SimScanner() = default;

std::int32_t SimScanner::Interfaces(std::vector<std::string>* paths) {
  std::lock_guard lock(mu_);
  paths->clear();
  if (plugged_) paths->push_back(path_);
  return drv::kOk;
}

std::int32_t SimScanner::OpenPipe(const std::string& path, std::string_view pipe,
                                  std::unique_ptr<drv::Pipe>* out) {
  out->reset();
  std::lock_guard lock(mu_);
  // The driver's names compare without case, as the system's do.
  if (!plugged_ || path.size() != path_.size() ||
      !std::equal(path.begin(), path.end(), path_.begin(),
                  [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                              std::tolower(static_cast<unsigned char>(b)); })) {
    return drv::kNotFound;
  }
  if (pipe != drv::kCommandPipe && pipe != drv::kDataPipe) return drv::kNotFound;
  // Only an open that passed the path and pipe name checks uses up one of the planned failures.
  if (fail_opens_ > 0) {
    --fail_opens_;
    return drv::kNotFound;
  }
  const bool data = pipe == drv::kDataPipe;
  // The pipe's destructor takes this back. The pipe also keeps the current generation, which ties
  // it to this plugged-in period.
  ++open_pipes_;
  *out = std::make_unique<SimPipe>(shared_from_this(), generation_, data);
  return drv::kOk;
}

void SimScanner::SetChangeHandler(ChangeHandler handler) {
  std::lock_guard lock(handler_mu_);
  handler_ = std::move(handler);
}

// Call without mu_ held, so that the handler can call members such as Interfaces. handler_mu_
// stays held during the call, so the handler must not call SetChangeHandler, which in turn waits
// for a running handler to finish.
void SimScanner::Notify(bool arrived) {
  std::lock_guard lock(handler_mu_);
  if (handler_) handler_(arrived, path_);
}

void SimScanner::Unplug() {
  {
    std::lock_guard lock(mu_);
    if (!plugged_) return;
    plugged_ = false;
    // Unplug and Replug both raise the generation, so a pipe opened at 1 finds 3 after a replug
    // and still gets kDeviceGone; the host has to open a new one.
    ++generation_;
    // Unread answers and half-received commands go, so they cannot reach a pipe opened after the
    // replug. An open real-time bracket is forgotten uncounted.
    to_host_.clear();
    to_host_data_.clear();
    pending_.clear();
    real_time_on_ = false;
    cv_.notify_all();
  }
  Notify(false);
}

void SimScanner::Replug() {
  {
    std::lock_guard lock(mu_);
    if (plugged_) return;
    plugged_ = true;
    ++generation_;
  }
  Notify(true);
}

bool SimScanner::plugged() const {
  std::lock_guard lock(mu_);
  return plugged_;
}

bool SimScanner::SetStatus(const std::uint8_t bytes[4]) {
  if (!IsStatusBlock(bytes)) return false;
  std::lock_guard lock(mu_);
  // An unchanged status succeeds but sends no block.
  if (std::memcmp(status_, bytes, 4) == 0) return true;
  std::memcpy(status_, bytes, 4);
  // An open data pipe counts here as well, though the block goes to the command pipe's queue.
  if (plugged_ && open_pipes_ > 0) SendLocked({bytes[0], bytes[1], bytes[2], bytes[3]});
  return true;
}

void SimScanner::SetCounter(std::uint16_t number, std::uint32_t value) {
  std::lock_guard lock(mu_);
  counters_[number] = value;
}

std::uint32_t SimScanner::Counter(std::uint16_t number) const {
  std::lock_guard lock(mu_);
  // find leaves the map alone; a counter that was never set reads as 0.
  auto it = counters_.find(number);
  return it == counters_.end() ? 0 : it->second;
}

void SimScanner::SetIdentity(std::uint8_t n, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  identity_[n] = std::move(bytes);
}

void SimScanner::SendHoldReport(bool hold) {
  std::lock_guard lock(mu_);
  SendLocked({'7', '#', 'H', 'L', 'D', static_cast<std::uint8_t>(hold ? '1' : '0'), 'x', 0x00});
}

void SimScanner::FailNextOpens(int count) {
  std::lock_guard lock(mu_);
  // Replaces what is left of an earlier count; it does not add to it.
  fail_opens_ = count;
}
void SimScanner::SetDriverVersion(std::uint32_t version) {
  std::lock_guard lock(mu_);
  driver_version_ = version;
}
void SimScanner::SetDriverReady(bool ready) {
  std::lock_guard lock(mu_);
  driver_ready_ = ready;
}
void SimScanner::SetLinkByte(std::uint8_t link) {
  std::lock_guard lock(mu_);
  link_byte_ = link;
}
void SimScanner::SetLinkUnreadable(bool unreadable) {
  std::lock_guard lock(mu_);
  link_unreadable_ = unreadable;
}
void SimScanner::SetSilent(bool silent) {
  std::lock_guard lock(mu_);
  silent_ = silent;
}
void SimScanner::SetWrongDeviceCheck(bool wrong) {
  std::lock_guard lock(mu_);
  wrong_check_ = wrong;
}
void SimScanner::SetReadChunk(std::size_t n) {
  std::lock_guard lock(mu_);
  read_chunk_ = n;
}
void SimScanner::Inject(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mu_);
  SendLocked(bytes);
}
void SimScanner::InjectData(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mu_);
  to_host_data_.insert(to_host_data_.end(), bytes.begin(), bytes.end());
  cv_.notify_all();
}

std::vector<std::vector<std::uint8_t>> SimScanner::Commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}
std::vector<std::uint32_t> SimScanner::ControlCodes() const {
  std::lock_guard lock(mu_);
  return control_codes_;
}
std::size_t SimScanner::Refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}
int SimScanner::real_time_brackets() const {
  std::lock_guard lock(mu_);
  return real_time_brackets_;
}
bool SimScanner::timeouts_set() const {
  std::lock_guard lock(mu_);
  return timeouts_set_;
}
int SimScanner::open_pipes() const {
  std::lock_guard lock(mu_);
  return open_pipes_;
}

// The caller holds mu_. Bytes sent while unplugged are dropped. All waiters are woken because
// readers of both pipes share cv_, and waking just one could pick a reader of the other queue.
void SimScanner::SendLocked(const std::vector<std::uint8_t>& bytes) {
  if (!plugged_) return;
  to_host_.insert(to_host_.end(), bytes.begin(), bytes.end());
  cv_.notify_all();
}

std::int32_t SimScanner::Read(std::uint64_t generation, const std::atomic<bool>* closed,
                              bool data, std::uint32_t timeout_ms,
                              std::uint8_t* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  std::unique_lock lock(mu_);
  // Fixed once, so wake-ups meant for the other pipe do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::deque<std::uint8_t>& queue = data ? to_host_data_ : to_host_;
  while (true) {
    // Tested before the queue on each pass, so a closed or outdated pipe gets no bytes even when
    // some are waiting.
    if (generation != generation_ || *closed) return drv::kDeviceGone;
    // A read of size 0 succeeds at once with nothing taken.
    if (!queue.empty() || size == 0) break;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // The wait retakes the mutex before it returns, so things may have changed by then: a
      // removal must still be reported, and bytes that arrived right at the deadline are
      // delivered.
      if (generation != generation_ || *closed) return drv::kDeviceGone;
      if (queue.empty()) return drv::kTimeout;
      break;
    }
  }
  std::size_t n = std::min(size, queue.size());
  // With a limit of 3 and eight bytes queued, a large buffer gets 3, 3 and 2 bytes over three
  // reads. The data pipe ignores the limit.
  if (!data && read_chunk_ != 0) n = std::min(n, read_chunk_);
  std::copy_n(queue.begin(), n, buffer);
  queue.erase(queue.begin(), queue.begin() + static_cast<long>(n));
  *got = n;
  return drv::kOk;
}

std::int32_t SimScanner::Write(std::uint64_t generation, const std::uint8_t* bytes,
                               std::size_t size, std::size_t* written) {
  *written = 0;
  std::lock_guard lock(mu_);
  if (generation != generation_) return drv::kDeviceGone;
  // Comes before the null check, so an empty write succeeds even with a null pointer.
  if (size == 0) return drv::kOk;
  if (bytes == nullptr) return drv::kInvalidParameter;
  // Cannot wrap below zero: pending_ grows only here, and never past kMaxPending.
  const std::size_t room = kMaxPending - pending_.size();
  const std::size_t taken = std::min(room, size);
  pending_.insert(pending_.end(), bytes, bytes + taken);
  *written = taken;
  // Commands run on the writer's thread, so their answers are already queued when Write returns.
  RunCommandsLocked();
  // A partial write reports a time-out, and *written tells the host how much was taken.
  return taken == size ? drv::kOk : drv::kTimeout;
}

std::int32_t SimScanner::Control(std::uint64_t generation, std::uint32_t code, const std::uint8_t* in, std::size_t in_size,
                                 std::uint8_t* out, std::size_t out_size, std::size_t* returned) {
  *returned = 0;
  std::lock_guard lock(mu_);
  if (generation != generation_) return drv::kDeviceGone;
  // Recorded before the code is examined, so refused codes are listed too, but calls on a closed
  // or outdated pipe are not.
  control_codes_.push_back(code);
  // A missing or short output buffer fails the call and leaves *returned at 0.
  auto answer = [&](std::size_t n, const std::uint8_t* bytes) -> std::int32_t {
    if (out == nullptr || out_size < n) return drv::kInvalidParameter;
    std::memcpy(out, bytes, n);
    *returned = n;
    return drv::kOk;
  };
  switch (code) {
    case drv::kIoctlVersion: {
      std::uint8_t v[4];
      std::memcpy(v, &driver_version_, 4);
      return answer(4, v);
    }
    case drv::kIoctlStatus: {
      const std::uint8_t v[2] = {static_cast<std::uint8_t>(driver_ready_ ? 0x40 : 0x00), 0};
      return answer(2, v);
    }
    case drv::kIoctlLink: {
      if (link_unreadable_) return 31;  // ERROR_GEN_FAILURE
      const std::uint8_t v[2] = {link_byte_, 0};
      return answer(2, v);
    }
    case drv::kIoctlTimeouts: {
      if (in == nullptr || in_size != 16) return drv::kInvalidParameter;
      std::uint32_t v[4];
      std::memcpy(v, in, 16);
      // Other values are accepted as well, but they clear the flag.
      timeouts_set_ = v[0] == 0 && v[1] == 500 && v[2] == 0 && v[3] == 500;
      return drv::kOk;
    }
    case drv::kIoctlRealTime: {
      if (in == nullptr || in_size != 2 || in[1] != 0 || (in[0] != 0x02 && in[0] != 0x00)) {
        return drv::kInvalidParameter;
      }
      const bool on = in[0] == 0x02;
      // Only a change from on to off counts: on, on, off, off makes one bracket.
      if (!on && real_time_on_) ++real_time_brackets_;
      real_time_on_ = on;
      return drv::kOk;
    }
    case drv::kIoctlDevice:
      return in_size == 0 ? drv::kOk : drv::kInvalidParameter;
    default:
      return drv::kInvalidFunction;
  }
}

// The caller holds mu_. Each pass removes at least one byte or returns, so the loop ends, with any
// incomplete command left at the front.
void SimScanner::RunCommandsLocked() {
  while (!pending_.empty()) {
    const long length = CommandLength(pending_);
    if (length == 0) return;
    if (length < 0) {
      ++refused_;
      // Dropping a single byte lets the parser find the next command: in 41 10 14 07 01 the 41 is
      // refused and the other four bytes run as a status request.
      pending_.erase(pending_.begin());
      continue;
    }
    std::vector<std::uint8_t> command(pending_.begin(), pending_.begin() + length);
    pending_.erase(pending_.begin(), pending_.begin() + length);
    commands_.push_back(command);
    // Silence skips the whole answer step, so a counter reset has no effect either. The command is
    // still recorded, and bytes from SetStatus or Inject still go out.
    if (!silent_) AnswerLocked(command);
  }
}

// The caller holds mu_ and passes a command that CommandLength found complete, which keeps the
// fixed indexes below in range. Forms without a branch here, such as DLE DC4 3, are taken
// silently.
void SimScanner::AnswerLocked(const std::vector<std::uint8_t>& c) {
  if (c[0] == DLE) {
    if (c[2] == 0x07) {
      SendLocked({status_[0], status_[1], status_[2], status_[3]});
    } else if (c[2] == 0x08) {
      if (std::equal(std::begin(kClearTail), std::end(kClearTail), c.begin() + 3)) {
        SendLocked({'7', '0', 0x00});
      } else {
        // Counts once for the whole command, which is already in commands_ as well.
        ++refused_;
      }
    }
    return;
  }
  if (c[0] == GS && c[1] == 0x67) {
    // Low byte first: 34 12 is counter 0x1234.
    const std::uint16_t number = static_cast<std::uint16_t>(c[4] | (c[5] << 8));
    if (c[2] == 0x30) {
      counters_[number] = 0;
      return;
    }
    // A counter at 120 answers 5F 31 32 30 00; one never set answers "_", "0" and 00.
    std::vector<std::uint8_t> reply{'_'};
    for (char d : std::to_string(counters_[number])) reply.push_back(static_cast<std::uint8_t>(d));
    reply.push_back(0);
    SendLocked(reply);
    return;
  }
  if (c[0] == GS && c[1] == 0x49) {
    const std::uint8_t n = c[2];
    // An unknown n gets an empty entry here, so its reply is just "_" and 00.
    const std::vector<std::uint8_t>& bytes = identity_[n];
    if (n >= 1 && n <= 3) {
      SendLocked({bytes.empty() ? std::uint8_t{0} : bytes[0]});
      return;
    }
    std::vector<std::uint8_t> reply;
    if (n == 0x20 || n == 0x21) {
      reply = {'=', n};
    } else {
      reply = {'_'};
    }
    // For n 0x21 the default gives 3D 21 30 31, then one blank and the closing 00, six bytes in
    // all. The resize also cuts, so only the first three identity bytes of an "=" reply are sent.
    reply.insert(reply.end(), bytes.begin(), bytes.end());
    // "=" replies are six bytes long, padded with blanks.
    if (reply[0] == '=') reply.resize(5, ' ');
    reply.push_back(0);
    SendLocked(reply);
    return;
  }
  // Nine bytes are the five-byte header plus a length of 4: 31 41 and the two challenge bytes.
  // Other ESC ( s commands get no answer.
  if (c[0] == ESC && c.size() == 9 && c[5] == 0x31 && c[6] == 0x41) {
    const std::uint16_t challenge = static_cast<std::uint16_t>(c[7] | (c[8] << 8));
    std::array<char, 16> answer = unitfacts::DeviceCheckAnswer(challenge);
    // Swapping to B when the first character is already A makes sure the answer differs from the
    // right one.
    if (wrong_check_) answer[0] = answer[0] == 'A' ? 'B' : 'A';
    // 3 + 16 + 1 = 20 bytes, filled with zeros so that the last one already closes the reply.
    std::vector<std::uint8_t> reply(3 + answer.size() + 1, 0);
    reply[0] = '{';
    reply[1] = 'S';
    reply[2] = 'A';
    std::copy(answer.begin(), answer.end(), reply.begin() + 3);
    SendLocked(reply);
  }
}

}  // namespace sim::ffusb
