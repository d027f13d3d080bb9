// The firmware update. Every wait of the update (the operator's power cycle, the loader's
// banner, the pauses) listens to the abort signal, so RcpUpdateAbort and ReleaseDevice end it at
// once; the power-cycle and banner waits also end after their configured time-outs.
#include "FirmwareUpdater.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSO/DAZIDUZ.h"
#include "KVXSO/SRecords.h"
#include "OposCommon/OposConstants.h"
#include "SignalSet.h"
#include "platform/win/clock.h"

namespace KVXSO {

namespace {

constexpr std::int32_t kParsing = -1, kWaitOff = -2, kWaitOn = -3, kLoader = -4, kLost = -5,
                       kWrongModel = -7;
constexpr char kLoaderSettings[] = "57600,N,8,1";
constexpr std::uint32_t kPowerPollMs = 100;
constexpr int kFlashTries = 60;
constexpr int kHandshakeReplies = 3;

bool Holds(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// The model the loader's banner names ("Tarn<n> boot version a.b.c"): n, or 7000 when a is above
// 2.
std::int32_t BannerModel(const std::string& banner) {
  std::int32_t model = 0;
  if (const std::size_t at = banner.find("Tarn"); at != std::string::npos) {
    for (std::size_t i = at + 4; i < banner.size() && banner[i] >= '0' && banner[i] <= '9' &&
                                 model < 1000000;
         ++i) {
      model = model * 10 + (banner[i] - '0');
    }
  }
  if (const std::size_t v = banner.find("version"); v != std::string::npos) {
    std::size_t i = v + 7;
    while (i < banner.size() && banner[i] == ' ') ++i;
    int major = 0, minor = 0, patch = 0;
    if (std::sscanf(banner.c_str() + i, "%i.%i.%i", &major, &minor, &patch) == 3 && major > 2) {
      model = 7000;
    }
  }
  return model;
}

}  // namespace

FirmwareUpdater::FirmwareUpdater(CDAZIDUZDevice& device, ScannerLink& link)
    : device_(device), link_(link), sig_update_abort_(device.signals().Add(true)) {}

void FirmwareUpdater::SetUpdateStatus(std::int32_t status) {
  rcp_status_ = status;
  device_.QueueEvent(kStatusUpdateEvent, static_cast<std::int32_t>(StatusUpdate::kFirmwareUpdate), 0);
}

bool FirmwareUpdater::UpdatePause(std::uint32_t ms) {
  return update_running_ && device_.signals().Wait(sig_update_abort_, ms) < 0 && update_running_;
}

std::int32_t FirmwareUpdater::RcpUpdate(const std::string& firmware) {
  ErrorUtils::Trace("RcpUpdate(%zu characters)", firmware.size());
  if (device_.DeviceEnabled()) {
    device_.SetResultCode(opos::OPOS_E_ILLEGAL);
    return opos::OPOS_E_ILLEGAL;
  }
  if (update_running_) {
    device_.SetResultCode(opos::OPOS_E_BUSY);
    return opos::OPOS_E_BUSY;
  }
  // A finished update's threads have ended: they are forgotten here, so a second update starts.
  Join();
  device_.StopDelivery();
  firmware_ = firmware;
  update_running_ = true;
  rcp_status_ = 0;
  device_.signals().Reset(sig_update_abort_);
  device_.StartDelivery();
  try {
    update_thread_ = std::thread([this] { UpdateThread(); });
  } catch (const std::system_error&) {
    update_running_ = false;
    SetUpdateStatus(kUpdateFailed);
    device_.StopDelivery();
    device_.SetResultCode(opos::OPOS_E_FAILURE);
    return opos::OPOS_E_FAILURE;
  }
  device_.SetResultCode(opos::OPOS_SUCCESS);
  return opos::OPOS_SUCCESS;
}

void FirmwareUpdater::UpdateThread() {
  const bool ok = DownloadFirmware();
  const std::int32_t status = rcp_status_;
  if (ok) {
    rcp_status_ = 0;
  } else if (status != kLost && status != kWrongModel) {
    rcp_status_ = kUpdateFailed;
  }
  link_.ResetConnection();
  link_.Disconnect();
  device_.QueueEvent(kStatusUpdateEvent, static_cast<std::int32_t>(StatusUpdate::kFirmwareUpdate), 0);
  update_running_ = false;
  // The delivery thread publishes what is queued and ends.
  device_.signals().Set(device_.sig().stop_delivery);
}

void FirmwareUpdater::Join() {
  if (update_thread_.joinable()) update_thread_.join();
}

void FirmwareUpdater::Abort() {
  if (!update_running_) return;
  update_running_ = false;
  device_.signals().Set(sig_update_abort_);
  Join();
  device_.StopDelivery();
}

bool FirmwareUpdater::DownloadFirmware() {
  const OposDeviceConfig& c = device_.config();
  if (kj::base::Status s = link_.ConnectForDownload(
          "\\\\.\\" + c.PCCommPort, kLoaderSettings, static_cast<std::int32_t>(c.ReadTimeOut),
          static_cast<std::int32_t>(c.MaxReadBufferSz));
      !s.ok()) {
    device_.QueueErrorEvent(s.code(), 1);
    return false;
  }
  SetUpdateStatus(kParsing);
  kj::base::StatusOr<SRecordFile> file = ParseSRecords(firmware_);
  if (!file.ok()) {
    ErrorUtils::Trace("RcpUpdate: %s", file.status().ToString().c_str());
    return false;
  }
  if (!update_running_) return false;
  std::int32_t model = 0;
  if (!GetBootVersion(&model)) return false;
  if (model != file->model) {
    ErrorUtils::Trace("RcpUpdate: the file is for model %d, the scanner is %d", file->model, model);
    SetUpdateStatus(kWrongModel);
    return false;
  }
  return DownloadRecords(*file, model == 5000);
}

bool FirmwareUpdater::WaitForPower(bool on) {
  const std::uint32_t limit = device_.config().PowerCycleTimeOut;
  const platform::win::TimePoint end =
      platform::win::CurrentClock().Now() + std::chrono::milliseconds(limit);
  while (link_.IsScannerOn() != on) {
    if (limit != 0 && platform::win::CurrentClock().Now() >= end) {
      ErrorUtils::Trace("RcpUpdate: the scanner was not switched %s in time", on ? "on" : "off");
      return false;
    }
    if (!UpdatePause(kPowerPollMs)) return false;
  }
  return true;
}

bool FirmwareUpdater::GetBootVersion(std::int32_t* model) {
  if (link_.IsScannerOn()) {
    SetUpdateStatus(kWaitOff);
    if (!UpdatePause(500) || !WaitForPower(false)) return false;
  }
  SetUpdateStatus(kWaitOn);
  if (!UpdatePause(500) || !WaitForPower(true)) return false;
  SetUpdateStatus(kLoader);
  if (!UpdatePause(500)) return false;
  const std::uint32_t limit = device_.config().BootLoaderTimeOut;
  const platform::win::TimePoint end =
      platform::win::CurrentClock().Now() + std::chrono::milliseconds(limit);
  for (;;) {
    if (!update_running_) return false;
    if (limit != 0 && platform::win::CurrentClock().Now() >= end) {
      ErrorUtils::Trace("RcpUpdate: the boot loader did not answer");
      return false;
    }
    if (!link_.SendBytes("***").ok()) return false;
    kj::base::StatusOr<std::string> reply = link_.ReadReply();
    if (reply.ok() && reply->size() >= 6) {
      *model = BannerModel(*reply);
      return true;
    }
  }
}

bool FirmwareUpdater::LoaderHandshake() {
  if (!link_.SendBytes("1").ok()) return false;
  for (int i = 0; i < kHandshakeReplies; ++i) {
    kj::base::StatusOr<std::string> reply = link_.ReadReply();
    if (!reply.ok()) return false;
    if (Holds(*reply, "lost")) {
      (void)link_.SendBytes("n");
      SetUpdateStatus(kLost);
      return false;
    }
    if (Holds(*reply, "receive") || Holds(*reply, "send")) return true;
  }
  return false;
}

// 0 sent, -1 failed.
int FirmwareUpdater::SendRecord(const std::string& record, bool echo) {
  if (!update_running_) return -1;
  if (!link_.SendBytes(record).ok()) return -1;
  if (echo) {
    kj::base::StatusOr<std::string> back = link_.ReadBytes(static_cast<std::uint32_t>(record.size()));
    if (!back.ok() || Holds(*back, "BAD ")) return -1;
  }
  update_sent_ += record.size();
  const auto percent = static_cast<std::int32_t>(
      std::min<std::size_t>(100, update_total_ == 0 ? 100 : update_sent_ * 100 / update_total_));
  if (percent > update_percent_) {
    update_percent_ = percent;
    SetUpdateStatus(percent);
  }
  return 0;
}

bool FirmwareUpdater::WaitFlashComplete() {
  if (!link_.SendBytes(std::string(1, '\xFF')).ok()) return false;
  for (int i = 0; i < kFlashTries; ++i) {
    kj::base::StatusOr<std::string> reply = link_.ReadReply();
    if (!reply.ok() || Holds(*reply, "BAD")) return false;
    if (Holds(*reply, "Write flash complete")) return true;
    if (!UpdatePause(1000)) return false;
  }
  return false;
}

bool FirmwareUpdater::DownloadRecords(SRecordFile& file, bool echo) {
  update_total_ = file.data_size;
  update_sent_ = 0;
  update_percent_ = 0;
  std::vector<SRecord>& records = file.data;
  std::size_t next = 0;
  while (next < records.size()) {
    if (!LoaderHandshake()) return false;
    update_total_ += file.header.size();
    if (SendRecord(file.header, echo) != 0) return false;
    std::uint32_t count = 0;
    for (bool split = false; next < records.size() && !split;) {
      if (std::optional<SRecord> rest = SplitAtBoundary(records[next])) {
        records.insert(records.begin() + static_cast<std::ptrdiff_t>(next) + 1, std::move(*rest));
        split = true;
      }
      if (SendRecord(records[next].text, echo) != 0) return false;
      ++count;
      ++next;
    }
    char body[32];
    std::snprintf(body, sizeof body, "S505%08X", static_cast<unsigned>(count));
    update_total_ += 16;
    if (SendRecord(WithChecksum(body), echo) != 0) return false;
    update_total_ += file.end.size() + 16;
    if (SendRecord(file.end, echo) != 0) return false;
    if (!WaitFlashComplete()) return false;
  }
  return link_.SendBytes("x").ok();
}

}  // namespace KVXSO
