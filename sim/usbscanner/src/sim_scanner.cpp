#include "sim/usbscanner/sim_scanner.h"

#include <algorithm>
#include <cstring>

#include "sim/usbscanner/frames.h"

namespace sim::usbscanner {

namespace usb = platform::devices::usb;

namespace {
constexpr std::uint16_t kStreamPacket = 512;
constexpr std::uint8_t kFrameStart = 0x02;
constexpr std::uint8_t kSuccess = 0x10;
constexpr std::uint8_t kRefusedNow = 0xD3;  // not in the present state

constexpr std::uint16_t kCpuControl = 0xE600;
constexpr auto kLongestBusy = std::chrono::hours(1);
constexpr std::uint8_t kFirmwareLoadRequest = 0xA0;
}  // namespace

namespace {
// The firmware's configuration records the newer driver names, with their value lengths: a record
// of another length is refused. Keys not listed are kept as given.
bool ConfigValueFits(std::uint16_t key, const std::vector<std::uint8_t>& v) {
  switch (key) {
    case 0x1D2E:
    case 0x3D2C:
    case 0x5D2A:
      return v.size() == 1;
    case 0x6D29:
    case 0x7D28:
    case 0xCF03:
      return v.size() == 2;
    case 0x6F09:  // scan-mode letter, then (0, selector[, value]) groups
      return (v.size() >= 4 && v.size() <= 9) && (v[0] == 's' || v[0] == 't');
    case 0xCD23:
    case 0xFD20:  // a text of at most 19 characters with its NUL
      return !v.empty() && v.size() <= 20 && v.back() == 0;
    default:
      return true;
  }
}
}  // namespace

SimScanner::SimScanner(Identity identity, std::uint8_t mode)
    : identity_(std::move(identity)), mode_(mode), memory_(kMemorySize, 0) {
  after_load_version_ = identity_.firmware_version;
  fpga_configured_ = mode == kModeApplication;
  hardware_[10] = identity_.board;
  // The configuration records as the firmware starts with them.
  config_records_ = {{0x1D2E, {1, 1, 0xC8, 0xC8}},
                     {0x3D2C, {'n'}},
                     {0x5D2A, {14}},
                     {0x6D29, {0xA3, 0xFF}},
                     {0x6F09, {'s', 0x00, 0x71, 0xAB}},
                     {0x7D28, {0, 0}},
                     {0xCD23, {0}},
                     {0xCF03, {0, 0}},
                     {0xFD20, {0}}};
  // Every model has the USB front end's CPU, a MICR reader for both fonts and a high-speed
  // port: value 1, state 3 each.
  hardware_[1] = 0x13;
  hardware_[5] = 0x13;
  hardware_[13] = 0x13;
  // The model word and the three-copy counters the firmware keeps.
  const std::uint16_t model_word = identity_.model == 1 ? 0xFFFF : 1;
  memory_[0x4000] = static_cast<std::uint8_t>(model_word);
  memory_[0x4001] = static_cast<std::uint8_t>(model_word >> 8);
  auto counter = [this](std::uint32_t base, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      memory_[base + i] = static_cast<std::uint8_t>(v >> (8 * i));
      memory_[base + 8 + i] = static_cast<std::uint8_t>(v >> (8 * i));
      memory_[base + 4 + i] = static_cast<std::uint8_t>(~v >> (8 * i));
    }
  };
  counter(0x4008, 1000);
  counter(0x4014, 500);
  counter(0x4032, 2000);
  // The first model keeps a word that says its shading was calibrated.
  if (identity_.model == 1) memory_[0x4230] = 1;
}

std::uint8_t SimScanner::mode() const {
  std::lock_guard l(mu_);
  return mode_;
}
bool SimScanner::fpga_configured() const {
  std::lock_guard l(mu_);
  return fpga_configured_;
}
bool SimScanner::removed() const {
  std::lock_guard l(mu_);
  return removed_;
}
void SimScanner::set_frame_watcher(std::function<void(std::uint8_t)> watcher) {
  std::lock_guard l(mu_);
  frame_watcher_ = std::move(watcher);
}
Faults SimScanner::faults() const {
  std::lock_guard l(mu_);
  return faults_;
}

void SimScanner::set_faults(const Faults& f) {
  std::lock_guard l(mu_);
  faults_ = f;
  try_command_.clear();
  tries_ = 0;
}
void SimScanner::set_timing(const Timing& t) {
  std::lock_guard l(mu_);
  timing_ = t;
  busy_until_ = {};  // the new timing applies from the next command
}
Timing SimScanner::timing() const {
  std::lock_guard l(mu_);
  return timing_;
}
std::size_t SimScanner::stream_overrun(int index) const {
  std::lock_guard l(mu_);
  return index < 0 || index > 3 ? 0 : stream_overrun_[index];
}
std::uint32_t SimScanner::status_conditions() const {
  std::lock_guard l(mu_);
  return conditions_;
}
std::vector<std::uint8_t> SimScanner::condition_codes() const {
  std::lock_guard l(mu_);
  return condition_log_;
}
std::vector<std::uint8_t> SimScanner::endorser_data() const {
  std::lock_guard l(mu_);
  return endorser_data_;
}
void SimScanner::set_status_counts(std::uint16_t image_count, std::uint16_t error_flags) {
  std::lock_guard l(mu_);
  image_count_ = image_count;
  error_flags_ = error_flags;
}
void SimScanner::set_error_detail(std::uint8_t module, std::uint16_t code) {
  std::lock_guard l(mu_);
  error_details_[module] = code;
}
void SimScanner::SwipeCard(std::vector<std::vector<std::uint8_t>> tracks) {
  std::lock_guard l(mu_);
  tracks.resize(3);
  stripe_tracks_ = std::move(tracks);
  conditions_ |= 0x40000;
}
int SimScanner::stripe_reads() const {
  std::lock_guard l(mu_);
  return stripe_reads_;
}
void SimScanner::set_extended_status(std::uint32_t bits) {
  std::lock_guard l(mu_);
  extended_status_ = bits;
}
void SimScanner::SetConfigRecord(std::uint16_t key, const std::vector<std::uint8_t>& value) {
  std::lock_guard l(mu_);
  config_records_[key] = value;
}

