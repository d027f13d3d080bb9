// A simulated older check scanner on the far end of a pseudo-terminal pair.
//
// The driver opens `device_path()` as its serial port. The scanner hears a frame only when the
// port's line speed and stop bits are the scanner's own; at any other setting the bytes are noise
// to it and it stays silent, as a real scanner does. (A pseudo-terminal forces eight data bits
// and no parity, so those two are not checked.) It frames,
// checks and answers the scanner command protocol on its own:
//   command: 0x02 | command | write id | n | n data bytes | checksum lo | hi
//   reply:   command echo | id echo | reply code (0x10 success) | m | m bytes | checksum lo | hi
// checksum = (NOT sum of the bytes before it) AND 0x7F7F.
// A frame with a bad checksum or one that stalls for more than 50 ms is dropped without reply.
//
// It keeps a ready record, a firmware version, an identity block, configuration records, a
// current image and an image store, FTP and download status, the component table, emulated modem
// lines, and can be told to fail: stay silent, garble a reply's checksum, cut a reply off in the
// middle, send a longer or an empty image chunk, or have its cable pulled.
//
// Thread safety: the setters and readers may be called from any thread while the scanner runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sim::serialscanner {

enum class Fault {
  kNone,
  kSilent,      // frames are heard but not answered
  kGarbled,     // the reply's checksum is wrong
  kCutShort,    // only the first half of the reply is sent
  kLongChunk,   // an image chunk one byte longer than asked
  kEmptyChunk,  // an image chunk without data
};

// The image the scanner makes of a check printed with `code_line` (in E-13B, by the simulated
// check printer): a TIFF of two bilevel pages at 200 dpi, the front with its code line, then the
// back.
std::vector<std::uint8_t> PrintedCheckImage(std::string_view code_line);

struct Frame {
  std::uint8_t command = 0;
  std::uint8_t write_id = 0;
  std::vector<std::uint8_t> data;
  std::uint32_t baud = 0;  // the line speed it was heard at
};

class SerialScanner {
 public:
  SerialScanner();
  ~SerialScanner();
  SerialScanner(const SerialScanner&) = delete;
  SerialScanner& operator=(const SerialScanner&) = delete;

  const std::string& device_path() const { return slave_path_; }

