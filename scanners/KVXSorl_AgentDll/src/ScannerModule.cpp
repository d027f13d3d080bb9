/*
 * Common base of the scanner models: it owns up to five data streams, talks to the device over one
 * UsbLink and supplies the steps from which a model's Poll builds its document cycle. OpenBase
 * starts the streams a model has created, then loads gain tables and counters. During polling
 * BeginPoll fetches a status record and diverts to clean-up on an abort or failure, while
 * Reference, StartDocument, ArmStream, Settle and EndDocument carry a document through. Counters,
 * image options and the status record each have their own mutex, and a stream that a model lacks
 * is a null pointer that the steps pass over.
 */
#include "KVXSorl_AgentDll/ScannerModule.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/win/clock.h"

namespace kvxsorl {

namespace {

// Status-record bytes read per poll.
constexpr int kStatusReplyLength = 64;

struct GainSource {
  // Either one table of line bytes, or one plane of pixels per channel (interleaved into the
  // line's pixel order). Empty: no table.
  std::vector<std::uint32_t> addresses;
};

struct GainRow {
  GainSource front, back;
  // Set for model 4 only, where the third stream takes the front's table as well.
  bool third_is_front = false;
};

// Three addresses mean one plane per colour channel. An unknown model gets no addresses, so no
// gain is read or set for it.
GainRow GainTableOf(int model) {
  switch (model) {
    case 1: case 2: case 7: return {{{0x4C00}}, {{0x4C00}}};
    case 3: return {{{0x4260, 0x4BC0, 0x5520}}, {{0x4260, 0x4BC0, 0x5520}}};
    case 4: return {{{0x4260}}, {{0x5E80}}, true};
    case 5: return {{{0x4BC0}}, {{0x67E0}}};
    case 6: return {{{0x4260, 0x4BC0, 0x5520}}, {{0x5E80, 0x67E0, 0x7140}}};
    default: return {};
  }
}

// The gain table of `source` for lines of `channels` x `pixels`; nothing unless every read
// returned its full length.
std::optional<std::vector<std::uint8_t>> ReadGains(UsbLink* link, const GainSource& source,
                                                   int channels, int pixels) {
  if (source.addresses.empty()) return std::nullopt;
  const std::size_t w = static_cast<std::size_t>(channels) * pixels;
  std::vector<std::uint8_t> table(w);
  if (source.addresses.size() == 1) {
    if (link->MemoryRead(source.addresses[0], static_cast<std::uint32_t>(w), table.data()) !=
        static_cast<int>(w)) {
      return std::nullopt;
    }
    return table;
  }
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(pixels));
  for (std::size_t c = 0; c < source.addresses.size(); ++c) {
    if (link->MemoryRead(source.addresses[c], static_cast<std::uint32_t>(pixels), plane.data()) !=
        pixels) {
      return std::nullopt;
    }
    // Pixel 2 of plane 1 with 3 channels lands at 2 * 3 + 1 = 7. There must be no more addresses
    // than channels, or the index would leave the table.
    for (int j = 0; j < pixels; ++j) table[static_cast<std::size_t>(j) * channels + c] = plane[j];
  }
  return table;
}

}  // namespace

std::array<std::uint8_t, 7> StatusRequestFrame() {
  std::array<std::uint8_t, 7> f{};
  // The encoder gets room for the largest command frame; only the first seven bytes are handed
  // out.
  std::uint8_t buffer[tarnx::kMaxCommandFrame];
  const std::uint8_t sub = 3;
  tarnx::EncodeCommandFrame(kLocal, 1, std::span(&sub, 1), buffer);
  std::copy_n(buffer, f.size(), f.begin());
  return f;
}

void ScannerModule::Sleep(int ms) {
  platform::win::CurrentClock().SleepFor(std::chrono::milliseconds(ms));
}

