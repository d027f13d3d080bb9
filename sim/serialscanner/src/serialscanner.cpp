/*
 * Plays the scanner on one reader thread, started by the constructor. Run takes bytes off the
 * master end, asks ListenerAt for each read who hears them at the port's present setting, and
 * either gathers frames for Handle, which answers through Reply, or passes text to LoaderBytes.
 * Nearly all state sits behind mu_, which is not recursive: StartFtp, AdvanceFtp, EndFtp,
 * AdvanceVtc, LearnDocumentFlow and LoaderRecord expect it held, while Handle, Reply, ListenerAt
 * and LoaderBytes take it themselves. FTP pushes and downloads have no timer; their progress is
 * worked out from the process clock when a command asks for it.
 */
#include "sim/serialscanner.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/win/clock.h"
#include "sim/paper/check_print.h"

namespace sim::serialscanner {

namespace {
constexpr std::uint8_t kStart = 0x02;
constexpr std::uint8_t kOk = 0x10;
constexpr std::uint8_t kRejected = 0xD1;  // the scanner cannot do what was asked
// With the six bytes around the data (start, command, id, length, two checksum bytes) the longest
// frame is 255 bytes.
constexpr std::size_t kMaxData = 249;
constexpr int kInterByteMs = 50;

// The index is the baud code: 57600 is code 8. The order is the protocol's, with 125000 (9) before
// 115200 (10), so sorting the table would change the codes.
constexpr std::uint32_t kBauds[] = {300,   600,   1200,  2400,   4800,  9600,
                                    19200, 38400, 57600, 125000, 115200};

// For a presence command with write id 1 the bytes 02 7F 01 00 add up to 0x82; inverted and masked
// that is 0x7F7D, sent as 7D 7F. The mask keeps the top bit of both checksum bytes clear.
std::uint16_t Checksum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  return static_cast<std::uint16_t>(~sum & 0x7F7F);
}

// The top byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int. The caller must have checked that four bytes are there.
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Low byte first, as the protocol's numbers go: 0x1234 is appended as 34 12.
void Put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// Turns the termios constant into bits per second so that it can be compared with baud_. A speed
// without a case here gives 0.
std::uint32_t SpeedOf(speed_t s) {
  switch (s) {
    case B300:
      return 300;
    case B600:
      return 600;
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      return 0;
  }
}
}  // namespace

int BaudCode(std::uint32_t baud) {
  for (int i = 0; i <= 10; ++i) {
    if (kBauds[i] == baud) return i;
  }
  return -1;
}
// Builds the track as single bits and packs them at the end. With 7 bits '%' (0x25) has the value
// 5, sent as 1 0 1 0 0 0, and its two ones make the parity bit 1; with 5 bits ';' (0x3B) is 0x0B,
// sent as 1 1 0 1 with parity bit 0. The caller supplies the sentinels as part of the text.
std::vector<std::uint8_t> EncodeTrack(const std::string& text, int bits) {
  const int offset = bits == 5 ? 0x30 : 0x20;
  const unsigned data_mask = (1u << (bits - 1)) - 1;
  std::vector<bool> stream(16, false);
  unsigned lrc = 0;
  auto put = [&](unsigned value) {
    int ones = 0;
    for (int i = 0; i < bits - 1; ++i) {
      const bool b = (value >> i) & 1u;
      ones += b;
      stream.push_back(b);
    }
    stream.push_back(ones % 2 == 0);  // odd parity
  };
  for (char c : text) {
    const unsigned value = (static_cast<unsigned char>(c) - offset) & data_mask;
    // The check character is the exclusive-or of the data bits alone; it then goes through `put`
    // like a character and so gets a parity bit of its own.
    lrc ^= value;
    put(value);
  }
  put(lrc);
  stream.insert(stream.end(), 16, false);
  // The first bit of the stream becomes the top bit of the first byte, and the last byte is filled
  // up with zeros: three characters of track 2 make 16 + 4 * 5 + 16 = 52 bits, hence 7 bytes.
  std::vector<std::uint8_t> out((stream.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
  }
  return out;
}

std::uint32_t BaudOfCode(int code) { return code >= 0 && code <= 10 ? kBauds[code] : 0; }

// The order matters: the slave can be opened only after grantpt and unlockpt, and the thread
// starts last because Run uses the descriptors and the line settings at once.
SerialScanner::SerialScanner() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pty name");
  slave_path_ = name;
  // Ready for work, with an identity block of serial number, document count and line end.
  config_[0xDF02] = {255};
  // 9 + 8 + 2 characters, so command 48 reports a size of 19 until SetIdentity replaces the block.
  const std::string identity = std::string("SN-4711-A") + "00000042" + "\r\n";
  identity_.assign(identity.begin(), identity.end());
  // The scanner keeps its end of the line open, so the port's settings last while the host
  // closes and reopens it.
  slave_keep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Raw mode turns off echo, line buffering and the translation of line ends, which would
  // otherwise hold back or alter the binary frames.
  termios t{};
  ::tcgetattr(slave_keep_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_keep_, TCSANOW, &t);
  thread_ = std::thread([this] { Run(); });
}

// Run looks at stop_ between polls, so the join comes back after it has finished what it is doing.
// The descriptors are closed only after the join, as the thread still uses them; after a pulled
// cable both are already -1 and are not closed twice.
SerialScanner::~SerialScanner() {
  stop_ = true;
  thread_.join();
  if (master_ >= 0) ::close(master_);
  if (slave_keep_ >= 0) ::close(slave_keep_);
}

void SerialScanner::SetLine(std::uint32_t baud, char parity, int data_bits, int stop_bits) {
  std::lock_guard lock(mu_);
  baud_ = baud;
  parity_ = parity;
  data_bits_ = data_bits;
  stop_bits_ = stop_bits;
}
void SerialScanner::SetVersion(int major, int minor, int patch) {
  std::lock_guard lock(mu_);
  // Kept in the order in which the status reply sends it: version 5.1.2 is stored as 2, 1, 5.
  version_[0] = static_cast<std::uint8_t>(patch);
  version_[1] = static_cast<std::uint8_t>(minor);
  version_[2] = static_cast<std::uint8_t>(major);
}
void SerialScanner::SetModel(std::string model) {
  std::lock_guard lock(mu_);
  model_ = std::move(model);
}
void SerialScanner::SetIdentity(std::vector<std::uint8_t> block) {
  std::lock_guard lock(mu_);
  identity_ = std::move(block);
}
void SerialScanner::SetConfig(std::uint16_t item, std::vector<std::uint8_t> reply) {
  std::lock_guard lock(mu_);
  config_[item] = std::move(reply);
}
// Overwrites the reported values as they stand. The image count is a number of its own, not the
// size of store_: StoreImage and command 43 add one to whatever was set here.
void SerialScanner::SetStatus(std::uint32_t word, std::uint16_t images, std::uint16_t flags,
                              std::uint16_t ftp, std::uint32_t free_memory) {
  std::lock_guard lock(mu_);
  status_word_ = word;
  image_count_ = images;
  error_flags_ = flags;
  ftp_status_ = ftp;
  free_memory_ = free_memory;
}
void SerialScanner::SetCurrentImage(std::vector<std::uint8_t> image) {
  std::lock_guard lock(mu_);
  current_image_ = std::move(image);
}
void SerialScanner::StoreImage(std::vector<std::uint8_t> image) {
  std::lock_guard lock(mu_);
  store_.push_back(std::move(image));
  ++image_count_;
}
void SerialScanner::SetFastImage(std::vector<std::uint8_t> image) {
  std::lock_guard lock(mu_);
  fast_image_ = std::move(image);
}
void SerialScanner::SetFtpStatus(std::uint16_t count, std::uint16_t maximum) {
  std::lock_guard lock(mu_);
  // Without this the next AdvanceFtp would go on counting and write over the values set here.
  ftp_running_ = false;
  ftp_count_ = count;
  ftp_max_ = maximum;
}

