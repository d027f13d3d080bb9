/*
 * Drives one scanner model through its documents and a hardware exercise, while a thread of its
 * own cycles an indicator. OpenStreams sets the geometry and makes the image and MICR buffers that
 * Poll and Exercise work on, so it comes first. Poll is then called repeatedly; each call handles
 * at most one document state and returns the events gathered so far. Exercise blocks its caller
 * and shares its start and stop flags with the indicator thread under indicator_mu_.
 */
#include <chrono>
#include <new>

#include "KVXSorl_AgentDll/ScannerModels.h"

namespace kvxsorl {

namespace {
constexpr std::uint16_t kIndicatorKeys[] = {0x1472, 0x1471, 0x1473, 0x1470};
constexpr std::uint16_t kIndicatorOff = 0x1473;
constexpr auto kIndicatorPeriod = std::chrono::milliseconds(500);
}  // namespace

WLZScanner::WLZScanner() {
  // The thread sleeps until start_ is set, and SendIndicator does nothing while link_ is null, so
  // it can run before OpenStreams.
  indicator_ = std::thread([this] { IndicatorRun(); });
}

WLZScanner::~WLZScanner() {
  {
    // Setting quit_ under the mutex keeps the wake-up from falling between the thread's test and
    // its wait. The join comes before CloseStreams because the thread uses link_ and other
    // members.
    std::lock_guard l(indicator_mu_);
    quit_ = true;
  }
  indicator_cv_.notify_all();
  indicator_.join();
  CloseStreams();
}

int WLZScanner::OpenStreams(UsbLink* link, int model) {
  if (model != 4) return -15;
  channels_ = 3;
  sides_ = 2;
  resolution_ = 600;
  max_length_ = 12;
  try {
    front_ = std::make_unique<ImageDataManager>(0, 65536);
    back_ = std::make_unique<ImageDataManager>(2, 65536);
    third_ = std::make_unique<ImageDataManager>(0);
    micr_ = std::make_unique<MICRDataManager>(2);
  } catch (const std::bad_alloc&) {
    return kStreamNoMemory;
  }
  return OpenBase(link, model);
}

bool WLZScanner::indicator_cycling() const {
  std::lock_guard l(indicator_mu_);
  return cycling_;
}

void WLZScanner::SendIndicator(std::uint16_t key) {
  if (link_ == nullptr) return;
  // The key goes low byte first: 0x1472 is sent as 0x72, 0x14, 0x00.
  const std::uint8_t data[3] = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                                0x00};
  link_->LocalCommand(0x30, data, sizeof data, nullptr, nullptr);
}

// Quit wins over stop, and stop over start; a stop also drops a start still pending. The mutex is
// released around SendIndicator, so a slow command does not hold up Exercise or indicator_cycling.
void WLZScanner::IndicatorRun() {
  std::unique_lock l(indicator_mu_);
  for (;;) {
    if (cycling_) {
      indicator_cv_.wait_for(l, kIndicatorPeriod, [this] { return start_ || stop_ || quit_; });
    } else {
      indicator_cv_.wait(l, [this] { return start_ || stop_ || quit_; });
    }
    if (quit_) return;
    if (stop_) {
      stop_ = false;
      start_ = false;
      l.unlock();
      SendIndicator(kIndicatorOff);
      l.lock();
      cycling_ = false;
      stopped_ = true;
      indicator_cv_.notify_all();
      continue;
    }
    if (start_) {
      // No key is sent here: the first one follows a full 500 ms period later.
      start_ = false;
      cycling_ = true;
      continue;
    }
    if (cycling_) {
      // A time-out while cycling: the next colour, continuing where the last cycle stopped.
      const std::uint16_t key = kIndicatorKeys[next_key_];
      // Wraps from 3 to 0; the 4 must match the length of kIndicatorKeys.
      next_key_ = (next_key_ + 1) % 4;
      l.unlock();
      SendIndicator(key);
      l.lock();
    }
  }
}

