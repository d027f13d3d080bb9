// The device worker over a scanner link of the test's own: the test plays the scanner's status
// word, error flags and details, and watches what reaches the recording control object on the
// thread that created the service object.
#include "KVXSO/DAZIDUZ.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "FakeControlObject.h"
#include "TiffWriter.h"
#include "KVXSO/OposDeviceConfig.h"
#include "OposCommon/OposConstants.h"
#include "platform/win/clock.h"
#include "platform/win/debug_trace.h"
#include "platform/win/known_folders.h"
#include "platform/win/message_queue.h"
#include "platform/win/registered_buffer.h"
#include "platform/win/testing/wait_for.h"

namespace KVXSO::testing {
namespace {

namespace pc = platform::com;
namespace win = platform::win;
using win::testing::kHangGuard;
using win::testing::PumpFor;
using win::testing::WaitFor;

// The time-out of a member expected to be served (an insertion, a removal, a blocking image
// request): the hang guard, as any shorter figure is one of a quiet machine.
const std::int32_t kBlock = static_cast<std::int32_t>(
    std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard).count());

// Whether the thread of this process sleeps (state S in /proc: waiting, not running or ready).
bool ThreadSleeps(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

constexpr std::int32_t kIdle = 0x80;
constexpr std::int32_t kInTrack = 0x1000000 | (2 << 26);
constexpr std::int32_t kFinished = 0x2000000;
constexpr std::int32_t kError = 0x40;

// The scanner as the test plays it.
class ScriptedLink : public ScannerLink {
 public:
  struct Scanner {
    std::mutex mu;
    std::int32_t status = kIdle, error_flags = 0;
    std::map<std::uint8_t, std::int32_t> details;
    // Driver codes of the next detail reads to fail: as the driver, such a read answers 0 and
    // leaves its code as the last return code.
    std::deque<std::int32_t> fail_details_with;
    int detail_reads = 0;
    std::string code_line;
    std::int32_t fail_status_with = 0;  // the driver code of a failing status read
    // The driver code of every status read while it is not 0 (a scanner on the bus that does
    // not answer its status), and a gate status reads wait at from the given connection on
    // (0: none) while they are held.
    std::int32_t mute_status_with = 0;
    int hold_status_from_connect = 0;
    bool hold_status = false;
    int held_status_reads = 0;
    int pass_status_reads = 0;  // held reads the gate lets through while it stays shut
    std::condition_variable status_gate;
    std::int32_t fail_code_line_with = 0;
    std::int32_t last_error = 0;
    std::int32_t document_count = 0;
    int connects = 0;
    bool refuse_connect = false;
    bool connected = true;  // what the driver answers when asked whether the device is there
    int connected_checks = 0;
    // The driver's last code after the identity's initialisation, whose last command's answer
    // it does not read (the standby set).
    std::int32_t identity_leaves = 0;
    std::thread::id connected_on, disconnected_on;
    std::vector<std::uint8_t> sent_command;  // command byte, then the data
    std::vector<std::uint8_t> answer;
    int self_test_code = -1;
    std::vector<std::int32_t> stored_asked, image_asked;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> jpeg_written;  // front, back quality
    std::string irn = "IRN0001";
    std::vector<std::uint8_t> image = {'I', 'I', 42, 0};
    std::int32_t capabilities_18 = 0;
    int go_ready = 0;
    std::vector<std::string> vtc_calls;
    int status_reads = 0;
    std::int32_t vtc_status = 0, vtc_error = 0, fail_vtc_abort_with = 0;
    // The endorser's cartridge: the calls ("purge 2", "reset ink") and a refusal of them.
    std::vector<std::string> endorser_calls;
    bool refuse_endorser = false;
    bool refuse_version = false;
    // Port C: the calls in order, the printer's refusal (a driver code) and status, the
    // pass-through configuration byte, and what the device behind the port answers.
    std::vector<std::string> port_calls;
    std::int32_t fail_print_with = 0;
    std::uint8_t printer_status = 0, pass_config = 0;
    std::string device_answer = "OK12345";
    // Overrides: the records changed (type, text), a refusal, the image after a change.
    std::vector<std::pair<char, std::string>> modified;
    std::int32_t refuse_modify_with = 0;
    std::vector<std::uint8_t> overridden_image = std::vector<std::uint8_t>(77, 0x33);
    // Configuration: the reads asked for (item, directive, option) and the writes made, each
    // as a line; a refused write.
    std::vector<std::string> config_calls;
    bool refuse_config_write = false;
    // The image store and its FTP push: the calls in order, a refusal (a driver code), whether
    // a store or clear finishes at once (the done bit), the counts of the status record and the
    // FTP progress.
    std::vector<std::string> store_calls;
    std::int32_t refuse_store_with = 0;
    bool finish_store = true;
    // A push to a site the scanner cannot reach: not 0, the push's command itself leaves the
    // failed outcome (finished, error, flag 0x200 with this detail 60), before any poll.
    std::int32_t ftp_fails_with_detail = 0;
    std::int32_t image_count = 0, free_memory = 0, ftp_count = 0, ftp_max = 0;
    // What the driver keeps: image-quality analysis, the card stripe, the OCR settings and zone
    // table (each zone as "font id x y w h orientation store").
    std::int32_t iqa_active = 0, iqa_front = 0, iqa_back = 0;
    std::int32_t msr_track = 0, msr_tracks = 0, msr_parse = 0, msr_loads = 0;
    std::map<int, std::int32_t> ocr_values;
    std::vector<std::string> zones;
    std::string current_zone;
    // The endorsement the scanner was sent (texts, virtual endorsements as lines), capability
    // set 17, the flow mode, and the image options of each image fetch.
    std::vector<std::string> endorser_texts, virtual_endorsements;
    std::int32_t capabilities_17 = 1, flow_mode = 1;
    std::vector<std::int32_t> image_options;
    bool refuse_endorsement = false;
    // The fast image transfer: offered or not, the image it reads (or a refusal, a driver
    // code), the reads started and their image options, and a gate a read waits at while it is
    // held. Resetting the connection ends a held read, as a reset line ends the driver's.
    bool fast_transfer = false, hold_fast = false, reset_while_reading = false;
    std::vector<std::uint8_t> fast_image = std::vector<std::uint8_t>(55, 0x66);
    std::deque<std::vector<std::uint8_t>> next_fast_images;  // taken one a read before the above
    std::int32_t fail_fast_with = 0;
    int fast_reads = 0, fast_reads_ended = 0, registered = 0, unregistered = 0;
    std::vector<std::int32_t> fast_options;
    std::condition_variable fast_gate;
    // The ordinary image fetch (SI_GET_IMG: a stored image, the requested image, the image at
    // completion), a gate it waits at while it is held, and a refusal of the next one (a driver
    // code); the fetches started and their image options.
    bool hold_fetch = false;
    int fetches = 0;
    std::condition_variable fetch_gate;
    std::int32_t fail_fetch_with = 0;
    std::vector<std::int32_t> fetch_options;
  };
  explicit ScriptedLink(Scanner* s) : s_(s) {}
  bool InServiceMode() const override { return false; }
  void SetRetries(std::int32_t, std::int32_t, std::int32_t) override {}
  kj::base::Status Connect(const OposDeviceConfig&) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    ++s_->connects;
    s_->connected_on = std::this_thread::get_id();
    if (s_->refuse_connect) return kj::base::Status(20002, "test", "refused");
    return {};
  }
  void Disconnect() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->disconnected_on == std::thread::id()) s_->disconnected_on = std::this_thread::get_id();
  }
  void ResetConnection() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->hold_fast && s_->fast_reads > s_->fast_reads_ended) s_->reset_while_reading = true;
    s_->hold_fast = false;
    s_->fast_gate.notify_all();
  }
  bool CanDo(std::int32_t) override { return true; }
  bool FastImageTransferAvailable() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->fast_transfer;
  }
  kj::base::StatusOr<std::vector<std::uint8_t>> ImageConcurrently(std::int32_t options) override {
    std::unique_lock<std::mutex> lock(s_->mu);
    ++s_->fast_reads;
    s_->fast_options.push_back(options);
    s_->fast_gate.wait(lock, [&] { return !s_->hold_fast; });
    ++s_->fast_reads_ended;
    if (s_->fail_fast_with != 0) {
      return kj::base::Status(s_->fail_fast_with, "test", "concurrent image refused");
    }
    if (s_->next_fast_images.empty()) return s_->fast_image;
    std::vector<std::uint8_t> image = std::move(s_->next_fast_images.front());
    s_->next_fast_images.pop_front();
    return image;
  }
  void RegisterThread() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    ++s_->registered;
  }
  void UnregisterThread() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    ++s_->unregistered;
  }
  std::int32_t LastError() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->last_error;
  }
  kj::base::StatusOr<StatusRecord> ReadStatus() override {
    std::unique_lock<std::mutex> lock(s_->mu);
    ++s_->status_reads;
    if (s_->hold_status && s_->hold_status_from_connect > 0 &&
        s_->connects >= s_->hold_status_from_connect) {
      ++s_->held_status_reads;
      s_->status_gate.notify_all();
      s_->status_gate.wait(lock, [&] { return !s_->hold_status || s_->pass_status_reads > 0; });
      if (s_->hold_status) --s_->pass_status_reads;
    }
    if (s_->fail_status_with != 0) {
      s_->last_error = std::exchange(s_->fail_status_with, 0);
      return kj::base::Status(s_->last_error, "test", "status read failed");
    }
    if (s_->mute_status_with != 0) {
      s_->last_error = s_->mute_status_with;
      return kj::base::Status(s_->last_error, "test", "no answer to the status");
    }
    s_->last_error = 0;  // as the driver's: the code of its last exchange
    return StatusRecord{s_->status, s_->error_flags, s_->image_count, s_->free_memory};
  }
  void SetDone(bool done) override { (void)Store(done ? "done 1" : "done 0"); }
  void ResetStatus() override { (void)Store("reset"); }
  kj::base::Status StoreImage() override { return Store("store", true); }
  kj::base::Status ClearImageStore() override { return Store("clear store", true); }
  kj::base::Status FtpImages(std::uint8_t session, bool by_batch, std::int32_t option) override {
    kj::base::Status s = Store("ftp " + std::to_string(session) + " " +
                                   std::to_string(by_batch ? 1 : 0) + " " + std::to_string(option),
                               false, true);
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s.ok() && s_->ftp_fails_with_detail != 0) {
      s_->status |= kFinished | kError;
      s_->error_flags |= 0x200;
      s_->details[60] = s_->ftp_fails_with_detail;
    }
    return s;
  }
  kj::base::Status FtpProgress(std::int32_t* count, std::int32_t* maximum) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    *count = s_->ftp_count;
    *maximum = s_->ftp_max;
    return {};
  }
  kj::base::StatusOr<std::int32_t> ErrorDetail(std::uint8_t selector) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    ++s_->detail_reads;
    if (!s_->fail_details_with.empty()) {
      s_->last_error = s_->fail_details_with.front();
      s_->fail_details_with.pop_front();
      return 0;
    }
    s_->last_error = 0;
    return s_->details[selector];
  }
  kj::base::StatusOr<Identity> ReadIdentity() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->last_error = s_->identity_leaves;
    return Identity{"5.02.01", "SN12345678", "DS3100I", 3, 5002001};
  }
  kj::base::StatusOr<std::int32_t> DocumentCount() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->document_count;
  }
  bool DeviceConnected() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    ++s_->connected_checks;
    return s_->connected;
  }
  kj::base::StatusOr<std::string> CodeLine() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->fail_code_line_with != 0) {
      s_->last_error = std::exchange(s_->fail_code_line_with, 0);
      return kj::base::Status(s_->last_error, "test", "code line read failed");
    }
    return s_->code_line;
  }
  kj::base::StatusOr<std::vector<std::uint8_t>> Image(std::int32_t options) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->image_options.push_back(options);
    return s_->image;
  }
  std::int32_t FlowMode() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->flow_mode;
  }
  kj::base::Status SetEndorserText(const std::string& text) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->endorser_texts.push_back(text);
    if (!s_->refuse_endorsement) return {};
    s_->last_error = 209;
    return kj::base::Status(209, "test", "refused");
  }
  kj::base::Status SetVirtualEndorsement(const VirtualEndorsement& e) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->virtual_endorsements.push_back(
        std::to_string(e.text_enable) + " " + std::to_string(e.reference_edge) + " " +
        std::to_string(e.x) + " " + std::to_string(e.y) + " " + std::to_string(e.cx) + " " +
        std::to_string(e.cy) + " '" + e.text + "' " + e.font + " " + std::to_string(e.font_size) +
        " " + std::to_string(e.orientation));
    return {};
  }
  kj::base::StatusOr<std::string> DateTime() override { return std::string("2026/12/14 12:00"); }
  kj::base::StatusOr<std::string> Irn() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->irn;
  }
  std::int32_t CapabilityFlags(std::int32_t set) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return set == 18 ? s_->capabilities_18 : set == 17 ? s_->capabilities_17 : 0;
  }
  // The purge drops the finished document's status: the scanner waits for the next one.
  void PurgeStatusData() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->status = kIdle;
    s_->error_flags = 0;
  }
  void GoReady() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    ++s_->go_ready;
  }
  kj::base::Status MoveDocument(const MoveOptions&) override { return {}; }
  kj::base::StatusOr<std::int32_t> ConfigByte(std::int32_t, std::int32_t) override { return 0; }
  kj::base::Status LoadOcrData() override { return {}; }
  kj::base::Status SetIqaActive(std::int32_t value) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->iqa_active = value;
    return {};
  }
  std::int32_t IqaActive() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->iqa_active != 0 ? -1 : 0;
  }
  std::int32_t IqaResult(std::int32_t side) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return side != 0 ? s_->iqa_front : s_->iqa_back;
  }
  kj::base::Status LoadMsrData() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    ++s_->msr_loads;
    return {};
  }
  std::u16string MsrField(MsrText field) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (field == MsrText::kName) return u"DOE/JOHN";
    if (s_->msr_track < 0 || s_->msr_track > 2) return u"[Error]";
    const char16_t track = static_cast<char16_t>(u'1' + s_->msr_track);
    if (field == MsrText::kPrimaryAccountNumber) return std::u16string(u"41111111111111") + track;
    return std::u16string(u"field of track ") + track;
  }
  bool MsrParseData() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->msr_parse != 0;
  }
  kj::base::Status SetMsrParseData(std::int32_t parse) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->msr_parse = parse;
    return {};
  }
  kj::base::Status SetMsrTrack(std::int32_t index) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (index <= 2) s_->msr_track = index;
    return {};
  }
  std::int32_t MsrTracksToRead() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->msr_tracks;
  }
  kj::base::Status SetMsrTracksToRead(std::int32_t tracks) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->msr_tracks = tracks;
    return {};
  }
  std::int32_t GetOcrValue(OcrValue which) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->ocr_values[static_cast<int>(which)];
  }
  kj::base::Status SetOcrValue(OcrValue which, std::int32_t value) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->ocr_values[static_cast<int>(which)] = value;
    return {};
  }
  std::u16string OcrRecoResults() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->current_zone.empty()) return u"[Error]";
    return u"TEXT OF " + std::u16string(pc::Bstr::FromAnsi(s_->current_zone).view());
  }
  kj::base::Status SetCurrentOcrZone(const std::string& id) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->current_zone.clear();
    for (const std::string& z : s_->zones) {
      if (z.find(" " + id + " ") != std::string::npos) s_->current_zone = id;
    }
    if (s_->current_zone.empty()) return kj::base::Status(0, "test", "no such zone");
    return {};
  }
  kj::base::Status AddOcrZone(const OcrZone& z) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->zones.push_back(std::to_string(z.font) + " " + z.id + " " + std::to_string(z.x) + " " +
                        std::to_string(z.y) + " " + std::to_string(z.w) + " " + std::to_string(z.h) +
                        " " + std::to_string(z.orientation) + " " + std::to_string(z.store_in_tiff));
    return {};
  }
  kj::base::Status ClearOcrZone(const std::string& id) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    const std::size_t before = s_->zones.size();
    std::erase_if(s_->zones, [&](const std::string& z) {
      return id.empty() || z.find(" " + id + " ") != std::string::npos;
    });
    if (!id.empty() && s_->zones.size() == before) return kj::base::Status(45600, "test", "no zone");
    return {};
  }
  kj::base::StatusOr<std::vector<std::uint8_t>> DirectCommand(
      std::uint8_t command, const std::vector<std::uint8_t>& data) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->sent_command = {command};
    s_->sent_command.insert(s_->sent_command.end(), data.begin(), data.end());
    return s_->answer;
  }
  kj::base::StatusOr<std::vector<std::uint8_t>> Diagnostics(
      const std::vector<std::uint8_t>& request) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->sent_command = request;
    return std::vector<std::uint8_t>{0x11, 0x22};
  }
  kj::base::Status RunSelfTest(std::uint8_t code) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->self_test_code = code;
    return {};
  }
  kj::base::Status WriteJpegSettings(const JpegSettings& front, const JpegSettings& back) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->jpeg_written.emplace_back(front.constraint_quality, back.constraint_quality);
    return {};
  }
  kj::base::StatusOr<std::int32_t> StoredImageSize(std::int32_t index) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->stored_asked.push_back(index);
    return 64;
  }
  kj::base::StatusOr<std::vector<std::uint8_t>> StoredImage(std::int32_t index, bool,
                                                            std::int32_t options) override {
    {
      std::unique_lock<std::mutex> lock(s_->mu);
      s_->image_asked.push_back(index);
      s_->fetch_options.push_back(options);
      ++s_->fetches;
      s_->fetch_gate.wait(lock, [&] { return !s_->hold_fetch; });
      if (s_->fail_fetch_with != 0) {
        s_->last_error = std::exchange(s_->fail_fetch_with, 0);
        return kj::base::Status(s_->last_error, "test", "image fetch failed");
      }
    }
    return Tiff({Ascii(269, "IRN0000042"), Ascii(270, "T021000021T 555666777O 0202"),
                 Ascii(306, "2026:12:14 09:30:00")});
  }
  std::string CapabilityText() override { return "<Capabilities model=\"DS3100\"/>"; }
  kj::base::StatusOr<ConfigAnswer> ReadConfig(std::int32_t item, std::int32_t directive,
                                              std::int32_t option) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->config_calls.push_back("read " + std::to_string(item) + " " + std::to_string(directive) +
                               " " + std::to_string(option));
    return ConfigAnswer{"value of " + std::to_string(item), item % 251};
  }
  kj::base::Status WriteConfig(std::int32_t item, std::int32_t directive, const std::string& text,
                               std::int32_t bytes, std::int32_t option,
                               const DocumentOptions* d) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    std::string line = "write " + std::to_string(item) + " " + std::to_string(directive) + " '" +
                       text + "' " + std::to_string(bytes) + " " + std::to_string(option);
    if (d != nullptr) {
      for (std::int32_t v : {d->image_options, d->document_destination, d->franking_active,
                             d->endorsing_active, d->endorse_from_trailing_edge,
                             d->micr_read_error_handling}) {
        line += " " + std::to_string(v);
      }
    }
    s_->config_calls.push_back(line);
    if (s_->refuse_config_write) return kj::base::Status(220, "test", "refused");
    return {};
  }
  kj::base::Status ModifyRecord(std::int32_t type, const std::string& text) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->modified.emplace_back(static_cast<char>(type), text);
    if (s_->refuse_modify_with == 0) return {};
    s_->last_error = s_->refuse_modify_with;
    return kj::base::Status(s_->last_error, "test", "record change refused");
  }
  kj::base::StatusOr<std::vector<std::uint8_t>> OverriddenImage(std::int32_t) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->overridden_image;
  }
  kj::base::Status PrintBuffer(const std::vector<std::uint8_t>& bytes) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->port_calls.push_back("print " + std::string(bytes.begin(), bytes.end()));
    if (s_->fail_print_with == 0) return {};
    s_->last_error = s_->fail_print_with;
    return kj::base::Status(s_->last_error, "test", "print refused");
  }
  kj::base::StatusOr<std::uint8_t> PrinterStatus() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->printer_status;
  }
  kj::base::StatusOr<std::uint8_t> PassThroughConfig() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->pass_config;
  }
  kj::base::Status SetPassThrough(std::int32_t mode) override {
    return Port("switch " + std::to_string(mode));
  }
  kj::base::Status SetPassThruValue(std::uint8_t value) override {
    return Port("value " + std::to_string(value));
  }
  kj::base::Status SetPortSettings(const std::string& settings, std::int32_t mode) override {
    return Port("port " + settings + " " + std::to_string(mode));
  }
  kj::base::Status ConfigureConnection(std::int32_t timeout, std::int32_t multiplier) override {
    return Port("timeout " + std::to_string(timeout) + " " + std::to_string(multiplier));
  }
  kj::base::Status SendBytes(const std::string& bytes) override { return Port("send " + bytes); }
  kj::base::StatusOr<std::string> ReadReply() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->port_calls.push_back("read");
    return s_->device_answer;
  }
  kj::base::StatusOr<std::string> ReadBytes(std::uint32_t count) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->port_calls.push_back("read " + std::to_string(count));
    return s_->device_answer.substr(0, count);
  }
  kj::base::Status EndorserPurgeCartridge(std::int32_t level) override {
    return Endorser("purge " + std::to_string(level));
  }
  kj::base::Status EndorserResetInkLevel() override { return Endorser("reset ink"); }
  kj::base::Status Endorser(const std::string& call) {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->endorser_calls.push_back(call);
    if (!s_->refuse_endorser) return {};
    s_->last_error = 20001;
    return kj::base::Status(s_->last_error, "test", "endorser refused");
  }
  kj::base::Status VtcExitToRcp() override { return Vtc("exit"); }
  kj::base::Status VtcAbortDownload() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->vtc_calls.push_back("abort");
    if (s_->fail_vtc_abort_with == 0) return {};
    s_->last_error = s_->fail_vtc_abort_with;
    return kj::base::Status(s_->last_error, "test", "abort refused");
  }
  kj::base::StatusOr<std::int32_t> SetSoftVersionNumber() override {
    if (kj::base::Status s = Vtc("version"); !s.ok()) return s;
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->refuse_version) return kj::base::Status(20040, "test", "version refused");
    return 5002001;
  }
  kj::base::Status SetVtcParameters(const VtcParameters& p) override {
    return Vtc("parameters " + p.terminal_model + "|" + p.application_id + "|" + p.terminal_id +
               "|" + p.modem_phone);
  }
  kj::base::StatusOr<VtcStatusRecord> VtcStatus() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return VtcStatusRecord{s_->vtc_status, s_->vtc_error};
  }

 private:
  kj::base::Status Store(const std::string& call, bool finishes = false, bool refusable = false) {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->store_calls.push_back(call);
    if ((finishes || refusable) && s_->refuse_store_with != 0) {
      s_->last_error = s_->refuse_store_with;
      return kj::base::Status(s_->last_error, "test", "refused");
    }
    if (finishes && s_->finish_store) s_->status |= kFinished;
    return {};
  }
  kj::base::Status Port(const std::string& call) {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->port_calls.push_back(call);
    return {};
  }
  kj::base::Status Vtc(const std::string& call) {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->vtc_calls.push_back(call);
    return {};
  }
  Scanner* s_;
};

class DeviceWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteDeviceKey("1.6.0.1", "/opt/kvx/libKVXSO.so").ok());
    so_ = pc::ComObject<CDAZIDUZDevice>::Create(std::make_unique<ScriptedLink>(&scanner_));
    control_ = pc::ComObject<FakeControl<>>::Create();
    pc::Variant rc;
    ASSERT_EQ(pc::InvokeByName(so_.get(), "OpenService", pc::DISPATCH_METHOD,
                               {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
                                pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control_.get()))},
                               &rc),
              pc::S_OK);
    ASSERT_TRUE(so_->ClaimDevice(1000).ok());
    so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
    ASSERT_TRUE(so_->DeviceEnabled());
    so_->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  }
  void TearDown() override {
    // Whatever the test held (a status read, a fetch, a fast read) is let go first, failed or
    // not: the close waits for the worker and the image thread, which may wait at a gate.
    ReleaseHeld();
    if (so_) (void)so_->CloseService();
  }
  void ReleaseHeld() {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.hold_status = false;
    scanner_.hold_fetch = false;
    scanner_.hold_fast = false;
    scanner_.status_gate.notify_all();
    scanner_.fetch_gate.notify_all();
    scanner_.fast_gate.notify_all();
  }
  // Status reads from the given connection on (counted from the first) wait at the gate,
  // failing with `fail_first` once and then with `mute` (a scanner that does not answer its
  // status) once let go; true once one waits there.
  [[nodiscard]] bool HoldStatusFromConnect(int connect, std::int32_t fail_first,
                                           std::int32_t mute) {
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.fail_status_with = fail_first;
      scanner_.mute_status_with = mute;
      scanner_.hold_status_from_connect = connect;
      scanner_.hold_status = true;
      scanner_.held_status_reads = 0;
    }
    return PumpFor([&] {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      return scanner_.held_status_reads > 0;
    });
  }
  void LetStatusGo() {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.hold_status = false;
    scanner_.status_gate.notify_all();
  }
  // A call made on a thread of its own (a member that waits on the worker). The holder waits
  // for its end when it goes, after letting go of whatever the test holds: a check that fails
  // while the call waits at a gate ends the test rather than leaving it waiting.
  class MemberCall {
   public:
    MemberCall(DeviceWorkerTest* test, std::function<void()> call)
        : test_(test), thread_(std::move(call)) {}
    MemberCall(const MemberCall&) = delete;
    MemberCall& operator=(const MemberCall&) = delete;
    ~MemberCall() {
      if (!thread_.joinable()) return;
      test_->ReleaseHeld();
      thread_.join();
    }
    void Join() { thread_.join(); }

   private:
    DeviceWorkerTest* test_;
    std::thread thread_;
  };
  // Lets go of what the test holds when it goes: declared after calls that may wait at a gate
  // (futures of std::async), it runs before their ends are waited for.
  struct ReleaseOnExit {
    DeviceWorkerTest* test;
    ~ReleaseOnExit() { test->ReleaseHeld(); }
  };
  void SetStatus(std::int32_t status, std::int32_t flags = 0) {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.status = status;
    scanner_.error_flags = flags;
  }
  bool Seen(const std::string& text) {
    for (const std::string& t : control_->texts()) {
      if (t == text) return true;
    }
    return false;
  }
  // The calls of one kind ("SOData", "SOError"), in order.
  std::vector<std::string> Of(const std::string& kind) {
    std::vector<std::string> out;
    for (const std::string& t : control_->texts()) {
      if (t.rfind(kind, 0) == 0) out.push_back(t);
    }
    return out;
  }
  // A member's OPOS result.
  std::int32_t Member(const char* name, std::vector<pc::Variant> args) {
    pc::Variant rc;
    EXPECT_EQ(pc::InvokeByName(so_.get(), name, pc::DISPATCH_METHOD, std::move(args), &rc), pc::S_OK)
        << name;
    std::int32_t value = -1;
    EXPECT_EQ(rc.ToI4(&value), pc::S_OK) << name;
    return value;
  }
  std::string Text(std::int32_t index) {
    auto v = so_->GetPropertyString(index);
    return v.ok() ? pc::Bstr(*v).ToAnsi() : "<none>";
  }
  // A document inserted (unless it is) and carried to its completion with the given error flags.
  void RunDocument(std::int32_t completion_status, std::int32_t flags) {
    if ((*so_->GetPropertyNumber(19005) & kInTrack) == 0) {
      ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
    }
    const auto images = [&] {
      const std::vector<std::string> data = Of("SOData");
      return std::count(data.begin(), data.end(), "SOData(1)");
    };
    const auto before = images();
    SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000);
    ASSERT_TRUE(PumpFor([&] { return images() > before; }));
    SetStatus(kIdle | kInTrack | kFinished | completion_status, flags);
  }

  // One case of a table on a device of its own: the service object closed, the scanner left at
  // `status` with what `prepare` sets (under its lock), then opened again for a new control object.
  void Reopen(std::int32_t status,
              const std::function<void(ScriptedLink::Scanner&)>& prepare = nullptr) {
    control_ = pc::ComObject<FakeControl<>>::Create();
    TearDown();
    SetStatus(status);
    if (prepare) {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      prepare(scanner_);
    }
    SetUp();
  }
  // A device of its own for a case: no connection or error of the case before, the scanner
  // idle as the device reads it.
  ::testing::AssertionResult ReopenIdle() {
    Reopen(kIdle, [](ScriptedLink::Scanner& scanner) {
      scanner.connects = 0;
      scanner.last_error = 0;
    });
    if (PumpFor([&] { return *so_->GetPropertyNumber(19005) == kIdle; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the reopened device never read the scanner idle";
  }
  // The scanner's connections so far.
  int Connects() {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return scanner_.connects;
  }

  win::ScopedTempDataRoot root_;
  ScriptedLink::Scanner scanner_;
  pc::ComPtr<pc::ComObject<CDAZIDUZDevice>> so_;
  pc::ComPtr<pc::ComObject<FakeControl<>>> control_;
};

// The driver is let go on the thread that connected it (the worker), not on the application's:
// the driver's agent destroys windows of the connecting thread.
TEST_F(DeviceWorkerTest, TheDriverIsDisconnectedOnTheThreadThatConnectedIt) {
  so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 0);
  ASSERT_FALSE(so_->DeviceEnabled());
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_NE(scanner_.connected_on, std::this_thread::get_id());
  EXPECT_EQ(scanner_.disconnected_on, scanner_.connected_on);
}

// Disabling forgets what the connection read from the scanner: the document counter and the
// firmware's number read 0 until the next enable reads them again.
TEST_F(DeviceWorkerTest, DisablingForgetsTheScannersCounterAndFirmwareNumber) {
  so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 0);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.document_count = 7;
  }
  so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  ASSERT_TRUE(so_->DeviceEnabled());
  EXPECT_EQ(*so_->GetPropertyNumber(19024), 7);
  EXPECT_EQ(*so_->GetPropertyNumber(19006), 5002001);
  so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 0);
  ASSERT_FALSE(so_->DeviceEnabled());
  EXPECT_EQ(*so_->GetPropertyNumber(19024), 0);
  EXPECT_EQ(*so_->GetPropertyNumber(19006), 0);
}

TEST_F(DeviceWorkerTest, ConnectionReadsTheScannersIdentity) {
  EXPECT_EQ(Text(19052), "DS3100I");
  EXPECT_EQ(Text(19025), "SN12345678");
  EXPECT_EQ(Text(19006), "5.02.01");
  EXPECT_EQ(*so_->GetPropertyNumber(19056), 3);
}

// A check in ScanningMode 1: the code line, the image and the completion, each as its data event
// in order on the creating thread, with the code line's fields published at data event 0.
TEST_F(DeviceWorkerTest, CheckYieldsItsDataEventsInOrderWithTheMicrFields) {
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.code_line = "T021000021T 123456789O 0101";
  }
  std::string account_at_data_0;
  control_->on_call = [&](const std::string& text) {
    if (text == "SOData(0)") account_at_data_0 = Text(opos::PIDX_MICR_AccountNumber);
  };
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  SetStatus(kIdle | kInTrack | 0x1000);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(0)"); }));
  SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(1)"); }));
  SetStatus(kIdle | kInTrack | kFinished);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(10)"); }));

  EXPECT_EQ(Of("SOData"), (std::vector<std::string>{"SOData(0)", "SOData(1)", "SOData(10)"}));
  for (const Call& c : control_->calls()) EXPECT_EQ(c.thread, std::this_thread::get_id()) << c.text;
  EXPECT_EQ(account_at_data_0, "123456789");
  EXPECT_EQ(Text(opos::PIDX_MICR_TransitNumber), "021000021");
  EXPECT_EQ(Text(opos::PIDX_MICR_RawData), "T021000021T 123456789O 0101");
  EXPECT_TRUE(Of("SOError").empty());
}

