// A simulated newer-family scanner at the USB level, and a simulated bus that carries it behind
// the USB seam (platform/devices/usb.h).
//
// The scanner has the two bulk command endpoints 0x01/0x81, and in application mode with
// alternate setting 1 the four isochronous data endpoints 0x82..0x88. It reads command frames as
// the real one does (start byte, length, checksum; a broken frame gets no reply), answers the
// agent's local sub-commands (command 0x0A), the memory read (0x35) and whatever scanner commands
// a test scripts. It starts in boot-loader mode (0xBB) or application mode (0xFF); releasing the
// front end's CPU after a code load makes it leave the bus and come back in the mode the code
// selects (re-enumeration).
//
// Faults are counted: each armed fault applies to the next replies, one per reply.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/usb.h"
#include "platform/win/clock.h"

namespace sim::usbscanner {

inline constexpr std::uint8_t kModeBootLoader = 0xBB;
inline constexpr std::uint8_t kModeApplication = 0xFF;
inline constexpr std::uint8_t kLocalCommand = 0x0A;
inline constexpr std::uint8_t kMemoryReadCommand = 0x35;
inline constexpr std::uint32_t kMemorySize = 0x8000;
inline constexpr std::uint32_t kWritableStart = 0x3000;
// A local reply travels in one 64-byte packet: a frame of at most 58 data bytes.
inline constexpr std::size_t kMaxLocalReplyData = 58;
// Reply code of a refused or unknown request.
inline constexpr std::uint8_t kRefused = 0xDC;

struct Identity {
  std::string path = "usb:sim-1";
  std::uint16_t vendor_id = 0x0E1A;
  std::uint16_t product_id = 0x0005;
  std::uint16_t release = 0x0100;
  std::uint8_t model = 1;
  std::string serial = "KX0000000001";  // at most 13 characters (record bytes 22-34)
  std::uint32_t firmware_version = 0x07021300;
  std::uint8_t fpga_version = 0x66;
  std::uint8_t board = 0x05;
};

struct Faults {
  int drop_replies = 0;  // reply never sent
  int late_replies = 0;  // reply sent after late_by
  std::chrono::milliseconds late_by{600};
  int wrong_id_echo = 0;       // id echo off by one
  int wrong_command_echo = 0;  // the echo names another command (a reply to another request)
  int long_length = 0;         // the length byte announces 40 bytes more than the frame carries
  int bad_checksum = 0;        // checksum's low byte flipped
  int error_replies = 0;       // reply code error_code, no data
  std::uint8_t error_code = 0xD3;
  bool remove_on_next_command = false;  // leaves the bus instead of answering
  // Leaves the bus as the first frame of this scanner command arrives, before it answers (the
  // cable pulled as the scanner starts on it: a document being moved stops where it is).
  std::optional<std::uint8_t> remove_on_command = std::nullopt;
  // Bulk endpoints: a write refused with a stall (nothing taken), a write that takes only the
  // first half of the frame (which the firmware then drops as broken), a read refused with a
  // stall when a reply waits (the reply stays for a later read).
  int stall_writes = 0;
  int short_writes = 0;
  int stall_reads = 0;
  // Isochronous endpoints: packets lost on the way (their bytes never arrive; the host sees
  // the packet with an error status and no length).
  int lost_iso_packets = 0;
  // Port resets refused with a stall.
  int stall_port_resets = 0;
  // Replies to one scanner command (its command byte) that carry error_code and no data, while
  // the other commands are served: the firmware refusing that request for a while.
  std::optional<std::uint8_t> refuse_command = std::nullopt;
  int refused_replies = 0;