bool SimScanner::starting() const {
  // A time before the arrival belongs to another clock (a test replaced the process clock after
  // plugging the scanner in): the start-up is over for that clock.
  const auto now = platform::win::CurrentClock().Now();
  return timing_.startup_window.count() > 0 && now >= arrived_at_ &&
         now < arrived_at_ + timing_.startup_window;
}

void SimScanner::AddToStream(int index, const std::vector<std::uint8_t>& bytes) {
  auto& q = streams_[index];
  const std::size_t room = kStreamFifo - std::min(kStreamFifo, q.size());
  const std::size_t n = std::min(room, bytes.size());
  q.insert(q.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  stream_overrun_[index] += bytes.size() - n;
}
void SimScanner::Script(std::uint8_t command, CommandHandler handler) {
  std::lock_guard l(mu_);
  handlers_[command] = std::move(handler);
}

std::vector<std::uint8_t> SimScanner::Memory(std::uint32_t address, std::uint32_t count) const {
  std::lock_guard l(mu_);
  if (address >= kMemorySize) return {};
  count = std::min(count, kMemorySize - address);
  return {memory_.begin() + address, memory_.begin() + address + count};
}
void SimScanner::SetMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard l(mu_);
  for (std::size_t i = 0; i < bytes.size() && address + i < kMemorySize; ++i) {
    memory_[address + i] = bytes[i];
  }
}
std::uint8_t SimScanner::Register(std::uint8_t r) const {
  std::lock_guard l(mu_);
  return registers_[r];
}
void SimScanner::SetRegister(std::uint8_t r, std::uint8_t v) {
  std::lock_guard l(mu_);
  registers_[r] = v;
}
void SimScanner::SetHardwareByte(std::size_t n, std::uint8_t v) {
  std::lock_guard l(mu_);
  if (n < sizeof hardware_) hardware_[n] = v;
}
void SimScanner::QueueStream(int index, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard l(mu_);
  if (index < 0 || index > 3) return;
  AddToStream(index, bytes);
  cv_.notify_all();
}
std::size_t SimScanner::stream_backlog(int index) const {
  std::lock_guard l(mu_);
  return index < 0 || index > 3 ? 0 : streams_[index].size();
}
int SimScanner::waiting_reads(std::uint8_t endpoint) const {
  std::lock_guard l(mu_);
  if (endpoint == 0x81) return waiting_[4];
  if (endpoint == 0x82 || endpoint == 0x84 || endpoint == 0x86 || endpoint == 0x88) {
    return waiting_[(endpoint & 0x0F) / 2 - 1];
  }
  return 0;
}
void SimScanner::set_keep_log(bool keep) {
  std::lock_guard l(mu_);
  keep_log_ = keep;
}
void SimScanner::set_reports_ready(bool ready) {
  std::lock_guard l(mu_);
  reports_ready_ = ready;
}
void SimScanner::RaiseStatusEvents(std::uint8_t bits) {
  std::lock_guard l(mu_);
  status_events_ |= bits & 0xB0;
}
bool SimScanner::jammed() const {
  std::lock_guard l(mu_);
  return jammed_.has_value();
}
void SimScanner::ClearJam() {
  std::lock_guard l(mu_);
  left_in_track_ = false;
  ForgetDocumentFlags();
  if (!jammed_) return;
  error_flags_ = 0;
  error_details_.erase(jammed_->module);
  jammed_.reset();
}
bool SimScanner::document_in_track() const {
  std::lock_guard l(mu_);
  return jammed_.has_value() || left_in_track_;
}
void SimScanner::ForgetDocumentFlags() {
  document_flags_ = 0;
  for (std::uint8_t module : document_detail_modules_) error_details_.erase(module);
  document_detail_modules_.clear();
}
void SimScanner::QueueDocument(SimDocument document) {
  std::lock_guard l(mu_);
  documents_.push_back(std::move(document));
}
std::size_t SimScanner::documents_begun() const {
  std::lock_guard l(mu_);
  return documents_begun_;
}
std::size_t SimScanner::phase() const {
  std::lock_guard l(mu_);
  return phase_;
}
std::vector<std::vector<std::uint8_t>> SimScanner::local_commands() const {
  std::lock_guard l(mu_);
  return local_;
}
void SimScanner::set_calibration(std::uint8_t control_register, Calibration c) {
  std::lock_guard l(mu_);
  calibration_[control_register] = std::move(c);
}
void SimScanner::QueueFrankerAnswers(const std::vector<FrankerAnswer>& answers) {
  std::lock_guard l(mu_);
  franker_answers_.insert(franker_answers_.end(), answers.begin(), answers.end());
}
void SimScanner::set_dot_count(std::uint32_t dots) {
  std::lock_guard l(mu_);
  dot_count_ = dots;
}

void SimScanner::set_franker_reply_code(std::uint8_t code) {
  std::lock_guard l(mu_);
  franker_code_ = code;
}
std::vector<FrankerFrame> SimScanner::franker_frames() const {
  std::lock_guard l(mu_);
  return franker_frames_;
}

std::vector<std::uint16_t> SimScanner::indicator_keys() const {
  std::lock_guard l(mu_);
  return indicator_keys_;
}

void SimScanner::WriteRegister(std::uint8_t r, std::uint8_t v) {
  const bool rising = (v & 1) && !(registers_[r] & 1);
  registers_[r] = v;
  auto c = calibration_.find(r);
  if (rising && c != calibration_.end() && c->second.endpoint >= 0 && c->second.endpoint < 4) {
    AddToStream(c->second.endpoint, c->second.bytes);
    cv_.notify_all();
  }
}

