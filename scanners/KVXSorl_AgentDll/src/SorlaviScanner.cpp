/*
 * Steps a document through a scan with a state machine that Poll drives, and builds the scanner
 * module that fits a model number. Each Poll takes one status record and moves at most one state,
 * so progress depends on regular polling. OpenStreams has to succeed first, because Poll and
 * Exercise use the four data managers it creates without checking them. The finished_ flags carry
 * each stream's completion from one poll to the next. Exercise runs the hardware directly through
 * registers, outside that state machine.
 */
#include <new>

#include "KVXSorl_AgentDll/ScannerModels.h"

namespace kvxsorl {

// Gathers scattered option bits into a register value: 0x600 holds 0x400 and 0x200, so it gives
// 0x08 | 0x01 = 0x09. Zero means that none of the four bits was set, which Exercise takes as no
// write.
std::uint8_t ExerciseMask20(std::uint32_t o) {
  return static_cast<std::uint8_t>(((o & 0x400) ? 0x08 : 0) | ((o & 0x800) ? 0x10 : 0) |
                                   ((o & 0x1000) ? 0x20 : 0) | ((o & 0x200) ? 0x01 : 0));
}

// Yields the same output bits as ExerciseMask20 but from the next three option bits up; 0x200
// feeds bit 0x01 in both. For example 0x2200 gives 0x09.
std::uint8_t ExerciseMask29(std::uint32_t o) {
  return static_cast<std::uint8_t>(((o & 0x2000) ? 0x08 : 0) | ((o & 0x4000) ? 0x10 : 0) |
                                   ((o & 0x8000) ? 0x20 : 0) | ((o & 0x200) ? 0x01 : 0));
}

// An unknown model gives a null pointer, so the caller must test the result. The models mapped to
// SorlaviScanner must match those its OpenStreams accepts.
std::unique_ptr<ScannerModule> MakeScannerModule(int model) {
  switch (model) {
    case 1: case 2: case 3: case 7: return std::make_unique<SorlaviScanner>();
    case 4: return std::make_unique<WLZScanner>();
    case 5: case 6: return std::make_unique<PELLScanner>();
    default: return nullptr;
  }
}

int SorlaviScanner::OpenStreams(UsbLink* link, int model) {
  if (model != 1 && model != 2 && model != 3 && model != 7) {
    CloseStreams();
    return -15;
  }
  channels_ = model == 3 ? 3 : 1;
  sides_ = 1;
  resolution_ = model == 3 ? 300 : 200;
  max_length_ = 17;
  // OpenBase is reached only when all four managers exist; a failed allocation is turned into a
  // return code here.
  try {
    front_ = std::make_unique<ImageDataManager>(0);
    back_ = std::make_unique<ImageDataManager>(0);
    micr_ = std::make_unique<MICRDataManager>(2);
    transport_ = std::make_unique<MotorDataManager>(3);
  } catch (const std::bad_alloc&) {
    return kStreamNoMemory;
  }
  if (model == 1) ChangeImageOptions(kOptMirror, 0);
  return OpenBase(link, model);
}

std::uint32_t SorlaviScanner::Poll(std::span<const std::uint8_t> request) {
  StatusRecord r;
  if (!BeginPoll(request, kCleanUp, &r)) return events_;
  const std::uint32_t s = r.s();
  const std::uint8_t o = r.option();
  bool& front_done = finished_[kFront];
  bool& micr_done = finished_[kMicr];
  bool& transport_done = finished_[kTransport];
  switch (document_state_) {
    case kWaitDocument: {
      // A new document starts only when no stream is still busy with the previous one.
      if (!Idle({kFront, kBack, kMicr, kTransport}) || !(s & status_bit::kDocumentWaiting)) break;
      bool reference = true;
      if (model_ == 1) {
        ChangeImageOptions(0, kOptGainScale128);
        std::uint8_t word[2] = {};
        // The two bytes form a little-endian word, so 01 00 reads as 1. Only that value lets the
        // reference run; a short read skips it and leaves the gain option cleared, any other value
        // skips it and sets the option.
        if (link_->MemoryRead(0x4230, 2, word) != 2) {
          reference = false;
        } else if ((word[0] | word[1] << 8) != 1) {
          ChangeImageOptions(kOptGainScale128, 0);
          reference = false;
        }
      }
      if (reference) {
        Reference(0, {kFront});
        if (o & 0x01) Reference(1, {kBack});
      }
      StartDocument();
      document_state_ = kWaitFeed;
      return 0;
    }
    case kWaitFeed:
      if (!(s & status_bit::kFeeding)) break;
      SubCommand({18, 15});
      ArmStream(kFront, kOptCorrectCapture);
      ArmStream(kTransport, 0);
      document_state_ = kWaitFront;
      break;
    case kWaitFront: {
      if (!(s & status_bit::kAtImager)) break;
      const int run_in = resolution_ * 3 / 2;
      front_->SetSkipThreshold(r.line() > run_in ? r.line() - run_in : 0);
      front_->SetTail(resolution_ * 3 / 4);
      if (o & 0x08) {
        ArmStream(kMicr, 0);
      } else {
        // This stream was never armed, so it counts as finished; otherwise kSettleFront would wait
        // for it.
        micr_done = true;
      }
      IncrementDocumentCounter();
      document_state_ = kSettleFront;
      break;
    }
    case kSettleFront:
      Settle(&micr_done, s, status_bit::kMicrPassed, kMicr);
      Settle(&front_done, s, status_bit::kFrontPassed, kFront);
      if (o & 0x01) {
        // With option 0x01 the transport stream keeps running for the back side. The flag is set
        // only to pass the test below and is cleared again before kWaitBack.
        transport_done = true;
      } else {
        Settle(&transport_done, s, status_bit::kFrontPassed, kTransport);
      }
      if (!(micr_done && front_done && transport_done)) break;
      events_ |= event_bit::kCodeLineData;
      if (o & 0x01) {
        SubCommand({21, 1});
      } else {
        SubCommand({21, 3});
        events_ |= event_bit::kImageData;
      }
      if (!(o & 0x08)) SubCommand({21, 8});
      // Options 0x06 also lead through the back states without 0x01; the back data is then thrown
      // away in kSettleBack. Model 7 goes straight to the exit.
      if (model_ != 7 && ((o & 0x01) || (o & 0x06))) {
        transport_done = false;
        SubCommand({18, 14});
        document_state_ = kWaitBack;
      } else {
        document_state_ = kWaitExit;
      }
      break;
    case kWaitBack:
      if (!(s & status_bit::kBackStarting)) break;
      ArmStream(kBack, kOptCorrectCapture);
      document_state_ = kWaitBackLines;
      break;
    case kWaitBackLines:
      if (!(s & status_bit::kBackPassed)) break;
      back_->SetSkipThreshold(r.line());
      document_state_ = kSettleBack;
      break;
    case kSettleBack:
      // Checked once: the state moves on after this poll whether or not the streams were idle.
      if (Idle({kBack, kTransport})) {
        if (o & 0x01) {
          SubCommand({21, 2});
          events_ |= event_bit::kImageData;
        } else {
          back_->Empty();
          back_->ResetLostLines();
        }
      } else {
        StopStreams({kBack, kTransport});
      }
      document_state_ = kWaitExit;
      break;
    case kWaitExit:
      if (s & status_bit::kDocumentOut) {
        EndDocument();
      } else {
        events_ |= event_bit::kDocumentLeaving;
      }
      break;
    case kCleanUp:
      CleanUp({kFront, kBack, kMicr, kTransport});
      break;
    default:
      break;
  }
  return events_;
}

// Blocks the caller for about four seconds: 2000 ms in the first phase, then 250 + 1500 + 250 ms
// in the second.
int SorlaviScanner::Exercise(std::uint32_t opt) {
  SavedRegisters saved(this);
  if (!(opt & 0x20000)) saved.SaveAndClear(22);
  for (std::uint8_t reg : {81, 8, 4, 48, 20, 18}) saved.SaveAndClear(reg);
  SetRegister(81, 1);
  if (opt & 0x1) SetRegister(8, 1);
  if (opt & 0x8) SetRegister(4, 11);
  if (opt & 0x80) {
    SetRegister(48, 3);
    front_->Arm(0);
    micr_->Arm(0);
  }
  if (opt & 0x100) SetRegister(18, 1);
  if (const std::uint8_t mask = ExerciseMask20(opt)) SetRegister(20, mask);
  Sleep(2000);
  SetRegister(20, 0);
  SetRegister(18, 0);
  if (opt & 0x80) {
    StopStreams({kFront, kMicr});
    SetRegister(48, 0);
  }
  SetRegister(4, 0);
  SetRegister(8, 0);
  SetRegister(81, 0);
  // Both streams must have ended before they are emptied, or late data could remain. What was
  // captured during the exercise is discarded.
  if (opt & 0x80) {
    front_->StopAndWait();
    micr_->StopAndWait();
    front_->Empty();
    micr_->Empty();
  }
  for (std::uint8_t reg : {81, 8, 4, 48, 20, 18}) saved.Restore(reg);

  // Saved after the first phase has put its registers back, so this holds their earlier values and
  // not the zeros written above.
  SavedRegisters second(this);
  second.Save(81);
  if (opt & 0x1) second.Save(9);
  if (opt & 0x8) second.Save(4);
  SetRegister(81, 1);
  if (opt & 0x1) SetRegister(8, 1);
  if (opt & 0x8) SetRegister(4, 11);
  Sleep(250);
  if (opt & 0x20) SubCommand({11, 1, 1});
  Sleep(1500);
  if (opt & 0x20) SubCommand({11, 1, 0});
  Sleep(250);
  if (opt & 0x8) second.Restore(4);
  if (opt & 0x1) SetRegister(8, second.value(9));
  second.Restore(81);
  // Must test the same bit as the save at the top, since register 22 has no saved value otherwise.
  if (!(opt & 0x20000)) saved.Restore(22);
  return 0;
}

}  // namespace kvxsorl
