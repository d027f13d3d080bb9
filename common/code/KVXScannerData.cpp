#include "kvxcommon/KVXScannerData.h"

namespace KVXScannerLib {

using platform::com::Variant;

void PackBytes(Variant* pvData, std::span<const std::uint8_t> bytes) {
  if (pvData != nullptr) *pvData = Variant::Bytes(bytes);
}

std::optional<std::vector<std::uint8_t>> UnpackBytes(const Variant& v) {
  if (v.vt() == (platform::com::VT_BYREF | platform::com::VT_VARIANT)) {
    if (v.byref() == nullptr) return std::nullopt;
    return UnpackBytes(*static_cast<const Variant*>(v.byref()));
  }
  if (const platform::com::SafeArray* a = v.array()) return a->bytes();
  if (v.vt() == platform::com::VT_BSTR) {
    const std::string ansi = v.bstr().ToAnsi();
    return std::vector<std::uint8_t>(ansi.begin(), ansi.end());
  }
  return std::nullopt;
}

Variant* DataArgument(Variant& arg) {
  if (arg.vt() == (platform::com::VT_BYREF | platform::com::VT_VARIANT) && arg.byref() != nullptr) {
    return static_cast<Variant*>(arg.byref());
  }
  return &arg;
}

}  // namespace KVXScannerLib