  // The scanner's own line: e.g. 57600, 'N', 8, 1.
  void SetLine(std::uint32_t baud, char parity = 'N', int data_bits = 8, int stop_bits = 1);
  void SetVersion(int major, int minor, int patch);
  void SetModel(std::string model);
  // The identity block read with the diagnostics request 0x11 0x16 0x08.
  void SetIdentity(std::vector<std::uint8_t> block);
  // Reply data of a configuration read of `item` (the item's data after its id bytes ignored).
  void SetConfig(std::uint16_t item, std::vector<std::uint8_t> reply);
  void SetStatus(std::uint32_t status_word, std::uint16_t image_count, std::uint16_t error_flags,
                 std::uint16_t ftp_status, std::uint32_t free_memory);
  void SetCurrentImage(std::vector<std::uint8_t> image);
  // Adds an image to the scanner's image store (as its store command does with the current one)
  // and counts it.
  void StoreImage(std::vector<std::uint8_t> image);
  // The bytes the concurrent read streams (a fast image buffer).
  void SetFastImage(std::vector<std::uint8_t> image);
  // Sets the FTP counts that command 67 answers (and ends any transfer that runs).
  void SetFtpStatus(std::uint16_t count, std::uint16_t maximum);
  // The FTP server of the scanner's own configuration, as the scanner reaches it when the host
  // has it push its stored images (command 66: the session descriptor, then 0x70 0x62 for by
  // batch, then 0x86 0x62 or 0x81 0x62 for the image option; anything else is refused, and so
  // is a push while one runs). While the images go out, the status word's state code (bits
  // 26-31) is 6 and the status report's FTP status 1; command 67 answers the images sent and
  // the images to send. A finished push sets the done bit (0x2000000) and FTP status 0; a
  // failed one sets the done and error bits (0x40), error flag 0x200, FTP status 2, and the
  // site's detail as module 60's error detail. Setting the done condition (command 20 with 4)
  // while images go out ends the push where it is. The progress follows the process clock
  // (platform/win clock.h).
  struct FtpSite {
    bool reachable = true;           // false: the push fails before the first image
    int fail_after = -1;             // the connection breaks after this many images (-1: never)
    std::uint16_t error_detail = 0;  // module 60's detail after a failure
    std::uint32_t image_ms = 0;      // how long each image takes
  };
  void SetFtpSite(FtpSite site);
  struct FtpPush {
    std::uint8_t descriptor = 0;
    bool by_batch = false;
    int image_option = 0;  // 0, 1 (0x86 0x62) or 2 (0x81 0x62)
  };
  // The pushes the scanner took, and the images the server received, in order.
  std::vector<FtpPush> ftp_pushes() const;
  std::vector<std::vector<std::uint8_t>> ftp_received() const;
  bool ftp_running() const;
  void SetVtcStatus(std::uint16_t status, std::uint16_t error_code);
  void SetDocumentRecord(std::uint8_t record, std::vector<std::uint8_t> value);
  void SetCodeline(std::string text);
  // Bits that a clear command (21) does not take away: a scanner that never finishes.
  void SetStuckBits(std::uint32_t mask);
  // The detail code that command 72 answers for `module`.
  void SetErrorDetail(std::uint8_t module, std::uint16_t detail);
  void SetSelfTestPasses(bool passes);
  // The printer's status byte: each print-line chunk takes the next of `per_chunk` (then 0x11,
  // accepted); command 106 answers `status`.
  void SetPrinter(std::uint8_t status, std::vector<std::uint8_t> per_chunk = {});
  // A card swiped through the reader: each track's text (with its sentinels; empty: nothing on
  // that track) as the head reads it, the status bit 0x40000 set.
  // What the scanner read in the OCR zone `id`: the text and one confidence per character. It
  // answers only for zones that the last document-flow record (0x6F09) defined.
  void SetOcrResult(const std::string& id, const std::string& text,
                    std::vector<std::uint8_t> confidences);
  // The terminal loader (VTC): command 86 from the running firmware switches to it on the same
  // line; 86 in it returns to the firmware. While it runs, the status command (34) reports the
  // loader's version, the status word 0x80 | 0x20 (the firmware is not running) and no counts,
  // and module 62's error detail is 32; it answers the commands of a connection (presence,
  // status, conditions, error details, configuration and component reads and writes, the
  // identity block) and its own: 81 (the four download texts, which start the download over its
  // modem), 82 (the download's status and error code), 84 (abort) and 86, and refuses every other
  // command. The download's status counts its steps 1..`steps`, one each `step_ms` of the
  // process clock, and then stays at `steps`; with `fail_at` it stops at that step with
  // `error_code`. Outside the terminal loader 81, 82 and 84 keep their plain answers (the texts
  // checked, the status of SetVtcStatus, the abort taken) and start nothing.
  struct TerminalLoader {
    int major = 3, minor = 1, patch = 0;
    int steps = 3;
    std::uint32_t step_ms = 0;
    int fail_at = -1;
    std::uint16_t error_code = 0;
  };
  void SetTerminalLoader(TerminalLoader loader);
  bool in_terminal_loader() const { return terminal_; }
  // The four texts of the last download started in the terminal loader, in the record's order.
  std::vector<std::string> vtc_parameters() const;
  // The firmware boot loader, reached by switching the scanner off and on with its loader key
  // (`SwitchOn(true)`, `PowerCycleToLoader`); while the terminal loader runs the boot code also
  // takes "***" at 57600 baud (when that is not the scanner's own line) and opens it. It speaks
  // unframed text at 57600 baud: "***" gets its banner
  // ("Tarn<model> boot version <loader version>"), "1" opens a block ("receive", or "lost" when
  // made to), then S-records (S0 header, S3 data, S5 count, S7 end), each checked and, with
  // `echo`, sent back ("BAD " for a record it refuses); the byte 0xFF writes the block
  // ("Write flash complete", or "BAD"), and "x" starts the firmware. It refuses a record with a
  // wrong checksum or bad hex, data across a 64 KiB boundary or beyond its flash, a header for
  // another model, and a count record that does not count the block's data records.
  // The firmware written becomes the scanner's version when its header says "version a.b.c".
  struct BootLoader {
    int model = 5000;
    std::string loader_version = "2.00.03";
    bool echo = true;
    std::uint32_t flash_size = 0x40000;
    // How long writing a block to flash takes, on the process clock (platform/win clock.h);
    // the answer to 0xFF comes after it.
    std::uint32_t flash_write_ms = 0;
  };
  void SetBootLoader(BootLoader loader);
  void PowerCycleToLoader();
  // The power switch, as the operator works it: switched off, the scanner drops CTS and DSR and
  // hears nothing; switched on (with the loader key held, `to_loader`) it raises them again and
  // its boot loader waits for "***".
  void SwitchOff();
  void SwitchOn(bool to_loader = true);
  bool powered() const { return powered_; }
  // Boot-loader faults, each for the next time its moment comes: the banner never answers "***";
  // "1" gets no answer; the next record's echo is "BAD " (and the block is spoiled); the next
  // flash write answers "BAD".
  enum class LoaderFault { kNone, kSilent, kNoBlockReply, kBadEcho, kFlashBad };
  void InjectLoaderFault(LoaderFault fault);
  // The bytes the boot loader has taken off the line and dealt with, each answered as far as it
  // answers (its echo, "receive", the banner) before it counts, since the scanner was made.
  std::uint64_t loader_bytes_taken() const;
  // Waits until the boot loader has taken `count` bytes in all. A real loader answers within a
  // character time; this one is a thread of a machine that may be busy, so a host that has sent
  // `count` bytes in all waits here before it reads, and finds the answer there at once. False
  // when the cable was pulled first, or after `guard` (a guard against a stopped simulator, not
  // a time anything is expected to take).
  bool WaitLoaderTaken(std::uint64_t count,
                       std::chrono::milliseconds guard = std::chrono::seconds(60)) const;
  // The next `count` blocks are answered "lost".
  void LoseBlocks(int count);
  // In the boot code: the firmware boot loader or the terminal loader.
  bool in_loader() const { return loader_ || terminal_; }
  // Data bytes written to flash, by address.
  std::map<std::uint32_t, std::uint8_t> flash() const;
  void SwipeCard(const std::string& track1, const std::string& track2, const std::string& track3);

