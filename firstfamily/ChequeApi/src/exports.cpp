// The Bi* exports: each finds its session first, writes its FUI trace record, answers ERR_HANDLE
// for an unknown handle, lets the session do the work and writes its FUO record.
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "chequeapi/mf_records.h"
#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "export_frame.h"
#include "library.h"
#include "mf_validation.h"
#include "platform/win/handle_table.h"
#include "platform/win/sync.h"
#include "run_worker.h"
#include "trace_log.h"

namespace chequeapi {
namespace {

// Run exports: the record kind a function code names.
RecordKind KindOf(std::uint32_t code) {
  // The low four bits pick the kind, so the register, clear and defaults ranges share one mapping:
  // 18, 34 and 50 all leave 2, the front scan record. Callers pass codes that leave at most 5, the
  // process record.
  switch (code % 16) {
    case 0: return kBaseRecord;
    case 1: return kMicrRecord;
    case 2: return kScanFrontRecord;
    case 3: return kScanBackRecord;
    case 4: return kPrintRecord;
    default: return kProcessRecord;
  }
}

// The whole 256-byte field is zeroed first and at most 255 characters are copied, so the label
// stays terminated and no tail of a longer earlier label remains. The record must reach to the end
// of portName in MF_BASE01.
void CopyLabel(void* record, const std::string& label) {
  char* port = static_cast<char*>(record) + offsetof(MF_BASE01, portName);
  std::memset(port, 0, 256);
  std::memcpy(port, label.data(), std::min<std::size_t>(label.size(), 255));
}

// Takes the size from the record's first four bytes; memcpy makes no assumption about the
// alignment of the caller's pointer. The record must not be null, so callers test that first.
std::uint32_t DeclaredSize(const void* record) {
  std::uint32_t size;
  std::memcpy(&size, record, 4);
  return size;
}

// The result sits at byte 8 in each of the five kinds that are preset when a run starts, which
// lets one function serve them all.
void WriteResult(void* record, std::int32_t result) {
  std::memcpy(static_cast<std::uint8_t*>(record) + 8, &result, 4);
}

// Dispatches by code range: 0 to 4 control a run, 16 to 21 register a caller's record, 32 to 37
// clear registrations and 48 to 53 fill in defaults. Codes between or beyond these ranges, such as
// 5 or 22, end in ERR_PARAM. Registrations are addressed by mode as well as by kind.
std::int32_t MicrFunction(DeviceSession& s, int mode, void* record, std::uint32_t code) {
  DeviceSettings& settings = s.settings();
  if (code <= 4) {
    if (code == 0) {
      // Results start as "not executed" until the run writes them.
      const std::pair<RecordKind, std::int32_t> presets[] = {
          {kBaseRecord, 0}, {kMicrRecord, ERR_NOT_EXEC}, {kScanFrontRecord, ERR_NOT_EXEC},
          {kScanBackRecord, ERR_NOT_EXEC}, {kPrintRecord, ERR_NOT_EXEC}};
      // Indexed by the RecordKind value itself, so the order has to follow the enum; front and
      // back scans share one tag.
      static const char* const kTraceKinds[] = {"MFB", "MFM", "MFS", "MFS", "MFP"};
      for (const auto& [kind, value] : presets) {
        // A kind with no registered record yields null and is passed over, with neither a preset
        // nor a trace record.
        void* caller = settings.Caller(mode, kind);
        if (caller == nullptr) continue;
        WriteResult(caller, value);
        if (TraceLog* trace = Library().trace()) {
          trace->Write(std::string(kTraceKinds[kind]) + "," + ThreadText() + "," +
                       settings.portName() + ":," + Hex8(static_cast<std::uint32_t>(s.handle())) +
                       "," + DumpMfRecord(caller, static_cast<std::uint32_t>(MF_SET_BASE_PARAM) + static_cast<std::uint32_t>(kind), true));
        }
      }
    }
    // The reset comes before StartRun, so a signal left from an earlier run is gone when the new
    // one begins. It is skipped in the other modes, and when the stored handle does not resolve to
    // an event.
    if (code == 0 && mode == MF_MODE_ONE_DOCUMENT) {
      if (auto event = platform::win::HandleTable::Process().Get<platform::win::Event>(
              settings.baseEvent())) {
        event->Reset();
      }
    }
    std::int32_t result;
    if (code == 0) {
      // Must follow the presets above; the other way round, a preset could overwrite a result the
      // run had already stored.
      result = StartRun(s, mode);
    } else {
      // Codes 1 to 4 exist for the one-document mode alone; the continuous and post-print exports
      // get ERR_NOT_SUPPORT for them.
      result = mode == MF_MODE_ONE_DOCUMENT ? OneDocumentCode(s, code) : ERR_NOT_SUPPORT;
    }
    // Done whatever the result is, so the registered base record carries the port label and is
    // traced even when the run was refused.
    if (void* base = settings.Caller(mode, kBaseRecord)) {
      CopyLabel(base, settings.portName());
      if (TraceLog* trace = Library().trace()) {
        trace->Write("MFB," + ThreadText() + "," + settings.portName() + ":," +
                     Hex8(static_cast<std::uint32_t>(s.handle())) + "," +
                     DumpMfRecord(base, MF_SET_BASE_PARAM, true));
      }
    }
    return result;
  }
  if (code >= 16 && code <= 21) {
    // Null is refused before the size check below reads the record's first bytes.
    if (record == nullptr) return ERR_PARAM;
    const RecordKind kind = KindOf(code);
    // The label is written only into a base record that declares the MF_BASE01 size. This happens
    // ahead of the gate and the validation, so a record they refuse has its label filled in as
    // well.
    if (kind == kBaseRecord && DeclaredSize(record) == MF_BASE01_SIZE) {
      CopyLabel(record, settings.portName());
    }
    // Zero lets the call go on; a nonzero gate becomes the export's result as it is. With the gate
    // ahead of the validation, a bad record offered in a refused state reports the state and not
    // its own error.
    if (const std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    if (const std::int32_t rc = ValidateRecord(mode, kind, record)) return rc;
    return settings.Register(mode, kind, record);
  }
  if (code >= 32 && code <= 37) {
    if (const std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    // Code 32 would map to the base record but means every kind of this mode; 33 to 37 clear a
    // single kind. The record argument plays no part here.
    if (code == 32) {
      settings.ClearAll(mode);
    } else {
      settings.Clear(mode, KindOf(code));
    }
    return 0;
  }
  if (code >= 48 && code <= 53) {
    if (record == nullptr) return ERR_PARAM;
    if (const std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    const RecordKind kind = KindOf(code);
    // Defaults go only into a record that declares the size of its kind.
    if (DeclaredSize(record) != RecordSizeOf(kind)) return ERR_PARAM;
    FillDefaults(kind, record);
    return 0;
  }
  return ERR_PARAM;
}

// Common path of the three run exports. The record is dumped into the trace arguments before the
// call and again after it, so FUI shows what the caller passed and FUO what the call left there.
// The dumps and the function code are formatted here because Call takes ready-made argument text.
std::int32_t RunExport(const char* name, int mode, std::int32_t handle, void* record,
                       std::uint32_t function) {
  // Only the low 16 bits select the function: 0x00010010 acts as 16 and registers a base record.
  // The trace shows the reduced code too.
  const std::uint32_t code = function & 0xFFFF;
  std::int32_t result = Call(
      name, handle, "," + DumpMfRecord(record, code, false) + "," + [&] {
        char text[9];
        std::snprintf(text, sizeof text, "%08x", code);
        return std::string(text);
      }(),
      [&](DeviceSession& s) { return MicrFunction(s, mode, record, code); },
      [&] {
        // Eight hexadecimal digits and the terminator fill the nine bytes exactly; code 16 is
        // traced as 00000010.
        char text[9];
        std::snprintf(text, sizeof text, "%08x", code);
        return "," + DumpMfRecord(record, code, true) + "," + text;
      });
  // The second lookup tells an unknown handle from an ERR_HANDLE that the body returned for a live
  // session. The codes are limited to run control and base registration, where the record is
  // treated as a base record with a portName field.
  if (result == ERR_HANDLE && record != nullptr && (code <= 4 || code == 16) &&
      !Library().Find(handle)) {
    // A record handed to an unknown handle does not keep an earlier device's label.
    char* port = static_cast<char*>(record) + offsetof(MF_BASE01, portName);
    // Stops at the first zero byte or after 256 bytes, so just the old text is blanked and the
    // bytes behind its terminator stay as they were.
    for (std::size_t i = 0; i < 256 && port[i] != '\0'; ++i) port[i] = '\0';
  }
  return result;
}

}  // namespace
}  // namespace chequeapi

using namespace chequeapi;

extern "C" {

// Does not go through Call because there is no session to look up yet, so it writes its own pair
// of trace records. A positive result is the handle for the later calls; other results are errors,
// and the new session is then not added to the library.
__attribute__((visibility("default"))) std::int32_t BiOpenMonPrinter(std::int32_t type,
                                                                      const char* name) {
  ChequeApiLibrary& lib = Library();
  TraceLog* trace = lib.trace();
  const std::string args = Arg(static_cast<std::uint32_t>(type)) + Arg(name);
  const std::string head = ThreadText() + "," + kBlanks + ":,BiOpenMonPrinter";
  // The library version is appended to the entry record only; the exit record repeats the plain
  // arguments.
  if (trace != nullptr) trace->Write("FUI," + head + args + "," + lib.libraryVersion());
  std::int32_t result;
  std::string label;
  // The type is tested before the name, so type 3 with a null name answers ERR_TYPE and not
  // ERR_PARAM.
  if (type != 1 && type != 2) {
    result = ERR_TYPE;
  } else if (name == nullptr) {
    result = ERR_PARAM;
  } else {
    auto session = std::make_shared<DeviceSession>(lib.NextHandle(), trace);
    // The store mode is handed over before Prepare and Open, so both run with the library's
    // setting already in the session.
    session->set_imageStoreMode(lib.imageStoreMode());
    if (!session->Prepare()) {
      result = ERR_NO_MEMORY;
    } else {
      result = session->Open(type, name);
      if (result > 0) {
        // The label has to be read before the move below, which leaves the local pointer empty.
        label = session->portName();
        lib.Add(result, std::move(session));
      }
    }
  }
  if (trace != nullptr) {
    // A failed open has no label, so its exit record shows the same blanks in the port field as
    // the entry record.
    trace->Write("FUO," + ThreadText() + "," + (label.empty() ? std::string(kBlanks) : label) +
                 ":,BiOpenMonPrinter" + args + ",<" + Hex8(static_cast<std::uint32_t>(result)) +
                 ">");
  }
  return result;
}

__attribute__((visibility("default"))) std::int32_t BiCloseMonPrinter(std::int32_t handle) {
  // The body uses the handle and not the session, because removal goes through the library. Call
  // still holds its own reference and a copy of the port name, so the exit record can name the
  // port after the removal.
  return Call("BiCloseMonPrinter", handle, "",
              [handle](DeviceSession&) { return Library().Remove(handle); });
}

__attribute__((visibility("default"))) std::int32_t BiSCNMICRFunction(std::int32_t handle,
                                                                       void* record,
                                                                       std::uint32_t function) {
  // This export and the next two differ only in the mode, which picks the set of registered
  // records and decides whether codes 1 to 4 are accepted.
  return RunExport("BiSCNMICRFunction", MF_MODE_ONE_DOCUMENT, handle, record, function);
}

__attribute__((visibility("default"))) std::int32_t BiSCNMICRFunctionContinuously(
    std::int32_t handle, void* record, std::uint32_t function) {
  return RunExport("BiSCNMICRFunctionContinuously", MF_MODE_CONTINUOUS, handle, record, function);
}

__attribute__((visibility("default"))) std::int32_t BiSCNMICRFunctionPostPrint(
    std::int32_t handle, void* record, std::uint32_t function) {
  return RunExport("BiSCNMICRFunctionPostPrint", MF_MODE_POST_PRINT, handle, record, function);
}

__attribute__((visibility("default"))) std::int32_t BiSCNMICRCancelFunction(std::int32_t handle,
                                                                             std::uint32_t mode) {
  // The mode is cut to 16 bits for both the trace and the call, so the record shows the value
  // CancelRun receives. No gate is asked at this point, since cancelling has to be possible while
  // a run is active.
  return Call("BiSCNMICRCancelFunction", handle, Arg(mode & 0xFFFF),
              [mode](DeviceSession& s) { return CancelRun(s, mode & 0xFFFF); });
}

__attribute__((visibility("default"))) std::int32_t BiSCNMICRSetStatusBackFunction(
    std::int32_t handle, MicrStatusCallback callback) {
  return Call("BiSCNMICRSetStatusBackFunction", handle,
              Ptr(reinterpret_cast<const void*>(callback)), [callback](DeviceSession& s) {
                // Null does not unregister; BiSCNMICRCancelStatusBack does that. The cast gives
                // this return the same type as the others, which a lambda with a deduced return
                // type requires.
                if (callback == nullptr) return static_cast<std::int32_t>(ERR_PARAM);
                if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
                s.SetMicrCallback(callback);
                return 0;
              });
}

__attribute__((visibility("default"))) std::int32_t BiSCNMICRSetStatusBackWnd(
    std::int32_t handle, std::uint32_t control, std::int32_t* transaction, std::uint16_t* status,
    std::uint16_t* detail) {
  return Call("BiSCNMICRSetStatusBackWnd", handle,
              Arg(control) + Ptr(transaction) + Ptr(status) + Ptr(detail),
              [=](DeviceSession& s) {
                // The control and all three output pointers are needed together; one missing value
                // refuses the registration and leaves the earlier receiver in place.
                if (control == 0 || !transaction || !status || !detail) {
                  return static_cast<std::int32_t>(ERR_PARAM);
                }
                if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
                s.SetMicrWindow(control, transaction, status, detail);
                return 0;
              });
}

__attribute__((visibility("default"))) std::int32_t BiSCNMICRCancelStatusBack(std::int32_t handle) {
  // Asks no gate, so it answers 0 for every known handle, with or without a registered receiver.
  return Call("BiSCNMICRCancelStatusBack", handle, "", [](DeviceSession& s) {
    s.ClearMicrStatusBack();
    return 0;
  });
}

__attribute__((visibility("default"))) std::int32_t BiGetTransactionNumber(std::int32_t handle,
                                                                            std::int32_t* number) {
  // The exit text shows the number behind the pointer, or NULL without one. When the gate refuses,
  // the variable is not written, and the trace shows what the caller had in it.
  return Call(
      "BiGetTransactionNumber", handle, Ptr(number),
      [number](DeviceSession& s) {
        if (number == nullptr) return static_cast<std::int32_t>(ERR_PARAM);
        if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
        *number = static_cast<std::int32_t>(s.settings().transactionNumber());
        return 0;
      },
      [number] { return number ? Arg(static_cast<std::uint32_t>(*number)) : Ptr(number); });
}

__attribute__((visibility("default"))) std::int32_t BiSetTransactionNumber(std::int32_t handle,
                                                                            std::uint32_t number) {
  return Call("BiSetTransactionNumber", handle, Arg(number), [number](DeviceSession& s) {
    // Numbers are limited to nine decimal digits: 999999999 is accepted and 1000000000 refused.
    // Zero is allowed.
    if (number > 999999999u) return static_cast<std::int32_t>(ERR_PARAM);
    if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    // The empty optional says that no increment was given, unlike the call with an increment
    // below, which always supplies one.
    s.settings().SetTransaction(number, std::nullopt);
    return 0;
  });
}

__attribute__((visibility("default"))) std::int32_t BiSetTransactionNumberWithIncremental(
    std::int32_t handle, std::uint32_t number, std::uint32_t increment) {
  return Call("BiSetTransactionNumberWithIncremental", handle, Arg(number) + Arg(increment),
              [=](DeviceSession& s) {
                // Both values share the nine-digit limit, but an increment of 0 is refused while a
                // starting number of 0 is not.
                if (number > 999999999u || increment > 999999999u || increment == 0) {
                  return static_cast<std::int32_t>(ERR_PARAM);
                }
                if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
                s.settings().SetTransaction(number, increment);
                return 0;
              });
}

__attribute__((visibility("default"))) std::int32_t BiSetBehaviorToScnResult(
    std::int32_t handle, std::uint32_t eject, std::uint32_t stamp, std::uint32_t next) {
  // Only the low byte of each argument counts, so 0x122 is taken as 0x22; the trace shows the
  // reduced values.
  const std::uint8_t e = eject & 0xFF, st = stamp & 0xFF, n = next & 0xFF;
  return Call("BiSetBehaviorToScnResult", handle, Arg(e) + Arg(st) + Arg(n),
              [=](DeviceSession& s) {
                // This test comes before the range check: when no decision is awaited, the call
                // answers 0 and stores nothing, even for values that would otherwise be refused.
                if (!s.settings().DecisionAwaited()) return 0;
                if ((e != 0x22 && e != 0x24 && e != 0x28) || st > 1 || n < 1 || n > 3) {
                  return static_cast<std::int32_t>(ERR_PARAM);
                }
                DeviceSettings::Decision d;
                // Translates the caller's codes into the stored decision: eject 0x22, 0x24 and
                // 0x28 become 0, 1 and 200, and next 1, 2 and 3 become 0, 1 and 100. For example,
                // 0x28, 1, 3 is stored as eject 200, stamp 1, next 100.
                d.eject = e == 0x24 ? 1 : e == 0x28 ? 200 : 0;
                d.stamp = st == 1 ? 1 : 0;
                d.next = n == 1 ? 0 : n == 3 ? 100 : 1;
                s.settings().SetDecision(d);
                return 0;
              });
}

__attribute__((visibility("default"))) std::int32_t BiMICRSelectDataHandling(
    std::int32_t handle, std::uint32_t first, std::uint32_t second, std::uint32_t third) {
  const std::uint8_t a = first & 0xFF, b = second & 0xFF, c = third & 0xFF;
  return Call("BiMICRSelectDataHandling", handle, Arg(a) + Arg(b) + Arg(c),
              [=](DeviceSession& s) {
                // Only the first byte has a limit, 0 or 1; the second and third are stored as they
                // come.
                if (a > 1) return static_cast<std::int32_t>(ERR_PARAM);
                if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
                s.settings().SetDataHandling({a, b, c});
                return 0;
              });
}

__attribute__((visibility("default"))) std::int32_t BiSetMonInterval(std::int32_t handle,
                                                                      std::uint32_t first,
                                                                      std::uint32_t second) {
  return Call("BiSetMonInterval", handle, Arg(first & 0xFFFF) + Arg(second & 0xFFFF),
              [](DeviceSession& s) { return s.monitor().CheckState(kGateAnyRun); });
}

__attribute__((visibility("default"))) std::int32_t BiGetStatus(std::int32_t handle,
                                                                 std::uint32_t* status) {
  return Call(
      "BiGetStatus", handle, Ptr(status),
      [status](DeviceSession& s) {
        // No gate is asked, so the status can be read during a run. A lost link is reported as the
        // bare value 1 in place of the monitor's automatic status.
        if (status == nullptr) return static_cast<std::int32_t>(ERR_PARAM);
        *status = s.monitor().linkState() == LINK_STATE_LOST ? 1u : s.monitor().automaticStatus();
        return 0;
      },
      [status] { return status ? Arg(*status) : Ptr(status); });
}

__attribute__((visibility("default"))) std::int32_t BiSetStatusBackFunction(
    std::int32_t handle, StatusCallback callback) {
  return Call("BiSetStatusBackFunction", handle, Ptr(reinterpret_cast<const void*>(callback)),
              [callback](DeviceSession& s) {
                if (callback == nullptr) return static_cast<std::int32_t>(ERR_PARAM);
                if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
                s.monitor().SetCallback(callback);
                return 0;
              });
}

__attribute__((visibility("default"))) std::int32_t BiSetStatusBackFunctionEx(
    std::int32_t handle, StatusCallbackEx callback) {
  return Call("BiSetStatusBackFunctionEx", handle, Ptr(reinterpret_cast<const void*>(callback)),
              [callback](DeviceSession& s) {
                // Same rules as the plain variant, but the monitor takes this callback through a
                // separate setter because its signature differs.
                if (callback == nullptr) return static_cast<std::int32_t>(ERR_PARAM);
                if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
                s.monitor().SetCallbackEx(callback);
                return 0;
              });
}

__attribute__((visibility("default"))) std::int32_t BiSetStatusBackWnd(std::int32_t handle,
                                                                        std::uint32_t control,
                                                                        std::uint32_t* variable) {
  return Call("BiSetStatusBackWnd", handle, Arg(control) + Ptr(variable),
              [=](DeviceSession& s) {
                // A zero control or a null variable is refused before the gate, so a bad argument
                // gives ERR_PARAM in whatever state the device is.
                if (control == 0 || variable == nullptr) return static_cast<std::int32_t>(ERR_PARAM);
                if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
                s.monitor().SetWindow(control, variable);
                return 0;
              });
}

__attribute__((visibility("default"))) std::int32_t BiCancelStatusBack(std::int32_t handle) {
  return Call("BiCancelStatusBack", handle, "", [](DeviceSession& s) {
    // Clears the status receivers without asking a gate; the separate MICR status receiver is
    // handled by BiSCNMICRCancelStatusBack.
    s.monitor().ClearReceivers();
    return 0;
  });
}

__attribute__((visibility("default"))) std::int32_t BiGetRealStatus(std::int32_t handle,
                                                                     std::uint32_t* status) {
  return Call(
      "BiGetRealStatus", handle, Ptr(status),
      [status](DeviceSession& s) {
        if (status == nullptr) return static_cast<std::int32_t>(ERR_PARAM);
        if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
        // Asks the device core now, where BiGetStatus uses the monitor's value. The answer lands
        // in a local first, so a failed request leaves the caller's variable unchanged; on success
        // only the bits in kStatusMask are passed on.
        std::uint32_t word = 0;
        EngineHubDevice* core = s.deviceCore();
        const std::int32_t rc = MapCoreResult(core->operations->RealTimeStatus(core, &word), false);
        if (rc != 0) return rc;
        *status = word & kStatusMask;
        return 0;
      },
      [status] { return status ? Arg(*status) : Ptr(status); });
}

__attribute__((visibility("default"))) std::int32_t BiMICRGetStatus(std::int32_t handle,
                                                                     std::uint8_t* status) {
  return Call(
      "BiMICRGetStatus", handle, Ptr(status),
      [status](DeviceSession& s) {
        if (status == nullptr) return static_cast<std::int32_t>(ERR_PARAM);
        // Checked ahead of the gate, so an unusable link or a set 0x08 status bit gives
        // ERR_OFFLINE even when the gate would refuse for another reason.
        if (s.monitor().linkState() != 0 || s.monitor().StatusHas(0x08)) {
          return static_cast<std::int32_t>(ERR_OFFLINE);
        }
        if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
        std::uint8_t byte = 0;
        EngineHubDevice* core = s.deviceCore();
        const std::int32_t rc = MapCoreResult(core->operations->MicrUnitStatus(core, &byte), false);
        if (rc != 0) return rc;
        *status = byte;
        return 0;
      },
      [status] { return status ? Arg(*status) : Ptr(status); });
}

__attribute__((visibility("default"))) std::int32_t BiGetOfflineCode(std::int32_t handle,
                                                                      std::uint8_t* code) {
  return Call("BiGetOfflineCode", handle, Ptr(code), [code](DeviceSession& s) {
    if (code == nullptr) return static_cast<std::int32_t>(ERR_PARAM);
    if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
    if (s.monitor().StatusHas(0x08)) {
      // The caller's buffer must hold the full array OfflineCode returns. With the 0x08 bit clear
      // only the first byte is written, so the rest of the buffer keeps its old content.
      const auto bytes = s.monitor().OfflineCode();
      std::memcpy(code, bytes.data(), bytes.size());
    } else {
      code[0] = 0;
    }
    return 0;
  });
}

__attribute__((visibility("default"))) std::int32_t BiGetOfflineCodeByIndex(std::int32_t handle,
                                                                             std::int32_t index,
                                                                             std::uint8_t* code) {
  return Call("BiGetOfflineCodeByIndex", handle,
              Arg(static_cast<std::uint32_t>(index)) + Ptr(code), [=](DeviceSession& s) {
                // The index counts from 1 to 5 and is passed to OfflineByte unchanged. While the
                // 0x08 bit is clear, a valid index yields 0.
                if (index < 1 || index > 5 || code == nullptr) {
                  return static_cast<std::int32_t>(ERR_PARAM);
                }
                if (std::int32_t gate = s.monitor().CheckState(kGateAnyRun)) return gate;
                *code = s.monitor().StatusHas(0x08) ? s.monitor().OfflineByte(index) : 0;
                return 0;
              });
}

__attribute__((visibility("default"))) std::int32_t BiCancelError(std::int32_t handle) {
  return Call("BiCancelError", handle, "", [](DeviceSession& s) { return s.CancelError(); });
}

}  // extern "C"