// The first byte selects the sub-command under kLocal. Reply data is not collected, only the
// result code is returned.
int ScannerModule::SubCommand(std::initializer_list<std::uint8_t> data) {
  if (link_ == nullptr) return kNotOpen;
  return link_->LocalCommand(kLocal, data.begin(), data.size(), nullptr, nullptr);
}

int ScannerModule::SetRegister(std::uint8_t reg, std::uint8_t value) {
  return link_ == nullptr ? kNotOpen : link_->RegisterWrite(reg, value);
}

// Gives 0 when the link is not open, so a caller that must tell this from a register holding 0 has
// to pass ok.
std::uint8_t ScannerModule::GetRegister(std::uint8_t reg, bool* ok) {
  std::uint8_t v = 0;
  const int rc = link_ == nullptr ? kNotOpen : link_->RegisterRead(reg, &v);
  if (ok != nullptr) *ok = rc == kLinkOk;
  return v;
}

// Null both for an unknown number and for a stream this model did not create, so callers have to
// test the result.
DataManager* ScannerModule::stream(int n) const {
  switch (n) {
    case kFront: return front_.get();
    case kBack: return back_.get();
    case kMicr: return micr_.get();
    case kTransport: return transport_.get();
    case kThird: return third_.get();
    default: return nullptr;
  }
}

ImageDataManager* ScannerModule::image(int n) const {
  switch (n) {
    case kFront: return front_.get();
    case kBack: return back_.get();
    case kThird: return third_.get();
    default: return nullptr;
  }
}

// The model must have created its streams and set resolution_, max_length_ and channels_ before
// this call. On an error it returns at once with link_ and model_ not yet set; streams already
// started are released by CloseStreams.
int ScannerModule::OpenBase(UsbLink* link, int model) {
  // With 200 dpi and a length of 12 this is 2400 lines of 800 pixels.
  const ImageGeometry g{resolution_ * max_length_, 4 * resolution_, channels_};
  for (int n : {kFront, kBack, kThird}) {
    ImageDataManager* m = image(n);
    if (m == nullptr) continue;
    int rc = m->SetUpTables(g);
    if (rc == 0) rc = m->StartImage(link, -1);
    if (rc != 0) return rc;
  }
  for (int n : {kMicr, kTransport}) {
    DataManager* m = stream(n);
    if (m == nullptr) continue;
    const int rc = m->Start(link, 0, -1);
    if (rc != 0) return rc;
  }
  // Set before ReloadGains, whose reads depend on both the link and the model.
  link_ = link;
  model_ = model;
  ReloadGains();
  module_state_ = kModuleIdle;
  return 0;
}

void ScannerModule::CloseStreams() {
  // Every stream is released before the first one is destroyed.
  for (int n = 0; n < 5; ++n) {
    if (DataManager* m = stream(n)) m->Release();
  }
  front_.reset();
  back_.reset();
  third_.reset();
  micr_.reset();
  transport_.reset();
  std::lock_guard o(options_mu_);
  front_options_ = back_options_ = third_options_ = 0;
}

int ScannerModule::StreamStatus(int t, std::uint8_t* status) {
  *status = 0;
  if (t < 0 || t > 4) return kBadArgument;
  *status = kStreamNoData;
  DataManager* m = stream(t);
  std::size_t count = 0;
  std::uint8_t st = kStreamNoData;
  // When the status cannot be had, the caller sees kStreamNoData and 0, the same as for a missing
  // stream.
  if (m == nullptr || !m->TryStatus(&st, &count)) return 0;
  *status = st;
  return st == kStreamReady ? static_cast<int>(count) : 0;
}

// Unlike StreamStatus, a missing stream is an error here.
int ScannerModule::StreamData(int t, std::uint8_t* buffer, std::size_t size) {
  if (t < 0 || t > 4) return kBadArgument;
  DataManager* m = stream(t);
  if (m == nullptr) return kNotOpen;
  return m->TryTake(buffer, size);
}