void SimScanner::BeginPhase() {
  phase_shows_ = 0;
  seen_sub18_.reset();
  seen_sub21_.reset();
  stopped_ = 0;
  SimDocument& doc = documents_.front();
  if (doc.removed_at_phase == phase_) {
    faults_.remove_on_next_command = true;
    doc.removed_at_phase.reset();
  }
  if (doc.removed_at_command && doc.removed_at_command->from_phase == phase_) {
    faults_.remove_on_command = doc.removed_at_command->command;
    doc.removed_at_command.reset();
  }
  if (doc.jam && phase_ == doc.jam->at_phase) {
    // The transport stops: nothing more is sent, and the document ends where it is. The record
    // shows at once every stage bit of the phases it will never go through (the streams end),
    // so that the host ends the document.
    Phase stop;
    for (std::size_t i = phase_; i < doc.phases.size(); ++i) stop.s |= doc.phases[i].s;
    stop.line = doc.phases.back().line;
    doc.phases.resize(phase_);
    doc.phases.push_back(stop);
    jammed_ = doc.jam;
    doc.jam.reset();
    error_flags_ = jammed_->error_flags;
    error_details_[jammed_->module] = jammed_->detail;
    for (auto& stream : streams_) stream.clear();
    conditions_ |= kWordDone;
    cv_.notify_all();
    return;
  }
  conditions_ |= doc.phases[phase_].raises;
  for (const DocumentFault& f : doc.faults) {
    if (f.at_phase != phase_) continue;
    document_flags_ |= f.error_flags;
    error_details_[f.module] = f.detail;
    document_detail_modules_.push_back(f.module);
  }
  for (const auto& chunk : documents_.front().phases[phase_].data) {
    if (chunk.endpoint < 0 || chunk.endpoint > 3) continue;
    AddToStream(chunk.endpoint, chunk.bytes);
  }
  cv_.notify_all();
}

bool SimScanner::PhaseGatesMet() const {
  const Phase& p = documents_.front().phases[phase_];
  if (p.until_sub18 >= 0 && !seen_sub18_.test(p.until_sub18 & 0xFF)) return false;
  if (p.until_sub21 >= 0 && !seen_sub21_.test(p.until_sub21 & 0xFF)) return false;
  if ((stopped_ & p.until_stopped) != p.until_stopped) return false;
  if (p.until_drained) {
    for (const auto& chunk : p.data) {
      if (chunk.endpoint >= 0 && chunk.endpoint < 4 && !streams_[chunk.endpoint].empty()) {
        return false;
      }
    }
  }
  return true;
}

std::vector<std::uint8_t> SimScanner::StatusRecord() {
  // Move along the document: the current phase is left once its gates are met and it has been
  // shown for its polls; the last one stays until another document is queued.
  for (;;) {
    if (!in_document_) {
      // Paper left in the track holds the feed until it is moved out.
      if (documents_.empty() || left_in_track_) break;
      in_document_ = true;
      phase_ = 0;
      ++documents_begun_;
      // A jam at the pick stops the transport as the check is taken in, once the host has
      // started the document: the record never shows a start for a document that is stuck.
      if (documents_.front().jam && documents_.front().jam->at_phase == 0) {
        documents_.front().jam->at_phase = 1;
      }
      ForgetDocumentFlags();  // the last document's faults go with it
      if (documents_.front().phases.empty()) {
        in_document_ = false;
        documents_.pop_front();
        continue;
      }
      BeginPhase();
      break;
    }
    const SimDocument& d = documents_.front();
    if (!PhaseGatesMet() || phase_shows_ < d.phases[phase_].polls) break;
    if (phase_ + 1 < d.phases.size()) {
      ++phase_;
      BeginPhase();
      break;
    }
    // A jammed document blocks the track: nothing more is fed until it is cleared.
    if (documents_.size() < 2 || jammed_) break;
    documents_.pop_front();
    in_document_ = false;
  }
  std::uint32_t s = 0;
  std::uint16_t line = 0;
  std::uint8_t option = 0;
  if (in_document_) {
    const SimDocument& d = documents_.front();
    const Phase& p = d.phases[phase_];
    s = p.s;
    line = p.line;
    option = d.option;
    if (PhaseGatesMet()) ++phase_shows_;
  }
  std::vector<std::uint8_t> r(28, 0);
  r[0] = 3;
  r[4] = static_cast<std::uint8_t>(s >> 24);
  r[5] = static_cast<std::uint8_t>(s >> 16);
  r[6] = static_cast<std::uint8_t>(s >> 8);
  r[7] = static_cast<std::uint8_t>(s) & 0x0F;
  if (reports_ready_ && !starting()) r[7] |= 0x40;
  r[7] |= status_events_;
  status_events_ &= static_cast<std::uint8_t>(~0x80);
  r[24] = option;
  r[26] = static_cast<std::uint8_t>(line);
  r[27] = static_cast<std::uint8_t>(line >> 8);
  return r;
}

std::vector<std::vector<std::uint8_t>> SimScanner::received() const {
  std::lock_guard l(mu_);
  return received_;
}
std::vector<std::uint8_t> SimScanner::away_commands() const {
  std::lock_guard l(mu_);
  return away_commands_;
}
std::uint64_t SimScanner::frames_received() const {
  std::lock_guard l(mu_);
  return frames_received_;
}
std::vector<std::uint8_t> SimScanner::fpga_image() const {
  std::lock_guard l(mu_);
  return fpga_;
}
std::map<std::uint16_t, std::vector<std::uint8_t>> SimScanner::loaded_code() const {
  std::lock_guard l(mu_);
  return code_;
}
void SimScanner::set_after_load(std::uint8_t mode, std::uint32_t version) {
  std::lock_guard l(mu_);
  after_load_mode_ = mode;
  after_load_version_ = version;
}
bool SimScanner::alt_setting_one() const {
  std::lock_guard l(mu_);
  return alt_ == 1;
}
void SimScanner::set_alt_setting(int s) {
  std::lock_guard l(mu_);
  alt_ = s;
}

void SimScanner::MarkRemoved(bool removed) {
  std::lock_guard l(mu_);
  if (removed && in_document_ && !jammed_ && phase_ + 1 < documents_.front().phases.size()) {
    // The transport stops with the check inside: the paper stays, its scan is gone.
    left_in_track_ = true;
    documents_.pop_front();
    in_document_ = false;
    for (auto& stream : streams_) stream.clear();
  }
  removed_ = removed;
  in_.clear();
  alt_ = 0;
  if (!removed) arrived_at_ = platform::win::CurrentClock().Now();
  cv_.notify_all();
}