std::uint32_t WLZScanner::Poll(std::span<const std::uint8_t> request) {
  StatusRecord r;
  if (!BeginPoll(request, kCleanUp, &r)) return events_;
  const std::uint32_t s = r.s();
  const std::uint8_t o = r.option();
  switch (document_state_) {
    case kWaitDocument:
      if (!Idle({kFront, kBack, kMicr}) || !(s & status_bit::kDocumentWaiting)) break;
      Reference(0, {kThird, kFront});
      if (o & 0x01) Reference(1, {kBack});
      StartDocument();
      finished_[kThird] = false;
      // The code line comes first when both bits are set: option 0x18 starts at kWaitCodeLineFeed
      // and reaches the images through kWaitReturn, while 0x10 goes straight to kWaitImageFeed.
      if (o & 0x08) {
        document_state_ = kWaitCodeLineFeed;
      } else if (o & 0x10) {
        document_state_ = kWaitImageFeed;
      }
      return 0;
    case kWaitCodeLineFeed:
      if (!(s & status_bit::kFeeding)) break;
      SubCommand({18, 13});
      document_state_ = kWaitCodeLine;
      break;
    case kWaitCodeLine:
      if (!(s & status_bit::kAtImager)) break;
      ArmStream(kMicr, 0);
      if (o & 0x08) ArmStream(kThird, kOptCorrectCapture | kOptDecimate);
      IncrementDocumentCounter();
      document_state_ = kSettleCodeLine;
      break;
    case kSettleCodeLine:
      Settle(&finished_[kMicr], s, status_bit::kMicrPassed, kMicr);
      Settle(&finished_[kThird], s, status_bit::kMicrPassed, kThird);
      if (!(finished_[kMicr] && finished_[kThird])) break;
      events_ |= event_bit::kCodeLineData;
      document_state_ = (o & 0x10) ? kWaitReturn : kEnd;
      break;
    case kWaitReturn:
      // The document must be seen at the imager and then gone before the image sub-command is
      // sent; otherwise kWaitImages could take the first pass for the second.
      if (s & status_bit::kAtImager) document_state_ = kWaitReturned;
      break;
    case kWaitReturned:
      if (s & status_bit::kAtImager) break;
      SubCommand({18, 15});
      document_state_ = kWaitImages;
      break;
    case kWaitImageFeed:
      if (!(s & status_bit::kFeeding)) break;
      SubCommand({18, 15});
      document_state_ = kWaitImages;
      break;
    case kWaitImages:
      if (!(s & status_bit::kAtImager)) break;
      ArmStream(kFront, kOptCorrectCapture);
      ArmStream(kBack, kOptCorrectCapture | kOptReverseLines);
      // With 0x08 set the code line pass has already counted the document, so option 0x18 counts
      // it once, as 0x10 does.
      if (!(o & 0x08)) IncrementDocumentCounter();
      document_state_ = kSettleImages;
      break;
    case kSettleImages:
      Settle(&finished_[kFront], s, status_bit::kFrontPassed, kFront);
      Settle(&finished_[kBack], s, status_bit::kBackPassed, kBack);
      if (!(finished_[kFront] && finished_[kBack])) break;
      events_ |= event_bit::kImageData;
      document_state_ = kEnd;
      break;
    case kEnd:
      EndDocument();
      break;
    case kCleanUp:
      CleanUp({kMicr, kFront, kBack, kThird});
      break;
    default:
      break;
  }
  return events_;
}