void ScannerModule::EmptyAllStreams() {
  for (int n = 0; n < 5; ++n) {
    if (DataManager* m = stream(n)) m->Empty();
  }
}

void ScannerModule::ResetLostLines() {
  for (int n : {kFront, kBack, kThird}) {
    if (ImageDataManager* m = image(n)) m->ResetLostLines();
  }
}

int ScannerModule::lost_lines(int n) const {
  ImageDataManager* m = image(n);
  return m == nullptr ? 0 : m->lost_lines();
}

std::int32_t ScannerModule::document_counter() const {
  std::lock_guard l(counter_mu_);
  return document_counter_;
}

void ScannerModule::IncrementDocumentCounter() {
  std::lock_guard l(counter_mu_);
  // -1 stands for a counter that could not be read. Counting on from it would write a false total
  // to the device.
  if (document_counter_ == -1) return;
  // Added as unsigned because signed overflow is undefined: 0x7FFFFFFF goes on to 0x80000000.
  const std::uint32_t next = static_cast<std::uint32_t>(document_counter_) + 1;
  // Written while the lock is held, so the device receives the values in the order they were
  // counted.
  if (link_ != nullptr) link_->CounterWrite(kDocumentCounter, next);
  document_counter_ = static_cast<std::int32_t>(next);
}

std::uint32_t ScannerModule::second_counter() const {
  std::lock_guard l(counter_mu_);
  return second_counter_;
}

void ScannerModule::IncrementSecondCounter() {
  std::lock_guard l(counter_mu_);
  ++second_counter_;
  if (link_ != nullptr) link_->CounterWrite(kSecondCounter, second_counter_);
}

std::uint32_t ScannerModule::feed_counter() const {
  std::lock_guard l(counter_mu_);
  return feed_counter_;
}

void ScannerModule::IncrementFeedCounter() {
  std::lock_guard l(counter_mu_);
  ++feed_counter_;
  if (link_ != nullptr) link_->CounterWrite(kFeedCounter, feed_counter_);
}

void ScannerModule::ReadCounters() {
  if (link_ == nullptr) return;
  const auto doc = link_->CounterRead(kDocumentCounter);
  std::lock_guard l(counter_mu_);
  document_counter_ = doc ? static_cast<std::int32_t>(*doc) : -1;
  // Only model 5 has its second counter read here; the others keep the value they had.
  if (model_ == 5) second_counter_ = link_->CounterRead(kSecondCounter).value_or(kFailedCounter);
}

// Takes a complete request frame; bytes 1 and 2 are used afterwards to match the reply to it. On
// false the former status record stays in place.
bool ScannerModule::ReadStatus(std::span<const std::uint8_t> request) {
  if (link_ == nullptr || request.size() < 6 || request.size() > sizeof(ExchangeBuffer::request)) {
    return false;
  }
  ExchangeBuffer b;
  std::memcpy(b.request, request.data(), request.size());
  b.request_length = static_cast<int>(request.size());
  b.reply_length = kStatusReplyLength;
  link_->Exchange(b);
  // Checked as every reply is: a stale or corrupted record must not raise counters.
  if (b.error != 0 || CheckReply(b, request[1], request[2]) != kLinkOk ||
      b.reply[2] != tarnx::kReplySuccess) {
    return false;
  }
  StatusRecord r;
  // The length byte comes from the device, so it is cut to what the record can hold.
  const std::size_t n = std::min<std::size_t>(b.reply[3], r.bytes.size());
  std::memcpy(r.bytes.data(), b.reply + 4, n);
  std::lock_guard l(status_mu_);
  status_ = r;
  // Raised under the same lock as the record, and only for valid replies, so a changed count means
  // a new record.
  ++status_reads_;
  return true;
}

std::uint64_t ScannerModule::status_reads() const {
  std::lock_guard l(status_mu_);
  return status_reads_;
}

