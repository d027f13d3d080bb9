#include "platform/base/errno_status.h"

#include <cerrno>

namespace kj::base {

StatusKind ErrnoKind(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case ESRCH:
      return StatusKind::kNotFound;
    case EEXIST:
    case EADDRINUSE:
      return StatusKind::kAlreadyExists;
    case EINVAL:
    case EBADF:
    case ENAMETOOLONG:
    case EISDIR:
    case ERANGE:
      return StatusKind::kInvalidArgument;
    case EACCES:
    case EPERM:
    case EROFS:
      return StatusKind::kPermissionDenied;
    case EBUSY:
    case ENOTEMPTY:
      return StatusKind::kFailedPrecondition;
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EPIPE:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EAGAIN:
      return StatusKind::kUnavailable;
    case ETIMEDOUT:
      return StatusKind::kTimedOut;
    case ECANCELED:
    case EINTR:
      return StatusKind::kCancelled;
    case EBADMSG:
    case EPROTO:
    case EILSEQ:
      return StatusKind::kDataLoss;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
    case EFBIG:
    case EMSGSIZE:
    case EOVERFLOW:
      return StatusKind::kResourceExhausted;
    case ENOSYS:
    case ENOTSUP:
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
      return StatusKind::kUnsupported;
    default:
      return StatusKind::kUnknown;
  }
}

Status ErrnoFailure(int error, std::string source, std::string description) {
  return Status(ErrnoKind(error), error, std::move(source), std::move(description));
}

Status ErrorCodeFailure(const std::error_code& error, std::string source,
                        std::string description) {
  const bool posix = error.category() == std::system_category() ||
                     error.category() == std::generic_category();
  return Status(posix ? ErrnoKind(error.value()) : StatusKind::kUnknown, error.value(),
                std::move(source), std::move(description));
}

}  // namespace kj::base
