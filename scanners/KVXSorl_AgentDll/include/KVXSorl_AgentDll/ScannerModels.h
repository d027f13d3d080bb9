// The scanner model classes: which streams each model has on which endpoints with which
// geometry, the document state machine that arms and stops the streams as the scanner reports a
// document's progress, the component exercise, and model-specific set-up.
//
//   SorlaviScanner  models 1, 2, 3, 7  (one side at a time on endpoint 0, MICR 2, transport 3)
//   PELLScanner     models 5, 6        (front 0, back 2, MICR 3)
//   WLZScanner      model 4            (front and third on 0, back and MICR on 2; indicator)
//
// Thread safety: as ScannerModule. The WL-Z indicator thread only sends indicator frames.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "KVXSorl_AgentDll/ScannerModule.h"

namespace kvxsorl {

// Masks of the exercise's control registers 20 and 29 from its option bits.
std::uint8_t ExerciseMask20(std::uint32_t options);
std::uint8_t ExerciseMask29(std::uint32_t options);

class SorlaviScanner : public ScannerModule {
 public:
  int OpenStreams(UsbLink* link, int model) override;
  std::uint32_t Poll(std::span<const std::uint8_t> status_request) override;
  int Exercise(std::uint32_t options) override;

 private:
  enum DocumentState : int {
    kWaitDocument = kDocumentIdle, kWaitFeed = 2, kSettleFront = 3, kWaitBackLines = 4,
    kWaitExit = 5, kWaitFront = 6, kCleanUp = 7, kWaitBack = 8, kSettleBack = 10,
  };
};

class PELLScanner : public ScannerModule {
 public:
  int OpenStreams(UsbLink* link, int model) override;
  std::uint32_t Poll(std::span<const std::uint8_t> status_request) override;
  int Exercise(std::uint32_t options) override;
  int PostOpen() override;

 private:
  enum DocumentState : int {
    kWaitDocument = kDocumentIdle, kWaitFeed = 2, kReversed = 3, kWaitImager = 4,
    kSettleStreams = 5, kEnd = 6, kCleanUp = 7, kReversedAtImager = 8,
  };
};

class WLZScanner : public ScannerModule {
 public:
  WLZScanner();
  ~WLZScanner() override;
  int OpenStreams(UsbLink* link, int model) override;
  std::uint32_t Poll(std::span<const std::uint8_t> status_request) override;
  int Exercise(std::uint32_t options) override;

  bool indicator_cycling() const;

 private:
  void IndicatorRun();
  void SendIndicator(std::uint16_t key);

  enum DocumentState : int {
    kWaitDocument = kDocumentIdle, kWaitCodeLineFeed = 2, kWaitCodeLine = 3, kSettleCodeLine = 4,
    kWaitReturn = 5, kWaitReturned = 6, kWaitImageFeed = 7, kWaitImages = 8, kSettleImages = 9,
    kEnd = 10, kCleanUp = 11,
  };

  std::thread indicator_;
  mutable std::mutex indicator_mu_;
  std::condition_variable indicator_cv_;
  bool start_ = false, stop_ = false, quit_ = false, stopped_ = false, cycling_ = false;
  int next_key_ = 0;
};

// The module of a model number (nothing outside 1..7).
std::unique_ptr<ScannerModule> MakeScannerModule(int model);

}  // namespace kvxsorl
