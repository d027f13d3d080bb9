#include "OposCommon/OposConstants.h"

#include <string>

namespace opos {

std::optional<std::string_view> ConstantName(ConstantKind kind, std::int32_t value) {
  for (const Constant& c : kOposConstants) {
    if (c.kind == kind && c.value == value) return c.name;
  }
  return std::nullopt;
}

std::int32_t OposResultFromStatus(const kj::base::Status& status) {
  if (status.ok()) return OPOS_SUCCESS;
  const std::int32_t code = status.code();
  if (code != OPOS_SUCCESS && (ConstantName(ConstantKind::kResultCode, code) ||
                               ConstantName(ConstantKind::kOpenResult, code))) {
    return code;
  }
  return OPOS_E_FAILURE;
}

kj::base::Status OposFailure(std::int32_t result, std::string_view source) {
  const auto name = ConstantName(ConstantKind::kResultCode, result);
  return kj::base::Status(result, std::string(source),
                          name ? std::string(*name) : "OPOS result " + std::to_string(result));
}

}  // namespace opos