void SimScanner::Abort(std::uint8_t endpoint) {
  std::lock_guard l(mu_);
  if (endpoint == 0x81) ++aborts_[4];
  if (endpoint == 0x82 || endpoint == 0x84 || endpoint == 0x86 || endpoint == 0x88) {
    const int index = (endpoint & 0x0F) / 2 - 1;
    ++aborts_[index];
    stopped_ |= 1u << index;
    // The host ended the stream: what the scanner had for it and the host did not take is
    // dropped, as an isochronous pipe keeps nothing for a reader that has gone, never handed to
    // the next reader of the endpoint (a calibration's last lines at the head of the code line).
    streams_[index].clear();
  }
  cv_.notify_all();
}

// Device information record: byte 0 echoes the sub-command.
std::vector<std::uint8_t> SimScanner::InfoRecord() const {
  std::vector<std::uint8_t> r(64, 0);
  r[0] = 20;
  r[1] = fpga_configured_ ? 1 : 0;
  r[3] = identity_.fpga_version;
  r[4] = identity_.model;
  r[5] = mode_;
  r[6] = static_cast<std::uint8_t>(identity_.firmware_version >> 24);
  r[7] = static_cast<std::uint8_t>(identity_.firmware_version >> 16);
  r[8] = static_cast<std::uint8_t>(identity_.firmware_version >> 8);
  r[9] = static_cast<std::uint8_t>(identity_.firmware_version);
  r[10] = mode_ == kModeApplication && fpga_configured_ ? 0x80 : 0x00;
  return r;
}

std::vector<std::uint8_t> SimScanner::HardwareRecord() const {
  std::vector<std::uint8_t> r(hardware_, hardware_ + sizeof hardware_);
  r[0] = 23;
  const std::string& s = identity_.serial;
  for (std::size_t i = 0; i < 13 && i < s.size(); ++i) r[22 + i] = static_cast<std::uint8_t>(s[i]);
  return r;
}

std::vector<std::uint8_t> SimScanner::LocalReply(const std::vector<std::uint8_t>& d,
                                                 std::uint8_t* code) {
  *code = kSuccess;
  if (d.empty()) {
    *code = kRefused;
    return {};
  }
  const std::uint8_t sub = d[0];
  const bool app = mode_ == kModeApplication;
  if (sub != 1 && sub != 2 && keep_log_) local_.push_back(d);
  switch (sub) {
    case 1:  // FPGA load start: only the boot loader takes one
      if (d.size() != 1 || app) {
        *code = kRefused;
        return {};
      }
      fpga_.clear();
      fpga_configured_ = false;
      fpga_started_ = true;
      return {};
    case 2:
      // FPGA data is taken only after a start.
      if (app || d.size() > 58 || !fpga_started_) {
        *code = kRefused;
        return {};
      }
      fpga_.insert(fpga_.end(), d.begin() + 1, d.end());
      // The bitstream's end is marked by a short chunk.
      if (d.size() < 58) {
        fpga_configured_ = true;
        fpga_started_ = false;
      }
      return {};
    case 3:
      if (!app || d.size() != 1) {
        *code = kRefused;
        return {};
      }
      return StatusRecord();
    case 4:
      if (d.size() != 3) {
        *code = kRefused;
        return {};
      }
      WriteRegister(d[1], d[2]);
      return {};
    case 11:  // lamps and motors of the exercise: two bytes
      if (!app || d.size() != 3) {
        *code = kRefused;
        return {};
      }
      return {};
    case 18:  // the next stage of the document
      if (!app || d.size() != 2) {
        *code = kRefused;
        return {};
      }
      seen_sub18_.set(d[1]);
      return {};
    case 19:  // the host saw the abort: the bits go, and so does the document
      if (!app || d.size() != 2 || (d[1] != 1 && d[1] != 2)) {
        *code = kRefused;
        return {};
      }
      if (in_document_) {
        in_document_ = false;
        documents_.pop_front();
      }
      return {};
    case 21: {  // acknowledgements and the self-check's step code
      if (!app || d.size() < 2) {
        *code = kRefused;
        return {};
      }
      if (d[1] == 0x10 && d.size() != 4) {
        *code = kRefused;
        return {};
      }
      if (d[1] == 0x20) status_events_ &= static_cast<std::uint8_t>(~0x20);
      if (d[1] == 0x40) status_events_ &= static_cast<std::uint8_t>(~0x10);
      seen_sub21_.set(d[1]);
      return {};
    }
    case 22: {  // franker frame: 0x16, v, up to 11 print bytes
      if (!app || d.size() < 2 || d.size() > 13 || (hardware_[16] & 0x0F) != 3) {
        *code = kRefused;
        return {};
      }
      if (keep_log_) franker_frames_.push_back({d[1], {d.begin() + 2, d.end()}});
      FrankerAnswer a{0, {0x11}};
      if (!franker_answers_.empty()) {
        a = franker_answers_.front();
        franker_answers_.pop_front();
      }
      if (franker_code_ != kSuccess) {
        *code = franker_code_;
        franker_code_ = kSuccess;
        return {};
      }
      std::vector<std::uint8_t> r{22, a.flags};
      r.insert(r.end(), a.bytes.begin(), a.bytes.end());
      return r;
    }
    case 25:  // transport timings: three 16-bit values
      if (!app || d.size() != 7) {
        *code = kRefused;
        return {};
      }
      return {};
    case 26:
    case 27:
    case 28:
      if (!app || d.size() != 1) {
        *code = kRefused;
        return {};
      }
      return {};
    case 5:
      if (d.size() != 2) {
        *code = kRefused;
        return {};
      }
      return {5, registers_[d[1]]};
    case 10: {
      if (d.size() < 3 || d.size() > 35) {
        *code = kRefused;
        return {};
      }
      const std::uint32_t a = static_cast<std::uint32_t>(d[1] << 8 | d[2]);
      const std::size_t n = d.size() - 3;
      if (a < kWritableStart || a + n > kMemorySize) {
        *code = kRefused;
        return {};
      }
      std::copy(d.begin() + 3, d.end(), memory_.begin() + a);
      return {};
    }
    case 20:
      return InfoRecord();
    case 23:
      if (!app) {
        *code = kRefused;
        return {};
      }
      return HardwareRecord();
    case 24:
      if (!app) {
        *code = kRefused;
        return {};
      }
      return {24, identity_.board, identity_.fpga_version, 0x03, 1, 2, 3};
    default:
      *code = kRefused;
      return {};
  }
}