StatusRecord ScannerModule::last_status() const {
  std::lock_guard l(status_mu_);
  return status_;
}

// Stops at the first failing step and leaves its number in step, with the reason in result.
ScannerModule::CheckResult ScannerModule::SelfCheck() {
  CheckResult c;
  // A lambda, so that an early return still reaches the report to the device below.
  auto run = [&]() {
    // Step 6: the MICR head's zero level.
    c.step = 6;
    if (micr_) {
      bool ok48 = false, ok18 = false;
      const std::uint8_t r48 = GetRegister(48, &ok48);
      const std::uint8_t r18 = GetRegister(18, &ok18);
      // Registers 48 and 18 get their old values back before the result is judged, so a failed
      // step leaves them as they were.
      SetRegister(48, r48 | 7);
      micr_->Arm(0);
      SetRegister(18, r18 | 1);
      Sleep(100);
      SetRegister(18, r18);
      micr_->StopRequest();
      SetRegister(48, r48);
      micr_->StopAndWait(10);
      const std::size_t count = micr_->count();
      if (count < 64) {
        c.result = 237;
        return;
      }
      std::uint8_t middle[64];
      // The middle of the capture avoids the switching on and off at its ends: from 1000 bytes it
      // takes 64 starting at 468.
      const int got = micr_->CopyFrom((count - 64) / 2, 64, middle);
      micr_->Empty();
      if (got != 64) {
        c.result = 238;
        return;
      }
      int sum = 0;
      for (std::uint8_t b : middle) sum += static_cast<std::int8_t>(b);
      // Samples are signed and the division drops the remainder, so a sum of 575 gives 8 and
      // passes while 576 gives 9 and fails.
      if (std::abs(sum) / 64 > 8) {
        c.result = 255;
        return;
      }
    }
    // Step 10: device memory.
    c.step = 10;
    const std::uint8_t probe = 0xAA;
    std::uint8_t back = 0;
    // A failed transfer gives kUnsuitable, while a transfer that returns another value gives -1
    // below.
    if (link_->MemoryWrite(0x4002, 1, &probe) != 1 || link_->MemoryRead(0x4002, 1, &back) != 1) {
      c.result = kUnsuitable;
      return;
    }
    if (back != probe) {
      c.result = -1;
      return;
    }
    // Step 11: the model word.
    c.step = 11;
    std::uint8_t word[2] = {};
    if (link_->MemoryRead(0x4000, 2, word) != 2) {
      c.result = kUnsuitable;
      return;
    }
    const int value = word[0] | word[1] << 8;
    // Low byte first. Model 1 must show 0xFFFF here, the other models 1.
    if (value != (model_ == 1 ? 0xFFFF : 1)) {
      c.result = -1;
      return;
    }
    // Step 12: counters.
    c.step = 12;
    const auto doc = link_->CounterRead(kDocumentCounter);
    {
      std::lock_guard l(counter_mu_);
      // Stored even when the read failed, so that the counter is marked unknown before the step
      // reports its error.
      document_counter_ = doc ? static_cast<std::int32_t>(*doc) : -1;
      if (doc && model_ == 5) {
        second_counter_ = link_->CounterRead(kSecondCounter).value_or(kFailedCounter);
      }
    }
    if (!doc) {
      c.result = -1;
      return;
    }
    // Step 23.
    c.step = 23;
    bool ok = false;
    const std::uint8_t r9 = GetRegister(9, &ok);
    if (!ok) {
      c.result = -19;
      return;
    }
    if (r9 & 0x40) {
      c.result = -1;
      return;
    }
    c.step = 0;
  };
  if (link_ != nullptr) run();
  if (c.result == 0) c.step = 0;
  // The device is told the failing step, low byte first, or 0 when all passed.
  SubCommand({21, 0x10, static_cast<std::uint8_t>(c.step), static_cast<std::uint8_t>(c.step >> 8)});
  // Read whether or not the check passed; models 4 and 7 are left out.
  if (link_ != nullptr && model_ != 4 && model_ != 7) {
    const auto feed = link_->CounterRead(kFeedCounter);
    std::lock_guard l(counter_mu_);
    feed_counter_ = feed.value_or(kFailedCounter);
  }
  return c;
}