  // These stay until the test sets other faults (none is counted down).
  // A scanner that stays on the bus and stops answering: its command endpoint takes every frame
  // and the firmware does nothing with it and sends no reply, for every command (the agent's own
  // local commands and status polls included: the document stops where it is), or for one
  // scanner command only (`unanswered_command`, e.g. never a condition clear).
  bool silent = false;
  std::optional<std::uint8_t> unanswered_command = std::nullopt;
  // Every reply is ready only this long after the command (0: on time). The reply waits in the
  // FIFO meanwhile, so a host that gave up reads it later as a stale one.
  std::chrono::milliseconds every_reply_late{0};
  // A scanner command is served only at its n-th frame in a row (the same command with the same
  // data, whatever the write id; the agent's local commands between them do not count): the
  // frames before it are dropped unanswered, and the frame after a served one counts from 1
  // again. 0 or 1: every frame is served.
  int answers_at_try = 0;
};

// How long the scanner takes. A command keeps it busy for its busy period: its reply is ready
// only then, and the command endpoint takes no further frame before (the host's write waits
// or times out). During the start-up window after it arrives on the bus the firmware answers
// only status (0x22) and ping (0x7F) of the scanner commands, refusing the others with 0xD3,
// and its status record does not report ready. Times run on platform::win::CurrentClock(), so
// that a test with a simulated clock never sleeps. The defaults are a device's: a command takes
// a millisecond, and the firmware needs a quarter of a second after arriving before it serves
// more than status and ping; a test that wants the scanner at once sets them to 0.
struct Timing {
  std::chrono::milliseconds command_busy{1};
  std::map<std::uint8_t, std::chrono::milliseconds> busy_for;  // by command byte
  std::chrono::milliseconds startup_window{250};

  // No busy period and no start-up window.
  static Timing Instant() {
    Timing t;
    t.command_busy = std::chrono::milliseconds(0);
    t.startup_window = std::chrono::milliseconds(0);
    return t;
  }
};

// The scanner's FIFOs: replies waiting to be read on 0x81 (a full FIFO holds off further
// commands) and bytes waiting on each data endpoint (beyond it, stream bytes are lost).
inline constexpr std::size_t kReplyFifo = 2;
inline constexpr std::size_t kStreamFifo = 32u << 20;

// Bytes put on a data endpoint (index 0..3) when a phase begins.
struct StreamChunk {
  int endpoint = 0;
  std::vector<std::uint8_t> bytes;
};

// One step of a document as the scanner reports it in its status record. A phase is shown
// until all its gates are met (local sub-command 18 or 21 with the given value arrived since
// it began; the given data endpoints were stopped by the host; its data was read), then for
// `polls` more status reads; then the next one begins. The last phase of a document stays until
// the next document is queued.
struct Phase {
  std::uint32_t s = 0;
  std::uint16_t line = 0;
  std::vector<StreamChunk> data;
  int polls = 1;
  int until_sub18 = -1;
  int until_sub21 = -1;
  unsigned until_stopped = 0;  // bit i: endpoint index i aborted
  bool until_drained = false;
  // The status word (command 0x22) through the phase: bits raised when it begins, which stay
  // until the host clears their condition (code line and image ready, done), and bits shown
  // only while it is current (a document in the track, images fetchable).
  std::uint32_t raises = 0;
  std::uint32_t shows = 0;
};

// Bits of the status word (command 0x22).
inline constexpr std::uint32_t kWordPowerUp = 0x10;   // condition 1, until acknowledged
inline constexpr std::uint32_t kWordWarmedUp = 0x80;  // the firmware is past its start-up
inline constexpr std::uint32_t kWordCodeLineReady = 0x1000;
inline constexpr std::uint32_t kWordImagesFetchable = 0x2000;
inline constexpr std::uint32_t kWordImageReady = 0x8000;
inline constexpr std::uint32_t kWordInTrack = 0x1000000 | (2u << 26);  // state code 2
inline constexpr std::uint32_t kWordDone = 0x2000000;                  // condition 4

// A document that jams in the track: when phase `at_phase` would begin, the transport stops. The
// streams of that phase and the later ones are never sent (what is still in the FIFOs is lost
// with the stop), the document ends at once with the model's last phase, and the status word
// shows the error bit (0x40, the error flags `error_flags`) and done, with the document still in
// the track, until the track is cleared (SimScanner::ClearJam). The error-detail query answers
// `detail` for module `module`. A jam at the pick (phase 0) strikes as the check is taken in,
// once the host has started the document (when phase 1 would begin): a record that kept showing
// the start of a stuck document would have the host start it again and again.
struct Jam {
  std::size_t at_phase = 1;
  std::uint16_t error_flags = 0x400;  // the document's feed failed
  std::uint8_t module = 58;
  std::uint16_t detail = 3;
};

// A fault the scanner finds in a document it goes on transporting (two checks fed together, a
// feed that went wrong, an image it lost): when phase `at_phase` begins, `error_flags` join the
// status word's error flags (error bit 0x40 with them) and the error-detail query answers
// `detail` for module `module`. The document runs to its end like any other, where done shows
// with the flags. The flags and the detail are the document's: they go when the next document
// is fed (or the track is cleared).
struct DocumentFault {
  std::size_t at_phase = 0;
  std::uint16_t error_flags = 0;
  std::uint8_t module = 58;
  std::uint16_t detail = 0;
};

struct SimDocument {
  std::uint8_t option = 0;
  std::vector<Phase> phases;
  std::optional<Jam> jam;
  std::vector<DocumentFault> faults;
  // The scanner leaves the bus when this phase begins (its cable pulled at that moment): the
  // next command written to it finds it gone.
  std::optional<std::size_t> removed_at_phase;
  // The scanner leaves the bus as the first frame of scanner command `command` arrives once
  // phase `from_phase` has begun (the cable pulled as the scanner starts on that command, at
  // that point of the document), before it answers.
  struct CommandRemoval {
    std::size_t from_phase = 0;
    std::uint8_t command = 0;
  };
  std::optional<CommandRemoval> removed_at_command;
};

// The franker's answer to one exchange of local sub-command 22: its flags and answer bytes.
struct FrankerAnswer {
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> bytes;
};

// One franker frame as received: v and the print bytes.
struct FrankerFrame {
  std::uint8_t v = 0;
  std::vector<std::uint8_t> bytes;
};

class SimUsbBus;

class SimScanner {
 public:
  using CommandHandler = std::function<std::vector<std::uint8_t>(
      const std::vector<std::uint8_t>& data, std::uint8_t* reply_code)>;

