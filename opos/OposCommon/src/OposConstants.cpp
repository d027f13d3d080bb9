/*
 * Looks constants up by kind and value in the shared table, and uses that look-up both to turn a
 * library status into an OPOS result and to name a result when building a failed status.
 */
#include "OposCommon/OposConstants.h"

#include <string>

namespace opos {

std::optional<std::string_view> ConstantName(ConstantKind kind, std::int32_t value) {
  for (const Constant& c : kOposConstants) {
    // The kind is needed because values repeat: 1 is OPOS_S_CLOSED, PIDX_Claimed and
    // MICR_CT_PERSONAL.
    if (c.kind == kind && c.value == value) return c.name;
  }
  return std::nullopt;
}

std::int32_t OposResultFromStatus(const kj::base::Status& status) {
  if (status.ok()) return OPOS_SUCCESS;
  const std::int32_t code = status.code();
  // OPOS_SUCCESS is itself in the table, so without the first test a failure with code 0 would be
  // reported as success.
  if (code != OPOS_SUCCESS && (ConstantName(ConstantKind::kResultCode, code) ||
                               ConstantName(ConstantKind::kOpenResult, code))) {
    return code;
  }
  return OPOS_E_FAILURE;
}

kj::base::StatusKind OposResultKind(std::int32_t result) {
  using K = kj::base::StatusKind;
  switch (result) {
    case OPOS_E_CLOSED:
    case OPOS_E_CLAIMED:
    case OPOS_E_NOTCLAIMED:
    case OPOS_E_DISABLED:
    case OPOS_E_BUSY:
      return K::kFailedPrecondition;
    case OPOS_E_NOSERVICE:
    case OPOS_E_NOHARDWARE:
    case OPOS_E_OFFLINE:
      return K::kUnavailable;
    case OPOS_E_ILLEGAL:
      return K::kInvalidArgument;
    case OPOS_E_NOEXIST:
      return K::kNotFound;
    case OPOS_E_EXISTS:
      return K::kAlreadyExists;
    case OPOS_E_TIMEOUT:
      return K::kTimedOut;
    default:
      return K::kUnknown;
  }
}

kj::base::Status OposFailure(std::int32_t result, std::string_view source) {
  // Only result codes are named; 301, an open result, becomes "OPOS result 301".
  const auto name = ConstantName(ConstantKind::kResultCode, result);
  return kj::base::Status(OposResultKind(result), result, std::string(source),
                          name ? std::string(*name) : "OPOS result " + std::to_string(result));
}

}  // namespace opos