// The endorser's cartridge members answer 0 when the scanner did it and 111 when it refused (a
// refusal never reads as success); CanDoEx gives the driver's flags of the set; disabled, each
// answers 106 and reaches no scanner.
TEST_F(DeviceWorkerTest, EndorserCartridgeAndExtendedCapabilities) {
  const pc::Variant level = pc::Variant::I4(2);
  EXPECT_EQ(Member("PurgeEndorserCartridge", {level}), opos::OPOS_SUCCESS);
  EXPECT_EQ(Member("ResetEndorserInkLevel", {}), opos::OPOS_SUCCESS);
  EXPECT_EQ(*so_->GetPropertyNumber(opos::PIDX_ResultCode), opos::OPOS_SUCCESS);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.refuse_endorser = true;
    scanner_.capabilities_17 = 0x5;
  }
  EXPECT_EQ(Member("PurgeEndorserCartridge", {level}), opos::OPOS_E_FAILURE);
  EXPECT_EQ(*so_->GetPropertyNumber(opos::PIDX_ResultCode), opos::OPOS_E_FAILURE);
  EXPECT_EQ(Member("ResetEndorserInkLevel", {}), opos::OPOS_E_FAILURE);
  EXPECT_EQ(Member("CanDoEx", {pc::Variant::I4(17)}), 0x5);
  EXPECT_EQ(*so_->GetPropertyNumber(opos::PIDX_ResultCode), opos::OPOS_SUCCESS);

  so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 0);
  EXPECT_EQ(Member("PurgeEndorserCartridge", {level}), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(Member("ResetEndorserInkLevel", {}), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(Member("CanDoEx", {pc::Variant::I4(17)}), 0);
  EXPECT_EQ(*so_->GetPropertyNumber(opos::PIDX_ResultCode), opos::OPOS_E_ILLEGAL);
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_EQ(scanner_.endorser_calls,
            (std::vector<std::string>{"purge 2", "reset ink", "purge 2", "reset ink"}));
}

// An application may close the scanner from inside its data event and let go of the service
// object there: the object lives until the event it was delivering has returned.
TEST_F(DeviceWorkerTest, ClosingAndLettingGoInsideADataEventIsSafe) {
  bool closed = false;
  control_->on_call = [&](const std::string& text) {
    if (text == "SOData(0)" && so_) {
      EXPECT_TRUE(so_->CloseService().ok());
      so_.Reset();  // the application's only reference
      closed = true;
    }
  };
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  SetStatus(kIdle | kInTrack | 0x1000);
  ASSERT_TRUE(PumpFor([&] { return closed; }));
  for (int i = 0; i < 20; ++i) win::DoEvents();
  EXPECT_EQ(Of("SOData"), (std::vector<std::string>{"SOData(0)"}));
}

// Error flags 0x411 at completion: MICR failed, then the feed failure (20054 or, for detail 15,
// the double-feed warning), then the scanner fault, in that order; each once, however many polls
// see the finished document with its flags. The feed failure's detail is read once for the
// outcome; a read the driver could not make (0, with its code) is made again, so that a double
// feed is not taken for a plain feed failure on one refused exchange, unless the link is gone.
TEST_F(DeviceWorkerTest, ErrorFlagsGiveTheirEventsInOrder) {
  struct Case {
    std::int32_t detail;
    std::deque<std::int32_t> failed_reads;
    int reads;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {7, {}, 1, {"SOError(114,20025,1)", "SOError(114,20054,7)", "SOError(114,20023,1)"}},
      {15, {}, 1, {"SOError(114,20025,1)", "SOError(114,10001,2)", "SOError(114,20023,1)"}},
      // Refused as busy (0xD3), then a mutex another process left: the third read answers.
      {15, {20019, 20035}, 3,
       {"SOError(114,20025,1)", "SOError(114,10001,2)", "SOError(114,20023,1)"}},
      {15, {20019, 20019, 20019}, 3,
       {"SOError(114,20025,1)", "SOError(114,20054,0)", "SOError(114,20023,1)"}},
      // No reply: the link is gone. The loss is told, not the document's flags, and the scanner
      // is not asked again.
      {15, {20001}, 1, {"SOError(114,20001,1)"}},
  };
  for (const Case& c : cases) {
    Reopen(kIdle, [&](ScriptedLink::Scanner& scanner) {
      scanner.details[58] = c.detail;
      scanner.fail_details_with = c.failed_reads;
      scanner.detail_reads = 0;
      scanner.last_error = 0;
    });
    RunDocument(kError, 0x411);
    ASSERT_TRUE(PumpFor([&] { return Of("SOError").size() >= c.errors.size(); })) << c.detail;
    const auto reads = [&] {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      return scanner_.status_reads;
    };
    const int seen_at = reads();
    ASSERT_TRUE(PumpFor([&] { return reads() > seen_at + 20; })) << c.detail;
    EXPECT_EQ(Of("SOError"), c.errors) << c.detail;
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.detail_reads, c.reads) << c.detail;
  }
}

// A pure double feed (flags 0x400, detail 15): a warning the document completes after; with
// SetHandleWarningAsError an error; SuspendDoubleFeedDetection lets the next one pass silently.
TEST_F(DeviceWorkerTest, DoubleFeedRules) {
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.details[58] = 15;
  }
  RunDocument(kError, 0x400);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(10)"); }));
  EXPECT_EQ(Of("SOError"), (std::vector<std::string>{"SOError(114,10001,2)"}));

  // As an error: the document fails (no completion of its own) with the 10001 error.
  SetStatus(kIdle);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOStatusUpdate(0)"); }));
  pc::Variant rc;
  ASSERT_EQ(pc::InvokeByName(so_.get(), "SetHandleWarningAsError", pc::DISPATCH_METHOD,
                             {pc::Variant::I4(10001), pc::Variant::Bool(true)}, &rc),
            pc::S_OK);
  control_ = pc::ComObject<FakeControl<>>::Create();
  TearDown();
  SetUp();
  ASSERT_EQ(pc::InvokeByName(so_.get(), "SetHandleWarningAsError", pc::DISPATCH_METHOD,
                             {pc::Variant::I4(10001), pc::Variant::Bool(true)}, &rc),
            pc::S_OK);
  RunDocument(kError, 0x400);
  ASSERT_TRUE(PumpFor([&] { return !Of("SOError").empty(); }));
  EXPECT_EQ(Of("SOError"), (std::vector<std::string>{"SOError(114,10001,2)"}));
  EXPECT_FALSE(Seen("SOData(10)"));
  ASSERT_TRUE(so_->ClearInput().ok());

  // Suspended: the next document's double feed passes without any event, error or warning.
  for (bool as_error : {true, false}) {
    Reopen(kIdle);
    ASSERT_EQ(pc::InvokeByName(so_.get(), "SetHandleWarningAsError", pc::DISPATCH_METHOD,
                               {pc::Variant::I4(10001), pc::Variant::Bool(as_error)}, &rc),
              pc::S_OK);
    ASSERT_EQ(pc::InvokeByName(so_.get(), "SuspendDoubleFeedDetection", pc::DISPATCH_METHOD, {}, &rc),
              pc::S_OK);
    RunDocument(kError, 0x400);
    ASSERT_TRUE(PumpFor([&] { return Seen("SOData(10)"); })) << as_error;
    EXPECT_TRUE(Of("SOError").empty()) << as_error;
  }
}

// Driver code 209 is an error event (20015) and the document goes on; a lost link (20033) is an
// error event, status updates 0 and 3, and a reconnection while the device stays enabled, after
// which documents run again.
TEST_F(DeviceWorkerTest, LostLinkIsReconnectedWithoutDisabling) {
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.fail_code_line_with = 209;
  }
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  SetStatus(kIdle | kInTrack | 0x1000);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(0)"); }));  // the step ran again
  RunDocument(0, 0);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(10)"); }));
  EXPECT_EQ(Of("SOError"), (std::vector<std::string>{"SOError(114,20015,1)"}));
  EXPECT_EQ(Of("SOData"), (std::vector<std::string>{"SOData(0)", "SOData(1)", "SOData(10)"}));

  SetStatus(kIdle);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.connects, 1);
    scanner_.fail_status_with = 20033;
  }
  ASSERT_TRUE(PumpFor([&] {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return scanner_.connects == 3;  // the reconnection, then the worker's connect and run
  }));
  ASSERT_TRUE(PumpFor([&] { return Seen("SOStatusUpdate(3)"); }));
  EXPECT_TRUE(Seen("SOError(114,20033,1)"));
  EXPECT_TRUE(so_->DeviceEnabled());
  ASSERT_TRUE(PumpFor([&] { return *so_->GetPropertyNumber(19005) == kIdle; }));
  control_->on_call = nullptr;
  const std::size_t before = Of("SOData").size();
  RunDocument(0, 0);
  ASSERT_TRUE(PumpFor([&] { return Of("SOData").size() == before + 3; }));
  EXPECT_EQ(Of("SOData").back(), "SOData(10)");
}

// The scanner gone as the service object reads the detail of a document's flag: the loss is
// told at once (the flags before it stay told, none after it), and the worker reconnects. The
// reconnected scanner still shows that document's outcome, which the service object holds no
// record of: it is set aside, never told again, and the next document is told its own outcome
// only.
TEST_F(DeviceWorkerTest, ALostLinkAtAFlagsDetailIsTheLossAndItsOutcomeIsSetAside) {
  struct Case {
    std::int32_t flags;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {0x411, {"SOError(114,20001,1)"}},  // the feed failure's detail is read first
      {0x210, {"SOError(114,20025,1)", "SOError(114,20001,1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Reopen(kIdle, [](ScriptedLink::Scanner& scanner) {
      scanner.details = {{58, 15}, {60, 4}};
      scanner.fail_details_with = {20001};
      scanner.connects = 0;
      scanner.last_error = 0;
    });
    RunDocument(kError, c.flags);
    const auto reads = [&] {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      return scanner_.status_reads;
    };
    // The reconnection, then the worker's connect and run, polling the outcome left.
    ASSERT_TRUE(PumpFor([&] { return Connects() == 3; }));
    const int seen_at = reads();
    ASSERT_TRUE(PumpFor([&] { return reads() > seen_at + 20; }));
    EXPECT_EQ(Of("SOError"), c.errors);

    // The next document, without a fault, completes with nothing told.
    SetStatus(kIdle);
    ASSERT_TRUE(PumpFor([&] { return *so_->GetPropertyNumber(19005) == kIdle; }));
    so_->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
    const std::size_t completions = Of("SOData(10)").size();
    RunDocument(0, 0);
    ASSERT_TRUE(PumpFor([&] { return Of("SOData(10)").size() > completions; }));
    EXPECT_EQ(Of("SOError"), c.errors);
    // And a faulty one is told its own flag.
    SetStatus(kIdle);
    ASSERT_TRUE(PumpFor([&] { return *so_->GetPropertyNumber(19005) == kIdle; }));
    so_->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
    RunDocument(kError, 0x20);
    ASSERT_TRUE(PumpFor([&] { return Of("SOError").size() > c.errors.size(); }));
    EXPECT_EQ(Of("SOError").back(), "SOError(114,20026,1)");
  }
}

// A scanner that the driver no longer finds while it is being connected fails the enable at
// once with 111, the worker ended: the enable does not wait for a reconnection, which would last
// as long as the scanner stays away. The loss is told by its error event too.
TEST_F(DeviceWorkerTest, AScannerGoneWhileItIsConnectedFailsTheEnableAtOnce) {
  TearDown();
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.connected = false;
    scanner_.connects = 0;
  }
  so_ = pc::ComObject<CDAZIDUZDevice>::Create(std::make_unique<ScriptedLink>(&scanner_));
  pc::Variant rc;
  ASSERT_EQ(pc::InvokeByName(so_.get(), "OpenService", pc::DISPATCH_METHOD,
                             {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
                              pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control_.get()))},
                             &rc),
            pc::S_OK);
  ASSERT_TRUE(so_->ClaimDevice(1000).ok());
  auto enable = std::async(std::launch::async,
                           [&] { so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1); });
  const bool ended = enable.wait_for(kHangGuard) == std::future_status::ready;
  if (!ended) {
    // The enable waits for the scanner's return: it returns, so that the test ends.
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.connected = true;
  }
  enable.get();
  EXPECT_TRUE(ended) << "the enable waited for a reconnection";
  EXPECT_FALSE(so_->DeviceEnabled());
  EXPECT_EQ(*so_->GetPropertyNumber(opos::PIDX_ResultCode), opos::OPOS_E_FAILURE);
  // The application is told of the loss by its error event as well.
  EXPECT_TRUE(PumpFor([&] { return Seen("SOError(114,20013,1)"); }));
  EXPECT_EQ(Of("SOError"), (std::vector<std::string>{"SOError(114,20013,1)"}));
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_EQ(scanner_.connects, 1);
}

// The scanner gone at the last command of the identity's initialisation (the standby set, whose
// answer the driver does not read): the enable fails as soon as the driver's last code tells of
// it, with the loss told; the connected check, which would wait out its own tries on the gone
// scanner, is not asked.
TEST_F(DeviceWorkerTest, AScannerGoneAtTheInitialisationsLastCommandFailsTheEnableThere) {
  TearDown();
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.identity_leaves = 20001;
    scanner_.connected_checks = 0;
  }
  so_ = pc::ComObject<CDAZIDUZDevice>::Create(std::make_unique<ScriptedLink>(&scanner_));
  pc::Variant rc;
  ASSERT_EQ(pc::InvokeByName(so_.get(), "OpenService", pc::DISPATCH_METHOD,
                             {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
                              pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control_.get()))},
                             &rc),
            pc::S_OK);
  ASSERT_TRUE(so_->ClaimDevice(1000).ok());
  so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  EXPECT_FALSE(so_->DeviceEnabled());
  EXPECT_EQ(*so_->GetPropertyNumber(opos::PIDX_ResultCode), opos::OPOS_E_FAILURE);
  EXPECT_TRUE(PumpFor([&] { return Seen("SOError(114,20001,1)"); }));
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_EQ(scanner_.connected_checks, 0);
  scanner_.identity_leaves = 0;
}

// When the application hears of a lost link, the status word it reads no longer says the
// scanner is there: an application that asks for an insertion as soon as the status looks
// ready again asks once the worker has reconnected, not into the recovery's device error.
TEST_F(DeviceWorkerTest, TheStatusIsForgottenBeforeTheLossIsTold) {
  std::atomic<std::int32_t> status_at_the_event{-1};
  control_->on_call = [&](const std::string& text) {
    if (text == "SOError(114,20033,1)") status_at_the_event = *so_->GetPropertyNumber(19005);
  };
  ASSERT_TRUE(PumpFor([&] { return *so_->GetPropertyNumber(19005) == kIdle; }));
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.fail_status_with = 20033;
  }
  ASSERT_TRUE(PumpFor([&] { return status_at_the_event != -1; }));
  control_->on_call = nullptr;
  EXPECT_EQ(status_at_the_event, 0);
}

// An insertion asked for while the worker reconnects ends with 111 (the device error) and is
// taken back: once the scanner is back the worker starts no document the application was told
// had failed (a code line then ready is not read), and the next insertion starts one.
TEST_F(DeviceWorkerTest, AnInsertionRefusedDuringTheReconnectionIsNotStartedAfterIt) {
  const auto status_reads = [&] {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return scanner_.status_reads;
  };
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.refuse_connect = true;
    scanner_.fail_status_with = 20033;
  }
  // In the reconnection: its first connection was refused.
  ASSERT_TRUE(PumpFor([&] { return Connects() >= 2; }));
  EXPECT_FALSE(so_->BeginInsertion(1000).ok());
  EXPECT_EQ(*so_->GetPropertyNumber(opos::PIDX_ResultCode), opos::OPOS_E_FAILURE);
  int back = 0;
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.refuse_connect = false;
    back = scanner_.connects + 2;  // the reconnection, then the worker's connect and run
  }
  ASSERT_TRUE(PumpFor([&] { return Connects() >= back; }));
  const int polled = status_reads();
  ASSERT_TRUE(PumpFor([&] { return status_reads() > polled + 3; }));
  SetStatus(kIdle | kInTrack | 0x1000);
  const int seen = status_reads();
  ASSERT_TRUE(PumpFor([&] { return status_reads() > seen + 5; }));
  EXPECT_FALSE(Seen("SOData(0)")) << ::testing::PrintToString(Of("SOData"));

  SetStatus(kIdle);
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  SetStatus(kIdle | kInTrack | 0x1000);
  EXPECT_TRUE(PumpFor([&] { return Seen("SOData(0)"); }));
}