  explicit SimScanner(Identity identity, std::uint8_t mode = kModeApplication);

  const Identity& identity() const { return identity_; }
  std::uint8_t mode() const;
  bool fpga_configured() const;
  bool removed() const;

  void set_faults(const Faults& f);
  // The faults still armed: the counted ones as far as replies have used them up.
  Faults faults() const;
  void set_timing(const Timing& t);
  Timing timing() const;
  // Stream bytes lost because the endpoint's FIFO was full.
  std::size_t stream_overrun(int index) const;
  // A scanner command's answer (reply data; `reply_code` starts at 0x10).
  void Script(std::uint8_t command, CommandHandler handler);

  // Device memory and registers as the firmware sees them.
  std::vector<std::uint8_t> Memory(std::uint32_t address, std::uint32_t count) const;
  void SetMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  std::uint8_t Register(std::uint8_t r) const;
  void SetRegister(std::uint8_t r, std::uint8_t value);
  // The hardware configuration record's byte `n` (component n of the component list).
  void SetHardwareByte(std::size_t n, std::uint8_t value);

  // Bytes offered on data endpoint index 0..3 (isochronous packets of 512 bytes).
  void QueueStream(int index, const std::vector<std::uint8_t>& bytes);
  std::size_t stream_backlog(int index) const;
  // Reads of the host waiting at an endpoint for their bytes (0x81, or a data endpoint
  // 0x82..0x88): a test waits for a reader to be in place before it acts on it.
  int waiting_reads(std::uint8_t endpoint) const;

