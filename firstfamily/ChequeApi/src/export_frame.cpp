/*
 * Wraps the work of one exported call between two trace records. The handle is resolved to a
 * session, FUI is written, the body runs or ERR_HANDLE stands in for it, and FUO closes the pair.
 * The field helpers supply their own leading comma, so callers join them without separators.
 */
#include "export_frame.h"

#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "library.h"
#include "trace_log.h"

namespace chequeapi {

std::string Arg(std::uint32_t v) { return "," + Hex8(v); }
std::string Arg(const char* text) { return std::string(",") + (text != nullptr ? text : "NULL"); }
std::string Ptr(const void* p) {
  return p == nullptr ? ",NULL" : "," + Hex8(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)));
}

std::string EntryText(const std::string& port, const char* name, std::int32_t handle,
                      const std::string& args) {
  return ThreadText() + "," + (port.empty() ? std::string(kBlanks) : port) + ":," + name +
         Arg(static_cast<std::uint32_t>(handle)) + args;
}

std::int32_t Call(const char* name, std::int32_t handle, const std::string& args,
                  const std::function<std::int32_t(DeviceSession&)>& body,
                  const std::function<std::string()>& exit_args) {
  ChequeApiLibrary& lib = Library();
  // The shared pointer keeps the session alive until the exit record is written, even if the body
  // takes it out of the library.
  std::shared_ptr<DeviceSession> session = lib.Find(handle);
  TraceLog* trace = lib.trace();
  const std::string port = session ? session->portName() : std::string();
  std::string entry;
  if (trace != nullptr) {
    entry = EntryText(port, name, handle, args);
    trace->Write("FUI," + entry);
  }
  const std::int32_t result = session ? body(*session) : ERR_HANDLE;
  if (trace != nullptr) {
    // Without exit_args the exit record repeats the arguments as they were before the call.
    const std::string exit = session && exit_args ? EntryText(port, name, handle, exit_args()) : entry;
    trace->Write("FUO," + exit + ",<" + Hex8(static_cast<std::uint32_t>(result)) + ">");
  }
  return result;
}

}  // namespace chequeapi