  // The next `count` replies to `command` (any command when 0) fail as `fault` says.
  void InjectFault(Fault fault, int count = 1, std::uint8_t command = 0);
  // After answering `frames` more frames the scanner changes its line speed (its own set-up
  // changed under the host), or its cable is pulled.
  void ChangeSpeedAfter(int frames, std::uint32_t baud);
  void PullCableAfter(int frames);
  // Unframed bytes from the scanner (what a raw read on the host takes).
  void SendRaw(const std::vector<std::uint8_t>& bytes);
  // Closes the scanner's end: the host's reads and writes fail from now on (it returns once the
  // scanner's thread has closed both ends, so no frame sent after it is answered).
  void PullCable();

  // Emulated modem lines: the scanner drives CTS and DSR; the host drives RTS and DTR.
  void SetScannerLines(bool cts, bool dsr);
  bool cts() const { return cts_; }
  bool dsr() const { return dsr_; }
  void SetHostRts(bool on) { rts_ = on; }
  void SetHostDtr(bool on) { dtr_ = on; }
  bool rts() const { return rts_; }
  bool dtr() const { return dtr_; }

  // What the scanner heard (answered or not) and the speeds of frames it could not hear.
  std::vector<Frame> frames() const;
  // How many frames it heard: what a test watches for the host's progress without copying them.
  std::size_t frame_count() const;
  std::vector<std::uint32_t> unheard_speeds() const;
  std::vector<std::vector<std::uint8_t>> stored_images() const;
  // Data of every configuration write, id bytes first.
  std::vector<std::vector<std::uint8_t>> config_writes() const;
  // Every print-line chunk, and the outcome codes (11-14) the host reported with command 20.
  std::vector<std::vector<std::uint8_t>> printed() const;
  std::vector<std::uint8_t> outcomes() const;
  std::uint32_t status_word() const;
  int bad_frames() const { return bad_frames_; }

 private:
  void Run();
  // Who hears bytes at the port's present line setting.
  enum class Listener { kNobody, kFrames, kText };
  Listener ListenerAt(std::uint32_t* baud) const;
  void Handle(const Frame& f);
  void Reply(const Frame& f, std::uint8_t code, const std::vector<std::uint8_t>& data);
  std::vector<std::uint8_t> ImageChunk(const std::vector<std::uint8_t>& image, std::uint32_t offset,
                                       std::uint8_t length, Fault fault);

  int master_ = -1;
  int slave_keep_ = -1;
  std::string slave_path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pulled_{false};
  std::atomic<bool> cts_{true}, dsr_{true}, rts_{false}, dtr_{false};
  std::atomic<int> bad_frames_{0};