// Captures from the front (0), back (1) or MICR stream (2) while switching bit 0 of its control
// register on for a moment, then copies n bytes from the middle. The caller must have no document
// running, because the stream is armed and stopped here. The captured bytes stay in the stream
// until it is emptied.
int ScannerModule::CalibrationCapture(int kind, std::uint8_t* destination, std::size_t capacity,
                                      std::size_t n) {
  if (destination == nullptr) return kBadArgument;
  if (capacity < n) return -14;
  DataManager* m = kind == 0 ? stream(kFront) : kind == 1 ? stream(kBack) : stream(kMicr);
  if (kind < 0 || kind > 2 || m == nullptr) return -1;
  std::uint32_t options = 0;
  std::uint8_t control = 18, mode = 7;
  int pulse = 1000;
  if (kind != 2) {
    // Held only while the options are copied, not during the pulse.
    std::lock_guard o(options_mu_);
    options = kind == 0 ? front_options_ : back_options_;
    control = kind == 0 ? 20 : 29;
    mode = 3;
    pulse = 200;
  }
  const std::uint8_t r48 = GetRegister(48);
  const std::uint8_t rc = GetRegister(control);
  SetRegister(48, mode);
  m->Arm(options);
  SetRegister(control, rc | 1);
  Sleep(pulse);
  SetRegister(control, rc);
  m->StopRequest();
  SetRegister(48, r48);
  SubCommand({28});
  // The count is read after the stream has stopped, as it could still grow before that.
  m->StopAndWait(10);
  const std::size_t count = m->count();
  if (count < n) return -19;
  std::size_t offset = 0;
  if (kind == 2) {
    offset = (count - n) / 2;
  } else {
    const std::size_t f = line_bytes();
    // Counted in whole lines so that the copy starts at the first pixel of a line. With 800-byte
    // lines, 80000 bytes captured and 8000 wanted, it starts at (100 - 10) / 2 * 800 = 36000.
    offset = (count / f - n / f) / 2 * f;
  }
  return m->CopyFrom(offset, n, destination);
}

// Averages each column over the whole lines of the capture and replaces columns that are too
// bright by the overall mean. The capture must hold at least one line.
int ScannerModule::ShadingReference(int stream_number, std::span<const std::uint8_t> capture,
                                    std::vector<std::uint8_t>* reference) const {
  ImageDataManager* m = image(stream_number);
  if (m == nullptr || m->geometry().line_bytes() == 0) return -5;
  const std::size_t w = m->geometry().line_bytes();
  const std::size_t L = capture.size();
  if (capture.data() == nullptr || L < w) return kBadArgument;
  const std::size_t lines = L / w;
  std::vector<std::uint64_t> column(w, 0);
  std::uint64_t sum = 0, squares = 0;
  for (std::size_t i = 0; i < L; ++i) {
    const std::uint64_t v = capture[i];
    sum += v;
    squares += v * v;
    // A partial last line counts in the overall mean but not in the columns, which are divided by
    // the number of whole lines.
    if (i < lines * w) column[i % w] += v;
  }
  const std::uint64_t mean = sum / L;
  // Cannot fall below zero although both parts are rounded down, since the mean of the squares is
  // never less than the square of the mean.
  const std::uint64_t variance = squares / L - mean * mean;
  const std::uint64_t sd = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(variance)));
  // With a mean of 20 and a deviation of 10 the limit is 27: a column averaging 40 becomes 20, one
  // averaging 25 stays.
  const std::uint64_t limit = mean + static_cast<std::uint64_t>(0.7 * static_cast<double>(sd));
  reference->assign(w, 0);
  for (std::size_t j = 0; j < w; ++j) {
    const std::uint8_t value = static_cast<std::uint8_t>(column[j] / lines);
    (*reference)[j] = value > limit ? static_cast<std::uint8_t>(mean) : value;
  }
  return 0;
}

