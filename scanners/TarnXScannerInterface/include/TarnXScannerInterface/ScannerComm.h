// The command exchange: every scanner command of both driver interfaces passes IssueCommand.
//
// One exchange: take the named mutex "IssueDERODECmdMutex" (shared by every process of the
// user's session and both drivers), then up to `retry_count` attempts, each a fresh frame with
// the next write id, a read of the reply and its checks; reply codes 0xD1, 0xDD and 0xDF stop at
// once, everything else that is not success is retried. Every step traces through the family's
// trace line (common/ErrorUtils). Results are the driver codes of KVXScannerLib::KVXResult;
// nothing is thrown.
//
// The byte carrier is a ScannerTransport (the agent pipe, the serial line, or in tests one end of
// a socket pair). ScannerComm owns no transport; the driver's scanner object does.
//
// Thread safety: one ScannerComm per driver object, called from that object's thread; the mutex
// serialises exchanges across threads and processes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "TarnFrame/Frame.h"

namespace tarnx {

inline constexpr const char* kCommandMutexName = "IssueDERODECmdMutex";

// The driver result code of a reply code other than 0x10 (16 for 0x10 itself).
std::int32_t ReplyCodeResult(std::uint8_t reply_code);

// What the exchange needs of a carrier.
class ScannerTransport {
 public:
  virtual ~ScannerTransport() = default;
  virtual bool connected() const = 0;
  // Discards what waits to be read / sent.
  virtual bool PurgeInput() = 0;
  virtual bool PurgeOutput() = 0;
  // Writes in one call: the count written, or -1 with the system error in `error`.
  virtual long Write(std::span<const std::uint8_t> bytes, int* error) = 0;
  virtual void Flush() {}
  // Reads up to `count` bytes, waiting up to the read time-out: true with the count read (short
  // after at least one byte), false when nothing came or the read failed.
  virtual bool ReadBytes(std::uint8_t* buffer, std::size_t count, std::size_t* got) = 0;
  virtual void set_read_timeout(std::uint32_t milliseconds) = 0;
};

// A transport over a connected socket or pipe descriptor (not owned): the agent's command pipe
// is a local socket here.
class FdTransport : public ScannerTransport {
 public:
  explicit FdTransport(int fd, std::uint32_t read_timeout_ms = 2000)
      : fd_(fd), read_timeout_ms_(read_timeout_ms) {}
  bool connected() const override { return fd_ >= 0; }
  bool PurgeInput() override;
  bool PurgeOutput() override { return true; }  // nothing is buffered on our side
  long Write(std::span<const std::uint8_t> bytes, int* error) override;
  bool ReadBytes(std::uint8_t* buffer, std::size_t count, std::size_t* got) override;
  void set_read_timeout(std::uint32_t milliseconds) override { read_timeout_ms_ = milliseconds; }
  void Disconnect() { fd_ = -1; }

 private:
  int fd_;
  std::uint32_t read_timeout_ms_;
};

// Whether a failed reply's bytes may be traced. Replies that carry card data (the stripe read)
// are traced with their header only.
enum class ReplyTrace { kFull, kHeaderOnly };

class ScannerComm {
 public:
  explicit ScannerComm(ScannerTransport* transport = nullptr) : transport_(transport) {}

  void set_transport(ScannerTransport* transport) { transport_ = transport; }
  ScannerTransport* transport() const { return transport_; }

  // Attempts per exchange (SI_RETRYCOUNT; no range check: 0 or less sends nothing).
  std::int32_t retry_count = 3;
  // Older driver only: pause before each attempt (SI_MSG_THROTTLE).
  std::int32_t throttle_ms = 0;
  // Pause after a failed reply.
  std::int32_t failure_pause_ms = 10;
  std::uint32_t read_timeout_ms = 2000;

  std::uint8_t write_id() const { return write_id_; }
  std::uint32_t checksum_word() const { return checksum_word_; }
  // Tests give each case its own mutex name; the drivers keep the shared one.
  void set_mutex_name(std::string name) { mutex_name_ = std::move(name); }