// A member the lost link ends answers 111 with the driver's code of the loss in
// ResultCodeExtended: a scanner that left the bus (20000) is told from one that stays and gives no
// reply (20001), as the loss's error event tells them.
TEST_F(DeviceWorkerTest, AMemberTheLossEndsAnswersTheLossesCode) {
  for (const std::int32_t lost : {20000, 20001}) {
    SCOPED_TRACE(lost);
    // Each loss on a device of its own.
    ASSERT_TRUE(ReopenIdle());
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.refuse_connect = true;
      scanner_.fail_status_with = lost;
    }
    const int before = Connects();
    // In the reconnection: its first connection was refused.
    ASSERT_TRUE(PumpFor([&] { return Connects() >= before + 2; }));
    const std::string event = "SOError(114," + std::to_string(lost) + ",1)";
    ASSERT_TRUE(PumpFor([&] { return Seen(event); })) << ::testing::PrintToString(Of("SOError"));
    // The application goes on after the event (a call that succeeds clears the event's code),
    // then asks for an insertion, which the loss ends.
    so_->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
    ASSERT_EQ(*so_->GetPropertyNumber(opos::PIDX_ResultCodeExtended), 0);
    EXPECT_FALSE(so_->BeginInsertion(1000).ok());
    EXPECT_EQ(*so_->GetPropertyNumber(opos::PIDX_ResultCode), opos::OPOS_E_FAILURE);
    EXPECT_EQ(*so_->GetPropertyNumber(opos::PIDX_ResultCodeExtended), lost);
    int back = 0;
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.refuse_connect = false;
      back = scanner_.connects + 2;  // the reconnection, then the worker's connect and run
    }
    ASSERT_TRUE(PumpFor([&] { return Connects() >= back; }));
  }
}

// The scanner lost, then back on the bus but not answering its status while the worker connects
// it again (the driver tells the link gone, or merely fails the read): the reconnection fails.
// Every member waiting on the worker then returns with the loss's 111 (none waits for an answer
// the worker will not give), the worker keeps trying with the device enabled, the loss is told
// once, and once the scanner answers the next document is read.
TEST_F(DeviceWorkerTest, AFailedReconnectionKeepsTryingAndNoMemberWaitsForIt) {
  for (const std::int32_t mute : {20001, 223}) {
    SCOPED_TRACE(mute);
    ASSERT_TRUE(ReopenIdle());
    win::ScopedTraceCapture trace;
    const auto entered = [&](const std::string& member) {
      const std::vector<std::string> lines = trace.lines();
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(member) != std::string::npos;
      });
    };
    // The loss; the recovery connects (2), and its connection of the worker (3) finds the
    // scanner mute: its status read waits until the members wait on the worker.
    ASSERT_TRUE(HoldStatusFromConnect(3, 20033, mute));
    struct Call {
      const char* traced;  // the member's trace line, written as it starts
      // The member's answer (ClearInput and ClearOutput answer success whatever the wait gave,
      // and ResultCode is shared by the calls running together: they only have to return).
      std::function<std::int32_t()> call;
    };
    constexpr std::int32_t kReturned = -1;
    const Call calls[] = {
        {"ClearInput()", [&] {
           (void)so_->ClearInput();
           return kReturned;
         }},
        {"ClearOutput()", [&] {
           (void)so_->ClearOutput();
           return kReturned;
         }},
        {"BeginInsertion(-1)", [&] { return Member("BeginInsertion", {pc::Variant::I4(-1)}); }},
        {"BeginRemoval(-1)", [&] { return Member("BeginRemoval", {pc::Variant::I4(-1)}); }},
        {"SaveImage(-1)", [&] { return Member("SaveImage", {pc::Variant::I4(-1)}); }},
        {"DeleteStoredImage(-1", [&] {
           return Member("DeleteStoredImage", {pc::Variant::I4(-1), pc::Variant::Utf8("")});
         }},
        {"GetImage(-1", [&] {
           return Member("GetImage", {pc::Variant::I4(-1), pc::Variant::Bool(false)});
         }},
    };
    std::vector<std::future<std::int32_t>> answers;
    const ReleaseOnExit release{this};
    for (const Call& c : calls) {
      answers.push_back(std::async(std::launch::async, c.call));
      ASSERT_TRUE(PumpFor([&] { return entered(c.traced); })) << c.traced;
    }
    LetStatusGo();
    // Each answers once the reconnection has failed (a status read's failure and the
    // recovery's next device error); the device stays enabled meanwhile.
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (answers[i].wait_for(kHangGuard) != std::future_status::ready) {
        // Nothing will end that call: the run ends here, failed, rather than wait with it.
        ADD_FAILURE() << calls[i].traced << " waited on a worker that never answers";
        std::fflush(stdout);
        std::_Exit(1);
      }
      const std::int32_t answer = answers[i].get();
      if (answer != kReturned) {
        EXPECT_EQ(answer, opos::OPOS_E_FAILURE) << calls[i].traced;
      }
    }
    // The worker keeps trying: connects afresh, each time again.
    const int tried = Connects();
    ASSERT_TRUE(PumpFor([&] { return Connects() >= tried + 4; }));
    EXPECT_TRUE(so_->Claimed());

    // The scanner answers again: the device is enabled and the next document is read.
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.mute_status_with = 0;
    }
    ASSERT_TRUE(PumpFor([&] {
      return so_->DeviceEnabled() && *so_->GetPropertyNumber(19005) == kIdle;
    }));
    ASSERT_EQ(Member("BeginInsertion", {pc::Variant::I4(kBlock)}), opos::OPOS_SUCCESS);
    scanner_.code_line = "T011000015T 1234567890O 0101";
    SetStatus(kIdle | kInTrack | 0x1000);
    EXPECT_TRUE(PumpFor([&] { return Seen("SOData(0)"); }));
    // The loss told once, and the scanner's return by its status.
    EXPECT_EQ(Of("SOError"), (std::vector<std::string>{"SOError(114,20033,1)"}));
    EXPECT_TRUE(Seen("SOStatusUpdate(0)"));
  }
}

// Disabled while its reconnection fails, the device's next enable is a connection of its own
// again: a scanner that the driver then does not find fails that enable at once (111), as on a
// fresh object, instead of being tried again and again with the enable waiting.
TEST_F(DeviceWorkerTest, AnEnableAfterADisableDuringAFailedReconnectionIsItsOwnConnection) {
  // The loss, and the reconnection's status read held (the recovery connects, then the
  // reconnection).
  int connects = 0;
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    connects = scanner_.connects;
  }
  ASSERT_TRUE(HoldStatusFromConnect(connects + 2, 20033, 20001));
  // Disabled while the reconnection waits for its status: the read fails once the disable has
  // asked the worker to stop.
  win::ScopedTraceCapture trace;
  auto disable = std::async(std::launch::async,
                            [&] { so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 0); });
  const ReleaseOnExit release{this};
  ASSERT_TRUE(PumpFor([&] {
    const std::vector<std::string> lines = trace.lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("DisableDevice()") != std::string::npos;
    });
  }));
  LetStatusGo();
  disable.get();
  EXPECT_FALSE(so_->DeviceEnabled());
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.mute_status_with = 0;
    scanner_.connected = false;
  }
  auto enable = std::async(std::launch::async,
                           [&] { so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1); });
  const bool ended = enable.wait_for(kHangGuard) == std::future_status::ready;
  {
    // Lets an enable that waits for the scanner end, so that the test ends.
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.connected = true;
  }
  enable.get();
  EXPECT_TRUE(ended) << "the enable was taken for a reconnection";
  EXPECT_EQ(*so_->GetPropertyNumber(opos::PIDX_ResultCode), opos::OPOS_E_FAILURE);
}

// A lost link met inside a document's stages ends the step where it was met: its one error
// event, no later stage of the same poll talks to the scanner (the image is ready too, yet
// not fetched), and the worker goes to its reconnection.
TEST_F(DeviceWorkerTest, ALostLinkInAStageStopsTheDocumentsStagesAndReconnects) {
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.fail_code_line_with = 20033;
  }
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000);
  ASSERT_TRUE(PumpFor([&] {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return scanner_.connects == 3;  // the reconnection, then the worker's connect and run
  }));
  ASSERT_TRUE(PumpFor([&] { return Seen("SOError(114,20033,1)"); }));
  EXPECT_EQ(Of("SOError"), (std::vector<std::string>{"SOError(114,20033,1)"}));
  EXPECT_TRUE(Of("SOData").empty());
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_TRUE(scanner_.image_options.empty());
}

// DirectIO takes the caller's area as it is and writes its answer (length byte, then the bytes)
// only inside it, however long the scanner's answer; command 48 is the diagnostics exchange.
TEST_F(DeviceWorkerTest, DirectIoStaysInsideTheCallersArea) {
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    for (int i = 0; i < 40; ++i) scanner_.answer.push_back(static_cast<std::uint8_t>(0x80 + i));
  }
  const auto direct_io = [&](std::int32_t command, pc::Variant area_arg) {
    pc::Bstr text;
    pc::Variant rc;
    EXPECT_EQ(pc::InvokeByName(so_.get(), "DirectIO", pc::DISPATCH_METHOD,
                               {pc::Variant::I4(command), std::move(area_arg),
                                pc::Variant::ByRefBstr(&text)},
                               &rc),
              pc::S_OK);
    std::int32_t value = -1;
    EXPECT_EQ(rc.ToI4(&value), pc::S_OK);
    return value;
  };
  pc::Variant area = pc::Variant::Bytes(std::vector<std::uint8_t>{2, 0xAA, 0xBB, 0, 0, 0, 0, 0});
  ASSERT_EQ(direct_io(0x41, pc::Variant::ByRefVariant(&area)), opos::OPOS_SUCCESS);
  EXPECT_EQ(area.array()->bytes(),
            (std::vector<std::uint8_t>{7, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86}));
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.sent_command, (std::vector<std::uint8_t>{0x41, 0xAA, 0xBB}));
  }

  area = pc::Variant::Bytes(std::vector<std::uint8_t>{1, 0x16, 0, 0, 0, 0});
  ASSERT_EQ(direct_io(48, pc::Variant::ByRefVariant(&area)), opos::OPOS_SUCCESS);
  EXPECT_EQ(area.array()->bytes(), (std::vector<std::uint8_t>{2, 0x11, 0x22, 0, 0, 0}));

  // A count beyond the area is refused before anything is sent.
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.sent_command.clear();
  }
  area = pc::Variant::Bytes(std::vector<std::uint8_t>{9, 1, 2});
  EXPECT_EQ(direct_io(0x41, pc::Variant::ByRefVariant(&area)), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(area.array()->bytes(), (std::vector<std::uint8_t>{9, 1, 2}));
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_TRUE(scanner_.sent_command.empty());
  }

  // A single long is a four-byte area.
  struct Guarded {
    std::int32_t value = 0;
    std::int32_t after = 0x5A5A5A5A;
  } guarded;
  ASSERT_EQ(direct_io(0x41, pc::Variant::ByRefI4(&guarded.value)), opos::OPOS_SUCCESS);
  std::uint8_t bytes[4];
  std::memcpy(bytes, &guarded.value, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4),
            (std::vector<std::uint8_t>{3, 0x80, 0x81, 0x82}));
  EXPECT_EQ(guarded.after, 0x5A5A5A5A);
}

// CheckHealth(1) runs the self test with code 25 and ends with the capability text.
TEST_F(DeviceWorkerTest, CheckHealthEndsWithTheCapabilityText) {
  win::SimulatedClock clock;  // the self test's 4 s pause costs no real time
  win::ScopedClockOverride use_clock(clock);
  pc::Variant rc;
  ASSERT_EQ(pc::InvokeByName(so_.get(), "CheckHealth", pc::DISPATCH_METHOD, {pc::Variant::I4(1)}, &rc),
            pc::S_OK);
  std::int32_t value = -1;
  ASSERT_EQ(rc.ToI4(&value), pc::S_OK);
  EXPECT_EQ(value, opos::OPOS_SUCCESS);
  EXPECT_EQ(Text(1000001), "<Capabilities model=\"DS3100\"/>");
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.self_test_code, 25);
  }
  // The threads stop while the clock they wait on still exists.
  EXPECT_TRUE(so_->CloseService().ok());
  so_ = nullptr;
}

// GetStoredImage: the image's status (data event 3), then the image, whose TIFF tags give the
// document's IRN, code line and date (data event 4); "NEXT" asks for the image after the last.
TEST_F(DeviceWorkerTest, StoredImageGivesTheDocumentDataOfItsTags) {
  const auto get = [&](const char* id) {
    pc::Variant rc;
    EXPECT_EQ(pc::InvokeByName(so_.get(), "GetStoredImage", pc::DISPATCH_METHOD,
                               {pc::Variant::I4(kBlock), pc::Variant::Utf8(id), pc::Variant::Bool(false)},
                               &rc),
              pc::S_OK);
    std::int32_t value = -1;
    EXPECT_EQ(rc.ToI4(&value), pc::S_OK);
    return value;
  };
  ASSERT_EQ(get("FIRST"), opos::OPOS_SUCCESS);
  EXPECT_EQ(Text(opos::PIDX_MICR_AccountNumber), "555666777");
  EXPECT_EQ(Text(19003), "IRN0000042");
  EXPECT_EQ(Text(19009), "2026:12:14 09:30:00");
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(4)"); }));
  EXPECT_EQ(Of("SOData"), (std::vector<std::string>{"SOData(3)", "SOData(4)"}));
  ASSERT_EQ(get("NEXT"), opos::OPOS_SUCCESS);
  ASSERT_EQ(get("7"), opos::OPOS_SUCCESS);
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_EQ(scanner_.stored_asked, (std::vector<std::int32_t>{0, 1, 7}));
}

// The JPEG settings of each surface through the properties, refused out of range, and written to
// the scanner before a stored image is fetched. The application's thread writes them while the
// worker copies them (the thread-test build checks the lock).
TEST_F(DeviceWorkerTest, JpegSettingsPerSurface) {
  struct Case {
    std::int32_t index, value, result, read_back;
  };
  const Case cases[] = {
      {19078, -1, 0, -1}, {19078, 1, 0, 0},    {19079, 101, 106, 100}, {19079, 60, 0, 60},
      {19080, -1, 106, 1}, {19083, 3001, 106, 3000}, {19082, 2500, 0, 2500}, {19084, 5, 106, 0},
      {19076, 50, 106, 100}, {19077, 2, 106, 0},
  };
  for (const Case& c : cases) {
    so_->SetPropertyNumber(c.index, c.value);
    EXPECT_EQ(so_->ResultCode(), c.result) << c.index << " " << c.value;
    EXPECT_EQ(*so_->GetPropertyNumber(c.index), c.read_back) << c.index;
  }
  so_->SetPropertyNumber(19077, 1);  // the back
  so_->SetPropertyNumber(19079, 40);
  EXPECT_EQ(*so_->GetPropertyNumber(19079), 40);
  so_->SetPropertyNumber(19077, 0);
  EXPECT_EQ(*so_->GetPropertyNumber(19079), 60);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; i = (i + 1) % 100) so_->SetPropertyNumber(19079, i);
  });
  pc::Variant rc;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pc::InvokeByName(so_.get(), "GetStoredImage", pc::DISPATCH_METHOD,
                               {pc::Variant::I4(kBlock), pc::Variant::Utf8("FIRST"),
                                pc::Variant::Bool(false)},
                               &rc),
              pc::S_OK);
  }
  stop = true;
  writer.join();
  std::lock_guard<std::mutex> lock(scanner_.mu);
  ASSERT_EQ(scanner_.jpeg_written.size(), 3u);
  EXPECT_EQ(scanner_.jpeg_written.back().second, 40u);
}