void SerialScanner::SetFtpSite(FtpSite site) {
  std::lock_guard lock(mu_);
  ftp_site_ = site;
}

std::vector<SerialScanner::FtpPush> SerialScanner::ftp_pushes() const {
  std::lock_guard lock(mu_);
  return ftp_pushes_;
}

std::vector<std::vector<std::uint8_t>> SerialScanner::ftp_received() const {
  std::lock_guard lock(mu_);
  return ftp_received_;
}

// Reading does not move the push on. It stays running until a status (34), progress (67) or push
// (66) command calls AdvanceFtp, even when the clock is already past its end; the same holds for
// the images in ftp_received().
bool SerialScanner::ftp_running() const {
  std::lock_guard lock(mu_);
  return ftp_running_;
}

// Command 66: the descriptor, then the optional pairs in their order.
bool SerialScanner::StartFtp(const std::vector<std::uint8_t>& d) {
  AdvanceFtp();  // a push the clock has finished is over
  if (d.empty() || ftp_running_) return false;
  FtpPush push;
  push.descriptor = d[0];
  // `i` walks over the optional pairs and must land exactly on the end. For descriptor, 70 62, 86
  // 62 it goes 1, 3, 5 and the push is by batch with image option 1; a pair in the wrong order or
  // a spare byte leaves it short, and the push is refused before any state has changed.
  std::size_t i = 1;
  if (i + 1 < d.size() && d[i] == 0x70 && d[i + 1] == 0x62) {
    push.by_batch = true;
    i += 2;
  }
  if (i + 1 < d.size() && d[i + 1] == 0x62 && (d[i] == 0x86 || d[i] == 0x81)) {
    push.image_option = d[i] == 0x86 ? 1 : 2;
    i += 2;
  }
  if (i != d.size()) return false;
  ftp_pushes_.push_back(push);
  ftp_running_ = true;
  ftp_started_ = platform::win::CurrentClock().Now();
  ftp_count_ = 0;
  // The number of images is fixed at the start. Images stored during the push are appended behind
  // it and not sent, and command 39 may not empty the store meanwhile, so the indexes below
  // ftp_max_ stay valid.
  ftp_max_ = static_cast<std::uint16_t>(std::min<std::size_t>(store_.size(), 0xFFFF));
  ftp_status_ = 1;
  // The mask keeps bits 0-25 and replaces the six bits of the state code above them.
  status_word_ = (status_word_ & 0x03FFFFFFu) | (6u << 26);
  return true;
}

// Sends what the process clock says is due; the site decides whether it arrives.
void SerialScanner::AdvanceFtp() {
  if (!ftp_running_) return;
  if (!ftp_site_.reachable) return EndFtp(true);
  // Without a time per image the whole store is due at once. With image_ms 100 and 250 ms elapsed,
  // two images are due.
  std::size_t due = ftp_max_;
  if (ftp_site_.image_ms != 0) {
    const auto elapsed = platform::win::CurrentClock().Now() - ftp_started_;
    due = std::min<std::size_t>(
        due, static_cast<std::size_t>(elapsed / std::chrono::milliseconds(ftp_site_.image_ms)));
  }
  // Catches up with all images that became due since the last call. With fail_after 2 the first
  // two arrive, and the break shows only when the third is due; a push of just two images
  // therefore succeeds.
  while (ftp_count_ < due) {
    if (ftp_site_.fail_after >= 0 && ftp_count_ >= ftp_site_.fail_after) return EndFtp(true);
    ftp_received_.push_back(store_[ftp_count_]);
    ++ftp_count_;
  }
  // An empty store has a maximum of 0, so its push ends well at the first call.
  if (ftp_count_ == ftp_max_) EndFtp(false);
}

// Takes the state code back to 0 and sets the done bit in either case, so a host waiting for done
// also wakes on a failure. The error bit 0x40 is not among the bits command 21 clears, nor is
// there a command that clears error flag 0x200; both stay until SetStatus writes new values.
void SerialScanner::EndFtp(bool failed) {
  ftp_running_ = false;
  status_word_ = (status_word_ & 0x03FFFFFFu) | 0x2000000u;
  ftp_status_ = failed ? 2 : 0;
  if (failed) {
    status_word_ |= 0x40u;
    error_flags_ |= 0x200u;
    error_details_[60] = ftp_site_.error_detail;
  }
}
void SerialScanner::SetVtcStatus(std::uint16_t status, std::uint16_t error_code) {
  std::lock_guard lock(mu_);
  vtc_status_ = status;
  vtc_error_ = error_code;
  vtc_running_ = false;
}
void SerialScanner::SetDocumentRecord(std::uint8_t record, std::vector<std::uint8_t> value) {
  std::lock_guard lock(mu_);
  doc_records_[record] = std::move(value);
}
std::vector<std::uint8_t> PrintedCheckImage(std::string_view code_line) {
  const sim::paper::Page faces[] = {sim::paper::PrintCheck(200, true, code_line),
                                    sim::paper::PrintCheck(200, false, code_line)};
  return sim::paper::TiffOf(faces, /*bilevel=*/true);
}

