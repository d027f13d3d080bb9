#include "platform/base/status.h"

namespace kj::base {

std::string_view StatusKindName(StatusKind kind) {
  switch (kind) {
    case StatusKind::kUnknown: return "unknown";
    case StatusKind::kNotFound: return "not found";
    case StatusKind::kAlreadyExists: return "already exists";
    case StatusKind::kInvalidArgument: return "invalid argument";
    case StatusKind::kFailedPrecondition: return "failed precondition";
    case StatusKind::kPermissionDenied: return "permission denied";
    case StatusKind::kUnavailable: return "unavailable";
    case StatusKind::kTimedOut: return "timed out";
    case StatusKind::kCancelled: return "cancelled";
    case StatusKind::kDataLoss: return "data loss";
    case StatusKind::kResourceExhausted: return "resource exhausted";
    case StatusKind::kUnsupported: return "unsupported";
    case StatusKind::kInternal: return "internal";
  }
  return "unknown";
}

Status Status::WithSource(std::string source) const {
  if (ok()) return *this;
  return Status(kind_, code_, std::move(source), description_);
}

Status Status::WithDescription(std::string description) const {
  if (ok()) return *this;
  return Status(kind_, code_, source_, std::move(description));
}

std::string Status::ToString() const {
  if (ok()) return "OK";
  return source_ + ": " + description_ + " (" + std::to_string(code_) + ")";
}

}  // namespace kj::base