usb::UsbResult SimScanner::WriteOut(std::span<const std::uint8_t> bytes, std::uint32_t timeout_ms,
                                    std::size_t* written) {
  *written = 0;
  platform::win::Clock& clock = platform::win::CurrentClock();
  std::unique_lock l(mu_);
  if (removed_) return usb::UsbResult::kNoDevice;
  if (faults_.stall_writes > 0) {
    --faults_.stall_writes;
    return usb::UsbResult::kStall;
  }
  // Busy with the last command, or a full reply FIFO: the frame is held off until the time-out
  // (0: not waited for at all).
  const auto deadline = clock.Now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (removed_) return usb::UsbResult::kNoDevice;
    const auto now = clock.Now();
    // A busy time further ahead than any busy period was taken on another clock.
    if (busy_until_ - now > kLongestBusy) busy_until_ = {};
    if (now >= busy_until_ && in_.size() < kReplyFifo) break;
    if (now >= deadline) return usb::UsbResult::kTimeout;
    clock.WaitUntil(cv_, l, now < busy_until_ ? std::min(deadline, busy_until_) : deadline);
  }
  std::vector<std::uint8_t> frame(bytes.begin(), bytes.end());
  if (faults_.short_writes > 0) {
    --faults_.short_writes;
    frame.resize(frame.size() / 2);
  }
  *written = frame.size();
  HandleOut(l, frame);
  return usb::UsbResult::kOk;
}

std::vector<std::uint8_t> SimScanner::StatusReply() const {
  std::vector<std::uint8_t> r(25, 0);
  const std::uint32_t v = identity_.firmware_version;  // major, minor, patch, build
  r[0] = static_cast<std::uint8_t>(v >> 8);
  r[1] = static_cast<std::uint8_t>(v >> 16);
  r[2] = static_cast<std::uint8_t>(v >> 24);
  auto put32 = [&r](std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
  };
  const std::uint16_t flags = error_flags_ | document_flags_;
  std::uint32_t word = conditions_ | (flags != 0 ? 0x40u : 0u);
  if (reports_ready_ && !starting()) word |= kWordWarmedUp;
  if (jammed_ || left_in_track_) {
    word |= kWordInTrack;  // the document stays where it stopped
  } else if (in_document_) {
    word |= documents_.front().phases[phase_].shows;
  }
  put32(3, word);
  r[7] = static_cast<std::uint8_t>(image_count_);
  r[8] = static_cast<std::uint8_t>(image_count_ >> 8);
  r[9] = static_cast<std::uint8_t>(flags);
  r[10] = static_cast<std::uint8_t>(flags >> 8);
  std::uint32_t documents = 0;
  for (int i = 0; i < 4; ++i) documents |= std::uint32_t{memory_[0x4008 + i]} << (8 * i);
  put32(17, documents);
  put32(21, extended_status_);
  return r;
}

std::vector<std::uint8_t> SimScanner::BuiltIn(std::uint8_t command,
                                              const std::vector<std::uint8_t>& d,
                                              std::uint8_t* code) {
  constexpr std::uint8_t kBadArgument = 0xDD;
  auto bad = [&]() -> std::vector<std::uint8_t> {
    *code = kBadArgument;
    return {};
  };
  switch (command) {
    case 0x7F:
      return d.empty() ? std::vector<std::uint8_t>{} : bad();
    case 0x22:
      return d.empty() ? StatusReply() : bad();
    case 0x14:
    case 0x15: {
      if (d.size() != 1) return bad();
      const std::uint8_t c = d[0];
      const bool set = command == 0x14;
      // Codes 2 and 4 may be set, 1-6 cleared; 11-14 report an outcome and are only set.
      const bool known = set ? (c == 2 || c == 4 || (c >= 11 && c <= 14)) : (c >= 1 && c <= 6);
      if (!known) return bad();
      static constexpr std::uint32_t kBits[7] = {0, 0x10, 0x100, 0xD000, 0x2000000, 0x40000, 0};
      if (c == 6) {
        extended_status_ &= ~0x80u;
      } else if (c <= 5) {
        conditions_ = set ? conditions_ | kBits[c] : conditions_ & ~kBits[c];
      }
      if (keep_log_) condition_log_.push_back(c);
      return {};
    }
    case 0x48: {  // error details of a module (0 when none recorded)
      if (d.size() != 1) return bad();
      const std::uint16_t v = error_details_.count(d[0]) ? error_details_.at(d[0]) : 0;
      return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    }
    case 0x59: {  // stripe reader: one track's bits
      if (d.size() != 2 || d[1] != 0x11 || (d[0] != 1 && d[0] != 2 && d[0] != 4)) return bad();
      ++stripe_reads_;
      const std::size_t track = d[0] == 1 ? 0 : d[0] == 2 ? 1 : 2;
      std::vector<std::uint8_t> r = {d[0], 0x11, 0};
      if (track < stripe_tracks_.size()) {
        const auto& bits = stripe_tracks_[track];
        const std::size_t n = std::min<std::size_t>(bits.size(), 128);
        r[2] = static_cast<std::uint8_t>(n);
        r.insert(r.end(), bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(n));
      }
      return r;
    }
    case 0x49:  // self test of a mode
      return d.size() == 1 ? std::vector<std::uint8_t>{} : bad();
    case 0x4E: {  // move document: the action, or the action and the franking region
      if (d.size() != 1 && d.size() != 5) return bad();
      if (d[0] < 1 || d[0] > 6 || (d.size() == 5 && (d[1] != 0 || d[2] != 0xA1))) return bad();
      // A jammed document does not move; one a removal left in the track goes out.
      if (jammed_) {
        *code = kRefusedNow;
        return {};
      }
      left_in_track_ = false;
      return {};
    }
    case 0x4D:  // cancel of a franker job
      return {};
    case 0x6B: {  // endorser print data: word offset, word count, glyph bytes
      if (d.size() < 3 || d.size() > 243) return bad();
      if (keep_log_) endorser_data_.insert(endorser_data_.end(), d.begin(), d.end());
      return {};
    }
    case 0x6C:  // reset ink level
      if (!d.empty()) return bad();
      dot_count_ = 0;
      return {};
    case 0x6D:  // dot count
      if (!d.empty()) return bad();
      return {static_cast<std::uint8_t>(dot_count_), static_cast<std::uint8_t>(dot_count_ >> 8),
              static_cast<std::uint8_t>(dot_count_ >> 16),
              static_cast<std::uint8_t>(dot_count_ >> 24)};
    case 0x6E:  // purge the cartridge (the exercise's feed test sends it too)
      return d.size() == 1 ? std::vector<std::uint8_t>{} : bad();
    case 0x30:
      if (d.size() == 3 && d[1] == 0x14 && d[0] >= 0x70 && d[0] <= 0x73) {
        // The indicator's colour keys, kept as the firmware shows them.
        if (keep_log_) indicator_keys_.push_back(static_cast<std::uint16_t>(d[0] | d[1] << 8));
        return {};
      }
      break;
    case 0x40: {  // configuration record by key
      if (d.size() != 2) return bad();
      auto it = config_records_.find(static_cast<std::uint16_t>(d[0] | d[1] << 8));
      if (it == config_records_.end()) return bad();
      return it->second;
    }
    case 0x41: {
      if (d.size() < 3) return bad();
      const std::uint16_t key = static_cast<std::uint16_t>(d[0] | d[1] << 8);
      std::vector<std::uint8_t> value(d.begin() + 2, d.end());
      if (!ConfigValueFits(key, value)) return bad();
      // The width record keeps a one-byte value in both bytes: [1, 0, b].
      if (key == 0x1D2E) value = {1, 0, value[0]};
      config_records_[key] = std::move(value);
      return {};
    }
    default:
      break;
  }
  *code = kRefused;
  return {};
}

