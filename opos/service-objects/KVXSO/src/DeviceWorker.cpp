// The device worker of CDAZIDUZDevice, its frame: the main loop that serves the requests of the
// members and polls the scanner between them, and the hooks of CGENOPOS that hand the worker's
// life to the device's parts. It runs on the worker thread of CGENOPOS from EnableDevice to
// DisableDevice and is the only thread that talks to the scanner while the device is enabled.
// The connection and recovery are in ScannerConnection.cpp, the document's stages and completion
// in DocumentFlow.cpp, the image fetches in ImageTransfer.cpp, the device commands in
// DeviceCommands.cpp.

#include <iterator>
#include <vector>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSO/DAZIDUZ.h"
#include "WorkerInternal.h"

namespace KVXSO {

using namespace worker;

void CDAZIDUZDevice::QueueData(DataEvent event) {
  QueueEvent(kDataEvent, static_cast<std::int32_t>(event), kEventWaitMs);
}

void CDAZIDUZDevice::QueueStatusUpdate(StatusUpdate update) {
  QueueEvent(kStatusUpdateEvent, static_cast<std::int32_t>(update), kEventWaitMs);
}

void CDAZIDUZDevice::CreateDeviceEvents() {
  document_->CreateSignals();
  images_->SetTransferIdle();
}

bool CDAZIDUZDevice::WaitForTransferIdle(std::uint32_t timeout_ms) {
  return images_->WaitForTransferIdle(timeout_ms);
}

void CDAZIDUZDevice::ConnectDevice() { connection_->ConnectDevice(); }

void CDAZIDUZDevice::OnWorkerFailure(std::int32_t code) { connection_->OnWorkerFailure(code); }

void CDAZIDUZDevice::OnWorkerEnd() { connection_->OnWorkerEnd(); }

void CDAZIDUZDevice::CloseUpdateDoneEvent() { connection_->CloseUpdateDoneEvent(); }

void CDAZIDUZDevice::OnDisable() {
  connection_->OnDisable();
  images_->ResetCounts();
  document_->ResetCounter();
  properties_->ResetDotCount();
}

void CDAZIDUZDevice::RunDevice() {
  // However the loop is left (disable, a lost link, a stop), the image thread has ended first:
  // the reconnection and the device's end must not run beside a fetch.
  struct ImageThreadJoiner {
    ImageTransfer& images;
    ~ImageThreadJoiner() { images.JoinImageThread(); }
  } joiner{*images_};
  document_->Start();
  ErrorUtils::Trace("DataThrottle=%d", static_cast<int>(config().DataThrottle));
  // The requests the worker serves, each by its request signal, in the order a wait takes them
  // when several are raised at once; a wait that ends with none of them set (the throttle's
  // time-out) is a poll and the document's next steps.
  using Step = void (*)(CDAZIDUZDevice&);
  struct Request {
    int signal;
    Step step;
  };
  const Signals& s = sig();
  DeviceCommands& c = *commands_;
  ImageTransfer& i = *images_;
  const Request requests[] = {
      {s.insertion[0], [](CDAZIDUZDevice& d) { d.document().InsertionRequest(); }},
      {s.removal[0], [](CDAZIDUZDevice& d) { d.document().RemovalRequest(); }},
      {s.clear_input[0], [](CDAZIDUZDevice& d) { d.document().ClearInputRequest(); }},
      {s.clear_output[0], [](CDAZIDUZDevice& d) { d.document().ClearOutputRequest(); }},
      {c.DirectIoSignals()[0], [](CDAZIDUZDevice& d) { d.commands().DirectIoStep(); }},
      {c.SelfTestSignals()[0], [](CDAZIDUZDevice& d) { d.commands().SelfTestStep(); }},
      {i.StoredImageSignals()[0], [](CDAZIDUZDevice& d) { d.images().StoredImageStep(); }},
      {c.VtcSignals()[0], [](CDAZIDUZDevice& d) { d.commands().VtcUpdateStep(); }},
      {c.VtcAbortSignals()[0], [](CDAZIDUZDevice& d) { d.commands().VtcAbortStep(); }},
      {c.PortCSignals()[0], [](CDAZIDUZDevice& d) { d.commands().PortCStep(); }},
      {c.OverrideSignals()[0], [](CDAZIDUZDevice& d) { d.commands().OverrideStep(); }},
      {c.GetConfigSignals()[0], [](CDAZIDUZDevice& d) { d.commands().GetConfigurationStep(); }},
      {c.SetConfigSignals()[0], [](CDAZIDUZDevice& d) { d.commands().SetConfigurationStep(); }},
      {i.ImageSignals()[0], [](CDAZIDUZDevice& d) { d.document().ImageRequest(); }},
      {i.SaveSignals()[0], [](CDAZIDUZDevice& d) { d.images().StoreImageStep(); }},
      {i.DeleteSignals()[0], [](CDAZIDUZDevice& d) { d.images().ClearImageStoreStep(); }},
      {i.FtpSignals()[0], [](CDAZIDUZDevice& d) { d.images().FtpStep(); }},
  };
  // The stop is looked at after every request.
  std::vector<int> wait_for;
  for (const Request& r : requests) wait_for.push_back(r.signal);
  wait_for.push_back(s.stop_worker);
  const int stop = static_cast<int>(std::size(requests));
  ScannerConnection& connection = *connection_;
  while (DeviceEnabled()) {
    const int got = signals().WaitAny(wait_for, config().DataThrottle);
    if (got == stop) throw WorkerJump{kStop};
    if (got >= 0 && got < stop) {
      requests[got].step(*this);
      connection.LeaveOnLinkFault();
      continue;
    }
    connection.PollStep();
    document_->Step();
    connection.LeaveOnLinkFault();
    document_->ResumeHeldFeed();
    connection.LeaveOnLinkFault();
  }
}

}  // namespace KVXSO