void SerialScanner::SetCodeline(std::string text) {
  std::lock_guard lock(mu_);
  codeline_ = std::move(text);
}
// With 1, the next frame is still handled at the old speed and the change follows its reply. A
// refused or silenced frame counts too; 0 or a negative count leaves the change switched off.
// PullCableAfter counts the same way.
void SerialScanner::ChangeSpeedAfter(int frames, std::uint32_t baud) {
  std::lock_guard lock(mu_);
  speed_change_after_ = frames;
  speed_change_to_ = baud;
}
void SerialScanner::PullCableAfter(int frames) {
  std::lock_guard lock(mu_);
  pull_after_ = frames;
}
void SerialScanner::SetStuckBits(std::uint32_t mask) {
  std::lock_guard lock(mu_);
  stuck_bits_ = mask;
}
void SerialScanner::SetErrorDetail(std::uint8_t module, std::uint16_t detail) {
  std::lock_guard lock(mu_);
  error_details_[module] = detail;
}
void SerialScanner::SetSelfTestPasses(bool passes) {
  std::lock_guard lock(mu_);
  self_test_passes_ = passes;
}
void SerialScanner::SetPrinter(std::uint8_t status, std::vector<std::uint8_t> per_chunk) {
  std::lock_guard lock(mu_);
  printer_status_ = status;
  printer_replies_ = std::move(per_chunk);
}
// Each swipe replaces all three tracks, so an empty text also removes what an earlier swipe left
// there. The tracks can be read with command 89 until command 21 with code 5 empties them.
void SerialScanner::SwipeCard(const std::string& t1, const std::string& t2, const std::string& t3) {
  std::lock_guard lock(mu_);
  stripe_[0] = t1.empty() ? std::vector<std::uint8_t>{} : EncodeTrack(t1, 7);
  stripe_[1] = t2.empty() ? std::vector<std::uint8_t>{} : EncodeTrack(t2, 5);
  stripe_[2] = t3.empty() ? std::vector<std::uint8_t>{} : EncodeTrack(t3, 7);
  status_word_ |= 0x40000;
}
void SerialScanner::SetOcrResult(const std::string& id, const std::string& text,
                                 std::vector<std::uint8_t> confidences) {
  std::lock_guard lock(mu_);
  ocr_results_[id] = {text, std::move(confidences)};
}

// The document-flow record: 0x09 0x6F, the scan-mode letter, then items of two bytes (some with
// values) and zone blocks (flags, 0x00, x, y, w, h, the id with its terminator), a zone block
// after its font prefix or on its own.
void SerialScanner::LearnDocumentFlow(const std::vector<std::uint8_t>& d) {
  // Each record replaces the zones of the one before, even when it holds none.
  flow_zones_.clear();
  std::size_t i = 3;
  // Takes `i` from the start of a zone block to the byte after its id. For a block at 5 with the
  // id "A", the id starts at 15, its terminator is at 16 and the walk goes on at 17. An id without
  // a terminator is not learned.
  auto zone = [&]() {
    i += 10;  // flags, 0x00, four 16-bit values
    const std::size_t start = i;
    while (i < d.size() && d[i] != 0) ++i;
    if (i < d.size())
      flow_zones_.emplace_back(d.begin() + static_cast<long>(start),
                               d.begin() + static_cast<long>(i));
    ++i;
  };
  // The steps are the item lengths: two bytes alone, with one value byte (3) or with five (7). A
  // zone block on its own is known by its second byte 0x00, which no other item here has. At an
  // unknown item the walk stops, because its length is not known; the zones found so far are kept.
  while (i + 1 < d.size()) {
    const std::uint8_t a = d[i], b = d[i + 1];
    if (a == 0x00 && b == 0x20)
      i += 2;
    else if (a == 0x00 && (b == 0x71 || b == 0x61 || b == 0x43))
      i += 3;
    else if (a == 0x00 && b == 0x42)
      i += 7;
    else if ((a == 0x00 || a == 0x05 || a == 0x04) && (b == 0x41 || b == 0x51)) {
      i += 2;
      zone();
    } else if (b == 0x00)
      zone();
    else
      break;
  }
}

std::vector<std::vector<std::uint8_t>> SerialScanner::printed() const {
  std::lock_guard lock(mu_);
  return printed_;
}
std::vector<std::uint8_t> SerialScanner::outcomes() const {
  std::lock_guard lock(mu_);
  return outcomes_;
}
std::uint32_t SerialScanner::status_word() const {
  std::lock_guard lock(mu_);
  return status_word_;
}
// One fault is armed at a time, and a new call replaces what was left of the last one. Reply uses
// up the silent, garbled and cut-short faults, Handle the two chunk faults.
void SerialScanner::InjectFault(Fault fault, int count, std::uint8_t command) {
  std::lock_guard lock(mu_);
  fault_ = fault;
  fault_count_ = count;
  fault_command_ = command;
}
void SerialScanner::PullCable() {
  // The reader thread sees the flag and closes both ends it holds; the host's next exchange
  // must find them closed. (Bounded: a scanner whose thread has stopped closes nothing.)
  pulled_ = true;
  // The wait gives up mu_, which the reader thread needs in order to close the ends.
  // PullCableAfter only leads to the flag being set from within that thread, and does not wait.
  std::unique_lock lock(mu_);
  cable_out_.wait_for(lock, std::chrono::seconds(5), [this] { return master_ < 0 || stop_; });
}
void SerialScanner::SendRaw(const std::vector<std::uint8_t>& bytes) {
  // The reader thread closes master_ under this lock, so the descriptor cannot be closed, and its
  // number reused, between the test and the write.
  std::lock_guard lock(mu_);
  if (master_ >= 0 && !pulled_) (void)!::write(master_, bytes.data(), bytes.size());
}
void SerialScanner::SetScannerLines(bool cts, bool dsr) {
  cts_ = cts;
  dsr_ = dsr;
}

std::vector<Frame> SerialScanner::frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}
std::size_t SerialScanner::frame_count() const {
  std::lock_guard lock(mu_);
  return frames_.size();
}
std::vector<std::uint32_t> SerialScanner::unheard_speeds() const {
  std::lock_guard lock(mu_);
  return unheard_;
}
std::vector<std::vector<std::uint8_t>> SerialScanner::stored_images() const {
  std::lock_guard lock(mu_);
  return store_;
}
std::vector<std::vector<std::uint8_t>> SerialScanner::config_writes() const {
  std::lock_guard lock(mu_);
  return config_writes_;
}