// The terminal update: the scanner leaves for its terminal loader (after a 3 s pause), its
// software version is set and the download's texts go to the loader in the record's order; the
// loader's status changes are status update 3; an error code is error 20036 and the scanner goes
// back to its boot program, after which the worker connects afresh; the abort is its own request.
TEST_F(DeviceWorkerTest, TerminalUpdateRunsUntilTheLoaderReportsAnError) {
  win::SimulatedClock clock;  // the pauses cost no real time
  win::ScopedClockOverride use_clock(clock);
  const auto vtc_calls = [&] {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return scanner_.vtc_calls;
  };
  ASSERT_EQ(Member("VtcUpdate", {pc::Variant::Utf8("T7"), pc::Variant::Utf8("TERM01"),
                               pc::Variant::Utf8("APP9"), pc::Variant::Utf8("5551234")}),
            opos::OPOS_SUCCESS);
  EXPECT_EQ(vtc_calls(), (std::vector<std::string>{"exit", "version", "parameters T7|APP9|TERM01|5551234"}));
  EXPECT_EQ(*so_->GetPropertyNumber(19034), 5002001);
  // A second request while the loader runs sends the texts alone.
  ASSERT_EQ(Member("VtcUpdate", {pc::Variant::Utf8("T8"), pc::Variant::Utf8("B"), pc::Variant::Utf8("A"),
                               pc::Variant::Utf8("")}),
            opos::OPOS_SUCCESS);
  EXPECT_EQ(vtc_calls().back(), "parameters T8|A|B|");
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.vtc_status = 4;
  }
  ASSERT_TRUE(PumpFor([&] { return *so_->GetPropertyNumber(19033) == 4; }));
  ASSERT_TRUE(PumpFor([&] { return Seen("SOStatusUpdate(3)"); }));  // the change to 4 (and any before)
  EXPECT_EQ(Member("VtcUpdateAbort", {}), opos::OPOS_SUCCESS);
  EXPECT_EQ(vtc_calls().back(), "abort");
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.fail_vtc_abort_with = 221;
  }
  EXPECT_EQ(Member("VtcUpdateAbort", {}), opos::OPOS_E_FAILURE);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOError(114,20016,1)"); }));

  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.vtc_error = 9;
  }
  ASSERT_TRUE(PumpFor([&] { return Seen("SOError(114,20036,9)"); }));
  ASSERT_TRUE(PumpFor([&] {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return scanner_.connects == 2;
  }));
  EXPECT_EQ(vtc_calls().back(), "exit");
  EXPECT_TRUE(so_->DeviceEnabled());
  EXPECT_TRUE(so_->CloseService().ok());
  so_ = nullptr;
}

// A scanner that refuses its software version in the terminal loader stops the worker; the
// waiting VtcUpdate ends with 111 instead of waiting for a worker that is gone.
TEST_F(DeviceWorkerTest, TerminalUpdateEndsWhenTheWorkerStops) {
  win::SimulatedClock clock;
  win::ScopedClockOverride use_clock(clock);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.refuse_version = true;
  }
  pc::Variant rc;
  ASSERT_EQ(pc::InvokeByName(so_.get(), "VtcUpdate", pc::DISPATCH_METHOD,
                             {pc::Variant::Utf8("T7"), pc::Variant::Utf8("A"), pc::Variant::Utf8("B"),
                              pc::Variant::Utf8("C")},
                             &rc),
            pc::S_OK);
  std::int32_t value = -1;
  ASSERT_EQ(rc.ToI4(&value), pc::S_OK);
  EXPECT_EQ(value, opos::OPOS_E_FAILURE);
  ASSERT_TRUE(PumpFor([&] { return !so_->DeviceEnabled(); }));
  EXPECT_TRUE(so_->CloseService().ok());
  so_ = nullptr;
}

// Port C with no target device is the scanner's printer: the text is printed, the answer is 0
// and status update 2 follows; a refusal is an error event with the driver's code, or 20047 when
// the printer reports paper out (status 1), and the answer is the printer's status.
TEST_F(DeviceWorkerTest, ScannerPrintReportsThePrintersState) {
  const auto answer = [&] {
    pc::Variant out;
    (void)Member("PortCData", {pc::Variant::ByRefVariant(&out)});
    return out.array() != nullptr ? std::vector<std::uint8_t>(out.array()->bytes().begin(),
                                                               out.array()->bytes().end())
                                  : std::vector<std::uint8_t>{};
  };
  struct Case {
    std::int32_t fail_with;
    std::uint8_t printer;
    std::int32_t rc;
    std::string event;
    std::vector<std::uint8_t> answer;
  };
  const Case cases[] = {
      {0, 0, opos::OPOS_SUCCESS, "SOStatusUpdate(2)", {0}},
      {20040, 1, opos::OPOS_E_FAILURE, "SOError(114,20047,1)", {1}},
      {221, 4, opos::OPOS_E_FAILURE, "SOError(114,20016,1)", {4}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.fail_print_with = c.fail_with;
      scanner_.printer_status = c.printer;
      scanner_.port_calls.clear();
    }
    EXPECT_EQ(Member("ScannerPrint", {pc::Variant::Utf8("PAID 1001"), pc::Variant::I4(9)}), c.rc);
    ASSERT_TRUE(PumpFor([&] { return Seen(c.event); })) << c.event;
    EXPECT_EQ(answer(), c.answer) << c.event;
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.port_calls, std::vector<std::string>{"print PAID 1001"});
  }
  // A byte array prints as it is; anything else is refused before the scanner hears of it.
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.fail_print_with = 0;
    scanner_.port_calls.clear();
  }
  EXPECT_EQ(Member("PortCWrite", {pc::Variant::Bytes(std::vector<std::uint8_t>{'A', 0, 'B'}), pc::Variant::I4(3)}),
            opos::OPOS_SUCCESS);
  EXPECT_EQ(Member("ScannerPrint", {pc::Variant::I4(5), pc::Variant::I4(1)}), opos::OPOS_E_FAILURE);
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_EQ(scanner_.port_calls, std::vector<std::string>{std::string("print A\0B", 9)});
}

// With a target device the exchange runs through the pass-through port: the printer's line with
// the target, the switch towards the device (1, or 0 when configuration bit 2 swaps the switch),
// the exchange, then the scanner's line, the switch back and pass-through value 93. A write-read
// with a wait reads up to the count within it and puts the read time-out back.
TEST_F(DeviceWorkerTest, PassThroughExchangeSwitchesThePortAroundIt) {
  so_->SetPropertyNumber(19053, 3);
  EXPECT_EQ(*so_->GetPropertyNumber(19053), 3);
  for (std::uint8_t config : {0, 2}) {
    const std::string device = config == 0 ? "switch 1" : "switch 0";
    const std::string scanner = config == 0 ? "switch 0" : "switch 1";
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.pass_config = config;
      scanner_.port_calls.clear();
    }
    EXPECT_EQ(Member("PortCWriteRead", {pc::Variant::Utf8("Q?"), pc::Variant::I4(500), pc::Variant::I4(4)}),
              opos::OPOS_SUCCESS);
    pc::Variant out;
    EXPECT_EQ(Member("PortCData", {pc::Variant::ByRefVariant(&out)}), opos::OPOS_SUCCESS);
    ASSERT_NE(out.array(), nullptr);
    EXPECT_EQ(std::string(out.array()->bytes().begin(), out.array()->bytes().end()), "OK12");
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.port_calls,
              (std::vector<std::string>{"port 9600,E,7,1 3", device, "send Q?", "timeout 500 -1",
                                        "read 4", "timeout 750 -1", scanner, "port 57600,N,8,1 0",
                                        scanner, "value 93"}))
        << static_cast<int>(config);
  }
  // A read takes what the device has; a write-read without a wait answers with what was sent.
  pc::Variant out;
  EXPECT_EQ(Member("PortCRead", {pc::Variant::ByRefVariant(&out), pc::Variant::I4(2)}), opos::OPOS_SUCCESS);
  ASSERT_NE(out.array(), nullptr);
  EXPECT_EQ(std::string(out.array()->bytes().begin(), out.array()->bytes().end()), "OK12345");
  EXPECT_EQ(Member("PortCWriteRead", {pc::Variant::Utf8("ECHO"), pc::Variant::I4(0), pc::Variant::I4(4)}),
            opos::OPOS_SUCCESS);
  EXPECT_EQ(Member("PortCData", {pc::Variant::ByRefVariant(&out)}), opos::OPOS_SUCCESS);
  EXPECT_EQ(std::string(out.array()->bytes().begin(), out.array()->bytes().end()), "ECHO");
  ASSERT_TRUE(PumpFor([&] { return Seen("SOStatusUpdate(2)"); }));
}

// The device's numeric and text properties, from their tables: read-only values refuse a write
// with 106 and keep their value, ranges refuse what is outside them, stored values read back;
// an unknown index is the device's E_INVALIDARG (value 111 at the member). The reset on close
// brings the defaults back.
TEST_F(DeviceWorkerTest, DevicePropertiesFromTheirTables) {
  struct Number {
    std::int32_t index, value, result, read_back;
  };
  const Number numbers[] = {
      {5, 3, 106, 0},         {19004, 1, 106, 0},       {19006, 1, 106, 5002001},
      {19007, 1, 106, 0},     {19008, 1, 106, 0},       {19024, 9, 106, 0},
      {19026, 1, 106, 0},     {19027, 1, 106, 0},       {19032, 1, 0, 1},
      {19032, 2, 106, 1},     {19032, -1, 106, 1},      {19033, 1, 106, 0},
      {19034, 1, 106, 0},     {19035, 1, 106, 0},       {19051, 1, 0, 1},
      {19053, 4, 0, 4},       {19060, 5, 106, 0},       {19065, 4000, 0, 4000},
      {19066, 120, 0, 120},   {19067, 0, 0, 0},         {19068, 2, 106, 0},
      {19070, 1, 0, 1},       {19072, 1, 0, 1},         {19074, 12, 0, 12},
      {19075, 1, 106, 0},
  };
  for (const Number& n : numbers) {
    so_->SetPropertyNumber(n.index, n.value);
    EXPECT_EQ(so_->ResultCode(), n.result) << n.index << " " << n.value;
    auto read = so_->GetPropertyNumber(n.index);
    ASSERT_TRUE(read.ok()) << n.index;
    EXPECT_EQ(*read, n.read_back) << n.index;
  }
  EXPECT_EQ(so_->GetPropertyNumber(19099).status().code(), pc::E_INVALIDARG);
  pc::Variant value;
  EXPECT_EQ(pc::InvokeByName(so_.get(), "GetPropertyNumber", pc::DISPATCH_METHOD,
                             {pc::Variant::I4(19099)}, &value),
            pc::E_INVALIDARG);
  std::int32_t number = 0;
  ASSERT_EQ(value.ToI4(&number), pc::S_OK);
  EXPECT_EQ(number, opos::OPOS_E_FAILURE);

  struct Text_ {
    std::int32_t index;
    const char* initial;
    const char* value;
    std::int32_t result;
    const char* read_back;
  };
  const Text_ texts[] = {
      {19010, "[Error]", "123456789", 0, "123456789"},
      {19012, "[Error]", "021000021", 0, "021000021"},
      {19013, "[Error]", "1001", 0, "1001"},
      {19058, "[Error]", "FOR DEPOSIT ONLY", 0, "FOR DEPOSIT ONLY"},
      {19071, "", "VOID", 0, "VOID"},
      {19073, "ocra10", "arial", 0, "arial"},
      {1000001, "<Capabilities model=\"DS3100\"/>", "x", 106, "<Capabilities model=\"DS3100\"/>"},
  };
  for (const Text_& t : texts) {
    EXPECT_EQ(Text(t.index), t.initial) << t.index;
    so_->SetPropertyString(t.index, pc::Bstr::FromUtf8(t.value).view());
    EXPECT_EQ(so_->ResultCode(), t.result) << t.index;
    EXPECT_EQ(Text(t.index), t.read_back) << t.index;
  }
  so_->SetPropertyString(19099, u"x");
  EXPECT_EQ(so_->ResultCode(), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(Text(19099), "<none>");

  // The reset on close: the defaults again.
  ASSERT_TRUE(so_->CloseService().ok());
  EXPECT_EQ(*so_->GetPropertyNumber(19065), 5500);
  EXPECT_EQ(*so_->GetPropertyNumber(19074), 10);
  EXPECT_EQ(*so_->GetPropertyNumber(19032), 0);
  EXPECT_EQ(Text(19073), "ocra10");
  EXPECT_EQ(Text(19071), "");
  EXPECT_EQ(Text(19010), "[Error]");
}

// Overrides of the current document: the scanner changes its record ('!' IRN, '#' date, '"'
// amount) and the property follows (the IRN cut to 25 characters), ImageSize becomes the image
// the scanner gives after the change; a refusal leaves the property and gives 111 (with the
// driver's error event); an empty text sends nothing.
TEST_F(DeviceWorkerTest, OverridesChangeTheScannersRecordFirst) {
  struct Case {
    std::int32_t index;
    std::string text;
    std::int32_t refuse;
    std::int32_t result;
    std::string read_back;
    std::vector<std::pair<char, std::string>> sent;
  };
  const std::string long_irn(30, '7');
  const Case cases[] = {
      {19003, "IRN0000777", 0, 0, "IRN0000777", {{'!', "IRN0000777"}}},
      {19003, long_irn, 0, 0, std::string(25, '7'), {{'!', long_irn}}},
      {19009, "2026/12/14 15:00", 0, 0, "2026/12/14 15:00", {{'#', "2026/12/14 15:00"}}},
      {19011, "12.34", 0, 0, "12.34", {{'"', "12.34"}}},
      {19003, "IRN0000888", 211, 111, std::string(25, '7'), {{'!', "IRN0000888"}}},
      {19011, "", 0, 0, "12.34", {}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.refuse_modify_with = c.refuse;
      scanner_.modified.clear();
    }
    so_->SetPropertyString(c.index, pc::Bstr::FromUtf8(c.text).view());
    EXPECT_EQ(so_->ResultCode(), c.result) << c.index << " " << c.text;
    EXPECT_EQ(Text(c.index), c.read_back) << c.index << " " << c.text;
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.modified, c.sent) << c.index << " " << c.text;
  }
  EXPECT_EQ(*so_->GetPropertyNumber(19002), 77);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOError(114,20019,1)"); }));
}

