// Statuses of failed system calls: the kind of an errno value, given in one place.
#pragma once

#include <string>
#include <system_error>

#include "platform/base/status.h"

namespace kj::base {

// The kind of an errno value (ENOENT: not found, EACCES: permission denied, ...); kUnknown for
// one that says nothing a caller could act on (EIO, 0).
StatusKind ErrnoKind(int error);

// A failure with an errno value as its code and the value's kind.
Status ErrnoFailure(int error, std::string source, std::string description);
// The same for a std::error_code of the system or generic category; another category's code
// keeps its value with kind kUnknown.
Status ErrorCodeFailure(const std::error_code& error, std::string source, std::string description);

}  // namespace kj::base
