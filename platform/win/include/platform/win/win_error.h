// Windows system result codes, under their Windows names, as the ported code compares them.
// Stand-in calls return them inside a kj::base::Status (WinFailure), or, where a call keeps the
// Windows shape (the registry, which also hands back part of a value with ERROR_MORE_DATA), as
// the plain code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/status.h"

namespace platform::win {

inline constexpr std::int32_t ERROR_SUCCESS = 0;
inline constexpr std::int32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::int32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::int32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::int32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::int32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::int32_t ERROR_INVALID_DATA = 13;
inline constexpr std::int32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr std::int32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::int32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr std::int32_t ERROR_PROC_NOT_FOUND = 127;
inline constexpr std::int32_t ERROR_BAD_PATHNAME = 161;
inline constexpr std::int32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr std::int32_t ERROR_MORE_DATA = 234;
inline constexpr std::int32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr std::int32_t ERROR_NOT_OWNER = 288;
inline constexpr std::int32_t ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr std::int32_t ERROR_KEY_DELETED = 1018;
inline constexpr std::int32_t ERROR_CANCELLED = 1223;
inline constexpr std::int32_t ERROR_TIMEOUT = 1460;
inline constexpr std::int32_t ERROR_UNSUPPORTED_TYPE = 1630;

// The failure of a stand-in call that returns a kj::base::Status / StatusOr: the Windows code,
// its kind (WinErrorKind), the object that failed (`source`) and the code's name as the
// description.
kj::base::Status WinFailure(std::int32_t code, std::string source);
// As above, with a description of the caller's own (the path or name that was refused).
kj::base::Status WinFailure(std::int32_t code, std::string source, std::string description);

// The kind of a Windows system code: the one place Windows codes are given a meaning callers can
// decide on. Codes it does not know are kUnknown; ERROR_SUCCESS is no failure (kUnknown too).
kj::base::StatusKind WinErrorKind(std::int32_t code);

// The Windows name of a code of this file ("ERROR_FILE_NOT_FOUND"); "ERROR_<n>" for others.
std::string WinErrorName(std::int32_t code);

}  // namespace platform::win
