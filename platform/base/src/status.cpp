#include "platform/base/status.h"

namespace kj::base {

std::string Status::ToString() const {
  if (ok()) return "OK";
  return source_ + ": " + description_ + " (" + std::to_string(code_) + ")";
}

}  // namespace kj::base