  // Status record (local sub-command 3). The scanner reports ready (bit 6 of byte 7) in
  // application mode unless told otherwise; the event bits 4 (document), 5 (feed) and 7
  // (restarted) of byte 7 are raised by a test and acknowledged by sub-command 21 with 0x40,
  // 0x20 (and 0x80 is cleared once read).
  void set_reports_ready(bool ready);
  // Whether a document is jammed in the track; clearing the track takes it out and clears the
  // error flags and the jam's detail. The person's hand takes out a document left in the track
  // by a removal too (below).
  bool jammed() const;
  void ClearJam();
  // A removal (the scanner leaves the bus: its cable or its power) stops the transport where it
  // is, as a real one stops: a document not yet out of the track stays in it as paper, and its
  // scan is dropped (what it had not sent is lost; the host that comes back has no record of
  // it). Back on the bus, the status word shows a document in the track and no further document
  // is fed until it is moved out: the move command (0x4E) takes it to the exit, or the person
  // takes it out (ClearJam). A jammed document cannot be moved: the move is refused (0xD3) and
  // the document stays. Whether paper lies in the track (left by a removal, or jammed).
  bool document_in_track() const;
  void RaiseStatusEvents(std::uint8_t bits);
  // The documents the scanner feeds, one after the other.
  void QueueDocument(SimDocument document);
  std::size_t documents_begun() const;
  // The phase of the current document being shown (0 before the first document).
  std::size_t phase() const;
  // Local sub-commands received with their data (sub-command number first), in order.
  std::vector<std::vector<std::uint8_t>> local_commands() const;

  // What a calibration pulse puts on the streams: a rising bit 0 of register 20 (front), 29
  // (back) or 18 (MICR) queues these bytes on the endpoint given (nothing when empty).
  struct Calibration {
    int endpoint = -1;
    std::vector<std::uint8_t> bytes;
  };
  void set_calibration(std::uint8_t control_register, Calibration c);

  // Franker: answers to the next exchanges (an exchange with none left answers XON), the
  // reply code of the first (0x10 or 0xE1), and the frames received.
  void QueueFrankerAnswers(const std::vector<FrankerAnswer>& answers);
  void set_franker_reply_code(std::uint8_t code);
  std::vector<FrankerFrame> franker_frames() const;
  // Indicator keys received with command 0x30, in order.
  std::vector<std::uint16_t> indicator_keys() const;

  // The firmware's own answers to the newer driver's commands (a scripted command takes
  // precedence): status 0x22 (version, status word of the conditions, counts, extended status),
  // set and clear of a condition 0x14/0x15 (codes 1-6 and the outcome codes 11-14), error
  // details 0x48, self test 0x49, move document 0x4E, endorser 0x6B-0x6E, configuration records
  // 0x40/0x41. The status word's condition bits; the condition codes received (0x14 and 0x15
  // alike, in order); the endorser's print data (word offset, count, glyphs of each 0x6B).
  std::uint32_t status_conditions() const;
  std::vector<std::uint8_t> condition_codes() const;
  std::vector<std::uint8_t> endorser_data() const;
  void set_extended_status(std::uint32_t bits);
  // The status record's image count (bytes 7-8) and error flags (bytes 9-10; the status word
  // shows 0x40 while they are not 0).
  void set_status_counts(std::uint16_t image_count, std::uint16_t error_flags);
  // The endorser's dot count that command 0x6D answers (command 0x6C sets it back to 0).
  void set_dot_count(std::uint32_t dots);
  // The detail code command 0x48 answers for a module.
  void set_error_detail(std::uint8_t module, std::uint16_t code);
  void SetConfigRecord(std::uint16_t key, const std::vector<std::uint8_t>& value);
  // A card swiped through the stripe reader: the raw bits of tracks 1-3 (empty: nothing on that
  // track; see card_stripe.h). Status bit 0x40000 shows it until condition 5 is cleared; command
  // 0x59 (track bit 1, 2 or 4, then 0x11) answers the track bit, 0x11, the length and the bits.
  void SwipeCard(std::vector<std::vector<std::uint8_t>> tracks);
  // Stripe reads (command 0x59) answered so far.
  int stripe_reads() const;

