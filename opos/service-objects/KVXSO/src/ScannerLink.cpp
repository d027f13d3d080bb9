#include "KVXSO/ScannerLink.h"

namespace KVXSO {

using kj::base::Status;
using kj::base::StatusOr;

namespace {

Status NoScanner() { return Status(20013, "KVXSO", "no scanner behind the link"); }

class UnreachableScannerLink final : public ScannerLink {
 public:
  bool InServiceMode() const override { return false; }
  void SetRetries(std::int32_t, std::int32_t, std::int32_t) override {}
  kj::base::Status Connect(const OposDeviceConfig&) override {
    return kj::base::Status(20002, "KVXSO", "no scanner driver to connect through");
  }
  void Disconnect() override {}
  void ResetConnection() override {}
  bool CanDo(std::int32_t) override { return false; }
};

}  // namespace

StatusOr<ScannerLink::StatusRecord> ScannerLink::ReadStatus() { return NoScanner(); }
StatusOr<std::int32_t> ScannerLink::ErrorDetail(std::uint8_t) { return NoScanner(); }
void ScannerLink::AckPowerUp() {}
StatusOr<ScannerLink::Identity> ScannerLink::ReadIdentity() { return NoScanner(); }
StatusOr<std::int32_t> ScannerLink::DocumentCount() { return NoScanner(); }
std::string ScannerLink::CapabilityText() { return {}; }
std::int32_t ScannerLink::CapabilityFlags(std::int32_t) { return 0; }
bool ScannerLink::DeviceConnected() { return false; }
StatusOr<std::string> ScannerLink::CodeLine() { return NoScanner(); }
StatusOr<std::vector<std::uint8_t>> ScannerLink::Image(std::int32_t) { return NoScanner(); }
bool ScannerLink::FastImageTransferAvailable() { return false; }
StatusOr<std::vector<std::uint8_t>> ScannerLink::ImageConcurrently(std::int32_t) {
  return NoScanner();
}
StatusOr<std::string> ScannerLink::DateTime() { return NoScanner(); }
StatusOr<std::string> ScannerLink::Irn() { return NoScanner(); }
void ScannerLink::DocumentSize(std::int32_t* height, std::int32_t* width) {
  *height = 0;
  *width = 0;
}
void ScannerLink::SetDone(bool) {}
void ScannerLink::PurgeStatusData() {}
void ScannerLink::ResetStatus() {}
void ScannerLink::GoReady() {}
bool ScannerLink::IsStandby() { return false; }
Status ScannerLink::MoveDocument(const MoveOptions&) { return NoScanner(); }
std::int32_t ScannerLink::FlowMode() { return 0; }
void ScannerLink::ClearConnection() {}
StatusOr<std::int32_t> ScannerLink::ConfigByte(std::int32_t, std::int32_t) { return NoScanner(); }
Status ScannerLink::FtpProgress(std::int32_t*, std::int32_t*) { return NoScanner(); }
Status ScannerLink::LoadMsrData() { return NoScanner(); }
Status ScannerLink::LoadOcrData() { return NoScanner(); }
Status ScannerLink::StoreImage() { return NoScanner(); }
Status ScannerLink::ClearImageStore() { return NoScanner(); }
Status ScannerLink::FtpImages(std::uint8_t, bool, std::int32_t) { return NoScanner(); }
Status ScannerLink::SetIqaActive(std::int32_t) { return NoScanner(); }
std::int32_t ScannerLink::IqaActive() { return 0; }
std::int32_t ScannerLink::IqaResult(std::int32_t) { return 0; }
std::u16string ScannerLink::MsrField(MsrText) { return u"[Error]"; }
bool ScannerLink::MsrParseData() { return false; }
Status ScannerLink::SetMsrParseData(std::int32_t) { return NoScanner(); }
Status ScannerLink::SetMsrTrack(std::int32_t) { return NoScanner(); }
std::int32_t ScannerLink::MsrTracksToRead() { return 0; }
Status ScannerLink::SetMsrTracksToRead(std::int32_t) { return NoScanner(); }
std::int32_t ScannerLink::GetOcrValue(OcrValue) { return 0; }
Status ScannerLink::SetOcrValue(OcrValue, std::int32_t) { return NoScanner(); }
std::u16string ScannerLink::OcrRecoResults() { return u"[Error]"; }
Status ScannerLink::SetCurrentOcrZone(const std::string&) { return NoScanner(); }
Status ScannerLink::AddOcrZone(const OcrZone&) { return NoScanner(); }
Status ScannerLink::ClearOcrZone(const std::string&) { return NoScanner(); }
Status ScannerLink::SetEndorserText(const std::string&) { return NoScanner(); }
Status ScannerLink::SetVirtualEndorsement(const VirtualEndorsement&) { return NoScanner(); }
Status ScannerLink::SetCommPort(const std::string&) { return NoScanner(); }
Status ScannerLink::SetPortSettings(const std::string&, std::int32_t) { return NoScanner(); }

StatusOr<std::vector<std::uint8_t>> ScannerLink::DirectCommand(std::uint8_t,
                                                               const std::vector<std::uint8_t>&) {
  return NoScanner();
}
StatusOr<std::vector<std::uint8_t>> ScannerLink::Diagnostics(const std::vector<std::uint8_t>&) {
  return NoScanner();
}
Status ScannerLink::RunSelfTest(std::uint8_t) { return NoScanner(); }
Status ScannerLink::ConnectForDownload(const std::string&, const std::string&, std::int32_t,
                                       std::int32_t) {
  return NoScanner();
}
bool ScannerLink::IsScannerOn() { return false; }
Status ScannerLink::SendBytes(const std::string&) { return NoScanner(); }
StatusOr<std::string> ScannerLink::ReadReply() { return NoScanner(); }
StatusOr<std::string> ScannerLink::ReadBytes(std::uint32_t) { return NoScanner(); }
Status ScannerLink::WriteJpegSettings(const JpegSettings&, const JpegSettings&) {
  return NoScanner();
}
StatusOr<std::int32_t> ScannerLink::StoredImageSize(std::int32_t) { return NoScanner(); }
StatusOr<std::vector<std::uint8_t>> ScannerLink::StoredImage(std::int32_t, bool, std::int32_t) {
  return NoScanner();
}
void ScannerLink::InitCapabilities() {}
StatusOr<ScannerLink::ConfigAnswer> ScannerLink::ReadConfig(std::int32_t, std::int32_t,
                                                           std::int32_t) {
  return NoScanner();
}
Status ScannerLink::WriteConfig(std::int32_t, std::int32_t, const std::string&, std::int32_t,
                                std::int32_t, const DocumentOptions*) {
  return NoScanner();
}
Status ScannerLink::ModifyRecord(std::int32_t, const std::string&) { return NoScanner(); }
StatusOr<std::vector<std::uint8_t>> ScannerLink::OverriddenImage(std::int32_t) { return NoScanner(); }
Status ScannerLink::PrintBuffer(const std::vector<std::uint8_t>&) { return NoScanner(); }
StatusOr<std::uint8_t> ScannerLink::PrinterStatus() { return NoScanner(); }
StatusOr<std::uint8_t> ScannerLink::PassThroughConfig() { return NoScanner(); }
Status ScannerLink::SetPassThrough(std::int32_t) { return NoScanner(); }
Status ScannerLink::SetPassThruValue(std::uint8_t) { return NoScanner(); }
Status ScannerLink::ConfigureConnection(std::int32_t, std::int32_t) { return NoScanner(); }
Status ScannerLink::EndorserPurgeCartridge(std::int32_t) { return NoScanner(); }
Status ScannerLink::EndorserResetInkLevel() { return NoScanner(); }
Status ScannerLink::VtcExitToRcp() { return NoScanner(); }
Status ScannerLink::VtcAbortDownload() { return NoScanner(); }
StatusOr<std::int32_t> ScannerLink::SetSoftVersionNumber() { return NoScanner(); }
Status ScannerLink::SetVtcParameters(const VtcParameters&) { return NoScanner(); }
StatusOr<ScannerLink::VtcStatusRecord> ScannerLink::VtcStatus() { return NoScanner(); }

std::unique_ptr<ScannerLink> MakeUnreachableScannerLink() {
  return std::make_unique<UnreachableScannerLink>();
}

}  // namespace KVXSO
