// The frame every Bi* export shares: the session lookup, the FUI and FUO trace records around
// the work and ERR_HANDLE for an unknown handle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace chequeapi {

class DeviceSession;

inline constexpr char kBlanks[] = "    ";

// Trace fields: ",%08X" of a number; ",%08X" of a pointer's value or ",NULL".
std::string Arg(std::uint32_t v);
std::string Arg(const char* text);
std::string Ptr(const void* p);

// "thread,port:,name,handle" followed by `args`.
std::string EntryText(const std::string& port, const char* name, std::int32_t handle,
                      const std::string& args);

// The pattern of every export with a handle. `exit_args`, when given, builds the argument text
// again after the call for exports whose outputs the trace shows.
std::int32_t Call(const char* name, std::int32_t handle, const std::string& args,
                  const std::function<std::int32_t(DeviceSession&)>& body,
                  const std::function<std::string()>& exit_args = {});

}  // namespace chequeapi