void SerialScanner::SetBootLoader(BootLoader loader) {
  std::lock_guard lock(mu_);
  boot_ = std::move(loader);
}
// The drop of CTS and DSR and their return are what the host can see of the power cycle. Only the
// loader's dialogue starts afresh: the flash contents and the version text of the last header
// survive, so a later "x" can still start firmware written before.
void SerialScanner::PowerCycleToLoader() {
  cts_ = false;
  dsr_ = false;
  std::lock_guard lock(mu_);
  loader_state_ = LoaderState::kBanner;
  loader_input_.clear();
  loader_ = true;
  terminal_ = false;
  vtc_running_ = false;
  cts_ = true;
  dsr_ = true;
}
// Run still reads what the host sends while powered_ is false, but throws it away, so old bytes do
// not wait in the line for the next switch-on.
void SerialScanner::SwitchOff() {
  std::lock_guard lock(mu_);
  powered_ = false;
  cts_ = false;
  dsr_ = false;
  loader_ = false;
  terminal_ = false;
  vtc_running_ = false;
}
// The loader's state is set before powered_, and the reader thread takes mu_ in ListenerAt before
// it judges the next bytes, so it finds the new state complete.
void SerialScanner::SwitchOn(bool to_loader) {
  std::lock_guard lock(mu_);
  loader_state_ = LoaderState::kBanner;
  loader_input_.clear();
  loader_ = to_loader;
  terminal_ = false;
  vtc_running_ = false;
  powered_ = true;
  cts_ = true;
  dsr_ = true;
}
void SerialScanner::InjectLoaderFault(LoaderFault fault) {
  std::lock_guard lock(mu_);
  loader_fault_ = fault;
}
void SerialScanner::LoseBlocks(int count) {
  std::lock_guard lock(mu_);
  lose_blocks_ = count;
}
std::uint64_t SerialScanner::loader_bytes_taken() const {
  std::lock_guard lock(mu_);
  return loader_taken_;
}
// `count` is a total since construction: after "***" the host waits for 3, after a following "1"
// for 4. The result comes from the count and not from how the wait ended, so a cable pulled after
// enough bytes were taken still gives true.
bool SerialScanner::WaitLoaderTaken(std::uint64_t count, std::chrono::milliseconds guard) const {
  std::unique_lock lock(mu_);
  loader_took_.wait_for(lock, guard, [&] { return loader_taken_ >= count || pulled_ || stop_; });
  return loader_taken_ >= count;
}
std::map<std::uint32_t, std::uint8_t> SerialScanner::flash() const {
  std::lock_guard lock(mu_);
  return flash_;
}

// Called on the reader thread, which is also the one that closes master_ on a pull.
void SerialScanner::LoaderSay(const std::string& text) {
  (void)!::write(master_, text.data(), text.size());
}

namespace {
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// One S-record line (without its line end) of the open block. Called with mu_ held.
void SerialScanner::LoaderRecord(const std::string& line) {
  // Ten characters are "S", the type and four byte pairs, the shortest record there is: count, a
  // two-byte address and checksum. The header and count branches below rely on those four bytes.
  bool ok = line.size() >= 10 && line[0] == 'S' && line.size() % 2 == 0;
  std::vector<std::uint8_t> bytes;  // byte count, address, data, checksum
  for (std::size_t i = 2; ok && i + 1 < line.size(); i += 2) {
    const int hi = Hex(line[i]), lo = Hex(line[i + 1]);
    if (hi < 0 || lo < 0)
      ok = false;
    else
      bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  // The count byte covers everything after itself: in S503000AF2 it is 3, for 00 0A F2.
  ok = ok && !bytes.empty() && bytes[0] == bytes.size() - 1;
  if (ok) {
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    // The checksum is the inverted low byte of the sum: 03 + 00 + 0A is 0x0D, inverted 0xF2.
    ok = static_cast<std::uint8_t>(~sum) == bytes.back();
  }
  const char type = line.size() > 1 ? line[1] : '?';
  if (ok && type == '0') {
    // The header names the model ("Tarn<n>": n x 1000) and may carry "version a.b.c".
    header_text_.assign(bytes.begin() + 3, bytes.end() - 1);
    const std::size_t at = header_text_.find("Tarn");
    // "Tarn5" in the header gives 5 * 1000 = 5000. Without the name the model is 0, which matches
    // no loader set up for a real model.
    const int model = at == std::string::npos ? 0 : std::atoi(header_text_.c_str() + at + 4) * 1000;
    ok = model == boot_.model;
    const std::size_t v = header_text_.find("version ");
    new_version_ = v == std::string::npos ? std::string() : header_text_.substr(v + 8);
  } else if (ok && type == '3') {
    ok = bytes.size() >= 6;
    const std::uint32_t address =
        ok ? (std::uint32_t{bytes[1]} << 24 | bytes[2] << 16 | bytes[3] << 8 | bytes[4]) : 0;
    // The six bytes that are not data are the count, four of address and the checksum: a count
    // byte of 7 means 8 bytes in all and 2 of data.
    const std::size_t n = ok ? bytes.size() - 6 : 0;
    // Data stays inside one 64 KiB bank and inside the flash.
    ok = ok && (address & 0xFFFF) + n <= 0x10000 && address + n <= boot_.flash_size;
    for (std::size_t i = 0; ok && i < n; ++i)
      block_data_[address + static_cast<std::uint32_t>(i)] = bytes[5 + i];
    if (ok) ++block_data_records_;
  } else if (ok && type == '5') {
    ok = bytes.size() >= 4;
    std::uint32_t count = 0;
    // The bytes between count and checksum are the number, high byte first: 00 0A is 10. It is
    // compared with the data records taken so far, so the count record has to come after the last
    // of them.
    for (std::size_t i = 1; ok && i + 1 < bytes.size(); ++i) count = count << 8 | bytes[i];
    // A count that does not match spoils the block; the loader says so when it is written.
    block_counted_ = ok && count == block_data_records_;
  } else if (ok && type != '7') {
    ok = false;
  }
  // Used up only by a record that was good. Its data is already in block_data_, but the spoiled
  // block keeps it out of the flash.
  if (ok && loader_fault_ == LoaderFault::kBadEcho) {
    loader_fault_ = LoaderFault::kNone;
    ok = false;
  }
  if (!ok) block_bad_ = true;
  if (boot_.echo) LoaderSay(ok ? line + "\r\n" : "BAD \r\n");
}

// Works character by character, since a read may end in the middle of a record or hold several;
// loader_input_ carries the unfinished part over to the next call. mu_ is held for the whole read.
void SerialScanner::LoaderBytes(const std::uint8_t* p, std::size_t n) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(p[i]);
    switch (loader_state_) {
      case LoaderState::kBanner:
        // The characters are collected because the three stars may come in separate reads, with
        // other bytes before them.
        loader_input_ += c;
        if (loader_input_.find("***") != std::string::npos) {
          loader_input_.clear();
          // Matters when the stars came while the terminal loader ran: from here on ListenerAt
          // gives the line to the text loader alone, and frames are no longer heard.
          loader_ = true;  // the firmware loader has the line now
          terminal_ = false;
          if (loader_fault_ == LoaderFault::kSilent) break;  // a loader that never answers
          LoaderSay("Tarn" + std::to_string(boot_.model) + " boot version " + boot_.loader_version +
                    "\r\n");
          loader_state_ = LoaderState::kIdle;
        }
        break;
      case LoaderState::kIdle:
        if (c == '1') {
          if (loader_fault_ == LoaderFault::kNoBlockReply) {
            loader_fault_ = LoaderFault::kNone;
            break;
          }
          // A lost block ignores everything until an "n" comes, so records sent on regardless do
          // no harm; S-records contain no such letter. After it the host has to open the block
          // again with "1".
          if (lose_blocks_ > 0) {
            --lose_blocks_;
            LoaderSay("lost\r\n");
            loader_state_ = LoaderState::kLost;
            break;
          }
          // Each block is judged on its own: the data records are counted from 0 again and an
          // earlier spoiled block is forgotten. What is already in flash_ stays.
          block_bad_ = false;
          block_counted_ = false;
          block_data_records_ = 0;
          block_data_.clear();
          loader_input_.clear();
          LoaderSay("receive\r\n");
          loader_state_ = LoaderState::kRecords;
        } else if (c == 'x') {
          // The new firmware starts: the application answers frames again, after a power-up.
          loader_ = false;
          // The version changes only if something was written and the header gave three numbers:
          // "2.1.3" is stored as 3, 1, 2. Otherwise the scanner starts with the version it had.
          if (!new_version_.empty() && !flash_.empty()) {
            int a = 0, b = 0, v = 0;
            if (std::sscanf(new_version_.c_str(), "%d.%d.%d", &a, &b, &v) == 3) {
              version_[0] = static_cast<std::uint8_t>(v);
              version_[1] = static_cast<std::uint8_t>(b);
              version_[2] = static_cast<std::uint8_t>(a);
            }
          }
          // The bit that command 21 with code 1 clears.
          status_word_ |= 0x10;
        } else if (c == '*') {
          // One banner for each star here, so a host that repeats "***" to an idle loader gets it
          // three times.
          LoaderSay("Tarn" + std::to_string(boot_.model) + " boot version " + boot_.loader_version +
                    "\r\n");
        }
        break;
      case LoaderState::kLost:
        if (c == 'n') loader_state_ = LoaderState::kIdle;
        break;
      case LoaderState::kRecords:
        // 0xFF is the write command only at the start of a line; inside a record it is taken as a
        // character and fails the hex test.
        if (loader_input_.empty() && p[i] == 0xFF) {
          // A block without a matching count record is refused even if all its data was good.
          bool good = !block_bad_ && block_counted_;
          if (loader_fault_ == LoaderFault::kFlashBad) {
            loader_fault_ = LoaderFault::kNone;
            good = false;
          }
          // Nobody signals this local condition variable and its predicate is never true, so it
          // serves as a plain delay on the process clock. mu_ stays held, so calls that lock it
          // wait until the write is over.
          if (boot_.flash_write_ms != 0) {
            // Writing the flash takes its time; the loader is deaf meanwhile.
            std::mutex m;
            std::condition_variable cv;
            std::unique_lock<std::mutex> wait(m);
            (void)platform::win::WaitFor(cv, wait, std::chrono::milliseconds(boot_.flash_write_ms),
                                         [] { return false; });
          }
          // The block reaches the flash as a whole or not at all. Bytes written earlier to the
          // same addresses are replaced, others are kept.
          if (good)
            for (const auto& [a, b] : block_data_) flash_[a] = b;
          LoaderSay(good ? "Write flash complete\r\n" : "BAD\r\n");
          // After success or failure alike the block is closed; a retry begins with "1".
          loader_state_ = LoaderState::kIdle;
          break;
        }
        // The record ends at the line feed, with or without a carriage return before it. An empty
        // line counts as a refused record and spoils the block.
        if (c == '\n') {
          std::string line = loader_input_;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          loader_input_.clear();
          LoaderRecord(line);
        } else if (loader_input_.size() < 600) {
          loader_input_ += c;
        } else {
          block_bad_ = true;  // no record is this long
        }
        break;
    }
  }
  // Added after the whole read, when all its answers are written; a host released by
  // WaitLoaderTaken therefore finds them on the line.
  loader_taken_ += n;
  loader_took_.notify_all();
}