// Configuration: a read gives the text and the byte result to the caller's areas (the option
// goes in through pCfgBytes); GetVConfig gives the listed items as numbers, others as texts; a
// write goes as given, the capture mode (28425) with the document options and, for 116, the
// fixed document mode first; a refused write is error 20018 and 111.
TEST_F(DeviceWorkerTest, ConfigurationReadsAndWrites) {
  const auto calls = [&] {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return std::exchange(scanner_.config_calls, {});
  };
  const auto rc_of = [](const pc::Variant& rc) {
    std::int32_t value = -1;
    EXPECT_EQ(rc.ToI4(&value), pc::S_OK);
    return value;
  };
  (void)calls();
  pc::Bstr text;
  std::int32_t bytes = 5;
  pc::Variant rc;
  ASSERT_EQ(pc::InvokeByName(so_.get(), "GetConfiguration", pc::DISPATCH_METHOD,
                             {pc::Variant::I4(700), pc::Variant::I4(1), pc::Variant::ByRefBstr(&text),
                              pc::Variant::ByRefI4(&bytes)},
                             &rc),
            pc::S_OK);
  EXPECT_EQ(rc_of(rc), opos::OPOS_SUCCESS);
  EXPECT_EQ(text.ToAnsi(), "value of 700");
  EXPECT_EQ(bytes, 700 % 251);
  EXPECT_EQ(calls(), std::vector<std::string>{"read 700 1 5"});

  struct VCase {
    std::int32_t item;
    pc::Variant expected;
  };
  const VCase vcases[] = {{52995, pc::Variant::I4(52995 % 251)}, {700, pc::Variant::Utf8("value of 700")}};
  for (const VCase& c : vcases) {
    pc::Variant value;
    ASSERT_EQ(pc::InvokeByName(so_.get(), "GetVConfig", pc::DISPATCH_METHOD,
                               {pc::Variant::I4(c.item), pc::Variant::I4(0), pc::Variant::I4(3),
                                pc::Variant::ByRefVariant(&value)},
                               &rc),
              pc::S_OK);
    EXPECT_EQ(rc_of(rc), opos::OPOS_SUCCESS);
    EXPECT_EQ(value.vt(), c.expected.vt()) << c.item;
    pc::Bstr got, want;
    EXPECT_EQ(value.ToBstr(&got), pc::S_OK);
    EXPECT_EQ(c.expected.ToBstr(&want), pc::S_OK);
    EXPECT_EQ(got.ToAnsi(), want.ToAnsi()) << c.item;
  }
  (void)calls();

  struct WCase {
    const char* member;
    std::vector<pc::Variant> args;
    std::int32_t result;
    std::string written;
  };
  const std::vector<WCase> writes = {
      {"SetConfiguration", {pc::Variant::I4(700), pc::Variant::I4(2), pc::Variant::Utf8("abc"), pc::Variant::I4(7)},
       0, "write 700 2 'abc' 7 3"},
      {"SetVConfig", {pc::Variant::I4(701), pc::Variant::I4(0), pc::Variant::I4(9), pc::Variant::I4(44)},
       0, "write 701 0 '' 44 9"},
      {"SetVConfig", {pc::Variant::I4(702), pc::Variant::I4(0), pc::Variant::I4(9), pc::Variant::Utf8("on")},
       0, "write 702 0 'on' 0 9"},
      // The capture mode: the document options (image options 6, destination 0, no franking or
      // endorsing, from the trailing edge, MICR read error handling 0) go along.
      {"SetConfiguration", {pc::Variant::I4(28425), pc::Variant::I4(0), pc::Variant::Utf8(""), pc::Variant::I4(1)},
       0, "write 28425 0 '' 1 9 6 0 0 0 1 0"},
      // 116: the fixed document mode first (AutoGet added to the image options).
      {"SetConfiguration", {pc::Variant::I4(28425), pc::Variant::I4(0), pc::Variant::Utf8(""), pc::Variant::I4(116)},
       0, "write 28425 0 '' 116 9 7 0 0 0 1 0"},
  };
  for (const WCase& w : writes) {
    ASSERT_EQ(pc::InvokeByName(so_.get(), w.member, pc::DISPATCH_METHOD, w.args, &rc), pc::S_OK);
    EXPECT_EQ(rc_of(rc), w.result) << w.written;
    EXPECT_EQ(calls(), std::vector<std::string>{w.written});
  }
  EXPECT_EQ(*so_->GetPropertyNumber(19014), 7);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.refuse_config_write = true;
  }
  ASSERT_EQ(pc::InvokeByName(so_.get(), "SetConfiguration", pc::DISPATCH_METHOD,
                             {pc::Variant::I4(700), pc::Variant::I4(2), pc::Variant::Utf8("x"), pc::Variant::I4(1)},
                             &rc),
            pc::S_OK);
  EXPECT_EQ(rc_of(rc), opos::OPOS_E_FAILURE);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOError(114,20018,1)"); }));
}

// GetImage: once the scanner has the image (0x8000) the current document's image is fetched
// (index -1, the JPEG settings written first) and published, with data event 2; Block 0
// answers at once and the image follows; without the image the wait ends with 112.
TEST_F(DeviceWorkerTest, GetImageFetchesTheCurrentDocumentsImage) {
  const auto get_image = [&](std::int32_t block) {
    pc::Variant rc;
    EXPECT_EQ(pc::InvokeByName(so_.get(), "GetImage", pc::DISPATCH_METHOD,
                               {pc::Variant::I4(block), pc::Variant::Bool(false)}, &rc),
              pc::S_OK);
    std::int32_t value = -1;
    EXPECT_EQ(rc.ToI4(&value), pc::S_OK);
    return value;
  };
  // TIFF, Group 4, 200 dpi, both sides: what the application asked for is what is fetched.
  so_->SetPropertyNumber(19014, 0x100000 | 0x2000 | 0x200 | 0x6);
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(1)"); }));
  const std::size_t tiff_size = ScriptedLink(&scanner_).StoredImage(-1, false, 0)->size();  // asks -1
  ASSERT_EQ(get_image(kBlock), opos::OPOS_SUCCESS);
  EXPECT_EQ(*so_->GetPropertyNumber(19002), static_cast<std::int32_t>(tiff_size));
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(2)"); }));
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.image_asked, (std::vector<std::int32_t>{-1, -1}));  // the size, then ours
    EXPECT_EQ(scanner_.fetch_options.back(), 0x100000 | 0x2000 | 0x200 | 0x6 | 0x1000000);
    EXPECT_EQ(scanner_.jpeg_written.size(), 1u);
  }
  control_ = pc::ComObject<FakeControl<>>::Create();
  TearDown();
  SetStatus(kIdle);
  SetUp();
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  SetStatus(kIdle | kInTrack | 0x1000);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(0)"); }));
  EXPECT_EQ(get_image(50), opos::OPOS_E_TIMEOUT);  // the scanner has no image yet
  EXPECT_EQ(get_image(0), opos::OPOS_SUCCESS);
  SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(2)"); }));
}

// While the worker fetches an image, a member that hands work to the worker, and the disable,
// first wait for the fetch to end (without limit); the member's own time-out counts from then.
// Each case starts a stored image's fetch (GetStoredImage with Block 0 answers once the first
// stage is done) and holds it at the gate, calls the member on a thread of its own, sees it wait,
// and lets the fetch end.
TEST_F(DeviceWorkerTest, MembersWaitForARunningImageTransfer) {
  struct Case {
    const char* name;
    std::function<bool()> call;  // true when the member did what it was asked
  };
  const Case cases[] = {
      {"ClearOutput", [&] { return so_->ClearOutput().ok(); }},
      {"ClearInput", [&] { return so_->ClearInput().ok(); }},
      {"BeginInsertion", [&] { return so_->BeginInsertion(kBlock).ok(); }},
      {"BeginRemoval", [&] { return so_->BeginRemoval(kBlock).ok(); }},
      {"disable",
       [&] {
         so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 0);
         return !so_->DeviceEnabled();
       }},
  };
  win::ScopedTraceCapture trace;
  const auto waits = [&] {
    const std::vector<std::string> lines = trace.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("WaitForTransferIdle: waiting for the image transfer to end") !=
             std::string::npos;
    });
  };
  int fetches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!so_->DeviceEnabled()) {
      so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
      ASSERT_TRUE(so_->DeviceEnabled());
    }
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.hold_fetch = true;
    }
    ASSERT_EQ(Member("GetStoredImage",
                     {pc::Variant::I4(0), pc::Variant::Utf8("FIRST"), pc::Variant::Bool(false)}),
              opos::OPOS_SUCCESS);
    ++fetches;
    ASSERT_TRUE(PumpFor([&] {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      return scanner_.fetches == fetches;
    }));
    const auto waits_before = waits();
    std::atomic<bool> returned{false};
    bool done = false;
    MemberCall member(this, [&] {
      done = c.call();
      returned = true;
    });
    // The member waits for the transfer; only then is the fetch let go.
    ASSERT_TRUE(PumpFor([&] { return waits() > waits_before; }));
    EXPECT_FALSE(returned);
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.hold_fetch = false;
      scanner_.fetch_gate.notify_all();
    }
    member.Join();
    EXPECT_TRUE(done);
  }
  // Without a fetch running nothing waits.
  so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  ASSERT_TRUE(so_->DeviceEnabled());
  const auto waits_before = waits();
  ASSERT_TRUE(so_->ClearOutput().ok());
  EXPECT_EQ(waits(), waits_before);
}

// A member's own time-out covers its wait for a running image transfer too: asked while a fetch
// holds the worker (a scanner pulled mid-fetch holds it for the driver's read time-outs), a
// BeginInsertion or BeginRemoval of 300 ms answers 112 while the fetch still runs.
TEST_F(DeviceWorkerTest, AMembersTimeOutCoversItsWaitForARunningTransfer) {
  std::size_t stored = 0;
  for (const char* member : {"BeginInsertion", "BeginRemoval"}) {
    SCOPED_TRACE(member);
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.hold_fetch = true;
      scanner_.fetches = 0;
    }
    ASSERT_EQ(Member("GetStoredImage",
                     {pc::Variant::I4(0), pc::Variant::Utf8("FIRST"), pc::Variant::Bool(false)}),
              opos::OPOS_SUCCESS);
    ASSERT_TRUE(PumpFor([&] {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      return scanner_.fetches == 1;
    }));
    auto answer = std::async(std::launch::async,
                             [&] { return Member(member, {pc::Variant::I4(300)}); });
    // The fetch is held far beyond the call's time-out, then let go whatever happened.
    const bool in_time = answer.wait_for(kHangGuard) == std::future_status::ready;
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.hold_fetch = false;
      scanner_.fetch_gate.notify_all();
    }
    EXPECT_TRUE(in_time) << "the call waited for the transfer beyond its time-out";
    EXPECT_EQ(answer.get(), opos::OPOS_E_TIMEOUT);
    // The stored image is had once the fetch is let go.
    ASSERT_TRUE(PumpFor([&] { return Of("SOData(4)").size() == stored + 1; }));
    ++stored;
  }
}

// The fast scanning modes. In ScanningMode 2 each document is queued under its IRN (data event 9,
// with the feeder notice 11 where the scanner has it) and the next one is fed at once, until
// EndInsertion; each read of ImageData publishes the oldest queued document. The queue holds at
// most 64 documents: the feed waits for the application to take one.
// Whether `calls` holds `wanted` one right after the other (the polls may add their own before
// and after).
bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted) {
  return std::search(calls.begin(), calls.end(), wanted.begin(), wanted.end()) != calls.end();
}

// SaveImage and DeleteStoredImage: Block 0 answers once the scanner took the request and takes
// a new output id, whose output-complete event follows when the scanner reports its processing
// finished; otherwise the member waits up to Block ms for that (112 when it does not come). A
// refusal is 111 with the driver's error.
TEST_F(DeviceWorkerTest, ImageStoreRequestsAndTheirOutputIds) {
  EXPECT_EQ(Member("SaveImage", {pc::Variant::I4(0)}), opos::OPOS_SUCCESS);
  EXPECT_EQ(*so_->GetPropertyNumber(5), 1);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOOutputComplete(1)"); }));
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_TRUE(InOrder(scanner_.store_calls, {"done 0", "store"}));
    scanner_.store_calls.clear();
    scanner_.status = kIdle;
    scanner_.image_count = 3;
    scanner_.free_memory = 4096;
  }
  EXPECT_EQ(Member("SaveImage", {pc::Variant::I4(kBlock)}), opos::OPOS_SUCCESS);
  EXPECT_EQ(*so_->GetPropertyNumber(5), 1);  // a blocking store takes no output id
  EXPECT_EQ(*so_->GetPropertyNumber(19004), 3);
  EXPECT_EQ(*so_->GetPropertyNumber(19008), 4096);

  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.status = kIdle;
    scanner_.store_calls.clear();
  }
  EXPECT_EQ(Member("DeleteStoredImage", {pc::Variant::I4(0), pc::Variant::Utf8("ALL")}),
            opos::OPOS_SUCCESS);
  EXPECT_EQ(*so_->GetPropertyNumber(5), 2);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOOutputComplete(2)"); }));
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_TRUE(InOrder(scanner_.store_calls, {"reset", "clear store"}));
    scanner_.status = kIdle;
    scanner_.finish_store = false;
  }
  EXPECT_EQ(Member("SaveImage", {pc::Variant::I4(100)}), opos::OPOS_E_TIMEOUT);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.refuse_store_with = 209;
  }
  EXPECT_EQ(Member("DeleteStoredImage", {pc::Variant::I4(1000), pc::Variant::Utf8("")}),
            opos::OPOS_E_FAILURE);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOError(114,20015,1)"); }));
  EXPECT_EQ(Of("SOOutputComplete"),
            (std::vector<std::string>{"SOOutputComplete(1)", "SOOutputComplete(2)"}));
}

// FtpImageUpload: the session's low byte, by batch and the option reach the scanner; while the
// status word's state code says a transfer runs, each poll reads the progress (status update 1);
// error flag 0x200 is error 20030 with detail 60; session -1 ends a transfer with the done
// condition set and cleared.
TEST_F(DeviceWorkerTest, FtpUploadReportsProgressAndFailure) {
  EXPECT_EQ(Member("FtpImageUpload", {pc::Variant::I4(0x1FF), pc::Variant::Bool(true),
                                      pc::Variant::I2(2)}),
            opos::OPOS_SUCCESS);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_TRUE(InOrder(scanner_.store_calls, {"reset", "ftp 255 1 2"}));
    scanner_.ftp_count = 2;
    scanner_.ftp_max = 5;
    scanner_.status = kIdle | (6 << 26);
  }
  ASSERT_TRUE(PumpFor([&] { return *so_->GetPropertyNumber(19027) == 2; }));
  EXPECT_EQ(*so_->GetPropertyNumber(19026), 5);
  EXPECT_TRUE(PumpFor([&] { return Seen("SOStatusUpdate(1)"); }));
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.details[60] = 7;
  }
  SetStatus(kIdle | kFinished | kError, 0x200);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOError(114,20030,7)"); }));

  SetStatus(kIdle);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.store_calls.clear();
  }
  EXPECT_EQ(Member("FtpImageUpload", {pc::Variant::I4(-1), pc::Variant::Bool(false),
                                      pc::Variant::I2(0)}),
            opos::OPOS_SUCCESS);
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_TRUE(InOrder(scanner_.store_calls, {"done 1", "done 0"}));
  EXPECT_FALSE(InOrder(scanner_.store_calls, {"reset"}));
}

// A push to a site the scanner cannot reach fails at once: the scanner shows the failed outcome
// (finished, flag 0x200) right after the push's command, before any poll has seen its done
// condition cleared. Each such push is told as error 20030, the first after the enable too:
// also when the scanner showed a finished outcome of before the enable (a leftover, set aside
// and never told), and again for a second failed push.
TEST_F(DeviceWorkerTest, EveryFailedPushIsToldEvenWithALeftoverOutcomeSetAside) {
  const std::string failed = "SOError(114,20030,7)";
  for (const bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "a leftover outcome at the enable" : "no leftover");
    control_ = pc::ComObject<FakeControl<>>::Create();
    TearDown();
    SetStatus(leftover ? kIdle | kFinished : kIdle);
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.ftp_fails_with_detail = 7;
    }
    win::ScopedTraceCapture trace;
    SetUp();
    const auto set_aside = [&] {
      const std::vector<std::string> lines = trace.lines();
      return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("it is cleared and set aside") != std::string::npos;
      });
    };
    if (leftover) {
      ASSERT_TRUE(PumpFor(set_aside));
    }
    for (std::size_t push = 1; push <= 2; ++push) {
      ASSERT_EQ(Member("FtpImageUpload", {pc::Variant::I4(0x42), pc::Variant::Bool(false),
                                          pc::Variant::I2(0)}),
                opos::OPOS_SUCCESS);
      ASSERT_TRUE(PumpFor([&] {
        const std::vector<std::string> errors = Of("SOError");
        return static_cast<std::size_t>(std::count(errors.begin(), errors.end(), failed)) ==
               push;
      })) << "push " << push;
    }
    EXPECT_EQ(set_aside(), leftover);
    EXPECT_EQ(Of("SOError"), (std::vector<std::string>{failed, failed}));
  }
}

