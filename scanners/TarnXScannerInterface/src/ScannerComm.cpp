/*
 * Carries framed commands to the scanner over a descriptor and matches the replies to them.
 * IssueCommand takes a named mutex, then for each attempt has WriteMessage build and send a frame
 * and ReadMessage collect and check the answer, both through the transport. The write ID, stepped
 * for each frame, ties a reply to its command and lets late answers be dropped. With hold_loss
 * set, a command that ends in silence or a failed write leaves a loss code, which then answers
 * later commands without sending them.
 */
#include "TarnXScannerInterface/ScannerComm.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"
#include "platform/win/sync.h"
#include "platform/win/wait.h"

namespace tarnx {

namespace R = KVXScannerLib::KVXResult;

namespace {
constexpr const char* kUnit = "ScannerComm";

void Pause(std::int32_t ms) {
  if (ms > 0) platform::win::Sleep(static_cast<std::uint32_t>(ms));
}
}  // namespace

// ---- Reply codes ----

std::int32_t ReplyCodeResult(std::uint8_t code) {
  // Two codes share one result, so a caller cannot tell kReplyBadValue from kReplyNotFromPipe; a
  // code not listed becomes kReplyOther.
  switch (code) {
    case kReplySuccess: return R::kSuccess;
    case kReplyRejected: return R::kReplyD1;
    case kReplyRefusedNow: return R::kReplyD3;
    case kReplyDA: return R::kReplyCodeDA;
    case kReplyWriteFault: return R::kReplyDC;
    case kReplyBadValue:
    case kReplyNotFromPipe: return R::kReplyDDorDF;
    default: return R::kReplyOther;
  }
}

// ---- FdTransport ----

bool FdTransport::PurgeInput() {
  if (fd_ < 0) return false;
  std::uint8_t drain[512];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout of 0 makes poll return at once, so the loop drains what has already arrived and
    // does not wait for more.
    const int r = ::poll(&p, 1, 0);
    if (r < 0) return errno == EINTR ? true : false;
    if (r == 0 || !(p.revents & POLLIN)) return true;
    const ssize_t n = ::read(fd_, drain, sizeof drain);
    if (n <= 0) return n == 0;
  }
}

long FdTransport::Write(std::span<const std::uint8_t> bytes, int* error) {
  // On a socket whose peer has gone the write fails with EPIPE instead of raising SIGPIPE in the
  // host program; a descriptor that is no socket (a serial line) takes a plain write.
  ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, bytes.data(), bytes.size());
  if (n < 0 && error != nullptr) *error = errno;
  return static_cast<long>(n);
}

bool FdTransport::ReadBytes(std::uint8_t* buffer, std::size_t count, std::size_t* got) {
  *got = 0;
  if (fd_ < 0) return false;
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole request, so bytes that trickle in cannot stretch the wait. With
  // 100 ms allowed and 30 gone, the next poll gets 70.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(read_timeout_ms_);
  while (*got < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = ::read(fd_, buffer + *got, count - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return *got > 0;
}

// ---- ScannerComm ----

std::int32_t ScannerComm::WriteMessage(std::uint8_t command, const std::uint8_t* data,
                                       std::size_t length, std::uint8_t* expected_echo) {
  if (expected_echo != nullptr) *expected_echo = command;
  write_id_ = NextWriteId(write_id_);
  if (length > kMaxCommandData || (length > 0 && data == nullptr)) {
    // The frame buffer holds 255 bytes; a longer command is the caller's fault, never sent.
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(length));
    return R::kWriteFailed;
  }
  const std::size_t size =
      EncodeCommandFrame(command, write_id_, std::span<const std::uint8_t>(data, length), frame_);
  // The frame ends with its checksum, low byte first: 0x34 then 0x12 gives 0x1234.
  checksum_word_ = static_cast<std::uint32_t>(frame_[size - 2] | (frame_[size - 1] << 8));
  // Bytes left from an earlier exchange are dropped before the new frame goes out, or they would
  // be read as the start of its reply. A failed purge is only traced.
  if (transport_ != nullptr && !transport_->PurgeInput()) {
    ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(errno));
  }
  return WriteFrameBytes(frame_, size);
}