// The fixed sleeps add up to 5594, or 6844 when lamp is true, and the caller is held for all of
// it.
int WLZScanner::Exercise(std::uint32_t opt) {
  {
    std::lock_guard l(indicator_mu_);
    start_ = true;
  }
  indicator_cv_.notify_all();
  if (opt & 0x100000) {
    const int rc = SubCommand({26});
    return rc == tarnx::kReplySuccess ? 0 : rc;
  }
  if (opt & 0x200000) {
    const int rc = SubCommand({27});
    return rc == tarnx::kReplySuccess ? 0 : rc;
  }
  SavedRegisters saved(this);
  for (std::uint8_t reg : {9, 10, 11, 81, 48, 18, 20, 29, 86, 85, 88, 87}) saved.SaveAndClear(reg);
  saved.SaveAndClearOptional(opt);

  const bool lamp = (opt & 0x1) && (opt & 0x4);
  if (lamp) {
    for (auto [reg, v] : {std::pair<std::uint8_t, std::uint8_t>{10, 0x80}, {11, 2}, {86, 0},
                          {85, 0}, {88, 0}, {87, 0}, {8, 1}}) {
      SetRegister(reg, v);
    }
  }
  const std::uint8_t mask20 = ExerciseMask20(opt), mask29 = ExerciseMask29(opt);
  if (opt & 0x80) {
    SetRegister(81, 1);
    SetRegister(48, 5);
    micr_->Arm(0);
    front_->Arm(0);
  }
  if (mask20) SetRegister(20, mask20);
  if (opt & 0x100) SetRegister(18, 1);
  Sleep(1000);
  if (opt & 0x100) SetRegister(18, 0);
  if (mask20) SetRegister(20, 0);
  if (opt & 0x80) {
    StopStreams({kMicr, kFront});
    micr_->StopAndWait();
    front_->StopAndWait();
    SetRegister(48, 0);
    SetRegister(81, 0);
  }

  if (lamp) {
    SetRegister(8, 0);
    Sleep(625);
    SetRegister(8, 3);
  }
  Sleep(1000);
  // Option 0x5 only sets register 8 to 0, 0x3 only writes the second set of values, and 0x7 does
  // both in that order.
  if (opt & 0x1) {
    if (opt & 0x4) {
      SetRegister(8, 0);
      Sleep(625);
    }
    if (opt & 0x2) {
      for (auto [reg, v] : {std::pair<std::uint8_t, std::uint8_t>{10, 15}, {11, 12}, {86, 0},
                            {85, 16}, {88, 0}, {87, 80}, {8, 1}}) {
        SetRegister(reg, v);
      }
    }
  }

  if (opt & 0x80) {
    SetRegister(81, 1);
    SetRegister(48, 1);
    front_->Arm(0);
    back_->Arm(0);
  }
  if (mask20) SetRegister(20, mask20);
  if (mask29) SetRegister(29, mask29);
  Sleep(3500);
  if (mask20) SetRegister(20, 0);
  if (mask29) SetRegister(29, 0);
  if (opt & 0x80) {
    StopStreams({kFront});
    if (micr_->Armed()) micr_->StopRequest();
    SetRegister(48, 0);
    front_->StopAndWait();
    back_->StopAndWait();
    for (int n : {kFront, kBack, kMicr}) stream(n)->Empty();
  }

  SetRegister(17, 1);
  Sleep(94);
  SetRegister(17, 0);

  {
    std::unique_lock l(indicator_mu_);
    // Cleared under the same lock that sets stop_: a true left by an earlier exercise would end
    // the wait at once. The wait releases the mutex, which the thread needs to answer, and the
    // registers are restored only after the off key has been sent.
    stopped_ = false;
    stop_ = true;
    indicator_cv_.notify_all();
    indicator_cv_.wait(l, [this] { return stopped_; });
  }

  saved.RestoreOptional();
  for (std::uint8_t reg : {18, 20, 29, 48, 81, 10, 11}) saved.Restore(reg);
  // Register 8 is not in the saved list above; it takes the value saved from register 9.
  SetRegister(8, saved.value(9));
  for (std::uint8_t reg : {86, 85, 88, 87}) saved.Restore(reg);
  return 0;
}

}  // namespace kvxsorl
