/*
 * Drives a franking printer that is reached through the scanner's own USB link. Exchange is the
 * single path for print data: each call sends up to one chunk and takes back flags and answer
 * bytes, which update flags_, flow_ and a ring of unread answers. Print feeds a job chunk by chunk
 * as flow_ allows and leaves the state pending; Settle later confirms that job and waits for its
 * end or cancels it. Attach has to come first, as it sets the link and finds out whether a printer
 * is there.
 */
#include "KVXSorl_AgentDll/PrinterModule.h"

#include <algorithm>
#include <chrono>

#include "KVXSorl_AgentDll/CommandPipe.h"
#include "platform/win/clock.h"

namespace kvxsorl {

namespace {

constexpr std::uint8_t kFrankerSub = 22;
constexpr std::uint8_t kFrankerIdleReply = 0xE1;

// 0xC0 itself is not an error: Exchange takes it as ready.
bool ErrorAnswer(std::uint8_t b) { return (b >= 1 && b <= 4) || b > 0xC0; }

void Sleep(int ms) { platform::win::CurrentClock().SleepFor(std::chrono::milliseconds(ms)); }

}  // namespace

// Only a low half-byte of 3 means a printer. Any reply code other than success or idle drops the
// link again and returns kUnsuitable.
int PrinterModule::Attach(std::uint8_t printer_byte, UsbLink* link) {
  link_ = link;
  if ((printer_byte & 0x0F) != 3) {
    state_ = kNoFranker;
    return 0;
  }
  count_ = position_ = 0;
  const int code = Exchange(0, nullptr, 0);
  if (code == tarnx::kReplySuccess) {
    state_ = kFrankerPending;
    // A leftover busy would keep the pending job waiting; as a failure it makes Settle stop at its
    // first poll unless a fresh answer changes it.
    if (flow_ == kFlowBusy) flow_ = kFlowFailure;
    return 0;
  }
  if (code == kFrankerIdleReply) {
    state_ = kFrankerIdle;
    return 0;
  }
  link_ = nullptr;
  state_ = kNoFranker;
  return kUnsuitable;
}

// Returns the link's reply code, not the printer's condition, which callers read from flow_ and
// flags_. Bytes beyond kChunk are not sent, so longer data must be split by the caller.
int PrinterModule::Exchange(std::uint8_t v, const std::uint8_t* bytes, std::size_t n) {
  if (link_ == nullptr) return kNotOpen;
  n = std::min(n, kChunk);
  std::uint8_t request[2 + kChunk] = {kFrankerSub, v};
  std::copy_n(bytes, n, request + 2);
  std::uint8_t reply[64] = {};
  std::size_t k = sizeof reply;
  const int code = link_->LocalCommand(kLocal, request, 2 + n, reply, &k);
  if (code != tarnx::kReplySuccess || k < 2) return code;
  const std::uint8_t f = reply[1];
  int flow = kFlowNothing;
  // The order sets the priority: error, then reset, then ready. Only when none of these bits is
  // set do the answer bytes decide.
  if (f & 0x01) {
    flow = kFlowError;
  } else if (f & 0x80) {
    // A reset makes earlier answers meaningless, so the ring is emptied and the bytes of this
    // reply are not stored.
    count_ = position_ = 0;
    state_ = kFrankerIdle;
    flow = kFlowReset;
  } else if (f & 0x02) {
    flow = kFlowReady;
    if (k > 2) PushRing(reply + 2, k - 2);
  } else {
    // The first byte with a meaning decides and others are passed over: 0x20, 0x13, 0x02 gives a
    // failure, because the busy byte is directly followed by an error answer.
    for (std::size_t i = 2; i < k; ++i) {
      const std::uint8_t b = reply[i];
      if (ErrorAnswer(b)) {
        flow = kFlowFailure;
      } else if (b == 0x11 || b == 0xC0) {
        flow = kFlowReady;
      } else if (b == 0x13) {
        flow = i + 1 < k && ErrorAnswer(reply[i + 1]) ? kFlowFailure : kFlowBusy;
      } else {
        continue;
      }
      break;
    }
    if (k > 2) PushRing(reply + 2, k - 2);
  }
  flags_ = f;
  // A reply that says nothing about flow keeps the former value.
  if (flow != kFlowNothing) flow_ = flow;
  return code;
}

// True means no job is pending. Without wait it polls once and can be called again; confirm_sent_
// then keeps the confirmation from being repeated for the same job.
bool PrinterModule::Settle(bool wait) {
  if (state_ == kNoFranker) return true;
  if (state_ != kFrankerPending) {
    confirm_sent_ = false;
    return true;
  }
  if (!confirm_sent_) {
    if (Exchange(1, nullptr, 0) != tarnx::kReplySuccess) return false;
    confirm_sent_ = true;
  }
  // 50 polls with 100 ms between them wait at most about 4.9 seconds.
  const int polls = wait ? 50 : 1;
  for (int i = 0; i < polls; ++i) {
    if (i > 0) Sleep(100);
    if (Exchange(0, nullptr, 0) != tarnx::kReplySuccess) return false;
    if (flow_ == kFlowFailure) {
      if (flags_ & 0x80) return false;
      break;
    }
    if (!(flags_ & 0x04)) {
      state_ = kFrankerIdle;
      confirm_sent_ = false;
      return true;
    }
  }
  // Reached after the last poll or a failure. The result is still false after a cancel, though the
  // state is idle again and the next call returns true.
  if (wait) {
    // The job did not end: cancel it.
    const std::uint8_t cancel[3] = {0x59, 0x22, 0x6E};
    link_->LocalCommand(0x4D, cancel, sizeof cancel, nullptr, nullptr);
    confirm_sent_ = false;
    state_ = kFrankerIdle;
  }
  return false;
}

std::uint8_t PrinterModule::StatusByte() const {
  std::uint8_t s = 0;
  if (flow_ == kFlowFailure) s |= 0x04;
  if (count_ > 0) s |= 0x08;
  // Bits 0x80 and 0x10 pass through unchanged: flags of 0x92 with a failure and an empty ring give
  // 0x94.
  s |= flags_ & 0x90;
  return s;
}

// Once sending has begun the reply code is success even if the job fails; a failure shows as 0x04
// in the status byte.
std::vector<std::uint8_t> PrinterModule::Print(std::uint8_t cmd, std::uint8_t id,
                                               const std::vector<std::uint8_t>& data) {
  if (state_ == kNoFranker) return tarnx::EncodeReplyFrame(cmd, id, kRefusedNow, {});
  if (Exchange(0, nullptr, 0) != tarnx::kReplySuccess || (flags_ & 0x01)) {
    return tarnx::EncodeReplyFrame(cmd, id, kRefusedNow, {});
  }
  if (flags_ & 0x80) {
    const std::uint8_t status = StatusByte();
    return tarnx::EncodeReplyFrame(cmd, id, tarnx::kReplySuccess, std::span(&status, 1));
  }
  state_ = kFrankerSending;
  std::size_t sent = 0;
  int polls = 0;
  const std::size_t d = data.size();
  for (bool done = false; !done;) {
    switch (flow_) {
      case kFlowNothing:
        // Busy is assumed so that the next round asks the printer again.
        flow_ = kFlowBusy;
        done = sent >= d;
        break;
      case kFlowBusy:
        if (Exchange(0, nullptr, 0) != tarnx::kReplySuccess) {
          flow_ = kFlowFailure;
          done = true;
          break;
        }
        Sleep(50);
        // Counts polls since the last accepted chunk, so a long job does not run out of polls
        // while it keeps moving.
        if (++polls >= kBusyPolls) {
          flow_ = kFlowFailure;
          done = true;
          break;
        }
        done = sent >= d;
        break;
      case kFlowReady: {
        const std::size_t n = std::min(d - sent, kChunk);
        if (Exchange(0, data.data() + sent, n) != tarnx::kReplySuccess) {
          flow_ = kFlowFailure;
          done = true;
          break;
        }
        sent += n;
        polls = 0;
        done = sent >= d;
        break;
      }
      default:
        done = true;
        break;
    }
  }
  // Built before the ring is popped, so 0x08 announces the answer bytes that follow.
  std::vector<std::uint8_t> out{StatusByte()};
  const auto popped = PopRing(16);
  out.insert(out.end(), popped.begin(), popped.end());
  state_ = kFrankerPending;
  return tarnx::EncodeReplyFrame(cmd, id, tarnx::kReplySuccess, out);
}

std::vector<std::uint8_t> PrinterModule::ReadAnswer(std::uint8_t cmd, std::uint8_t id,
                                                    const std::vector<std::uint8_t>& data) {
  if (state_ == kNoFranker || Exchange(0, nullptr, 0) != tarnx::kReplySuccess ||
      (flags_ & 0x01)) {
    return tarnx::EncodeReplyFrame(cmd, id, kRefusedNow, {});
  }
  // The first data byte is the number of answer bytes wanted; without it only the status byte goes
  // back.
  const std::size_t m = data.empty() ? 0 : data[0];
  std::vector<std::uint8_t> out{StatusByte()};
  const auto popped = PopRing(m);
  out.insert(out.end(), popped.begin(), popped.end());
  return tarnx::EncodeReplyFrame(cmd, id, tarnx::kReplySuccess, out);
}

void PrinterModule::PushRing(const std::uint8_t* bytes, std::size_t n) {
  const std::size_t take = std::min<std::size_t>(n, ring_.size());
  // Written backwards, so that popping (which walks back) gives each group in arrival order.
  for (std::size_t i = take; i-- > 0;) {
    // Pushing A, B, C at position 0 stores C, B, A in slots 0 to 2 and leaves position_ at 3;
    // popping then gives A, B, C. A newer group comes out before an older one, and a full ring
    // overwrites its oldest slots.
    ring_[position_] = bytes[i];
    position_ = (position_ + 1) % ring_.size();
  }
  count_ = std::min(count_ + take, ring_.size());
}

std::vector<std::uint8_t> PrinterModule::PopRing(std::size_t m) {
  const std::size_t k = std::min(m, count_);
  std::vector<std::uint8_t> out;
  out.reserve(k);
  for (std::size_t j = 0; j < k; ++j) {
    // Adding the size before subtracting 1 keeps the unsigned index from wrapping below zero.
    position_ = (position_ + ring_.size() - 1) % ring_.size();
    out.push_back(ring_[position_]);
  }
  count_ -= k;
  return out;
}

}  // namespace kvxsorl
