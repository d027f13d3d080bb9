#include "platform/win/win_error.h"

#include <iterator>

namespace platform::win {

namespace {
struct NamedCode {
  std::int32_t code;
  const char* name;
};
constexpr NamedCode kNames[] = {
    {ERROR_SUCCESS, "ERROR_SUCCESS"},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
    {ERROR_INVALID_DATA, "ERROR_INVALID_DATA"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
    {ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND"},
    {ERROR_PROC_NOT_FOUND, "ERROR_PROC_NOT_FOUND"},
    {ERROR_BAD_PATHNAME, "ERROR_BAD_PATHNAME"},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS"},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA"},
    {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS"},
    {ERROR_NOT_OWNER, "ERROR_NOT_OWNER"},
    {ERROR_REGISTRY_IO_FAILED, "ERROR_REGISTRY_IO_FAILED"},
    {ERROR_KEY_DELETED, "ERROR_KEY_DELETED"},
    {ERROR_TIMEOUT, "ERROR_TIMEOUT"},
    {ERROR_UNSUPPORTED_TYPE, "ERROR_UNSUPPORTED_TYPE"},
};
}  // namespace

std::string WinErrorName(std::int32_t code) {
  for (const NamedCode& n : kNames) {
    if (n.code == code) return n.name;
  }
  return "ERROR_" + std::to_string(code);
}

kj::base::Status WinFailure(std::int32_t code, std::string source) {
  return kj::base::Status(code, std::move(source), WinErrorName(code));
}

}  // namespace platform::win