// An application that asks for an insertion at once after the enable: the worker serves it
// before its first poll. The document the insertion started has finished (a double feed) by the
// time that poll reads the status, which is the first since the worker started: the outcome is
// the insertion's, told as its warning, not one left from before the enable and set aside.
TEST_F(DeviceWorkerTest, AnInsertionServedBeforeTheFirstPollHasItsOutcomeTold) {
  control_ = pc::ComObject<FakeControl<>>::Create();
  TearDown();
  so_ = pc::ComObject<CDAZIDUZDevice>::Create(std::make_unique<ScriptedLink>(&scanner_));
  pc::Variant rc;
  ASSERT_EQ(pc::InvokeByName(so_.get(), "OpenService", pc::DISPATCH_METHOD,
                             {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
                              pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control_.get()))},
                             &rc),
            pc::S_OK);
  ASSERT_TRUE(so_->ClaimDevice(1000).ok());
  win::ScopedTraceCapture trace;
  const auto held_reads = [&] {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return scanner_.held_status_reads;
  };
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.details[58] = 15;
    scanner_.hold_status_from_connect = scanner_.connects + 1;
    scanner_.hold_status = true;
    scanner_.held_status_reads = 0;
    scanner_.pass_status_reads = 0;
  }
  // The enable's connection reads the status twice (until the scanner shows it powered up, and
  // once more before it is ready): held at the first, the worker has not begun its loop.
  MemberCall enable(this, [&] { so_->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1); });
  ASSERT_TRUE(PumpFor([&] { return held_reads() == 1; }));
  // The insertion is asked meanwhile. Its call has raised the request once it has set the
  // result it starts from and sleeps waiting for the worker's answer.
  EXPECT_EQ(so_->BeginRemoval(-2).code(), opos::OPOS_E_ILLEGAL);  // a result that is not 0
  ASSERT_NE(so_->ResultCode(), opos::OPOS_SUCCESS);
  std::atomic<pid_t> insertion_thread{0};
  std::atomic<int> inserted{-1};
  MemberCall insertion(this, [&] {
    insertion_thread = static_cast<pid_t>(::syscall(SYS_gettid));
    inserted = so_->BeginInsertion(kBlock).ok() ? 1 : 0;
  });
  ASSERT_TRUE(WaitFor([&] {
    return so_->ResultCode() == opos::OPOS_SUCCESS && insertion_thread != 0 &&
           ThreadSleeps(insertion_thread);
  }));
  // The connection's reads go on; the next read, the worker's first poll, waits at the gate.
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.pass_status_reads = 2;
    scanner_.status_gate.notify_all();
  }
  enable.Join();
  ASSERT_TRUE(so_->DeviceEnabled());
  so_->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  ASSERT_TRUE(PumpFor([&] { return inserted != -1; })) << "the insertion was not served";
  EXPECT_EQ(inserted, 1);
  insertion.Join();
  ASSERT_TRUE(PumpFor([&] { return held_reads() == 3; })) << "no poll after the insertion";
  SetStatus(kIdle | kInTrack | kFinished | kError, 0x400);
  LetStatusGo();
  ASSERT_TRUE(PumpFor([&] { return !Of("SOError").empty(); })) << "the outcome was not told";
  EXPECT_EQ(Of("SOError"), (std::vector<std::string>{"SOError(114,10001,2)"}));
  for (const std::string& line : trace.lines()) {
    EXPECT_EQ(line.find("it is cleared and set aside"), std::string::npos) << line;
  }
}

// IQAActive goes to the driver and reads its answer; a document's image brings the results of
// both sides (19062 the front's, 19063 the back's), which the application only reads.
TEST_F(DeviceWorkerTest, ImageQualityAnalysisThroughTheDriver) {
  so_->SetPropertyNumber(19061, 1);
  EXPECT_EQ(so_->ResultCode(), opos::OPOS_SUCCESS);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.iqa_active, 1);
    scanner_.iqa_front = 71;
    scanner_.iqa_back = 42;
  }
  EXPECT_EQ(*so_->GetPropertyNumber(19061), -1);
  RunDocument(0, 0);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(10)"); }));
  EXPECT_EQ(*so_->GetPropertyNumber(19062), 71);
  EXPECT_EQ(*so_->GetPropertyNumber(19063), 42);
  so_->SetPropertyNumber(19062, 5);
  EXPECT_EQ(so_->ResultCode(), opos::OPOS_E_ILLEGAL);
  so_->SetPropertyNumber(19061, 0);
  EXPECT_EQ(*so_->GetPropertyNumber(19061), 0);
}

// The OCR settings reach the driver only inside their ranges; zones are added and cleared
// through it (fonts 0 to 3, an id that fits the driver's field), selected by id for the result
// reads; the OCR stage of a document is data event 6.
TEST_F(DeviceWorkerTest, OcrZonesAndSettingsThroughTheDriver) {
  using V = ScannerLink::OcrValue;
  struct Write {
    std::int32_t index, value, result;
    V which;
  };
  const Write writes[] = {
      {19015, 200, 0, V::kNumeric},        {19015, 256, 106, V::kNumeric},
      {19015, -1, 106, V::kNumeric},       {19016, 99, 0, V::kConfidenceLevel},
      {19016, 100, 106, V::kConfidenceLevel}, {19021, 4, 0, V::kNumericId},
      {19021, 5, 106, V::kNumericId},      {19022, 65535, 0, V::kResultPosition},
      {19022, 65536, 106, V::kResultPosition}, {19018, 1, 0, V::kActive},
      {19017, 7, 0, V::kMicrDetect},       {19020, 3, 106, V::kConfidenceResult},
  };
  for (const Write& w : writes) {
    std::int32_t before = 0;
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      before = scanner_.ocr_values[static_cast<int>(w.which)];
    }
    so_->SetPropertyNumber(w.index, w.value);
    EXPECT_EQ(so_->ResultCode(), w.result) << w.index << " " << w.value;
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.ocr_values[static_cast<int>(w.which)], w.result == 0 ? w.value : before)
        << w.index << " " << w.value;
  }
  EXPECT_EQ(*so_->GetPropertyNumber(19016), 99);
  EXPECT_EQ(*so_->GetPropertyNumber(19015), 200);
  EXPECT_FALSE(so_->GetPropertyNumber(19021).ok());  // the selector is written only

  const auto add = [&](std::int32_t font, const std::string& id) {
    return Member("OCRZoneAdd", {pc::Variant::I2(static_cast<std::int16_t>(font)),
                                 pc::Variant::Utf8(id), pc::Variant::I4(-5), pc::Variant::I4(20),
                                 pc::Variant::I4(300), pc::Variant::I4(40), pc::Variant::I2(0),
                                 pc::Variant::I4(1)});
  };
  EXPECT_EQ(add(4, "AMT"), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(add(-1, "AMT"), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(add(1, ""), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(add(1, std::string(100, 'Z')), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(add(2, "AMT"), opos::OPOS_SUCCESS);
  EXPECT_EQ(Member("OCRAZoneAdd", {pc::Variant::Utf8("PAYEE"), pc::Variant::I4(1),
                                   pc::Variant::I4(2), pc::Variant::I4(3), pc::Variant::I4(4),
                                   pc::Variant::I2(1), pc::Variant::I4(0)}),
            opos::OPOS_SUCCESS);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.zones,
              (std::vector<std::string>{"2 AMT -5 20 300 40 0 1", "0 PAYEE 1 2 3 4 1 0"}));
  }
  so_->SetPropertyString(19023, u"AMT");
  EXPECT_EQ(so_->ResultCode(), opos::OPOS_SUCCESS);
  EXPECT_EQ(Text(19019), "TEXT OF AMT");
  so_->SetPropertyString(19023, u"NONE");
  EXPECT_EQ(so_->ResultCode(), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(Member("OCRZoneClear", {pc::Variant::Utf8("NONE")}), opos::OPOS_E_FAILURE);
  EXPECT_EQ(Member("OCRAZoneClear", {pc::Variant::Utf8("PAYEE")}), opos::OPOS_SUCCESS);
  EXPECT_EQ(Member("OCRZoneClear", {pc::Variant::Utf8("")}), opos::OPOS_SUCCESS);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_TRUE(scanner_.zones.empty());
  }

  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000 | 0x20000);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(6)"); }));
}

// A card swipe (status bit 0x40000 rising) loads the tracks when MsrTracksToRead asks for any,
// and is data event 8 either way; track number n selects the driver's track n - 1, and the
// fields read are that track's.
TEST_F(DeviceWorkerTest, CardSwipeLoadsTheTracksAskedFor) {
  so_->SetPropertyNumber(19043, 3);
  so_->SetPropertyNumber(19037, 1);
  EXPECT_EQ(*so_->GetPropertyNumber(19043), 3);
  EXPECT_EQ(*so_->GetPropertyNumber(19037), 1);
  SetStatus(kIdle | 0x40000);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(8)"); }));
  so_->SetPropertyNumber(19038, 2);
  EXPECT_EQ(Text(19039), "411111111111112");
  EXPECT_EQ(Text(19046), "DOE/JOHN");
  so_->SetPropertyNumber(19038, 0);  // index -1: no track
  EXPECT_EQ(Text(19039), "[Error]");
  EXPECT_FALSE(so_->GetPropertyNumber(19038).ok());
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.msr_loads, 1);
    EXPECT_EQ(scanner_.msr_track, -1);
  }

  // With no tracks to read the swipe is still announced, and nothing is loaded.
  ASSERT_TRUE(so_->ClearOutput().ok());
  so_->SetPropertyNumber(19043, 0);
  SetStatus(kIdle);
  ASSERT_TRUE(PumpFor([&] { return *so_->GetPropertyNumber(19005) == kIdle; }));
  SetStatus(kIdle | 0x40000);
  ASSERT_TRUE(PumpFor([&] { return Of("SOData").size() == 2; }));
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_EQ(scanner_.msr_loads, 1);
}

// The endorsement settings the application changed go to the scanner before the next insertion
// or removal, once: the endorser's text after the blanks its offset takes (by the edge it is
// measured from and the flow mode), and the virtual endorsement's record with the zone's
// defaults. Nothing is sent while the status word shows a document error, and the text only to a
// scanner with an endorser; a refusal is the driver's error and is not sent again.
TEST_F(DeviceWorkerTest, EndorsementSettingsGoToTheScannerBeforeInsertionAndRemoval) {
  const auto sent = [&] {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return std::make_pair(scanner_.endorser_texts, scanner_.virtual_endorsements);
  };
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  EXPECT_TRUE(sent().first.empty());  // nothing changed yet
  EXPECT_TRUE(sent().second.empty());

  struct Case {
    std::int32_t from_trailing, leading, trailing, flow;
    std::size_t blanks;
  };
  const Case cases[] = {
      {0, 0, 1700, 1, 20},      // 80 × (4200 - 1700) / 10000
      {0, 0, 1700, 3, 30},      // held: 80 × (5500 - 1700) / 10000
      {0, 0, 1700, 8, 30},      // held with automatic release
      {1, 2500, 0, 1, 20},      // from the trailing edge: the leading-edge offset
      {1, 20000, 0, 1, 83},     // at most 10416
      {0, 0, 5000, 1, 0},       // a negative offset is no blanks
      {0, 0, INT32_MIN, 1, 255},  // the line holds 255 characters, blanks first
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.flow_mode = c.flow;
      scanner_.endorser_texts.clear();
    }
    so_->SetPropertyNumber(19067, c.from_trailing);
    so_->SetPropertyNumber(19066, c.leading);
    so_->SetPropertyNumber(19065, c.trailing);
    so_->SetPropertyString(19058, u"PAID");
    ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
    EXPECT_EQ(sent().first,
              std::vector<std::string>{(std::string(c.blanks, ' ') + "PAID").substr(0, 255)})
        << c.leading << " " << c.trailing << " " << c.flow;
  }
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  EXPECT_EQ(sent().first.size(), 1u);  // sent once
  so_->SetPropertyNumber(19065, 4200);  // no blanks from here on

  // No endorser: the text waits; a document error: nothing goes.
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.capabilities_17 = 0;
  }
  so_->SetPropertyString(19058, u"VOID");
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  EXPECT_EQ(sent().first.size(), 1u);
  SetStatus(kIdle | kError);
  ASSERT_TRUE(PumpFor([&] { return *so_->GetPropertyNumber(19005) == (kIdle | kError); }));
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.capabilities_17 = 1;
  }
  so_->SetPropertyString(19071, u"FOR DEPOSIT ONLY");
  (void)so_->BeginRemoval(1000);
  EXPECT_EQ(sent().first.size(), 1u);
  EXPECT_TRUE(sent().second.empty());

  SetStatus(kIdle);
  ASSERT_TRUE(PumpFor([&] { return *so_->GetPropertyNumber(19005) == kIdle; }));
  so_->SetPropertyNumber(19070, 1);
  (void)so_->BeginRemoval(1000);
  EXPECT_EQ(sent().first.back(), "VOID");
  EXPECT_EQ(sent().second,
            std::vector<std::string>{"1 0 1000 750 2500 1500 'FOR DEPOSIT ONLY' ocra10 10 0"});

  // A refused text is the driver's error, and is not sent again until it changes.
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.refuse_endorsement = true;
  }
  so_->SetPropertyString(19058, u"REFUSED");
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  ASSERT_TRUE(PumpFor([&] { return Seen("SOError(114,20015,1)"); }));
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  const std::vector<std::string> texts = sent().first;
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "REFUSED"), 1);
}

// The effective image options of an insertion: ImageOptions, with the post-processing bit
// unless the document is held.
TEST_F(DeviceWorkerTest, InsertionSetsTheEffectiveImageOptions) {
  so_->SetPropertyNumber(19014, 6);
  for (std::int32_t destination : {2, 0}) {
    so_->SetPropertyNumber(19030, destination);
    ASSERT_TRUE(so_->ClearInput().ok());
    SetStatus(kIdle);
    ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
    SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000);
    ASSERT_TRUE(PumpFor([&] {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      return scanner_.image_options.size() == (destination == 2 ? 1u : 2u);
    }));
  }
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_EQ(scanner_.image_options, (std::vector<std::int32_t>{6, 6 | 0x1000000}));
}

// The image at completion: a removal to the exit with the virtual endorsement on, and the
// application's ImageOptions without the post-processing bit, has the document's image read
// again once the document is complete (data event 12, before the completion's 10).
class ImageAtCompletionTest : public DeviceWorkerTest {
 protected:
  static constexpr std::int32_t kImageRead = kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000;
  void Endorsing(std::int32_t destination, std::int32_t virtual_active, std::int32_t options) {
    so_->SetPropertyNumber(19030, destination);
    so_->SetPropertyNumber(19070, virtual_active);
    so_->SetPropertyNumber(19014, options);
  }
  // A document inserted and read up to its image (data event 1), not yet complete.
  void ReadToTheImage() {
    const std::size_t before = Count("SOData(1)");
    ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
    SetStatus(kImageRead);
    ASSERT_TRUE(PumpFor([&] { return Count("SOData(1)") > before; }));
  }
  // A fresh object and control object over the idle scanner, which `prepare` sets up first.
  void Reopen(const std::function<void(ScriptedLink::Scanner&)>& prepare) {
    control_ = pc::ComObject<FakeControl<>>::Create();
    TearDown();
    SetStatus(kIdle);
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      prepare(scanner_);
    }
    SetUp();
  }
  std::size_t Count(const std::string& text) {
    const std::vector<std::string> t = control_->texts();
    return static_cast<std::size_t>(std::count(t.begin(), t.end(), text));
  }
  int Fetches() {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return scanner_.fetches;
  }
  // The image the scanner hands out by SI_GET_IMG.
  std::vector<std::uint8_t> FetchedImage() {
    ScriptedLink link(&scanner_);
    auto image = link.StoredImage(-1, false, 0);
    EXPECT_TRUE(image.ok());
    return image.ok() ? *image : std::vector<std::uint8_t>{};
  }
};

