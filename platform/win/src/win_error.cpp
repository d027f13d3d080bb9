#include "platform/win/win_error.h"

#include <iterator>

namespace platform::win {

namespace {
using K = kj::base::StatusKind;
struct NamedCode {
  std::int32_t code;
  const char* name;
  K kind;
};
constexpr NamedCode kNames[] = {
    {ERROR_SUCCESS, "ERROR_SUCCESS", K::kUnknown},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", K::kNotFound},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", K::kNotFound},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", K::kPermissionDenied},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", K::kInvalidArgument},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", K::kResourceExhausted},
    {ERROR_INVALID_DATA, "ERROR_INVALID_DATA", K::kDataLoss},
    {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED", K::kUnsupported},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", K::kInvalidArgument},
    {ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND", K::kNotFound},
    {ERROR_PROC_NOT_FOUND, "ERROR_PROC_NOT_FOUND", K::kNotFound},
    {ERROR_BAD_PATHNAME, "ERROR_BAD_PATHNAME", K::kInvalidArgument},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS", K::kAlreadyExists},
    // A value longer than the buffer: the caller asks again with more room.
    {ERROR_MORE_DATA, "ERROR_MORE_DATA", K::kResourceExhausted},
    {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS", K::kNotFound},
    {ERROR_NOT_OWNER, "ERROR_NOT_OWNER", K::kFailedPrecondition},
    {ERROR_REGISTRY_IO_FAILED, "ERROR_REGISTRY_IO_FAILED", K::kUnavailable},
    {ERROR_KEY_DELETED, "ERROR_KEY_DELETED", K::kNotFound},
    {ERROR_CANCELLED, "ERROR_CANCELLED", K::kCancelled},
    {ERROR_TIMEOUT, "ERROR_TIMEOUT", K::kTimedOut},
    {ERROR_UNSUPPORTED_TYPE, "ERROR_UNSUPPORTED_TYPE", K::kUnsupported},
};

const NamedCode* Find(std::int32_t code) {
  for (const NamedCode& n : kNames) {
    if (n.code == code) return &n;
  }
  return nullptr;
}
}  // namespace

std::string WinErrorName(std::int32_t code) {
  if (const NamedCode* n = Find(code)) return n->name;
  return "ERROR_" + std::to_string(code);
}

kj::base::StatusKind WinErrorKind(std::int32_t code) {
  const NamedCode* n = Find(code);
  return n != nullptr ? n->kind : K::kUnknown;
}

kj::base::Status WinFailure(std::int32_t code, std::string source) {
  return WinFailure(code, std::move(source), WinErrorName(code));
}

kj::base::Status WinFailure(std::int32_t code, std::string source, std::string description) {
  return kj::base::Status(WinErrorKind(code), code, std::move(source), std::move(description));
}

}  // namespace platform::win
