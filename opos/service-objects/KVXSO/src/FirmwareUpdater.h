// RcpUpdate: the scanner's firmware replaced over the boot loader's direct serial link while the
// device is disabled. The update runs on a thread of its own and reports through RcpUpdateStatus
// and status-update events (value 4), which a delivery thread started for it publishes.
//
// Threads: RcpUpdate and Abort run on the application's thread and start or end the update
// thread, which alone uses firmware_ and the progress counters while it runs. update_running_
// (cleared to abort) and rcp_status_ cross between the two.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace KVXSO {

class CDAZIDUZDevice;
class ScannerLink;
struct SRecordFile;

class FirmwareUpdater {
 public:
  FirmwareUpdater(CDAZIDUZDevice& device, ScannerLink& link);
  FirmwareUpdater(const FirmwareUpdater&) = delete;
  FirmwareUpdater& operator=(const FirmwareUpdater&) = delete;

  // The update's OPOS result: refused while enabled (106) or while one runs (113).
  std::int32_t RcpUpdate(const std::string& firmware);
  // Ends a running update at once and waits for its thread (RcpUpdateAbort, ReleaseDevice).
  void Abort();
  // Waits for a finished update's thread.
  void Join();
  bool Running() const { return update_running_; }
  std::int32_t Status() const { return rcp_status_; }

 private:
  void UpdateThread();
  bool DownloadFirmware();
  bool GetBootVersion(std::int32_t* model);
  bool WaitForPower(bool on);
  bool DownloadRecords(SRecordFile& file, bool echo);
  bool LoaderHandshake();
  int SendRecord(const std::string& record, bool echo);
  bool WaitFlashComplete();
  bool UpdatePause(std::uint32_t ms);
  void SetUpdateStatus(std::int32_t status);

  CDAZIDUZDevice& device_;
  ScannerLink& link_;
  std::thread update_thread_;
  std::atomic<bool> update_running_{false};
  std::atomic<std::int32_t> rcp_status_{0};
  // Every wait of the update listens to it.
  int sig_update_abort_ = -1;
  std::string firmware_;
  std::size_t update_total_ = 0, update_sent_ = 0;
  std::int32_t update_percent_ = 0;
};

}  // namespace KVXSO