// The fetch runs on the worker with the JPEG settings written first and transfer busy for its
// length (a ClearOutput meanwhile waits for it), asks for the current document (-1) with the
// effective image options, and its image is the one ImageData and ImageSize publish with data
// event 12. The flag is used up: the next document, completed by the scanner, reads no image.
TEST_F(ImageAtCompletionTest, RemovalToTheExitReadsTheEndorsedImageBeforeTheCompletion) {
  Endorsing(0, 1, 6);
  ReadToTheImage();
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.hold_fetch = true;
    scanner_.jpeg_written.clear();
  }
  win::ScopedTraceCapture trace;
  std::atomic<bool> removed{false};
  MemberCall removal(this, [&] { removed = so_->BeginRemoval(kBlock).ok(); });
  ASSERT_TRUE(PumpFor([&] { return Fetches() == 1; }));
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_EQ(scanner_.jpeg_written.size(), 1u);  // before the fetch
    EXPECT_EQ(scanner_.image_asked, (std::vector<std::int32_t>{-1}));
    EXPECT_EQ(scanner_.fetch_options, (std::vector<std::int32_t>{6 | 0x1000000}));
  }
  std::atomic<bool> cleared{false};
  MemberCall clear(this, [&] { cleared = so_->ClearOutput().ok(); });
  EXPECT_TRUE(PumpFor([&] {
    for (const std::string& l : trace.lines()) {
      if (l.find("WaitForTransferIdle: waiting for the image transfer to end") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_FALSE(cleared);
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.hold_fetch = false;
    scanner_.fetch_gate.notify_all();
  }
  ASSERT_TRUE(PumpFor([&] { return Count("SOData(10)") == 1; }));
  removal.Join();
  clear.Join();
  EXPECT_TRUE(removed);
  EXPECT_TRUE(cleared);
  EXPECT_EQ(Of("SOData"),
            (std::vector<std::string>{"SOData(0)", "SOData(1)", "SOData(12)", "SOData(10)"}));
  EXPECT_TRUE(Of("SOError").empty());
  const std::vector<std::uint8_t> expected = FetchedImage();
  EXPECT_EQ(*so_->GetPropertyNumber(19002), static_cast<std::int32_t>(expected.size()));
  const win::RegisteredBuffer published =
      win::FindBuffer(static_cast<std::uint32_t>(*so_->GetPropertyNumber(19001)), expected.size());
  ASSERT_NE(published.data, nullptr);
  EXPECT_EQ(std::memcmp(published.data, expected.data(), expected.size()), 0);

  SetStatus(kIdle);  // the scanner has let the document go
  ASSERT_TRUE(PumpFor([&] { return *so_->GetPropertyNumber(19005) == kIdle; }));
  RunDocument(0, 0);
  ASSERT_TRUE(PumpFor([&] { return Count("SOData(10)") == 2; }));
  EXPECT_EQ(Count("SOData(12)"), 1u);
  EXPECT_EQ(Fetches(), 2);  // the one above and FetchedImage's, none for the second document
}

// Each of the three conditions the removal checks, and an insertion after a removal (which
// clears the flag again), leave the completion without a fetch and without data event 12.
TEST_F(ImageAtCompletionTest, OnlyARemovalToTheExitWithTheVirtualEndorsementReadsIt) {
  struct Case {
    const char* name;
    std::int32_t destination, virtual_active, options;
    bool insertion_after_removal;
    bool reads;
  };
  const Case cases[] = {
      {"exit, endorsing, plain options", 0, 1, 6, false, true},
      {"to the other pocket", 1, 1, 6, false, false},
      {"no virtual endorsement", 0, 0, 6, false, false},
      {"post-processing asked for", 0, 1, 6 | 0x1000000, false, false},
      {"an insertion after the removal", 0, 1, 6, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reopen([](ScriptedLink::Scanner& s) { s.fetches = 0; });
    Endorsing(c.destination, c.virtual_active, c.options);
    if (c.insertion_after_removal) {
      // No document yet: the removal sets the flag and completes nothing; the insertion clears
      // it, and the document then completes by the scanner's own report.
      ASSERT_TRUE(so_->BeginRemoval(kBlock).ok());
      RunDocument(0, 0);
    } else {
      ReadToTheImage();
      ASSERT_TRUE(so_->BeginRemoval(kBlock).ok());
    }
    ASSERT_TRUE(PumpFor([&] { return Count("SOData(10)") == 1; }));
    EXPECT_EQ(Count("SOData(12)"), c.reads ? 1u : 0u);
    EXPECT_EQ(Fetches(), c.reads ? 1 : 0);
  }
}

// A failed fetch: the trace line with the document's IRN, no data event 12, the document still
// completes (10), then the driver's error; a lost link (20033) goes on to the reconnection
// after the completion, with the device still enabled.
TEST_F(ImageAtCompletionTest, FailedFetchStillCompletesTheDocument) {
  struct Case {
    std::int32_t code;
    const char* error;
    bool reconnects;
  };
  const Case cases[] = {{209, "SOError(114,20015,1)", false}, {20033, "SOError(114,20033,1)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Reopen([&](ScriptedLink::Scanner& s) {
      s.connects = 0;
      s.fail_fetch_with = c.code;
      s.irn = "IRN0000777";
    });
    Endorsing(0, 1, 6);
    ReadToTheImage();
    win::ScopedTraceCapture trace;
    (void)so_->BeginRemoval(1000);  // a lost link ends the removal with the device's error
    ASSERT_TRUE(PumpFor([&] { return Count(c.error) == 1 && Count("SOData(10)") == 1; }));
    EXPECT_EQ(Count("SOData(12)"), 0u);
    const std::vector<std::string> calls = control_->texts();
    const auto completion = std::find(calls.begin(), calls.end(), "SOData(10)");
    EXPECT_LT(completion - calls.begin(),
              std::find(calls.begin(), calls.end(), c.error) - calls.begin());
    char rc[48];
    std::snprintf(rc, sizeof rc, " of DAZIDUZDevice, rc=0x%x", static_cast<unsigned>(c.code));
    const std::vector<std::string> lines = trace.lines();
    const auto traced = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find("IRN0000777: Assertion failed at line ") != std::string::npos &&
             l.find(rc) != std::string::npos;
    });
    EXPECT_NE(traced, lines.end());
    if (c.reconnects) {
      EXPECT_TRUE(PumpFor([&] {
        std::lock_guard<std::mutex> lock(scanner_.mu);
        return scanner_.connects == 3;  // the reconnection, then the worker's connect and run
      }));
      EXPECT_TRUE(PumpFor([&] { return Count("SOStatusUpdate(3)") > 0; }));
    }
    EXPECT_TRUE(so_->DeviceEnabled());
  }
}

class ScanningModeTest : public DeviceWorkerTest {
 protected:
  int GoReadies() {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return scanner_.go_ready;
  }
  std::size_t Count(const std::string& text) {
    const std::vector<std::string> t = control_->texts();
    return static_cast<std::size_t>(std::count(t.begin(), t.end(), text));
  }
  // One document read whole: its code line, IRN and image, then finished in one status word.
  void Feed(int n) {
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.code_line = "T021000021T 55500" + std::to_string(1000 + n) + "O 0101";
      scanner_.irn = "IRN" + std::to_string(1000 + n);
      scanner_.image = std::vector<std::uint8_t>(static_cast<std::size_t>(10 + n), 0x11);
    }
    const std::size_t before = Count("SOData(10)");
    SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000 | kFinished);
    ASSERT_TRUE(PumpFor([&] { return Count("SOData(10)") > before; })) << n;
  }
};

TEST_F(ScanningModeTest, ModeTwoQueuesEachDocumentAndFeedsTheNext) {
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.capabilities_18 = 0x20;
  }
  so_->SetPropertyNumber(19050, 2);
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  const int first = GoReadies();
  for (int n = 1; n <= 3; ++n) Feed(n);
  ASSERT_TRUE(PumpFor([&] { return Count("SOData(11)") == 3; }));
  EXPECT_EQ(GoReadies(), first + 3);  // each completion fed the next document
  EXPECT_EQ(Of("SOData"), (std::vector<std::string>{"SOData(9)", "SOData(10)", "SOData(11)",
                                                    "SOData(9)", "SOData(10)", "SOData(11)",
                                                    "SOData(9)", "SOData(10)", "SOData(11)"}));
  EXPECT_EQ(*so_->GetPropertyNumber(19068), 3);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_NE(*so_->GetPropertyNumber(19001), 0) << n;
    EXPECT_EQ(Text(opos::PIDX_MICR_AccountNumber), "55500" + std::to_string(1000 + n));
    EXPECT_EQ(Text(19003), "IRN" + std::to_string(1000 + n));
    EXPECT_EQ(*so_->GetPropertyNumber(19002), 10 + n);
  }
  // After EndInsertion the document in the track is the last: no feed after it.
  pc::Variant rc;
  ASSERT_EQ(pc::InvokeByName(so_.get(), "EndInsertion", pc::DISPATCH_METHOD, {}, &rc), pc::S_OK);
  Feed(4);
  EXPECT_EQ(GoReadies(), first + 3);
  so_->SetPropertyNumber(19068, 9);
  EXPECT_EQ(so_->ResultCode(), opos::OPOS_E_ILLEGAL);
  EXPECT_TRUE(Of("SOError").empty());
}

TEST_F(ScanningModeTest, FullQueueHoldsTheFeedUntilTheApplicationTakesADocument) {
  so_->SetPropertyNumber(19050, 2);
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  const int first = GoReadies();
  for (int n = 1; n <= 64; ++n) Feed(n);
  EXPECT_EQ(GoReadies(), first + 63);  // the 64th completion found the queue full
  (void)so_->GetPropertyNumber(19001);  // takes the first document
  EXPECT_EQ(Text(19003), "IRN1001");
  ASSERT_TRUE(PumpFor([&] { return GoReadies() == first + 64; }));
  Feed(65);
  EXPECT_EQ(*so_->GetPropertyNumber(19068), 65);
}

// ScanningMode 5 feeds the next document only for a BeginInsertion made while the current one
// was read; the queued document stays for the application.
TEST_F(ScanningModeTest, ModeFiveFeedsOnlyForAnInsertion) {
  so_->SetPropertyNumber(19050, 5);
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  const int first = GoReadies();
  Feed(1);
  EXPECT_EQ(GoReadies(), first);  // no insertion asked for: no feed
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  ASSERT_EQ(GoReadies(), first + 1);
  // An insertion asked for while the document is in the track waits for its completion.
  SetStatus(kIdle | kInTrack | 0x1000);
  ASSERT_TRUE(PumpFor([&] { return *so_->GetPropertyNumber(19005) == (kIdle | kInTrack | 0x1000); }));
  std::atomic<bool> inserted{false};
  win::ScopedTraceCapture trace;
  std::thread insertion([&] { inserted = so_->BeginInsertion(kBlock).ok(); });
  // The document is finished only once the worker holds the insertion as waiting for it.
  const bool waiting = PumpFor([&] {
    const std::vector<std::string> lines = trace.lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("InsertionRequest: waits for the completion") != std::string::npos;
    });
  });
  if (waiting) Feed(2);
  insertion.join();
  ASSERT_TRUE(waiting) << "the insertion never waited for the document";
  EXPECT_TRUE(inserted);
  EXPECT_EQ(GoReadies(), first + 2);
  (void)so_->GetPropertyNumber(19001);
  EXPECT_EQ(Text(19003), "IRN1002");
  EXPECT_EQ(Count("SOData(9)"), 2u);
}

// The per-document image thread (AutoGet with the fast image transfer): the image is read on a
// thread of its own while the worker goes on; its data event keeps its place among the worker's
// on the creating thread, and the document completes once the image is in.
class ImageThreadTest : public DeviceWorkerTest {
 protected:
  // A check inserted with AutoGet whose image read has started and is held at the gate.
  void StartHeldRead() {
    {
      std::lock_guard<std::mutex> lock(scanner_.mu);
      scanner_.fast_transfer = true;
      scanner_.hold_fast = true;
      scanner_.code_line = "T021000021T 123456789O 0101";
    }
    so_->SetPropertyNumber(19014, 0x7);  // ImageOptions with AutoGet
    ASSERT_EQ(so_->ResultCode(), opos::OPOS_SUCCESS);
    ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
    SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000);
    ASSERT_TRUE(PumpFor([&] { return Reads() == 1 && Seen("SOData(0)"); }));
  }
  int Reads() {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    return scanner_.fast_reads;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.hold_fast = false;
    scanner_.fast_gate.notify_all();
  }
};

TEST_F(ImageThreadTest, ImageIsReadBesideTheWorkerAndItsEventKeepsItsPlace) {
  StartHeldRead();
  // While the read is held the worker still polls: the card swiped now is reported, and the
  // finished document waits for its image.
  SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000 | kFinished | 0x40000);
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(8)"); }));
  EXPECT_FALSE(Seen("SOData(10)"));
  EXPECT_FALSE(Seen("SOData(2)"));
  OpenGate();
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(10)"); }));

  EXPECT_EQ(Of("SOData"),
            (std::vector<std::string>{"SOData(0)", "SOData(8)", "SOData(2)", "SOData(10)"}));
  for (const Call& c : control_->calls()) EXPECT_EQ(c.thread, std::this_thread::get_id()) << c.text;
  EXPECT_EQ(*so_->GetPropertyNumber(19002), 55);  // ImageSize: the fast image
  EXPECT_EQ(Text(19003), "IRN0001");
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_EQ(scanner_.fast_options, (std::vector<std::int32_t>{0x7 | 0x1000000}));
  EXPECT_TRUE(scanner_.image_options.empty());  // the ordinary image read was not made
  EXPECT_EQ(scanner_.jpeg_written.size(), 1u);
  EXPECT_EQ(scanner_.registered, 1);
  EXPECT_EQ(scanner_.unregistered, 1);
}

// A failed read is the driver's error event (its code mapped, locus 1), and the document still
// completes, without an image, instead of waiting for one that never comes.
TEST_F(ImageThreadTest, FailedReadIsTheDriversErrorAndTheDocumentStillCompletes) {
  StartHeldRead();
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.fail_fast_with = 209;
  }
  SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000 | kFinished);
  OpenGate();
  ASSERT_TRUE(PumpFor([&] { return Seen("SOData(10)"); }));
  EXPECT_EQ(Of("SOError"), (std::vector<std::string>{"SOError(114,20015,1)"}));
  EXPECT_EQ(Of("SOData"), (std::vector<std::string>{"SOData(0)", "SOData(10)"}));
  // The worker went on: the next document is read as the first was.
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.fail_fast_with = 0;
  }
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000 | kFinished);
  ASSERT_TRUE(PumpFor([&] { return Of("SOData").size() == 5; }));
  EXPECT_EQ(Of("SOData"), (std::vector<std::string>{"SOData(0)", "SOData(10)", "SOData(0)",
                                                    "SOData(2)", "SOData(10)"}));
}

// ClearInput while the image is still being read: the document is dropped, and the image that
// arrives afterwards belongs to nobody (no event, no error), even when the next document has
// started meanwhile: it never becomes the next document's image.
TEST_F(ImageThreadTest, ClearInputDropsTheImageStillBeingRead) {
  StartHeldRead();
  ASSERT_TRUE(so_->ClearInput().ok());
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    scanner_.next_fast_images = {std::vector<std::uint8_t>(31, 0x31),   // the held read's
                                 std::vector<std::uint8_t>(77, 0x77)};  // the next document's
  }
  SetStatus(kIdle);
  ASSERT_TRUE(so_->BeginInsertion(kBlock).ok());
  // The next document reaches its image step while the first read is still held.
  SetStatus(kIdle | kInTrack | 0x1000 | 0x2000 | 0x8000 | kFinished);
  const auto data_zero = [&] {
    const std::vector<std::string> data = Of("SOData");
    return std::count(data.begin(), data.end(), "SOData(0)");
  };
  ASSERT_TRUE(PumpFor([&] { return data_zero() == 2; }));
  OpenGate();
  const auto completions = [&] {
    const std::vector<std::string> data = Of("SOData");
    return std::count(data.begin(), data.end(), "SOData(10)");
  };
  ASSERT_TRUE(PumpFor([&] { return completions() == 2; }));
  EXPECT_EQ(Of("SOData"), (std::vector<std::string>{"SOData(0)", "SOData(10)", "SOData(0)",
                                                    "SOData(2)", "SOData(10)"}));
  EXPECT_EQ(*so_->GetPropertyNumber(19002), 77);
  EXPECT_TRUE(Of("SOError").empty());
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_EQ(scanner_.fast_reads, 2);
}

// Letting go of the object while it is enabled and its image thread is still reading: the last
// release closes the object before any of it is destroyed, so the read ends as at a close and
// the worker and the image thread have ended (and left the interface cache) first.
TEST_F(ImageThreadTest, LastReleaseWhileEnabledEndsTheThreadsFirst) {
  StartHeldRead();
  so_ = nullptr;
  std::lock_guard<std::mutex> lock(scanner_.mu);
  EXPECT_TRUE(scanner_.reset_while_reading);
  EXPECT_EQ(scanner_.fast_reads_ended, 1);
  EXPECT_EQ(scanner_.unregistered, 1);
}

// Closing while the image is read: the close waits for the image thread, which has ended (and
// left the interface cache) by the time CloseService returns; the object then goes away.
TEST_F(ImageThreadTest, CloseWaitsForTheImageThread) {
  StartHeldRead();
  ASSERT_TRUE(so_->CloseService().ok());
  {
    std::lock_guard<std::mutex> lock(scanner_.mu);
    EXPECT_TRUE(scanner_.reset_while_reading);  // the read was still held when the close came
    EXPECT_EQ(scanner_.fast_reads_ended, 1);
    EXPECT_EQ(scanner_.unregistered, 1);
  }
  so_ = nullptr;
}

}  // namespace
}  // namespace KVXSO::testing
