// The main program's failure: an error number, the source that raised it and a description, as
// every procedure's handler reports them (a_GlobalFunctions::ReportError).
//
// Procedures without a handler of their own let an AppError (or any std::exception) pass to
// their caller; a procedure with a handler catches it, reports it and returns what its result
// held. AppErrorFrom turns a foreign exception into the same three fields.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "platform/base/error.h"

namespace kj {

// Its number, source and description are the base's accessors (number() as raised, a 32-bit
// value here; number32() as reported).
class AppError : public kj::base::Error {
 public:
  AppError(std::int32_t number, std::string source, std::string description);
  // With the kind a handler decides on (a folder that is not there, a time-out).
  AppError(kj::base::StatusKind kind, std::int32_t number, std::string source,
           std::string description);
};

// Error numbers the program raises itself (the Basic run-time numbers callers compare with).
inline constexpr std::int32_t kErrOverflow = 6;
inline constexpr std::int32_t kErrTypeMismatch = 13;
// Number of a failure that was not an AppError (a library exception, an allocation failure).
inline constexpr std::int32_t kErrInternal = 51;

// The number, source and description of whatever `e` holds: a library failure (kj::base::Error:
// the forms runtime, SDK, network, database and TIFF errors) keeps its number, source,
// description and kind, the program's name standing in for a missing source; any other exception becomes
// kErrInternal (7 for lack of memory), with the program's name as its source.
AppError AppErrorFrom(const std::exception_ptr& e);

}  // namespace kj