void ScannerModule::ReadGainTables() {
  if (link_ == nullptr) return;
  const GainRow row = GainTableOf(model_);
  const int p = 4 * resolution_;
  const auto front = ReadGains(link_, row.front, channels_, p);
  // When a read fails, SetGain is not called and the stream keeps the gain it has.
  if (front && front_) front_->SetGain(*front);
  if (front && third_ && row.third_is_front) third_->SetGain(*front);
  const auto back = ReadGains(link_, row.back, channels_, p);
  if (back && back_) back_->SetGain(*back);
}

// Needs link_ and model_. The result of PostOpen is not looked at, so gains and counters are read
// even if it fails.
void ScannerModule::ReloadGains() {
  PostOpen();
  ReadGainTables();
  ReadCounters();
}

// A bit given in both masks ends up cleared: options 1 with set 6 and clear 4 become 3. The three
// streams change together under one lock.
void ScannerModule::ChangeImageOptions(std::uint32_t set, std::uint32_t clear) {
  std::lock_guard o(options_mu_);
  for (std::uint32_t* opt : {&front_options_, &back_options_, &third_options_}) {
    *opt = (*opt | set) & ~clear;
  }
}

std::uint32_t ScannerModule::image_options(int n) const {
  std::lock_guard o(options_mu_);
  return n == kFront ? front_options_ : n == kBack ? back_options_ : third_options_;
}

// --- state machine steps ---

bool ScannerModule::Idle(std::initializer_list<int> streams) const {
  // A stream the model lacks does not keep the others from counting as idle.
  for (int n : streams) {
    if (DataManager* m = stream(n); m != nullptr && m->Armed()) return false;
  }
  return true;
}

// Called on every poll until the flag is set. Once the status bit is seen, an armed stream is only
// asked to stop; the flag follows when a later poll finds it disarmed.
void ScannerModule::Settle(bool* flag, std::uint32_t s, std::uint32_t bit, int n) {
  if (*flag || (s & bit) == 0) return;
  DataManager* m = stream(n);
  if (m != nullptr && m->Armed()) {
    m->StopRequest();
  } else {
    *flag = true;
  }
}

// Ends a broken-off document and throws its data away, while EndDocument leaves the data in the
// streams to be fetched.
void ScannerModule::Finish() {
  EmptyAllStreams();
  ResetLostLines();
  events_ |= event_bit::kFinished;
  document_state_ = kDocumentIdle;
  module_state_ = kModuleIdle;
}

// Meant to be repeated on each poll: it asks for the stop until the given streams are idle and
// only then finishes, so no stream is emptied while it still captures.
void ScannerModule::CleanUp(std::initializer_list<int> streams) {
  if (Idle(streams)) {
    Finish();
  } else {
    StopStreams(streams);
  }
}

void ScannerModule::EndDocument() {
  events_ |= event_bit::kDocumentLeaving;
  module_state_ = kModuleIdle;
  document_state_ = kDocumentIdle;
}

// Clears whatever the last document or a reference capture left behind. It has to run before the
// streams are armed, as it empties them.
void ScannerModule::StartDocument() {
  std::fill(std::begin(finished_), std::end(finished_), false);
  EmptyAllStreams();
  ResetLostLines();
  events_ = 0;
  module_state_ = kModuleDocument;
}

