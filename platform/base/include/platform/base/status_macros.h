// Passing a failure on: the one way a function that returns a Status or a StatusOr hands the
// failure of a call it made to its own caller, unchanged (code, source and description).
//
//   KJ_RETURN_IF_ERROR(comm.Send(frame));              // a Status or a StatusOr
//   KJ_ASSIGN_OR_RETURN(auto reply, comm.Receive());   // a StatusOr: its value, moved out
//   KJ_ASSIGN_OR_RETURN(size, ReadSize(reply));        // into an existing variable
#pragma once

#include <utility>

#include "platform/base/status.h"

namespace kj::base::internal {
inline const Status& StatusOf(const Status& status) { return status; }
template <class T>
const Status& StatusOf(const StatusOr<T>& result) {
  return result.status();
}
}  // namespace kj::base::internal

// Returns the failure of `expr` from the calling function; goes on when it succeeded. `expr` is
// evaluated once.
#define KJ_RETURN_IF_ERROR(expr)                                                          \
  do {                                                                                    \
    if (::kj::base::Status kj_status_ = ::kj::base::internal::StatusOf(expr);             \
        !kj_status_.ok()) {                                                               \
      return kj_status_;                                                                  \
    }                                                                                     \
  } while (0)

// `lhs` takes the value of `expr` (a StatusOr), moved out of it; on a failure the calling
// function returns it instead. A hidden variable is named after the line: one use per line.
#define KJ_ASSIGN_OR_RETURN(lhs, expr) \
  KJ_ASSIGN_OR_RETURN_IMPL_(KJ_STATUS_CONCAT_(kj_status_or_, __LINE__), lhs, expr)
#define KJ_ASSIGN_OR_RETURN_IMPL_(result, lhs, expr) \
  auto result = (expr);                              \
  if (!result.ok()) return result.status();          \
  lhs = std::move(result).value()
#define KJ_STATUS_CONCAT_(a, b) KJ_STATUS_CONCAT_INNER_(a, b)
#define KJ_STATUS_CONCAT_INNER_(a, b) a##b
