// A device of the generic base for the tests: it "connects" at once (or fails as told), reports
// ready, answers the insertion request when told to, and waits for the stop signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "../src/SignalSet.h"
#include "KVXSO/CGENOPOS.h"
#include "OposCommon/OposConstants.h"

namespace KVXSO::testing {

class TestDevice : public CGENOPOS {
 public:
  ~TestDevice() override { Shutdown(); }

  std::atomic<bool> fail_connect{false};
  std::atomic<bool> answer_insertion{true};
  // The worker ends (returns from its run, the scanner neither lost nor the device disabled)
  // when it receives an insertion request, leaving it unanswered.
  std::atomic<bool> end_at_insertion{false};
  std::atomic<int> connects{0};

  // Publication of a document as the worker's completion would do it.
  void Publish(const DocumentRecord& doc) {
    PublishMicr(doc);
    PublishImageReference(doc);
  }
  void SetCurrentDocument(DocumentRecord doc) {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    current_document_ = std::move(doc);
  }
  const OposDeviceConfig& configuration() { return config(); }
  // The event delivery's queue found empty: forgotten, then waited for (at most `ms`).
  void ForgetDeliveryDrained() { signals().Reset(sig().delivery_drained); }
  bool WaitForDeliveryDrained(std::uint32_t ms) {
    return signals().Wait(sig().delivery_drained, ms) == 0;
  }

 protected:
  // The serial choice of a real enable: the connection's port becomes known.
  void PrepareConnection(std::int32_t code) override {
    if (code == 0) config().port_name = "COM1";
  }
  void ConnectDevice() override {
    ++connects;
    if (fail_connect) throw WorkerJump{20002};
  }
  void RunDevice() override {
    signals().Set(sig().ready);
    for (;;) {
      const int got = signals().WaitAny({sig().stop_worker, sig().insertion[0]}, platform::win::INFINITE);
      if (got == 0) return;
      signals().Reset(sig().insertion[0]);
      if (end_at_insertion) return;
      if (answer_insertion) signals().Set(sig().insertion[1]);
    }
  }
  kj::base::StatusOr<std::int32_t> GetPropertyNumberEx(std::int32_t) override {
    return kj::base::Status(platform::com::E_INVALIDARG, "TestDevice", "no such property");
  }
  void SetPropertyNumberEx(std::int32_t, std::int32_t) override {
    SetResultCode(opos::OPOS_E_ILLEGAL);
  }
  kj::base::StatusOr<std::u16string> GetPropertyStringEx(std::int32_t) override {
    return kj::base::Status(platform::com::E_INVALIDARG, "TestDevice", "no such property");
  }
  void SetPropertyStringEx(std::int32_t, std::u16string_view) override {
    SetResultCode(opos::OPOS_E_ILLEGAL);
  }
};


}  // namespace KVXSO::testing