// Reads the setting through the master end, which shows what the host set on the slave. It is the
// setting at the time of the read. When it cannot be had, `baud` is left as the caller set it.
SerialScanner::Listener SerialScanner::ListenerAt(std::uint32_t* baud) const {
  termios t{};
  if (::tcgetattr(master_, &t) != 0) return Listener::kNobody;
  *baud = SpeedOf(::cfgetospeed(&t));
  // A pseudo-terminal carries the speed and the stop bits; it forces eight data bits and no
  // parity whatever the host asks (the kernel's pty rule), so those two cannot be heard here.
  const int stop = (t.c_cflag & CSTOPB) ? 2 : 1;
  std::lock_guard lock(mu_);
  // The boot loader has a speed of its own.
  const bool loader_line = *baud == 57600 && stop == 1;
  // With the boot loader running, frames are not heard at any speed. Below, frames go first: when
  // the scanner's own line is 57600 with one stop bit, the terminal loader gets its frames and the
  // text loader does not hear "***".
  if (loader_) return loader_line ? Listener::kText : Listener::kNobody;
  if (*baud == baud_ && stop == stop_bits_) return Listener::kFrames;
  // The terminal loader is part of the boot code, whose text loader listens beside it.
  if (terminal_ && loader_line) return Listener::kText;
  return Listener::kNobody;
}

void SerialScanner::SetTerminalLoader(TerminalLoader loader) {
  std::lock_guard lock(mu_);
  terminal_loader_ = loader;
}

std::vector<std::string> SerialScanner::vtc_parameters() const {
  std::lock_guard lock(mu_);
  return vtc_texts_;
}

// The commands the terminal loader answers.
bool SerialScanner::TerminalCommand(std::uint8_t command) {
  switch (command) {
    case 0x7F:
    case 34:
    case 20:
    case 21:
    case 72:
    case 64:
    case 65:
    case 80:
    case 48:
    case 49:
    case 81:
    case 82:
    case 84:
    case 86:
      return true;
    default:
      return false;
  }
}

// The download's progress by the process clock. Called with mu_ held.
void SerialScanner::AdvanceVtc() {
  if (!vtc_running_) return;
  const TerminalLoader& t = terminal_loader_;
  std::int64_t due = t.steps;
  if (t.step_ms != 0) {
    due = std::min<std::int64_t>(due, (platform::win::CurrentClock().Now() - vtc_started_) /
                                          std::chrono::milliseconds(t.step_ms));
  }
  // Tested before the normal progress, so a late poll still reports the step that failed and not a
  // later one. With fail_at 0 the download fails at the first poll; a fail_at beyond `steps` is
  // never reached.
  if (t.fail_at >= 0 && due >= t.fail_at) {
    vtc_status_ = static_cast<std::uint16_t>(t.fail_at);
    vtc_error_ = t.error_code;
    vtc_running_ = false;
    return;
  }
  vtc_status_ = static_cast<std::uint16_t>(due);
  if (due >= t.steps) vtc_running_ = false;
}

