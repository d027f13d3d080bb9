// Windows system result codes, under their Windows names, as the ported code compares them.
#pragma once

#include <cstdint>

namespace platform::win {

inline constexpr std::int32_t ERROR_SUCCESS = 0;
inline constexpr std::int32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::int32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::int32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::int32_t ERROR_INVALID_DATA = 13;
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
inline constexpr std::int32_t ERROR_TIMEOUT = 1460;
inline constexpr std::int32_t ERROR_UNSUPPORTED_TYPE = 1630;

// A result code with the value it came with (the value is default-made unless code is
// ERROR_SUCCESS, except where a call says otherwise).
template <class T>
struct [[nodiscard]] WinResult {
  std::int32_t code = ERROR_SUCCESS;
  T value{};
  bool ok() const { return code == ERROR_SUCCESS; }
};

}  // namespace platform::win