  mutable std::mutex mu_;
  std::condition_variable cable_out_;  // the reader thread closed both ends after a pull
  std::uint32_t baud_ = 9600;
  char parity_ = 'N';
  int data_bits_ = 8;
  int stop_bits_ = 1;
  std::uint8_t version_[3] = {0, 0, 5};  // patch, minor, major
  std::string model_ = "DS4100i";
  std::vector<std::uint8_t> identity_;
  std::map<std::uint16_t, std::vector<std::uint8_t>> config_;
  std::vector<std::vector<std::uint8_t>> config_writes_;
  std::uint32_t status_word_ = 0;
  std::uint16_t image_count_ = 0, error_flags_ = 0, ftp_status_ = 0;
  std::uint32_t free_memory_ = 0;
  std::vector<std::uint8_t> current_image_;
  std::vector<std::uint8_t> fast_image_;
  std::vector<std::vector<std::uint8_t>> store_;
  std::uint16_t ftp_count_ = 0, ftp_max_ = 0;
  FtpSite ftp_site_;
  std::vector<FtpPush> ftp_pushes_;
  std::vector<std::vector<std::uint8_t>> ftp_received_;
  bool ftp_running_ = false;
  std::chrono::steady_clock::time_point ftp_started_{};
  bool StartFtp(const std::vector<std::uint8_t>& d);
  void AdvanceFtp();
  void EndFtp(bool failed);
  std::uint16_t vtc_status_ = 0, vtc_error_ = 0;
  std::map<std::uint8_t, std::vector<std::uint8_t>> doc_records_;
  std::string codeline_;
  bool pass_through_ = false;
  std::uint32_t stuck_bits_ = 0;
  int speed_change_after_ = -1;
  std::uint32_t speed_change_to_ = 0;
  int pull_after_ = -1;
  std::map<std::uint8_t, std::uint16_t> error_details_;
  bool self_test_passes_ = true;
  std::uint8_t printer_status_ = 0x11;
  std::vector<std::uint8_t> printer_replies_;
  std::vector<std::vector<std::uint8_t>> printed_;
  std::vector<std::uint8_t> outcomes_;
  std::vector<std::uint8_t> stripe_[3];
  struct OcrRead {
    std::string text;
    std::vector<std::uint8_t> confidences;
  };
  std::map<std::string, OcrRead> ocr_results_;
  std::vector<std::string> flow_zones_;  // zone ids of the last document-flow record
  void LearnDocumentFlow(const std::vector<std::uint8_t>& d);
  // The boot loader.
  void LoaderBytes(const std::uint8_t* p, std::size_t n);
  void LoaderRecord(const std::string& line);
  void LoaderSay(const std::string& text);
  std::atomic<bool> loader_{false};
  std::atomic<bool> terminal_{false};
  TerminalLoader terminal_loader_;
  bool vtc_running_ = false;
  std::chrono::steady_clock::time_point vtc_started_{};
  std::vector<std::string> vtc_texts_;
  void AdvanceVtc();
  static bool TerminalCommand(std::uint8_t command);
  std::atomic<bool> powered_{true};
  LoaderFault loader_fault_ = LoaderFault::kNone;
  std::uint64_t loader_taken_ = 0;
  mutable std::condition_variable loader_took_;
  BootLoader boot_;
  enum class LoaderState { kBanner, kIdle, kRecords, kLost } loader_state_ = LoaderState::kBanner;
  std::string loader_input_;
  int lose_blocks_ = 0;
  bool block_bad_ = false;
  std::uint32_t block_data_records_ = 0;
  bool block_counted_ = false;
  std::map<std::uint32_t, std::uint8_t> block_data_;
  std::map<std::uint32_t, std::uint8_t> flash_;
  std::string header_text_;
  std::string new_version_;
  Fault fault_ = Fault::kNone;
  int fault_count_ = 0;
  std::uint8_t fault_command_ = 0;
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> unheard_;
  std::thread thread_;
};

// A card track as the reader's head delivers it: leading zeros, each character's data bits least
// significant first and its odd parity bit, the longitudinal check character after the end
// sentinel, trailing zeros; `bits` 7 (tracks 1 and 3, offset 0x20) or 5 (track 2, offset 0x30).
std::vector<std::uint8_t> EncodeTrack(const std::string& text, int bits);

// The scanner form of a line speed (baud code 0..10) and back; -1 / 0 when there is none.
int BaudCode(std::uint32_t baud);
std::uint32_t BaudOfCode(int code);

}  // namespace sim::serialscanner