void SerialScanner::Run() {
  std::vector<std::uint8_t> frame;
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  while (!stop_) {
    // Closed under mu_ because SendRaw and PullCable look at master_ from other threads. Both
    // condition variables are signalled, as a host may be waiting for the pull itself or for
    // loader bytes that will not come now.
    if (pulled_) {
      std::lock_guard lock(mu_);
      if (master_ >= 0) ::close(master_);
      if (slave_keep_ >= 0) ::close(slave_keep_);
      master_ = slave_keep_ = -1;
      cable_out_.notify_all();
      loader_took_.notify_all();
      return;
    }
    pollfd p{master_, POLLIN, 0};
    // The short timeout lets an idle line notice stop_, pulled_ and a stalled frame within about
    // 10 ms.
    const int r = ::poll(&p, 1, 10);
    if (r <= 0 || !(p.revents & POLLIN)) {
      if (!frame.empty() && Clock::now() - last > std::chrono::milliseconds(kInterByteMs)) {
        frame.clear();  // a stalled frame is forgotten
        ++bad_frames_;
      }
      continue;
    }
    std::uint8_t buf[512];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    last = Clock::now();
    if (!powered_) continue;  // switched off: the bytes fall on a dead line
    std::uint32_t baud = 0;
    const Listener who = ListenerAt(&baud);
    if (who == Listener::kNobody) {
      // Noise at this scanner's speed: nothing of it is a frame.
      std::lock_guard lock(mu_);
      // Reads in a row at the same speed leave one entry, so a host trying out speeds shows as a
      // list of its attempts.
      if (unheard_.empty() || unheard_.back() != baud) unheard_.push_back(baud);
      frame.clear();
      continue;
    }
    if (who == Listener::kText) {
      frame.clear();
      LoaderBytes(buf, static_cast<std::size_t>(n));
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      // Between frames everything up to the next start byte is skipped, without being counted as a
      // bad frame.
      if (frame.empty() && buf[i] != kStart) continue;
      frame.push_back(buf[i]);
      // The length is checked as soon as it is there; otherwise an impossible one would swallow
      // the frames that follow.
      if (frame.size() >= 4 && frame[3] > kMaxData) {
        frame.clear();
        ++bad_frames_;
        continue;
      }
      // Four bytes before the data and two after it: a frame without data is complete at 6 bytes.
      if (frame.size() >= 4 && frame.size() == std::size_t{frame[3]} + 6) {
        const std::size_t m = frame[3];
        const std::uint16_t c = Checksum(frame.data(), m + 4);
        if (frame[m + 4] != (c & 0xFF) || frame[m + 5] != (c >> 8)) {
          ++bad_frames_;
        } else {
          Frame f;
          f.command = frame[1];
          f.write_id = frame[2];
          f.data.assign(frame.begin() + 4, frame.begin() + 4 + static_cast<long>(m));
          f.baud = baud;
          // Called without mu_, as Handle and Reply lock it themselves. The reply is written
          // before the next byte is looked at, so frames are answered in the order they came.
          Handle(f);
        }
        frame.clear();
      }
    }
  }
}