std::int32_t ScannerComm::WriteFrameBytes(const std::uint8_t* bytes, std::size_t count) {
  if (transport_ == nullptr || !transport_->connected()) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(count));
    return R::kWriteFailed;
  }
  if (!transport_->PurgeOutput()) {
    ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(errno));
  }
  int error = 0;
  const long written = transport_->Write(std::span<const std::uint8_t>(bytes, count), &error);
  if (written < 0) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(error));
    return R::kWriteFailed;
  }
  // A short write is a failure: the rest is not sent from here, and IssueCommand starts again with
  // a fresh frame.
  if (static_cast<std::size_t>(written) < count) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(written));
    return R::kWriteFailed;
  }
  transport_->Flush();
  ++frames_written_;
  return R::kSuccess;
}

bool ScannerComm::ReadReplyFrame(std::uint8_t* buffer, std::uint8_t command_sent) {
  if (transport_ == nullptr || !transport_->connected()) {
    ErrorUtils::TraceErrorRaised(kUnit, 0);
    return false;
  }
  // The limit holds for each ReadBytes call on its own, so header and body together can take up to
  // twice this time.
  transport_->set_read_timeout(read_timeout_ms);
  std::size_t got = 0;
  if (!transport_->ReadBytes(buffer, kReplyHeaderSize, &got)) {
    ++reply_waits_run_out_;
    ErrorUtils::Trace("No reply to command 0x%x within %u ms", command_sent, read_timeout_ms);
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(got));
    return false;
  }
  // A short or failed body shows up in the checksum check. m is at most 255, so the body ends
  // at byte 261 of the 262-byte buffer.
  const std::size_t body = std::size_t{buffer[3]} + 2;
  (void)transport_->ReadBytes(buffer + kReplyHeaderSize, body, &got);
  return true;
}

void ScannerComm::TraceFailedRead(const std::uint8_t* buffer, std::uint8_t command_sent,
                                  std::uint8_t id_sent) {
  ErrorUtils::Trace(
      "Read failed. Cmd(0x%x), LastCmd(0x%x), Echo(0x%x), ReplyCode(0x%x), WriteID(0x%x)",
      buffer[0], command_sent, buffer[1], buffer[2], id_sent);
}

std::int32_t ScannerComm::ReadMessage(std::uint8_t* reply, std::uint8_t command_sent,
                                      std::uint8_t id_sent, ReplyTrace trace) {
  std::uint8_t buffer[kReceiveBufferSize];
  std::int32_t result = R::kSuccess;
  for (int stale = 0;; ++stale) {
    // Cleared for each reply, so bytes missing from a short read are 0 and not left over from the
    // reply before.
    std::memset(buffer, 0, sizeof buffer);
    if (!ReadReplyFrame(buffer, command_sent)) {
      ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(errno));
      result = R::kNoReply;
      break;
    }
    const std::uint8_t echo = buffer[0], id_echo = buffer[1], code = buffer[2];
    // Skips the late answer to an earlier frame and reads on, at most kMaxStaleReplies times;
    // after that a mismatch is reported as an echo error. An echoed command of 0 is not treated as
    // stale.
    if (command_sent != 0 && echo != 0 && id_echo != id_sent && stale < kMaxStaleReplies) {
      ErrorUtils::Trace("Response (%x, id:%x) does not match last command (%x, id:%x), ignoring...",
                        echo, id_echo, command_sent, id_sent);
      continue;
    }
    if (echo != command_sent) {
      result = R::kCommandEchoWrong;
      break;
    }
    if (id_echo != id_sent) {
      result = R::kWriteIdEchoWrong;
      break;
    }
    // A refusal is returned at once, with neither the checksum test nor the failure pause, so
    // IssueCommand gets the scanner's own verdict.
    if (code != kReplySuccess) {
      TraceFailedRead(buffer, command_sent, id_sent);
      return ReplyCodeResult(code);
    }
    const std::size_t m = buffer[3];
    // The sum runs over header and data: with m = 3 it covers bytes 0 to 6 and is compared with
    // bytes 7 and 8, low byte first.
    const std::uint16_t c = FrameChecksum(std::span<const std::uint8_t>(buffer, 4 + m));
    if (buffer[4 + m] != (c & 0xFF) || buffer[5 + m] != (c >> 8)) {
      ErrorUtils::Trace(
          "Read failed checksum. Cmd(0x%x), LastCmd(0x%x), Echo(0x%x), ReplyCode(0x%x), "
          "WriteID(0x%x), Checksum(0x%x, 0x%x)",
          echo, command_sent, id_echo, code, id_sent, buffer[4 + m], buffer[5 + m]);
      result = R::kChecksumWrong;
    }
    // The reply is a length byte and then the data, so the caller's buffer needs up to 256 bytes.
    // It is filled even if the checksum failed; the result tells whether it may be used.
    if (reply != nullptr) {
      reply[0] = static_cast<std::uint8_t>(m);
      std::memcpy(reply + 1, buffer + 4, m);
    }
    if (result == R::kSuccess) return result;
    break;
  }
  // Failure exit.
  if (result == R::kNoReply || result == R::kCommandEchoWrong ||
      result == R::kWriteIdEchoWrong) {
    TraceFailedRead(buffer, command_sent, id_sent);
  }
  std::string dump;
  // With kHeaderOnly the data bytes stay out of the trace.
  const std::size_t shown = trace == ReplyTrace::kFull ? kReceiveBufferSize : kReplyHeaderSize;
  for (std::size_t i = 0; i < shown; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%x ", buffer[i]);
    dump += hex;
  }
  if (trace == ReplyTrace::kHeaderOnly) dump += "(data withheld)";
  ErrorUtils::Trace("ReadBuffer: %s", dump.c_str());
  ++failure_pauses_;
  Pause(failure_pause_ms);
  return result;
}