  // Every frame the scanner received, in order (command frames as sent).
  std::vector<std::vector<std::uint8_t>> received() const;
  // A test's eye on the command endpoint: called with the command byte of each frame written to
  // it while the scanner is on the bus, on the writer's thread, before the scanner takes the
  // frame. The watcher may change the faults or take the scanner off the bus (the frame then
  // finds it gone, as with remove_on_command); it must not wait for the writer. Empty: none.
  void set_frame_watcher(std::function<void(std::uint8_t command)> watcher);
  // The command byte of each frame the host wrote to the scanner while it was off the bus (to a
  // handle of it that the removal left dead), in order.
  std::vector<std::uint8_t> away_commands() const;
  // How many writes reached the command endpoint (counted also without the log).
  std::uint64_t frames_received() const;
  // Whether frames, local sub-commands and franker frames are kept for the accessors (on by
  // default; a long run turns it off so that the scanner's memory does not grow).
  void set_keep_log(bool keep);
  // Bytes of the FPGA image received since the last start (sub-commands 1 and 2).
  std::vector<std::uint8_t> fpga_image() const;
  // Code bytes written through the control endpoint while the CPU was held, by address.
  std::map<std::uint16_t, std::vector<std::uint8_t>> loaded_code() const;
  // What the next code load into the boot loader starts: the mode and the firmware version it
  // reports. (A code load into the application always brings the boot loader back.)
  void set_after_load(std::uint8_t mode, std::uint32_t firmware_version);

 private:
  friend class SimUsbBus;
  friend class SimUsbDevice;

  // Bus side.
  platform::devices::usb::UsbResult WriteOut(std::span<const std::uint8_t> bytes,
                                             std::uint32_t timeout_ms, std::size_t* written);
  void HandleOut(std::unique_lock<std::mutex>& l, const std::vector<std::uint8_t>& frame);
  std::vector<std::uint8_t> BuiltIn(std::uint8_t command, const std::vector<std::uint8_t>& data,
                                    std::uint8_t* code);
  std::vector<std::uint8_t> StatusReply() const;
  void AddToStream(int index, const std::vector<std::uint8_t>& bytes);
  bool starting() const;
  platform::devices::usb::UsbResult ReadIn(std::span<std::uint8_t> buffer, std::uint32_t timeout_ms,
                                           std::size_t* got);
  platform::devices::usb::UsbResult ReadStream(int index, std::span<std::uint8_t> buffer,
                                               std::uint32_t timeout_ms,
                                               std::vector<platform::devices::usb::IsoPacket>* p);
  platform::devices::usb::UsbResult Control(const platform::devices::usb::ControlRequest& r,
                                            std::span<const std::uint8_t> data, bool* reenumerate);
  void Abort(std::uint8_t endpoint);
  void MarkRemoved(bool removed);
  void ForgetDocumentFlags();
  bool alt_setting_one() const;
  void set_alt_setting(int s);

  std::vector<std::uint8_t> LocalReply(const std::vector<std::uint8_t>& data, std::uint8_t* code);
  std::vector<std::uint8_t> StatusRecord();
  void BeginPhase();
  bool PhaseGatesMet() const;
  void WriteRegister(std::uint8_t r, std::uint8_t value);
  std::vector<std::uint8_t> InfoRecord() const;
  std::vector<std::uint8_t> HardwareRecord() const;

