/*
 * Collects USB stream data on a background thread and converts it in place for the caller. Start
 * allocates the buffer and launches the thread, Arm begins one collection, and a stop request ends
 * it; PostProcess of the derived class then turns the raw bytes into image lines or motion values.
 * The reader holds lock_ for the whole collection, so the Try methods give up at once while the
 * other accessors wait. events_mu_ guards the arm, quit and running flags, and params_mu_ guards
 * the image settings. Image tables must be set up before StartImage, which sizes the buffer from
 * them.
 */
#include "KVXSorl_AgentDll/DataManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace kvxsorl {

DataManager::DataManager(std::size_t default_size, int default_endpoint, std::size_t rounding)
    : endpoint_(default_endpoint), size_(default_size), rounding_(rounding) {}

DataManager::~DataManager() { Release(); }

// Zero for size and -1 for endpoint keep the present values, which after an earlier Start are
// those of that run, not the constructor's. A second Start is refused until Release has cleared
// the link, the thread and the buffer.
int DataManager::Start(UsbLink* link, std::size_t size, int endpoint) {
  if (link == nullptr) return kStreamNullLink;
  if (link_ != nullptr || thread_.joinable() || buffer_) return kStreamStarted;
  link_ = link;
  if (size != 0) size_ = size;
  if (endpoint != -1) endpoint_ = endpoint;
  // Rounds up to a multiple of rounding_, which must not be zero: 1000 with a rounding of 512
  // becomes 1024.
  const std::size_t rounded = (size_ + rounding_ - 1) / rounding_ * rounding_;
  {
    std::lock_guard l(lock_);
    buffer_.reset(new (std::nothrow) std::uint8_t[rounded == 0 ? rounding_ : rounded]);
    if (!buffer_) {
      Release();
      return kStreamNoMemory;
    }
    size_ = capacity_ = rounded;
    count_ = 0;
    status_ = kStreamNoData;
  }
  {
    std::lock_guard e(events_mu_);
    arm_ = quit_ = false;
    // Set before the thread exists, so that an Arm right after Start is accepted and Release knows
    // there is a reader to wait for.
    running_ = true;
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    running_ = false;
    Release();
    return kStreamNoMemory;
  }
  return 0;
}

void DataManager::Release() {
  if (thread_.joinable()) {
    std::unique_lock e(events_mu_);
    quit_ = true;
    events_cv_.notify_all();
    // A collection in progress ends only when its read is stopped.
    while (running_) {
      if (arm_) {
        // StopRequest takes events_mu_ itself through Armed, so the lock has to be dropped around
        // it. The request is repeated each round because arm_ is set before the read begins.
        e.unlock();
        StopRequest();
        e.lock();
      }
      // The reader ends on its own thread: a real-time wait (a simulated clock would keep
      // this lock and never let it finish).
      events_cv_.wait_for(e, std::chrono::milliseconds(100));
    }
    e.unlock();
    thread_.join();
  }
  {
    std::lock_guard l(lock_);
    buffer_.reset();
    count_ = 0;
    status_ = kStreamNoData;
  }
  link_ = nullptr;
}

// Wakes the reader for one collection. Arming again while one is pending or running changes
// nothing and still returns 0.
int DataManager::Arm(std::uint32_t) {
  std::lock_guard e(events_mu_);
  if (!running_) return kStreamNotStarted;
  if (!arm_) {
    arm_ = true;
    events_cv_.notify_all();
  }
  return 0;
}

void DataManager::StopRequest() {
  if (Armed() && link_ != nullptr) link_->StreamStop(endpoint_);
}

bool DataManager::Armed() const {
  std::lock_guard e(events_mu_);
  return arm_;
}

// arm_ is cleared only after the result is stored, so on return the status and count of the
// collection are final.
void DataManager::StopAndWait(int poll_ms) {
  for (;;) {
    StopRequest();
    std::unique_lock e(events_mu_);
    if (!arm_) return;
    events_cv_.wait_for(e, std::chrono::milliseconds(poll_ms));  // the reader's pace: real time
    if (!arm_) return;
  }
}