void ScannerModule::Reference(int kind, std::initializer_list<int> streams) {
  // A line has 4 * resolution * channels bytes, so this is ten lines; 200 dpi with one channel
  // gives 8000 bytes.
  const std::size_t L = static_cast<std::size_t>(resolution_) * channels_ * 40;
  std::vector<std::uint8_t> capture;
  try {
    capture.resize(L);
  } catch (const std::bad_alloc&) {
    return;
  }
  // On any failure the method returns without a report, and the streams keep the dark reference
  // they had.
  if (CalibrationCapture(kind, capture.data(), L, L) != static_cast<int>(L)) return;
  std::vector<std::uint8_t> reference;
  if (ShadingReference(kind == 0 ? kFront : kBack, capture, &reference) != 0) return;
  for (int n : streams) {
    if (ImageDataManager* m = image(n)) m->SetDark(reference);
  }
}

void ScannerModule::ArmStream(int n, std::uint32_t extra) {
  DataManager* m = stream(n);
  if (m == nullptr) return;
  std::uint32_t options = 0;
  // Only image streams take options; for the MICR and transport streams extra is ignored.
  if (image(n) != nullptr) options = image_options(n) | extra;
  m->Arm(options);
}

void ScannerModule::StopStreams(std::initializer_list<int> streams) {
  for (int n : streams) {
    if (DataManager* m = stream(n)) m->StopRequest();
  }
}

bool ScannerModule::AnyStreamFailed() {
  bool failed = false;
  for (int n = 0; n < 5; ++n) {
    // TakeFailure stands first so that it is called on every stream; the other way round, the
    // first failure would leave later ones untaken.
    if (DataManager* m = stream(n)) failed = m->TakeFailure() || failed;
  }
  return failed;
}

// False only when no valid status could be read. A diversion to cleanup_state still returns true,
// so the caller's switch acts on it at once.
bool ScannerModule::BeginPoll(std::span<const std::uint8_t> request, int cleanup_state,
                              StatusRecord* r) {
  if (!ReadStatus(request)) return false;
  *r = last_status();
  const std::uint32_t s = r->s();
  // Collected before the abort bits are looked at, so that a failure during an aborted document
  // does not carry over to the next one.
  const bool failed = AnyStreamFailed();
  if (s & status_bit::kAbortTwo) {
    SubCommand({19, 2});
    document_state_ = cleanup_state;
  } else if (s & status_bit::kAbortOne) {
    SubCommand({19, 1});
    document_state_ = cleanup_state;
  } else if (failed && module_state_ == kModuleDocument) {
    document_state_ = cleanup_state;
  }
  return true;
}

std::uint8_t ScannerModule::SavedRegisters::Save(std::uint8_t reg) {
  const std::uint8_t v = m_->GetRegister(reg);
  saved_[reg] = v;
  return v;
}

void ScannerModule::SavedRegisters::SaveAndClear(std::uint8_t reg) {
  Save(reg);
  m_->SetRegister(reg, 0);
}

void ScannerModule::SavedRegisters::Restore(std::uint8_t reg) const {
  // A negative entry means the register was never saved, so it is left alone. RestoreOptional
  // relies on this to go through all three registers without knowing the options.
  if (saved_[reg] >= 0) m_->SetRegister(reg, static_cast<std::uint8_t>(saved_[reg]));
}

// Each option bit exempts one register from being cleared: 0x20000 for 22, 0x40000 for 31 and
// 0x10000 for 50.
void ScannerModule::SavedRegisters::SaveAndClearOptional(std::uint32_t options) {
  if (!(options & 0x20000)) SaveAndClear(22);
  if (!(options & 0x40000)) SaveAndClear(31);
  if (!(options & 0x10000)) SaveAndClear(50);
}

void ScannerModule::SavedRegisters::RestoreOptional() const {
  for (std::uint8_t reg : {22, 31, 50}) Restore(reg);
}

std::uint8_t ScannerModule::SavedRegisters::value(std::uint8_t reg) const {
  return saved_[reg] < 0 ? 0 : static_cast<std::uint8_t>(saved_[reg]);
}

}  // namespace kvxsorl
