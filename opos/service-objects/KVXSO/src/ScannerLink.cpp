#include "KVXSO/ScannerLink.h"

namespace KVXSO {
namespace {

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

std::unique_ptr<ScannerLink> MakeUnreachableScannerLink() {
  return std::make_unique<UnreachableScannerLink>();
}

}  // namespace KVXSO