void DataManager::Run() {
  for (;;) {
    {
      std::unique_lock e(events_mu_);
      events_cv_.wait(e, [this] { return arm_ || quit_; });
      // Quitting wins over a pending arm, so a collection that has not begun is skipped.
      if (quit_) {
        running_ = false;
        events_cv_.notify_all();
        return;
      }
    }
    {
      std::lock_guard l(lock_);
      count_ = 0;
      status_ = kStreamNoData;
      // lock_ is held through the read and the processing; nobody can see or free the buffer half
      // filled.
      StreamRequest req{endpoint_, buffer_.get(), size_};
      link_->StreamRead(req);
      if (req.ended != StreamEnd::kStopped) {
        // A document longer than the buffer, or a device gone mid-stream: nothing of it is
        // handed out.
        status_ = kStreamEmpty;
        count_ = 0;
        failed_ = true;
      } else if (req.count > 0) {
        // The sign carries the outcome: a positive result is a length that TryTake may hand out,
        // while zero or less means empty, with the magnitude kept as count_ and still readable
        // through CopyFrom.
        const long r = PostProcess(buffer_.get(), req.count, capacity_);
        if (r > 0) {
          status_ = kStreamReady;
          count_ = static_cast<std::size_t>(r);
        } else {
          status_ = kStreamEmpty;
          count_ = static_cast<std::size_t>(-r);
        }
      } else {
        status_ = kStreamEmpty;
      }
    }
    // Taken after lock_ has been released, so the two locks are not nested here.
    std::lock_guard e(events_mu_);
    arm_ = false;
    events_cv_.notify_all();
  }
}

// False means a collection is running or another call holds the lock; the outputs are then
// untouched.
bool DataManager::TryStatus(std::uint8_t* status, std::size_t* count) {
  std::unique_lock l(lock_, std::try_to_lock);
  if (!l.owns_lock()) return false;
  *status = status_;
  *count = count_;
  return true;
}

// Returns 0 when nothing is ready or the reader is at work. A buffer that is too small gives -14
// and keeps the data for another try; success hands the data out once and marks the stream as
// holding none.
int DataManager::TryTake(std::uint8_t* buffer, std::size_t size) {
  std::unique_lock l(lock_, std::try_to_lock);
  if (!l.owns_lock() || status_ != kStreamReady) return 0;
  if (size < count_) return -14;
  std::memcpy(buffer, buffer_.get(), count_);
  const int n = static_cast<int>(count_);
  count_ = 0;
  status_ = kStreamNoData;
  return n;
}

int DataManager::CopyFrom(std::size_t offset, std::size_t n, std::uint8_t* out) {
  std::lock_guard l(lock_);
  // Written as a subtraction so that a huge offset cannot overflow: with 100 bytes held and n =
  // 40, offset 60 is accepted and 61 refused.
  if (!buffer_ || count_ < n || offset > count_ - n) return -19;
  std::memcpy(out, buffer_.get() + offset, n);
  return static_cast<int>(n);
}

std::size_t DataManager::count() const {
  std::lock_guard l(lock_);
  return count_;
}

void DataManager::Empty() {
  std::lock_guard l(lock_);
  count_ = 0;
  status_ = kStreamNoData;
}

// --- image ---

int ImageDataManager::SetUpTables(const ImageGeometry& g) {
  if (g.lines <= 0 || g.line_pixels <= 0 || g.channels <= 0) return kStreamNullLink;
  std::lock_guard p(params_mu_);
  geometry_ = g;
  try {
    // Gain 128 with dark 0 leaves pixels unchanged under kOptGainScale128, since (128 * v) >> 7 is
    // v; without that option it doubles them.
    gain_.assign(g.line_bytes(), 128);
    dark_.assign(g.line_bytes(), 0);
  } catch (const std::bad_alloc&) {
    return kStreamNoMemory;
  }
  return 0;
}

int ImageDataManager::StartImage(UsbLink* link, int endpoint) {
  const std::size_t record = geometry_.line_bytes() + kLineHeader;
  return Start(link, static_cast<std::size_t>(geometry_.lines) * record, endpoint);
}

// Options are replaced only between collections, so a running one is processed with those it was
// armed with.
int ImageDataManager::Arm(std::uint32_t options) {
  if (!Armed()) {
    std::lock_guard p(params_mu_);
    options_ = options;
  }
  return DataManager::Arm(options);
}

