/*
 * Runs scanner models 5 and 6 with a front, a back and a MICR stream. OpenStreams creates the
 * streams and hands over to OpenBase; after that each Poll reads one status record and moves
 * document_state_ by at most one step, from waiting for a document through arming and settling the
 * streams to the end. Results gather in events_, which stays set until the next document starts.
 * Exercise and PostOpen work outside that cycle, on registers and device memory directly.
 */
#include <new>

#include "KVXSorl_AgentDll/ScannerModels.h"

namespace kvxsorl {

int PELLScanner::OpenStreams(UsbLink* link, int model) {
  if (model != 5 && model != 6) return -15;
  // These values have to be set before OpenBase, which derives the image geometry from them: model
  // 6 gives 300 * 12 = 3600 lines of 4 * 300 = 1200 pixels in 3 channels.
  channels_ = model == 6 ? 3 : 1;
  sides_ = 2;
  resolution_ = model == 6 ? 300 : 200;
  max_length_ = 12;
  try {
    front_ = std::make_unique<ImageDataManager>(0);
    back_ = std::make_unique<ImageDataManager>(2);
    micr_ = std::make_unique<MICRDataManager>(3);
  } catch (const std::bad_alloc&) {
    return kStreamNoMemory;
  }
  return OpenBase(link, model);
}

std::uint32_t PELLScanner::Poll(std::span<const std::uint8_t> request) {
  StatusRecord r;
  // Without a valid status record nothing moves. On an abort or a stream failure BeginPoll sets
  // kCleanUp itself, so the switch below already cleans up in this same poll.
  if (!BeginPoll(request, kCleanUp, &r)) return events_;
  const std::uint32_t s = r.s();
  const std::uint8_t o = r.option();
  switch (document_state_) {
    case kWaitDocument:
      if (!Idle({kFront, kBack, kMicr}) || !(s & status_bit::kDocumentWaiting)) break;
      // The references are captured through the document streams, so this must come before
      // StartDocument, which empties them and clears events_.
      Reference(0, {kFront});
      if (o & 0x01) Reference(1, {kBack});
      StartDocument();
      document_state_ = kWaitFeed;
      return 0;
    case kWaitFeed:
      if (!(s & status_bit::kFeeding)) break;
      SubCommand({18, 15});
      if (o & 0x20) {
        document_state_ = kReversed;
        break;
      }
      ArmStream(kFront, kOptCorrectCapture);
      if (o & 0x01) {
        ArmStream(kBack, kOptCorrectCapture | kOptReverseLines);
      } else {
        // A stream that is not armed counts as finished from the start; otherwise kSettleStreams
        // would wait for its passed bit.
        finished_[kBack] = true;
      }
      if (o & 0x08) {
        ArmStream(kMicr, 0);
      } else {
        finished_[kMicr] = true;
      }
      document_state_ = kWaitImager;
      break;
    case kReversed:
      // The document runs the other way: the front's lines come last first.
      ArmStream(kFront, kOptCorrectCapture | kOptReverseLines);
      ArmStream(kBack, kOptCorrectCapture);
      finished_[kMicr] = true;
      // The reversed path counts the document here, and kReversedAtImager therefore does not count
      // it again.
      IncrementDocumentCounter();
      IncrementSecondCounter();
      document_state_ = kReversedAtImager;
      break;
    case kWaitImager:
      if (!(s & status_bit::kAtImager)) break;
      IncrementDocumentCounter();
      document_state_ = kSettleStreams;
      break;
    case kReversedAtImager:
      if (s & status_bit::kAtImager) document_state_ = kSettleStreams;
      break;
    case kSettleStreams:
      // Needs at least two polls for an armed stream: the first requests its stop, a later one
      // finds it disarmed and sets the flag.
      Settle(&finished_[kFront], s, status_bit::kFrontPassed, kFront);
      Settle(&finished_[kBack], s, status_bit::kBackPassed, kBack);
      Settle(&finished_[kMicr], s, status_bit::kMicrPassed, kMicr);
      if (!(finished_[kFront] && finished_[kBack] && finished_[kMicr])) break;
      if (!(o & 0x08) && !(o & 0x20)) SubCommand({21, 8});
      events_ |= event_bit::kCodeLineData | event_bit::kImageData;
      document_state_ = kEnd;
      break;
    case kEnd:
      EndDocument();
      break;
    case kCleanUp:
      CleanUp({kMicr, kFront, kBack});
      break;
    default:
      break;
  }
  return events_;
}

// Blocks for about 5.7 seconds in total, since the pauses run whatever opt selects. Registers are
// saved first and put back at the end.
int PELLScanner::Exercise(std::uint32_t opt) {
  SavedRegisters saved(this);
  for (std::uint8_t reg : {4, 9, 18, 20, 29, 48}) saved.Save(reg);
  saved.SaveAndClearOptional(opt);
  // Register 8 is cleared here but 9 was saved above: the value read at 9 is what goes back into 8
  // at the end.
  for (std::uint8_t reg : {4, 8, 18, 20, 29, 48}) SetRegister(reg, 0);

  if (opt & 0x10) SubCommand({11, 2, 1});
  if (opt & 0x8) SetRegister(4, 11);
  Sleep(1000);
  if (opt & 0x8) SetRegister(4, 0);
  if (opt & 0x10) SubCommand({11, 2, 0});

  if (opt & 0x1) SetRegister(8, 1);
  Sleep(500);
  if (opt & 0x80) {
    SetRegister(48, 5);
    front_->Arm(0);
    back_->Arm(0);
    micr_->Arm(0);
  }
  const std::uint8_t mask20 = ExerciseMask20(opt), mask29 = ExerciseMask29(opt);
  if (mask20) SetRegister(20, mask20);
  if (mask29) SetRegister(29, mask29);
  if (opt & 0x100) SetRegister(18, 1);
  Sleep(1000);
  if (mask20) SetRegister(20, 0);
  if (mask29) SetRegister(29, 0);
  if (opt & 0x100) SetRegister(18, 0);
  if (opt & 0x80) {
    StopStreams({kFront, kBack, kMicr});
    SetRegister(48, 0);
    // All stops are requested before the first wait, so the streams wind down together. Emptying
    // them keeps these captures from being taken for document data.
    for (int n : {kFront, kBack, kMicr}) {
      stream(n)->StopAndWait();
      stream(n)->Empty();
    }
  }

  Sleep(500);
  const bool led = (opt & 0x1) != 0;
  if (led) SetRegister(8, 0);
  Sleep(100);
  if (led) SetRegister(8, 3);
  Sleep(500);
  if (led) SetRegister(8, 0);
  Sleep(100);
  if (led) SetRegister(8, 1);
  Sleep(500);

  if (opt & 0x20) SubCommand({11, 1, 1});
  if (opt & 0x40) {
    const std::uint8_t zero = 0;
    // Sent under command 0x6E, which SubCommand cannot do because it always uses kLocal.
    link_->LocalCommand(0x6E, &zero, 1, nullptr, nullptr);
  }
  Sleep(1000);
  if (opt & 0x20) SubCommand({11, 1, 0});
  Sleep(500);

  saved.Restore(4);
  SetRegister(8, saved.value(9));
  for (std::uint8_t reg : {18, 20, 29, 48}) saved.Restore(reg);
  saved.RestoreOptional();
  return 0;
}

// Applies to model 5 only. Returns 0 when there is nothing to do, 2 after writing the settings and
// -19 when a memory read fails.
int PELLScanner::PostOpen() {
  if (model_ != 5 || link_ == nullptr) return 0;
  auto word = [this](std::uint32_t address, bool* ok) {
    std::uint8_t b[2] = {};
    // A failed read clears ok and no later read sets it again, so several reads can share one
    // check.
    if (link_->MemoryRead(address, 2, b) != 2) *ok = false;
    return b[0] | b[1] << 8;
  };
  bool ok = true;
  if (word(0x420A, &ok) == 0x5A && ok) return 0;
  if (!ok) return -19;
  // 0xFFFF selects the fallback; other values are scaled up, so 900 becomes 1000.
  auto scaled = [](int v, int fallback) { return v == 0xFFFF ? fallback : v * 100 / 90; };
  const int a = scaled(word(0x4206, &ok), 1072);
  const int b = scaled(word(0x420C, &ok), 2144);
  const int c_raw = word(0x4210, &ok);
  const int c = c_raw == 0xFFFF ? 8192 : c_raw;
  if (!ok) return -19;
  SubCommand({25, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
              static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8),
              static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  static constexpr std::uint32_t kWords[] = {0x4228, 0x422A, 0x422C, 0x4248, 0x424A, 0x424C};
  static constexpr std::uint8_t kLow[] = {0x17, 0x19, 0x1B, 0x20, 0x22, 0x24};
  for (int i = 0; i < 6; ++i) {
    const int raw = word(kWords[i], &ok);
    if (!ok) return -19;
    // Scaled the opposite way, so 600 becomes 540. That is 0x021C, written as 0x1C to the low
    // register and 0x02 to the next one.
    const int w = raw == 0xFFFF ? 540 : raw * 90 / 100;
    SetRegister(kLow[i], static_cast<std::uint8_t>(w));
    SetRegister(static_cast<std::uint8_t>(kLow[i] + 1), static_cast<std::uint8_t>(w >> 8));
    GetRegister(kLow[i]);
    GetRegister(static_cast<std::uint8_t>(kLow[i] + 1));
  }
  return 2;
}

}  // namespace kvxsorl