// Unlike a command, a reply has no start byte. Success without data to a presence command with id
// 1 is 7F 01 10 00 6F 7F. The length is a single byte, so the data must not exceed 255 bytes.
void SerialScanner::Reply(const Frame& f, std::uint8_t code,
                          const std::vector<std::uint8_t>& data) {
  Fault fault = Fault::kNone;
  {
    std::lock_guard lock(mu_);
    // Counts down only for a matching command and a fault of this kind; other frames in between
    // leave the armed fault as it is.
    if (fault_count_ > 0 && (fault_command_ == 0 || fault_command_ == f.command) &&
        (fault_ == Fault::kSilent || fault_ == Fault::kGarbled || fault_ == Fault::kCutShort)) {
      fault = fault_;
      --fault_count_;
    }
  }
  if (fault == Fault::kSilent) return;
  std::vector<std::uint8_t> out = {f.command, f.write_id, code,
                                   static_cast<std::uint8_t>(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  const std::uint16_t c = Checksum(out.data(), out.size());
  out.push_back(static_cast<std::uint8_t>(c & 0xFF));
  out.push_back(static_cast<std::uint8_t>(c >> 8));
  // Changed after the checksum is computed, so it cannot match whatever the data is.
  if (fault == Fault::kGarbled) out[out.size() - 1] ^= 0x01;
  // A reply without data shrinks from 6 bytes to 3: echo, id and code, but no length.
  if (fault == Fault::kCutShort) out.resize(out.size() / 2);
  (void)!::write(master_, out.data(), out.size());
}

// Cuts the chunk at the end of the image: 200 bytes asked at offset 900 of 1000 give 100. An
// offset at or past the end gives an empty chunk, which the callers still send as a success.
std::vector<std::uint8_t> SerialScanner::ImageChunk(const std::vector<std::uint8_t>& image,
                                                    std::uint32_t offset, std::uint8_t length,
                                                    Fault fault) {
  if (fault == Fault::kEmptyChunk || offset >= image.size()) return {};
  std::size_t take = std::min<std::size_t>(length, image.size() - offset);
  // One byte more than the chunk would have had, up to the 255 a reply can carry. The extra byte
  // comes from the image where it has one, else it is the 0xEE filled in below.
  if (fault == Fault::kLongChunk) take = std::min<std::size_t>(take + 1, 255);
  std::vector<std::uint8_t> out(image.begin() + offset,
                                image.begin() + offset + std::min(take, image.size() - offset));
  out.resize(take, 0xEE);
  return out;
}

// Works out the answer under mu_, gives the lock back, sends the reply, and only then applies what
// is to follow it: the speed change, the pull and the switch to or from the terminal loader.
void SerialScanner::Handle(const Frame& f) {
  std::vector<std::uint8_t> out;
  std::uint8_t code = kOk;
  Fault chunk_fault = Fault::kNone;
  bool enter_loader = false;
  {
    std::lock_guard lock(mu_);
    // Recorded before anything is decided, so refused and silenced frames show in frames() as
    // well, and a frame is counted before its reply goes out.
    frames_.push_back(f);
    // A matching frame uses up one fault even if it reads no chunk. To hit a particular read,
    // InjectFault should name its command: 38, 45 or 49.
    if (fault_count_ > 0 && (fault_command_ == 0 || fault_command_ == f.command) &&
        (fault_ == Fault::kLongChunk || fault_ == Fault::kEmptyChunk)) {
      chunk_fault = fault_;
      --fault_count_;
    }
    const std::vector<std::uint8_t>& d = f.data;
    const bool terminal = terminal_;
    if (terminal && !TerminalCommand(f.command)) {
      code = kRejected;
    } else
      switch (f.command) {
        case 0x7F:  // presence
          break;
        case 34:           // status: version, status word, counts
          if (terminal) {  // the terminal loader's version; the firmware is not running
            const TerminalLoader& t = terminal_loader_;
            out = {static_cast<std::uint8_t>(t.patch), static_cast<std::uint8_t>(t.minor),
                   static_cast<std::uint8_t>(t.major)};
            Put32(out, 0x80 | 0x20);
            // 3 + 4 + 10 = 17 bytes, the same length as the firmware's status reply below, with
            // counts, flags and memory all 0.
            out.resize(out.size() + 10, 0);
            break;
          }
          // Brings the push up to date first, so that the status word and FTP status in this reply
          // agree with the clock.
          AdvanceFtp();
          out = {version_[0], version_[1], version_[2]};
          Put32(out, status_word_);
          Put16(out, image_count_);
          Put16(out, error_flags_);
          Put16(out, ftp_status_);
          Put32(out, free_memory_);
          break;
        case 64: {  // configuration read
          if (d.size() < 2) {
            code = kRejected;
            break;
          }
          // The item id comes low byte first: 02 DF asks for item 0xDF02.
          const auto it = config_.find(static_cast<std::uint16_t>(d[0] | (d[1] << 8)));
          if (it == config_.end())
            code = kRejected;
          else
            out = it->second;
          break;
        }
        case 65:  // configuration write
          if (d.size() < 2) {
            code = kRejected;
            break;
          }
          // Writes are only recorded. They do not change config_, so a read goes on returning what
          // SetConfig gave.
          config_writes_.push_back(d);
          if (d[0] == 0x09 && d[1] == 0x6F) LearnDocumentFlow(d);
          break;
        case 71: {  // OCR result of a zone: 0, 0, sub-code, 0x23, the zone id and its terminator
          if (d.size() < 6 || d[0] != 0 || d[1] != 0 || d[3] != 0x23 || d.back() != 0) {
            code = kRejected;
            break;
          }
          const std::string id(d.begin() + 4, d.end() - 1);
          const auto it = ocr_results_.find(id);
          // Both must hold: the last document-flow record defined the zone, and a result was set
          // for it. A zone left out of a new record is refused even though its result is still
          // there.
          if (std::find(flow_zones_.begin(), flow_zones_.end(), id) == flow_zones_.end() ||
              it == ocr_results_.end()) {
            code = kRejected;
            break;
          }
          const OcrRead& r = it->second;
          // Sub-code 4 asks for the length of the text, 5 for the text after a 0 byte, 6 for the
          // confidences.
          if (d[2] == 4)
            Put16(out, static_cast<std::uint16_t>(r.text.size()));
          else if (d[2] == 5) {
            out = {0};
            out.insert(out.end(), r.text.begin(), r.text.end());
          } else if (d[2] == 6)
            out = r.confidences;
          else
            code = kRejected;
          break;
        }
        case 80: {  // component query: name with NUL
          // A name without a terminator is taken to the end of the data. An unknown component is
          // no error: the reply is a success with the single byte 0.
          const std::string name(d.begin(), std::find(d.begin(), d.end(), 0));
          // Data: the status byte, then the text with its terminator (the reply's length tells
          // whether a text follows).
          if (name == "MODEL") {
            out = {35};
            out.insert(out.end(), model_.begin(), model_.end());
            out.push_back(0);
          } else {
            out = {0};
          }
          break;
        }
        case 48: {  // diagnostics size
          if (d.size() != 3 || d[0] != 0x11 || d[1] != 0x16 || d[2] != 0x08) {
            code = kRejected;
            break;
          }
          Put32(out, static_cast<std::uint32_t>(identity_.size()));
          break;
        }
        case 49: {  // diagnostics chunk: r0 r1 r2 offset(4) length
          if (d.size() != 8) {
            code = kRejected;
            break;
          }
          out = ImageChunk(identity_, Le32(&d[3]), d[7], chunk_fault);
          break;
        }
        case 37:  // size of the current image
          if (d.size() != 1 || d[0] != 0x31) {
            code = kRejected;
            break;
          }
          // The size follows a 0 byte here, while command 44 answers a stored image's size alone.
          out = {0};
          Put32(out, static_cast<std::uint32_t>(current_image_.size()));
          break;
        case 44: {  // size of a stored image
          if (d.size() != 3 || d[0] != 0x31) {
            code = kRejected;
            break;
          }
          const std::size_t index = d[1] | (d[2] << 8);
          if (index >= store_.size()) {
            code = kRejected;
            break;
          }
          Put32(out, static_cast<std::uint32_t>(store_[index].size()));
          break;
        }
        case 38:
          if (d.size() == 6 && d[0] == 0x31) {
            out = ImageChunk(current_image_, Le32(&d[1]), d[5], chunk_fault);
          } else if (d.size() == 6 && d[0] == 0x32) {
            // The image while it is being made: flags, count, bytes.
            const std::uint32_t offset = Le32(&d[1]);
            // 253 bytes of image with the flag and the count before them fill the 255 that a
            // reply's length byte can tell.
            std::vector<std::uint8_t> part =
                ImageChunk(fast_image_, offset, std::min<std::uint8_t>(d[5], 253), chunk_fault);
            // For an image of 1000 bytes, 200 bytes from offset 800 are the last. An empty image
            // gives the last flag at once, with a count of 0.
            const bool last = offset + part.size() >= fast_image_.size();
            out = {static_cast<std::uint8_t>(last ? 1 : 0), static_cast<std::uint8_t>(part.size())};
            out.insert(out.end(), part.begin(), part.end());
          } else {
            code = kRejected;
          }
          break;
        case 45: {  // stored image chunk: 0x31 index(2) offset(4) length
          if (d.size() != 8 || d[0] != 0x31) {
            code = kRejected;
            break;
          }
          const std::size_t index = d[1] | (d[2] << 8);
          if (index >= store_.size()) {
            code = kRejected;
            break;
          }
          out = ImageChunk(store_[index], Le32(&d[3]), d[7], chunk_fault);
          break;
        }
        case 43:  // store the current image
          if (d.size() != 1 || d[0] != 0x31 || current_image_.empty()) {
            code = kRejected;
            break;
          }
          store_.push_back(current_image_);
          // The reported count is raised along with the store; the current image stays where it is
          // and can be stored again.
          ++image_count_;
          status_word_ |= 0x2000000;  // the store's processing is finished
          break;
        case 39:
          if (ftp_running_) {
            code = kRejected;
            break;
          }  // the push reads the store
          store_.clear();
          image_count_ = 0;
          status_word_ |= 0x2000000;
          break;
        case 40: {  // document record
          if (d.size() != 2) {
            code = kRejected;
            break;
          }
          const auto it = doc_records_.find(d[0]);
          if (it == doc_records_.end())
            code = kRejected;
          else
            out = it->second;
          break;
        }
        case 36:
          if (d.size() != 1 || d[0] != 0x34) {
            code = kRejected;
            break;
          }
          // The code line is cut at 240 characters, and the second byte tells how many follow.
          out = {0, static_cast<std::uint8_t>(std::min<std::size_t>(codeline_.size(), 240))};
          out.insert(out.end(), codeline_.begin(), codeline_.begin() + out[1]);
          break;
        case 46:
          out = {static_cast<std::uint8_t>(pass_through_ ? 'n' : 'f')};
          break;
        case 47:
          if (d.size() != 1) {
            code = kRejected;
            break;
          }
          pass_through_ = d[0] != 0;
          break;
        case 66:  // FTP push of the store
          if (!StartFtp(d)) code = kRejected;
          break;
        case 67:
          AdvanceFtp();
          // Only two numbers in the 22 bytes are filled in, low byte first: the images to send at
          // 14 and those sent at 20. 300 images are 2C 01.
          out.assign(22, 0);
          out[14] = static_cast<std::uint8_t>(ftp_max_);
          out[15] = static_cast<std::uint8_t>(ftp_max_ >> 8);
          out[20] = static_cast<std::uint8_t>(ftp_count_);
          out[21] = static_cast<std::uint8_t>(ftp_count_ >> 8);
          break;
        case 81: {  // download parameters: four texts with their NULs
          int texts = 0;
          for (std::uint8_t b : d) texts += b == 0;
          // Four terminators with the last one at the very end leave no room for a fifth text. A
          // text may be empty. The count is tested first, so back() is not reached on empty data.
          if (texts != 4 || d.back() != 0) {
            code = kRejected;
          } else if (terminal) {
            vtc_texts_.clear();
            for (auto b = d.begin(); b != d.end();) {
              // Always finds a terminator, because the data was checked to end with one; `e + 1`
              // is then at most the end.
              const auto e = std::find(b, d.end(), std::uint8_t{0});
              vtc_texts_.emplace_back(b, e);
              b = e + 1;
            }
            vtc_running_ = true;
            vtc_started_ = platform::win::CurrentClock().Now();
            vtc_status_ = 0;
            vtc_error_ = 0;
          }
          break;
        }
        case 82:
          if (terminal) AdvanceVtc();
          Put16(out, vtc_status_);
          Put16(out, vtc_error_);
          break;
        case 41:  // modify a document record: id, then the text
          // Accepted but not kept: the records read with command 40 change only through
          // SetDocumentRecord.
          if (d.size() < 2) code = kRejected;
          break;
        case 20: {  // set a condition: standby, done, or the outcome of a request
          if (d.size() != 1) {
            code = kRejected;
            break;
          }
          if (d[0] == 2) {
            status_word_ |= 0x100;
          } else if (d[0] == 4) {
            // Done: a push that runs ends where it is.
            if (ftp_running_) {
              ftp_running_ = false;
              ftp_status_ = 0;
              status_word_ &= 0x03FFFFFFu;
            }
            status_word_ |= 0x2000000;
          } else if (d[0] >= 11 && d[0] <= 14)
            outcomes_.push_back(d[0]);
          else
            code = kRejected;
          break;
        }
        case 21: {  // clear a condition
          static constexpr std::uint32_t kBits[] = {0, 0x10, 0x100, 0xD000, 0x2000000, 0x40000};
          if (d.size() != 1 || d[0] < 1 || d[0] > 5) {
            code = kRejected;
            break;
          }
          // Bits in stuck_bits_ survive: code 3 with 0x1000 stuck clears only 0xC000 of 0xD000.
          status_word_ &= ~(kBits[d[0]] & ~stuck_bits_);
          if (d[0] == 5)
            for (auto& t : stripe_) t.clear();
          break;
        }
        case 72: {  // error details of a module
          if (d.size() != 1) {
            code = kRejected;
            break;
          }
          const auto it = error_details_.find(d[0]);
          // Module 62 while the terminal loader runs: bit 31 of the self test, 32.
          Put16(out, terminal && d[0] == 62 ? 32 : it == error_details_.end() ? 0 : it->second);
          break;
        }
        case 73:  // self test
          if (d.size() != 1 || !self_test_passes_) code = kRejected;
          break;
        case 105: {  // print one line chunk: byte 1 of the reply is the printer's status
          if (d.empty()) {
            code = kRejected;
            break;
          }
          std::uint8_t st = 0x11;
          if (!printer_replies_.empty()) {
            st = printer_replies_.front();
            printer_replies_.erase(printer_replies_.begin());
          }
          // Only a chunk the printer took is kept in printed_; the last test holds for 0xC0 alone.
          // A chunk it did not take still gets a success reply, and the host has to look at the
          // status byte.
          if (st == 0 || st == 0x11 || st == 0x13 || (st >= 0xC0 && (st & 0x3F) == 0)) {
            printed_.push_back(d);
          }
          out = {0, st};
          break;
        }
        case 106:
          out = {printer_status_};
          break;
        case 89: {  // one card track: bit, 0x12; reply: bit, 0, length, the raw bits
          if (d.size() != 2 || d[1] != 0x12 || (d[0] != 1 && d[0] != 2 && d[0] != 4)) {
            code = kRejected;
            break;
          }
          // The track is chosen by a bit, 1, 2 or 4 for tracks 1, 2 and 3. A track with nothing on
          // it answers the length 0.
          const std::vector<std::uint8_t>& t = stripe_[d[0] == 1 ? 0 : d[0] == 2 ? 1 : 2];
          out = {d[0], 0, static_cast<std::uint8_t>(t.size())};
          out.insert(out.end(), t.begin(), t.end());
          break;
        }
        case 86:  // the terminal loader: in from the firmware, back out of it (after this reply)
          enter_loader = true;
          break;
        case 84:
          // The status and error code stay as the last command 82 worked them out.
          vtc_running_ = false;
          break;
        case 78:
          break;
        default:
          code = kRejected;
          break;
      }
  }
  Reply(f, code, out);
  {
    std::lock_guard lock(mu_);
    // The reply has gone out at the old speed; ListenerAt compares the next read with the new one.
    if (speed_change_after_ > 0 && --speed_change_after_ == 0) baud_ = speed_change_to_;
    if (pull_after_ > 0 && --pull_after_ == 0) pulled_ = true;
  }
  // Done even if a fault kept the reply back. in_terminal_loader() therefore turns only after
  // Reply has run, and a host that got no answer may still find the mode changed.
  if (enter_loader) {
    std::lock_guard lock(mu_);
    if (terminal_) {
      terminal_ = false;  // the firmware starts again
      vtc_running_ = false;
    } else {
      loader_state_ = LoaderState::kBanner;  // the boot code's text loader listens too
      loader_input_.clear();
      terminal_ = true;
    }
  }
}

}  // namespace sim::serialscanner