void ImageDataManager::SetDark(std::span<const std::uint8_t> dark) {
  std::lock_guard p(params_mu_);
  // A shorter table replaces only the leading entries; a longer one is cut. The table size never
  // changes here.
  std::copy_n(dark.begin(), std::min(dark.size(), dark_.size()), dark_.begin());
}
void ImageDataManager::SetGain(std::span<const std::uint8_t> gain) {
  std::lock_guard p(params_mu_);
  std::copy_n(gain.begin(), std::min(gain.size(), gain_.size()), gain_.begin());
}
std::vector<std::uint8_t> ImageDataManager::gain() const {
  std::lock_guard p(params_mu_);
  return gain_;
}
std::vector<std::uint8_t> ImageDataManager::dark() const {
  std::lock_guard p(params_mu_);
  return dark_;
}
void ImageDataManager::SetSkipThreshold(int line) {
  std::lock_guard p(params_mu_);
  skip_threshold_ = line;
}
void ImageDataManager::SetTail(int lines) {
  std::lock_guard p(params_mu_);
  tail_ = lines;
}
int ImageDataManager::lost_lines() const {
  std::lock_guard p(params_mu_);
  return lost_;
}
void ImageDataManager::ResetLostLines() {
  std::lock_guard p(params_mu_);
  lost_ = 0;
}
std::uint32_t ImageDataManager::options() const {
  std::lock_guard p(params_mu_);
  return options_;
}

// Finds lines by their header, five 00 FF pairs and a line number with the low byte first, and
// packs the bare pixels at the front of the same buffer. A line is kept only once the next header
// carries the following number, which shows it arrived whole; the last line found is therefore
// never output. Returns the packed byte count.
std::size_t ImageDataManager::Deframe(std::uint8_t* b, std::size_t n, int skip_threshold,
                                      int* lost) const {
  const std::size_t w = geometry_.line_bytes();
  const std::size_t record = w + kLineHeader;
  *lost = 0;
  // The first lines of a capture are the scanner's run-in; the last record may be cut.
  std::size_t pos = record * 16;
  // Needs more than 17 records: 16 are skipped at the front and one is left off the end.
  if (n < record || pos >= n - record) return 0;
  const std::size_t end = n - record;
  std::size_t out = 0;
  int pairs = 0;
  bool have_prev = false;
  int prev = 0;
  std::size_t prev_pos = 0;
  while (pos < end) {
    if (b[pos] != 0x00 || b[pos + 1] != 0xFF) {
      pairs = 0;
      ++pos;
      continue;
    }
    pos += 2;
    if (++pairs < 5) continue;
    pairs = 0;
    const int number = b[pos] | b[pos + 1] << 8;
    pos += 2;
    if (!have_prev) {
      have_prev = true;
    } else if (number == prev + 1) {
      if (number > skip_threshold) {
        std::memmove(b + out, b + prev_pos, w);
        out += w;
      }
    } else {
      if (number - prev - 1 > 0) *lost += number - prev - 1;
      // Drop the previous line and look again from its data.
      have_prev = false;
      pos = prev_pos;
      continue;
    }
    prev = number;
    prev_pos = pos;
    pos += w;
  }
  return out;
}