  // One exchange. `reply`, when given, has room for 256 bytes and receives m and the data (also
  // when the result is the checksum failure). `length` above 249 sends nothing: 20000.
  std::int32_t IssueCommand(std::uint8_t command, const std::uint8_t* data, std::size_t length,
                            std::uint8_t* reply, ReplyTrace trace = ReplyTrace::kFull);
  // The presence check: command 0x7F answered with success.
  bool PingScanner();

  // A scanner that gave no reply to any attempt of an exchange (20001), or whose link refused
  // every frame (20000), has gone or stopped answering. With `hold_loss` set (the newer driver's
  // link) the exchange keeps that finding: every later exchange returns the same code at once,
  // sends nothing and waits for nothing, until ForgetLoss (a new connection). Each compound
  // operation (a status test then a set, a reset's ten exchanges, the capability table's
  // queries) thus ends its cost at the first lost exchange, and the driver's callers see the
  // loss as that exchange's code. Off by default: the older driver's serial link tries each
  // exchange afresh.
  bool hold_loss = false;
  // Asked once, when an exchange with `hold_loss` set got no reply to any attempt: true when the
  // link knows the scanner has left (the agent told its removal). The loss is then held, and
  // answered, as the link's own failure (20000: there is no connection to write to any more); a
  // scanner still there and silent keeps the no-reply code (20001). Empty: always 20001.
  std::function<bool()> scanner_left;
  // The code of the exchange that found the scanner lost, or 0.
  std::int32_t lost_code() const { return lost_code_; }
  void ForgetLoss() { lost_code_ = 0; }

  // One frame out: 16 or 20000. The id advances first (127 -> 0).
  std::int32_t WriteMessage(std::uint8_t command, const std::uint8_t* data, std::size_t length,
                            std::uint8_t* expected_echo);
  // One reply in, checked against the command and id sent.
  std::int32_t ReadMessage(std::uint8_t* reply, std::uint8_t command_sent, std::uint8_t id_sent,
                           ReplyTrace trace = ReplyTrace::kFull);

  // What the exchanges have cost since the object was made, each count a piece of work or a
  // time-out the exchange spent: frames written to the scanner, reads that ended with no reply
  // (each a wait of up to the read time-out: "No reply to command 0x.. within .. ms" is traced
  // with it), pauses after a failed reply, and exchanges answered at once with a held loss. A
  // promise about time ("a removal costs one command's tries") is checked by these, not by a
  // clock. Readable from any thread.
  struct Cost {
    std::uint64_t frames_written = 0;
    std::uint64_t reply_waits_run_out = 0;
    std::uint64_t failure_pauses = 0;
    std::uint64_t answered_as_lost = 0;
  };
  Cost cost() const {
    return {frames_written_.load(), reply_waits_run_out_.load(), failure_pauses_.load(),
            answered_as_lost_.load()};
  }

  // Most stale replies skipped in one ReadMessage before it gives up with 20032: a peer that
  // keeps answering old frames cannot hold the exchange (and the session's mutex) for ever.
  static constexpr int kMaxStaleReplies = 255;

 private:
  std::int32_t WriteFrameBytes(const std::uint8_t* bytes, std::size_t count);
  bool ReadReplyFrame(std::uint8_t* buffer, std::uint8_t command_sent);
  void TraceFailedRead(const std::uint8_t* buffer, std::uint8_t command_sent,
                       std::uint8_t id_sent);

  ScannerTransport* transport_;
  std::uint8_t write_id_ = 0;
  std::uint32_t checksum_word_ = 0;
  std::uint8_t frame_[kMaxCommandFrame] = {};
  std::string mutex_name_ = kCommandMutexName;
  std::int32_t lost_code_ = 0;
  std::atomic<std::uint64_t> frames_written_{0}, reply_waits_run_out_{0}, failure_pauses_{0},
      answered_as_lost_{0};
};

}  // namespace tarnx