  Identity identity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint8_t mode_;
  int alt_ = 0;
  bool removed_ = false;
  std::uint64_t generation_ = 0;  // bumped when it leaves the bus: old handles go dead
  std::uint64_t aborts_[5] = {};  // per data endpoint index 0..3, and 4 for 0x81
  int waiting_[5] = {};           // reads waiting, indexed as aborts_
  bool fpga_configured_ = false;
  bool cpu_held_ = false;
  std::uint8_t after_load_mode_ = kModeApplication;
  std::uint32_t after_load_version_ = 0;
  Faults faults_;
  std::vector<std::uint8_t> memory_;
  std::uint8_t registers_[256] = {};
  std::uint8_t hardware_[64] = {};
  std::map<std::uint8_t, CommandHandler> handlers_;
  struct Pending {
    std::vector<std::uint8_t> bytes;
    platform::win::TimePoint ready_at;
  };
  Timing timing_;
  platform::win::TimePoint busy_until_{};
  platform::win::TimePoint arrived_at_{};
  std::size_t stream_overrun_[4] = {};
  bool fpga_started_ = false;
  // The firmware's status conditions (command 0x14 sets, 0x15 clears), its extended status,
  // error details by module, the endorser's dot count and print data, configuration records.
  std::uint32_t conditions_ = 0x10;  // power-up until acknowledged
  std::uint32_t extended_status_ = 0;
  std::uint16_t image_count_ = 0;
  std::uint16_t error_flags_ = 0;
  std::map<std::uint8_t, std::uint16_t> error_details_;
  std::vector<std::uint8_t> condition_log_;
  std::uint32_t dot_count_ = 0;
  std::vector<std::uint8_t> endorser_data_;
  std::map<std::uint16_t, std::vector<std::uint8_t>> config_records_;
  std::vector<std::vector<std::uint8_t>> stripe_tracks_;
  int stripe_reads_ = 0;
  std::deque<Pending> in_;
  // The scanner command (byte and data) of the frames counted for answers_at_try, and how many
  // came in a row.
  std::vector<std::uint8_t> try_command_;
  int tries_ = 0;
  std::deque<std::uint8_t> streams_[4];
  bool reports_ready_ = true;
  std::uint8_t status_events_ = 0;
  std::deque<SimDocument> documents_;
  bool in_document_ = false;
  std::optional<Jam> jammed_;
  bool left_in_track_ = false;        // paper a removal left in the track
  std::uint16_t document_flags_ = 0;  // the current document's fault flags
  std::vector<std::uint8_t> document_detail_modules_;
  std::size_t phase_ = 0;
  int phase_shows_ = 0;                       // status reads since the gates were met
  std::bitset<256> seen_sub18_, seen_sub21_;  // values since the phase began
  unsigned stopped_ = 0;
  std::size_t documents_begun_ = 0;
  std::vector<std::vector<std::uint8_t>> local_;
  std::map<std::uint8_t, Calibration> calibration_;
  std::deque<FrankerAnswer> franker_answers_;
  std::uint8_t franker_code_ = 0x10;
  std::vector<FrankerFrame> franker_frames_;
  std::vector<std::uint16_t> indicator_keys_;
  std::vector<std::vector<std::uint8_t>> received_;
  std::vector<std::uint8_t> away_commands_;
  std::function<void(std::uint8_t)> frame_watcher_;
  std::uint64_t frames_received_ = 0;
  bool keep_log_ = true;
  std::vector<std::uint8_t> fpga_;
  std::map<std::uint16_t, std::vector<std::uint8_t>> code_;
};

// The simulated bus: scanners plugged in by the test, found by their identity's path.
class SimUsbBus : public platform::devices::usb::UsbBus {
 public:
  void Plug(std::shared_ptr<SimScanner> scanner);
  void Unplug(const std::string& path);

  platform::devices::usb::UsbResult Enumerate(
      std::vector<platform::devices::usb::UsbDeviceInfo>* devices) override;
  std::unique_ptr<platform::devices::usb::UsbDevice> Open(const std::string& path) override;
  void SetHotplugHandler(HotplugHandler handler) override;

  // Leave and come back (called by a scanner's device after its CPU is released).
  void Reenumerate(const std::shared_ptr<SimScanner>& scanner);

 private:
  void Notify(bool arrived, const platform::devices::usb::UsbDeviceInfo& info);
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<SimScanner>> scanners_;
  std::mutex handler_mu_;
  HotplugHandler handler_;
};

}  // namespace sim::usbscanner