long ImageDataManager::PostProcess(std::uint8_t* b, std::size_t n, std::size_t capacity) {
  const std::size_t w = geometry_.line_bytes();
  if (b == nullptr || n > capacity || w == 0 || n <= w) return 0;
  std::unique_lock p(params_mu_);
  const std::uint32_t opt = options_;
  int lost = 0;
  const std::size_t o = Deframe(b, n, skip_threshold_, &lost);
  lost_ = lost;
  if (o <= w) return 0;
  // One more line is dropped from the end. With 100-byte lines, 1000 packed bytes become 900, and
  // a tail of 2 leaves 700. A tail that would remove everything is ignored.
  long L = static_cast<long>(o - w);
  const long tail = static_cast<long>(tail_) * static_cast<long>(w);
  if (L > tail) L -= tail;
  // Threshold and tail serve one capture. The early returns above skip this reset, so a capture
  // with at most one line leaves both for the next.
  skip_threshold_ = 0;
  tail_ = 0;
  if (L <= 0) {
    if (opt & kOptMirror) std::reverse(b, b + o);
    return -static_cast<long>(o);
  }
  const std::size_t len = static_cast<std::size_t>(L);
  const std::size_t lines = len / w;
  if (opt & kOptMirror) {
    for (std::size_t i = 0; i < lines; ++i) std::reverse(b + i * w, b + (i + 1) * w);
  }
  if (opt & kOptReverseLines) {
    for (std::size_t i = 0; i < lines / 2; ++i) {
      std::swap_ranges(b + i * w, b + (i + 1) * w, b + (lines - 1 - i) * w);
    }
  }
  if ((opt & kOptShading) && (opt & kOptCorrectCapture) && dark_.size() == w &&
      gain_.size() == w) {
    // Runs after mirroring, so the tables are indexed by final pixel position. With value 100,
    // dark 10 and gain 160, shift 7 gives (160 * 90) >> 7 = 112 and shift 6 gives 225; larger
    // results are capped at 255.
    const int shift = (opt & kOptGainScale128) ? 7 : 6;
    for (std::size_t i = 0; i < len; ++i) {
      unsigned v = b[i];
      const std::size_t k = i % w;
      if (opt & kOptDarkSubtract) v = dark_[k] < v ? v - dark_[k] : 0;
      v = (gain_[k] * v) >> shift;
      b[i] = static_cast<std::uint8_t>(std::min(v, 255u));
    }
    // Each dark reference serves one capture.
    std::fill(dark_.begin(), dark_.end(), 0);
  }
  if (opt & kOptDecimate) {
    std::size_t k = 0;
    // Keeps each fifth byte; k never passes i, so this works in place. If the length is no
    // multiple of 5, the division leaves out the last byte stored.
    for (std::size_t i = 0; i < len; i += 5) b[k++] = b[i];
    L /= 5;
  }
  return L;
}

// --- transport ---

std::size_t DecodeTransportRecords(std::uint8_t* b, std::size_t n) {
  std::size_t out = 0;
  std::size_t pos = 0;
  // A record ending exactly at the last byte is whole and is decoded too.
  while (pos + 6 <= n) {
    if (b[pos] != 0xFF) {
      ++pos;
      continue;
    }
    std::size_t next_ff = 0;
    for (std::size_t k = 1; k <= 5; ++k) {
      if (b[pos + k] == 0xFF) {
        next_ff = k;
        break;
      }
    }
    // An FF inside the record means it was cut short, so decoding restarts from that FF.
    if (next_ff != 0) {
      pos += next_ff;
      continue;
    }
    const std::uint8_t b1 = b[pos + 1], b2 = b[pos + 2], b3 = b[pos + 3], b4 = b[pos + 4],
                       b5 = b[pos + 5];
    // b3 carries bit 7 of both low bytes and, in bit 0, the sign of the first value. FF 01 02 41
    // 03 05 gives 0x0182, negated to 0xFE7E, and 0x0305, stored as 7E FE 05 03.
    std::uint16_t a = static_cast<std::uint16_t>(b1 << 8 | (b3 & 0x40) << 1 | b2);
    if (b3 & 0x01) a = static_cast<std::uint16_t>(-a);
    const std::uint16_t bv = static_cast<std::uint16_t>((b4 & 0x07) << 8 | (b3 & 0x20) << 2 |
                                                        (b5 & 0x7F));
    b[out++] = static_cast<std::uint8_t>(a);
    b[out++] = static_cast<std::uint8_t>(a >> 8);
    b[out++] = static_cast<std::uint8_t>(bv);
    b[out++] = static_cast<std::uint8_t>(bv >> 8);
    pos += 6;
  }
  return out;
}

// Zero, for bad arguments or when no whole record was found, makes Run report the stream as empty.
long MotorDataManager::PostProcess(std::uint8_t* buffer, std::size_t n, std::size_t capacity) {
  if (buffer == nullptr || n > capacity) return 0;
  return static_cast<long>(DecodeTransportRecords(buffer, n));
}

}  // namespace kvxsorl
