// The device's connection to the scanner: the link it owns, connecting (power-up, identity), the
// status poll, the driver's failures and the link fault they leave, and the recovery from a lost
// link.
//
// Threads: the worker connects, polls, reports failures and recovers; link_fault_, connecting_
// and model_code_ are the worker's alone. firmware_number_ is written by the worker and read by
// the properties on the application's thread. released_by_worker_ tells the application's
// disable (CloseUpdateDoneEvent) that the worker has already let the driver go. The link itself
// is shared as before: the worker, the image thread (registered with the link), the firmware
// update while the device is disabled, and the members that ask the driver directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "KVXSO/ScannerLink.h"
#include "platform/base/status.h"

namespace KVXSO {

class CDAZIDUZDevice;

class ScannerConnection {
 public:
  ScannerConnection(CDAZIDUZDevice& device, std::unique_ptr<ScannerLink> link);
  ScannerConnection(const ScannerConnection&) = delete;
  ScannerConnection& operator=(const ScannerConnection&) = delete;

  ScannerLink& link() { return *link_; }

  // ---- Worker ----
  // Connects, waits for the power-up, reads the identity and signals ready.
  void ConnectDevice();
  // The poll of a throttle period: the connection is checked and the status (or, while the
  // scanner runs its terminal loader, the loader's status) read.
  void PollStep();
  // Reads the status record and hands it to the document and the image store. False (with the
  // driver's error reported) when it could not be read.
  bool PollStatus();
  // The driver's detail for a selector, or 0 when it has none.
  std::int32_t DetailOrZero(std::uint8_t selector);
  void CheckConnected();
  // A driver failure: its error event (the mapped code) is queued. A code that means the link
  // or the connection is gone is also kept as the worker's link fault; the step that met the
  // failure returns as from any failure, and the worker leaves for its recovery at its next
  // check (LeaveOnLinkFault), never from inside a step.
  void ReportDriverError(std::int32_t code);
  void ReportDriverError(const kj::base::Status& s) { ReportDriverError(s.code()); }
  // Whether a driver failure means the link to the scanner is gone.
  static bool IsLinkLost(const kj::base::Status& s);
  // The error event of a driver code (mapped), without the worker's recovery.
  void QueueDriverError(std::int32_t code);
  // After a driver command whose answer is not read: a lost link the driver's last code tells
  // of is reported as from any failure (the step then leaves at LeaveOnLinkFault). Whether the
  // link is at fault.
  bool NoteLinkLoss();
  // Whether a step met a lost link or a failed connection since the last check.
  bool LinkFault() const { return link_fault_ != 0; }
  // Leaves for the worker's recovery point when a step met a lost link (reconnection, or the
  // enable's failure while connecting) or a failed connection.
  void LeaveOnLinkFault();
  void OnWorkerFailure(std::int32_t code);
  // The driver is disconnected on the worker, the thread that connected it; the disable's
  // disconnect then finds nothing, unless the worker never ran.
  void OnWorkerEnd();
  void CloseUpdateDoneEvent();
  void OnDisable();

  // The model code; the fixed-document model reads its images without the code line's bit and
  // never feeds ahead.
  bool FixedDocumentModel() const;
  void SetFixedDocumentModel();
  std::int32_t FirmwareNumber() const { return firmware_number_; }

 private:
  void ConnectScanner();
  void ReadScannerIdentity();
  // A connection that cannot be made: the enable's first connection ends the worker (the
  // enable fails at once with 111); a reconnection after a lost link goes back to the recovery,
  // which tries the scanner again until it answers or the device is disabled.
  [[noreturn]] void FailConnection();

  CDAZIDUZDevice& device_;
  std::unique_ptr<ScannerLink> link_;
  std::int32_t link_fault_ = 0;  // 0, or the recovery code of a lost link
  // The lost link's error event was queued (a driver code that means the link is gone).
  bool loss_reported_ = false;
  // The driver's code of the lost link the worker recovers from (0: none told, or the scanner
  // left at a connection check): what the members the loss ends answer in ResultCodeExtended.
  std::int32_t loss_code_ = 0;
  bool connecting_ = false;
  // The connection under way is the recovery's, after a lost link (not the enable's).
  bool reconnecting_ = false;
  std::int32_t model_code_ = 113;
  std::atomic<std::int32_t> firmware_number_{0};
  std::atomic<bool> released_by_worker_{false};
};

}  // namespace KVXSO