std::int32_t ScannerComm::IssueCommand(std::uint8_t command, const std::uint8_t* data,
                                       std::size_t length, std::uint8_t* reply,
                                       ReplyTrace trace) {
  if (hold_loss && lost_code_ != 0) {
    // The scanner was found gone (or silent) by an earlier exchange: nothing more is sent to it
    // before the link is connected again.
    ErrorUtils::Trace("Scanner lost (rc=0x%x): command 0x%x not sent", lost_code_, command);
    ++answered_as_lost_;
    return lost_code_;
  }
  // The mutex goes by name and is held through all attempts and pauses, so others that take the
  // same name cannot mix their frames into this exchange.
  kj::base::StatusOr<platform::win::Mutex> created = platform::win::Mutex::Create(mutex_name_);
  if (!created.ok() || !created->is_open()) return R::kMutexUnavailable;
  platform::win::Mutex& mutex = *created;
  const std::uint32_t wait = mutex.Wait(platform::win::INFINITE);
  if (wait != platform::win::WAIT_OBJECT_0) {
    ErrorUtils::Trace("Assertion failed at line %d of %s, rc=0x%x\n", __LINE__, kUnit, wait);
    // An abandoned mutex is owned now; release it so the next exchange proceeds.
    (void)mutex.Release();
    mutex.Close();
    return R::kMutexNotOwned;
  }
  std::int32_t result = R::kSuccess;
  // retry_count is the total number of sends: 3 means one try and at most two repeats. Each goes
  // out under a new write ID, which is how a late reply to the first is told from the answer to
  // the second.
  for (std::int32_t attempt = 1; attempt <= retry_count; ++attempt) {
    Pause(throttle_ms);
    std::uint8_t echo = 0;
    result = WriteMessage(command, data, length, &echo);
    if (result != R::kSuccess) {
      ErrorUtils::Trace("WriteMessage failed. Retrying command 0x%x, write ID(%d)", command,
                        write_id_);
      continue;
    }
    result = ReadMessage(reply, echo, write_id_, trace);
    if (result == R::kSuccess) break;
    // These verdicts end the loop; other failures, a checksum error or kReplyD3 among them, are
    // tried again.
    if (result == R::kReplyDDorDF || result == R::kReplyD1) {
      ErrorUtils::Trace("Command rejected by scanner (0x%x). Skipping...", command);
      break;
    }
    ErrorUtils::Trace("ReadMessage failed. Retrying command 0x%x, write ID(%d)", command,
                      write_id_);
  }
  if (result != R::kSuccess) ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(result));
  // A command the frame cannot hold is the caller's fault, not the scanner's.
  const bool sendable = length <= kMaxCommandData && (length == 0 || data != nullptr);
  // Reached after the last attempt, so a loss is recorded only when the final result is silence or
  // a failed write, not for an earlier attempt that was made good.
  if (hold_loss && sendable && retry_count > 0 &&
      (result == R::kNoReply || result == R::kWriteFailed)) {
    // Silence from a scanner known to have left is turned into a failed write, and that is the
    // code later commands get.
    if (result == R::kNoReply && scanner_left && scanner_left()) {
      ErrorUtils::Trace("The scanner left: command 0x%x is lost with the connection", command);
      result = R::kWriteFailed;
    }
    lost_code_ = result;
  }
  (void)mutex.Release();
  mutex.Close();
  return result;
}

bool ScannerComm::PingScanner() {
  // False also when a recorded loss kept the ping from being sent.
  return IssueCommand(kCommandPing, nullptr, 0, nullptr) == R::kSuccess;
}

}  // namespace tarnx
