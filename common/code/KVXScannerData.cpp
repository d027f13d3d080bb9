#include "kvxcommon/KVXScannerData.h"

#include <utility>

namespace KVXScannerLib {

kj::base::StatusKind KvxResultKind(std::int32_t code) {
  using K = kj::base::StatusKind;
  switch (code) {
    case 10000:
      return K::kUnavailable;  // the scanner is not ready
    case KVXResult::kNoCodeLine:
      return K::kNotFound;
    case 10004:
      return K::kResourceExhausted;  // the endorsed side grew past its room
    case KVXResult::kNoReply:
      return K::kTimedOut;
    case 20002:
      return K::kInvalidArgument;  // a line speed the port does not offer
    case 20003:                    // the port refused its time-outs
    case 20004:                    // the port refused its line flags
    case 20005:                    // the port could not be opened
      return K::kUnavailable;
    case 20008:
      return K::kInvalidArgument;  // no such scanner form
    case 20010:
      return K::kDataLoss;  // an empty chunk
    case KVXResult::kCommandEchoWrong:
    case KVXResult::kChecksumWrong:
    case KVXResult::kWriteIdEchoWrong:
      return K::kDataLoss;
    case 20014:
      return K::kResourceExhausted;  // no memory to grow a buffer
    case KVXResult::kReplyD3:
      return K::kFailedPrecondition;  // the scanner is busy
    case KVXResult::kMutexUnavailable:
      return K::kUnavailable;
    case KVXResult::kMutexNotOwned:
      return K::kFailedPrecondition;
    case 20047:
      return K::kFailedPrecondition;  // the printer is out of paper
    case 20053:
      return K::kFailedPrecondition;  // the printer is busy
    case 20060:
      return K::kInvalidArgument;  // a request whose parts do not go together
    case 20061:
      return K::kUnsupported;  // colour or 300 dpi from a grey imager
    case KVXResult::kConfigRefused:
      return K::kInvalidArgument;
    default:
      return K::kUnknown;
  }
}

kj::base::Status KvxFailure(std::int32_t code, std::string source, std::string description) {
  return kj::base::Status(KvxResultKind(code), code, std::move(source), std::move(description));
}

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