void SimScanner::HandleOut(std::unique_lock<std::mutex>& l, const std::vector<std::uint8_t>& f) {
  if (removed_) return;
  ++frames_received_;
  if (keep_log_) received_.push_back(f);
  // A broken frame is not answered, as the firmware drops it.
  if (f.size() < 6 || f[0] != kFrameStart || f.size() != f[3] + 6u) return;
  const std::uint16_t cks = static_cast<std::uint16_t>(f[f.size() - 2] | f[f.size() - 1] << 8);
  if (FrameSum(std::span(f).first(f.size() - 2)) != cks) return;
  if (faults_.remove_on_next_command) return;  // the bus takes it off (SimUsbDevice)
  const std::uint8_t command = f[1];
  const std::uint8_t id = f[2];
  const std::vector<std::uint8_t> data(f.begin() + 4, f.end() - 2);
  // A firmware that stopped answering (all commands, or this one) takes the frame and does
  // nothing with it.
  if (faults_.silent || faults_.unanswered_command == command) return;
  if (faults_.answers_at_try > 1 && command != kLocalCommand) {
    std::vector<std::uint8_t> key{command};
    key.insert(key.end(), data.begin(), data.end());
    if (key == try_command_) {
      ++tries_;
    } else {
      try_command_ = std::move(key);
      tries_ = 1;
    }
    if (tries_ < faults_.answers_at_try) return;
    tries_ = 0;
  }
  std::uint8_t code = kSuccess;
  std::vector<std::uint8_t> reply;
  const bool app = mode_ == kModeApplication;
  if (command == kLocalCommand) {
    reply = LocalReply(data, &code);
    if (reply.size() > kMaxLocalReplyData) reply.resize(kMaxLocalReplyData);
  } else if (command == kMemoryReadCommand && app) {
    if (data.size() != 3 || data[2] > 247) {
      code = kRefused;
    } else {
      const std::uint32_t a = static_cast<std::uint32_t>(data[0] | data[1] << 8);
      const std::uint32_t n =
          a >= kMemorySize ? 0 : std::min<std::uint32_t>(data[2], kMemorySize - a);
      reply = {data[0], data[1], static_cast<std::uint8_t>(n)};
      reply.insert(reply.end(), memory_.begin() + a, memory_.begin() + a + n);
    }
  } else if (app && starting() && command != 0x22 && command != 0x7F) {
    code = 0xD3;  // starting up: status and ping only
  } else if (auto h = handlers_.find(command); h != handlers_.end() && app) {
    CommandHandler handler = h->second;
    l.unlock();
    reply = handler(data, &code);
    l.lock();
  } else if (app) {
    reply = BuiltIn(command, data, &code);
  } else {
    code = kRefused;
  }
  platform::win::Clock& clock = platform::win::CurrentClock();
  auto busy = timing_.command_busy;
  if (auto b = timing_.busy_for.find(command); b != timing_.busy_for.end()) busy = b->second;
  auto ready = clock.Now() + busy;
  // Without a busy period nothing is held off (also when a test changes the clock later).
  busy_until_ = busy.count() > 0 ? ready : platform::win::TimePoint{};
  if (faults_.drop_replies > 0) {
    --faults_.drop_replies;
    return;
  }
  int* const error_reply = faults_.error_replies > 0 ? &faults_.error_replies
                           : faults_.refused_replies > 0 && faults_.refuse_command == command
                               ? &faults_.refused_replies
                               : nullptr;
  if (error_reply != nullptr) {
    --*error_reply;
    code = faults_.error_code;
    reply.clear();
  }
  std::uint8_t echo = id;
  if (faults_.wrong_id_echo > 0) {
    --faults_.wrong_id_echo;
    echo = static_cast<std::uint8_t>(id + 1);
  }
  std::uint8_t command_echo = command;
  if (faults_.wrong_command_echo > 0) {
    --faults_.wrong_command_echo;
    command_echo = static_cast<std::uint8_t>(command ^ 0x40);
  }
  std::vector<std::uint8_t> bytes = ReplyFrame(command_echo, echo, code, reply);
  if (faults_.long_length > 0) {
    --faults_.long_length;
    bytes[3] = static_cast<std::uint8_t>(std::min(255, bytes[3] + 40));
  }
  if (faults_.bad_checksum > 0) {
    --faults_.bad_checksum;
    bytes[bytes.size() - 2] ^= 0x01;
  }
  if (faults_.late_replies > 0) {
    --faults_.late_replies;
    ready += faults_.late_by;
  }
  ready += faults_.every_reply_late;
  in_.push_back({std::move(bytes), ready});
  cv_.notify_all();
}

usb::UsbResult SimScanner::ReadIn(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms,
                                  std::size_t* got) {
  *got = 0;
  platform::win::Clock& clock = platform::win::CurrentClock();
  std::unique_lock l(mu_);
  const auto deadline = clock.Now() + std::chrono::milliseconds(timeout_ms);
  const std::uint64_t aborts = aborts_[4];
  for (;;) {
    if (removed_) return usb::UsbResult::kNoDevice;
    if (aborts_[4] != aborts) return usb::UsbResult::kTimeout;
    const auto now = clock.Now();
    if (!in_.empty() && in_.front().ready_at <= now) break;
    if (now >= deadline) return usb::UsbResult::kTimeout;
    auto wake = deadline;
    if (!in_.empty()) wake = std::min(wake, in_.front().ready_at);
    ++waiting_[4];
    clock.WaitUntil(cv_, l, wake);
    --waiting_[4];
  }
  if (faults_.stall_reads > 0) {
    // The endpoint halts instead of delivering the reply (which then waits for a later read).
    --faults_.stall_reads;
    return usb::UsbResult::kStall;
  }
  // Bulk IN reads as a byte stream: take from the ready replies in order.
  while (*got < buffer.size() && !in_.empty() && in_.front().ready_at <= clock.Now()) {
    auto& p = in_.front().bytes;
    const std::size_t n = std::min(buffer.size() - *got, p.size());
    std::memcpy(buffer.data() + *got, p.data(), n);
    p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    *got += n;
    if (p.empty()) in_.pop_front();
  }
  cv_.notify_all();  // room in the reply FIFO
  return usb::UsbResult::kOk;
}

usb::UsbResult SimScanner::ReadStream(int index, std::span<std::uint8_t> buffer,
                                      std::uint32_t timeout_ms, std::vector<usb::IsoPacket>* p) {
  p->assign(buffer.size() / kStreamPacket, usb::IsoPacket{});
  std::unique_lock l(mu_);
  const std::uint64_t aborts = aborts_[index];
  ++waiting_[index];
  cv_.wait_for(l, std::chrono::milliseconds(timeout_ms),
               [&] { return removed_ || aborts_[index] != aborts || !streams_[index].empty(); });
  --waiting_[index];
  if (removed_) return usb::UsbResult::kNoDevice;
  if (streams_[index].empty()) return usb::UsbResult::kTimeout;
  auto& q = streams_[index];
  for (auto& packet : *p) {
    if (q.empty()) break;
    const std::size_t n = std::min<std::size_t>(kStreamPacket, q.size());
    if (faults_.lost_iso_packets > 0) {
      // Lost on the way: the host sees an error and no bytes.
      --faults_.lost_iso_packets;
      q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
      packet.status = -1;
      packet.length = 0;
      continue;
    }
    std::uint8_t* dst = buffer.data() + (&packet - p->data()) * kStreamPacket;
    std::copy(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n), dst);
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
    packet.length = static_cast<std::uint32_t>(n);
  }
  return usb::UsbResult::kOk;
}

usb::UsbResult SimScanner::Control(const usb::ControlRequest& r, std::span<const std::uint8_t> data,
                                   bool* reenumerate) {
  *reenumerate = false;
  std::lock_guard l(mu_);
  if (removed_) return usb::UsbResult::kNoDevice;
  if (r.request_type != 0x40 || r.request != kFirmwareLoadRequest || r.index != 0) {
    return usb::UsbResult::kStall;
  }
  if (r.value == kCpuControl) {
    if (data.size() != 1) return usb::UsbResult::kStall;
    if (data[0] == 1) {
      cpu_held_ = true;
      code_.clear();
    } else if (cpu_held_) {
      // Code loaded into the application leaves it for the boot loader; code loaded into the
      // boot loader starts the application.
      cpu_held_ = false;
      if (mode_ == kModeApplication) {
        mode_ = kModeBootLoader;
        fpga_configured_ = false;
      } else {
        mode_ = after_load_mode_;
        identity_.firmware_version = after_load_version_;
      }
      *reenumerate = true;
    }
    return usb::UsbResult::kOk;
  }
  if (!cpu_held_ || data.size() > 16) return usb::UsbResult::kStall;
  code_[r.value].assign(data.begin(), data.end());
  return usb::UsbResult::kOk;
}

// --- bus ---

class SimUsbDevice : public usb::UsbDevice {
 public:
  SimUsbDevice(SimUsbBus* bus, std::shared_ptr<SimScanner> s) : bus_(bus), s_(std::move(s)) {
    info_ = {s_->identity().path, s_->identity().vendor_id, s_->identity().product_id,
             s_->identity().release};
  }
  const usb::UsbDeviceInfo& info() const override { return info_; }

  std::optional<usb::EndpointInfo> Endpoint(std::uint8_t a) const override {
    if (gone()) return {};
    if (a == 0x01 || a == 0x81) return usb::EndpointInfo{a, usb::kTransferBulk, 64};
    const bool data_ep = a == 0x82 || a == 0x84 || a == 0x86 || a == 0x88;
    if (data_ep && s_->mode() == kModeApplication) {
      // Setting 0 carries the data endpoints as bulk, setting 1 as isochronous.
      return usb::EndpointInfo{
          a, s_->alt_setting_one() ? usb::kTransferIsochronous : usb::kTransferBulk, kStreamPacket};
    }
    return {};
  }

  usb::UsbResult BulkWrite(std::uint8_t ep, std::span<const std::uint8_t> bytes,
                           std::uint32_t timeout, std::size_t* written) override {
    *written = 0;
    if (gone()) {
      if (ep == 0x01 && bytes.size() > 1 && bytes[0] == kFrameStart) {
        std::lock_guard l(s_->mu_);
        s_->away_commands_.push_back(bytes[1]);
      }
      return usb::UsbResult::kNoDevice;
    }
    if (ep != 0x01) return usb::UsbResult::kNotFound;
    if (bytes.size() > 1 && bytes[0] == kFrameStart) {
      std::function<void(std::uint8_t)> watcher;
      {
        std::lock_guard l(s_->mu_);
        watcher = s_->frame_watcher_;
      }
      if (watcher) {
        watcher(bytes[1]);
        if (gone()) return usb::UsbResult::kNoDevice;
      }
    }
    bool remove = false;
    {
      std::lock_guard l(s_->mu_);
      remove = s_->faults_.remove_on_next_command;
      s_->faults_.remove_on_next_command = false;
      if (bytes.size() > 1 && bytes[0] == kFrameStart &&
          s_->faults_.remove_on_command == bytes[1]) {
        remove = true;
        s_->faults_.remove_on_command.reset();
      }
    }
    if (remove) {
      bus_->Unplug(info_.path);
      return usb::UsbResult::kNoDevice;
    }
    return s_->WriteOut(bytes, timeout, written);
  }

  usb::UsbResult BulkRead(std::uint8_t ep, std::span<std::uint8_t> buffer, std::uint32_t timeout,
                          std::size_t* got) override {
    *got = 0;
    if (gone()) return usb::UsbResult::kNoDevice;
    if (ep != 0x81) return usb::UsbResult::kNotFound;
    return s_->ReadIn(buffer, timeout, got);
  }

  usb::UsbResult IsoRead(std::uint8_t ep, std::span<std::uint8_t> buffer, std::uint32_t timeout,
                         std::vector<usb::IsoPacket>* packets) override {
    packets->clear();
    if (gone()) return usb::UsbResult::kNoDevice;
    const auto e = Endpoint(ep);
    if (!e || e->transfer_type != usb::kTransferIsochronous) return usb::UsbResult::kNotFound;
    return s_->ReadStream((ep & 0x0F) / 2 - 1, buffer, timeout, packets);
  }

  void Abort(std::uint8_t ep) override { s_->Abort(ep); }

  usb::UsbResult SetAlternateSetting(int setting) override {
    if (gone()) return usb::UsbResult::kNoDevice;
    if (setting < 0 || setting > 1) return usb::UsbResult::kNotFound;
    s_->set_alt_setting(setting);
    return usb::UsbResult::kOk;
  }
  usb::UsbResult ResetPort() override {
    if (gone()) return usb::UsbResult::kNoDevice;
    std::lock_guard l(s_->mu_);
    if (s_->faults_.stall_port_resets > 0) {
      --s_->faults_.stall_port_resets;
      return usb::UsbResult::kStall;
    }
    return usb::UsbResult::kOk;
  }
  usb::UsbResult ControlWrite(const usb::ControlRequest& r, std::span<const std::uint8_t> data,
                              std::uint32_t) override {
    if (gone()) return usb::UsbResult::kNoDevice;
    bool reenumerate = false;
    const usb::UsbResult rc = s_->Control(r, data, &reenumerate);
    if (reenumerate) bus_->Reenumerate(s_);
    return rc;
  }

 private:
  bool gone() const {
    std::lock_guard l(s_->mu_);
    return s_->removed_ || s_->generation_ != generation_;
  }
  SimUsbBus* bus_;
  std::shared_ptr<SimScanner> s_;
  usb::UsbDeviceInfo info_;

 public:
  std::uint64_t generation_ = 0;
};

void SimUsbBus::Plug(std::shared_ptr<SimScanner> scanner) {
  usb::UsbDeviceInfo info;
  {
    std::lock_guard l(mu_);
    scanner->MarkRemoved(false);
    info = {scanner->identity().path, scanner->identity().vendor_id, scanner->identity().product_id,
            scanner->identity().release};
    scanners_[info.path] = std::move(scanner);
  }
  Notify(true, info);
}

void SimUsbBus::Unplug(const std::string& path) {
  std::shared_ptr<SimScanner> s;
  {
    std::lock_guard l(mu_);
    auto it = scanners_.find(path);
    if (it == scanners_.end()) return;
    s = it->second;
    scanners_.erase(it);
  }
  s->MarkRemoved(true);
  {
    std::lock_guard l(s->mu_);
    ++s->generation_;
  }
  Notify(false, {path, s->identity().vendor_id, s->identity().product_id, s->identity().release});
}

void SimUsbBus::Reenumerate(const std::shared_ptr<SimScanner>& scanner) {
  Unplug(scanner->identity().path);
  Plug(scanner);
}

usb::UsbResult SimUsbBus::Enumerate(std::vector<usb::UsbDeviceInfo>* devices) {
  devices->clear();
  std::lock_guard l(mu_);
  for (const auto& [path, s] : scanners_) {
    devices->push_back(
        {path, s->identity().vendor_id, s->identity().product_id, s->identity().release});
  }
  return usb::UsbResult::kOk;
}

std::unique_ptr<usb::UsbDevice> SimUsbBus::Open(const std::string& path) {
  std::lock_guard l(mu_);
  auto it = scanners_.find(path);
  if (it == scanners_.end()) return nullptr;
  auto d = std::make_unique<SimUsbDevice>(this, it->second);
  std::lock_guard sl(it->second->mu_);
  d->generation_ = it->second->generation_;
  return d;
}

void SimUsbBus::SetHotplugHandler(HotplugHandler handler) {
  std::lock_guard l(handler_mu_);
  handler_ = std::move(handler);
}

void SimUsbBus::Notify(bool arrived, const usb::UsbDeviceInfo& info) {
  std::lock_guard l(handler_mu_);
  if (handler_) handler_(arrived, info);
}

}  // namespace sim::usbscanner
